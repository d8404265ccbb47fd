/*
 * Pins the texts for listing and revoking shares, recording an acknowledgement and summing up
 * audit events. Shares are parsed from JSON by the client's parser, acknowledgements go to the
 * renderer as raw JSON, and audit events are built directly with just their kind set. The cases
 * concentrate on what is printed when a value is absent, blank or of the wrong type, since these
 * rules differ from field to field.
 */
#include "mcp-tools/domains/capsule/text_listing.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qx::tools::testing {
namespace {

using client::SablecrateShareResponse;
using nlohmann::json;

// Records a failure and returns a default share when parsing fails, so the caller's text
// comparison still runs.
SablecrateShareResponse listed_share(json value) {
  auto share = client::sablecrate_share_from_value(std::move(value));
  EXPECT_TRUE(share) << share.error().message;
  return share ? std::move(*share) : SablecrateShareResponse{};
}

// Well-formed ids that differ in their last digit, which makes the lines of the list easy to tell
// apart.
constexpr const char* kListingIdA = "00000000-0000-4000-8000-00000000000a";
constexpr const char* kListingIdB = "00000000-0000-4000-8000-00000000000b";
constexpr const char* kListingIdC = "00000000-0000-4000-8000-00000000000c";

// The scope is named after the capsule if given, then the project, then the workspace, then the
// default. A capsule is named in the second line but not in the first, which goes straight on to
// the counts.
TEST(CapsuleListingText, EmptyShareListsByScope) {
  struct Case {
    std::optional<std::string> capsule, project, workspace;
    std::string text;
  };
  // The counts are printed even when all are zero, so this piece is common to the cases.
  const std::string counts = " \u00b7 0 single-use, unread \u00b7 0 multi-use \u00b7 0 revoked";
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt,
       "\u2713 0 shares \u00b7 for the current default scope" + counts +
           "\nFound 0 share(s) for the current default scope."},
      {"cap_1", "p1", std::nullopt,
       "\u2713 0 shares" + counts + "\nFound 0 share(s) for Sablecrate cap_1."},
      {std::nullopt, "p1", "w1",
       "\u2713 0 shares \u00b7 for project p1" + counts + "\nFound 0 share(s) for project p1."},
      {std::nullopt, std::nullopt, "w1",
       "\u2713 0 shares \u00b7 for workspace w1" + counts + "\nFound 0 share(s) for workspace w1."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render_share_list({}, c.capsule, c.project, c.workspace), c.text);
  }
}

TEST(CapsuleListingText, ShareLinesAndCounts) {
  // Five shares over three ids: a repeated id is listed again, not merged. The literal for
  // consumed_at is split after \x01 because a hex escape takes in all hex digits that follow, and
  // the "e" would otherwise become part of it.
  const std::vector<SablecrateShareResponse> shares{
      listed_share({{"id", kListingIdA},
                    {"audience", "team"},
                    {"token_prefix", "zelth_ab"},
                    {"expires_at", "2030-01-01\n\"x\""}}),
      listed_share({{"id", kListingIdB},
                    {"single_use", true},
                    {"max_uses", 1},
                    {"revoked_at", "r"},
                    {"consumed_at",
                     "c\u00e9\x01"
                     "e\u0301"}}),
      listed_share({{"id", kListingIdC}, {"single_use", true}, {"max_uses", 3}}),
      listed_share({{"id", kListingIdA}, {"single_use", false}, {"revoked_at", "r"}}),
      listed_share({{"id", kListingIdB}, {"single_use", true}, {"use_count", 2}})};
  EXPECT_EQ(render_share_list(shares, std::nullopt, std::nullopt, std::string("w1")),
            "\u2713 5 shares \u00b7 for workspace w1 \u00b7 1 single-use, unread \u00b7 1 "
            "multi-use \u00b7 2 "
            "revoked\n"
            "Found 5 share(s) for workspace w1.\n"
            "- id=00000000-0000-4000-8000-00000000000a | audience=team | policy=multi-use | "
            "max_uses=None | use_count=0 | consumed_at=None | "
            "expires_at=Some(\"2030-01-01\\n\\\"x\\\"\") | "
            "token_prefix=zelth_ab\n"
            "- id=00000000-0000-4000-8000-00000000000b | audience=? | policy=single-use, unread | "
            "max_uses=Some(1) | use_count=0 | consumed_at=Some(\"c\u00e9\\u{1}e\\u{301}\") | "
            "expires_at=None | "
            "token_prefix=\n"
            "- id=00000000-0000-4000-8000-00000000000c | audience=? | policy=single-use | "
            "max_uses=Some(3) | use_count=0 | consumed_at=None | expires_at=None | token_prefix=\n"
            "- id=00000000-0000-4000-8000-00000000000a | audience=? | policy=multi-use | "
            "max_uses=None | use_count=0 | consumed_at=None | expires_at=None | token_prefix=\n"
            "- id=00000000-0000-4000-8000-00000000000b | audience=? | policy=single-use | "
            "max_uses=None | use_count=2 | consumed_at=None | expires_at=None | token_prefix=");
  // The value keeps the order of the input and both entries of a repeated id.
  EXPECT_EQ(shares_to_value(std::vector<SablecrateShareResponse>(shares)),
            json::array({client::sablecrate_share_to_value(shares[0]),
                         client::sablecrate_share_to_value(shares[1]),
                         client::sablecrate_share_to_value(shares[2]),
                         client::sablecrate_share_to_value(shares[3]),
                         client::sablecrate_share_to_value(shares[4])}));
}

TEST(CapsuleListingText, RevokeTexts) {
  const std::string done = "\u2713 revoked \u00b7 subsequent reads return 410 Gone";
  struct Case {
    const char* name;
    json share;
    std::string text;
  };
  // The link is chosen by presence, in the order share, agent, api, and tested for blankness
  // afterwards. An empty share_url therefore hides the agent link and the whole line is dropped. A
  // link that is not blank is printed untrimmed, hence the two spaces after the colon in the first
  // case.
  const Case cases[] = {
      {"share link",
       {{"share_url", " https://x/c "}, {"agent_url", "a"}},
       done + "\nRevoked share:  https://x/c "},
      {"agent link when no share link",
       {{"agent_url", "https://x/agent"}, {"api_url", "api"}},
       done + "\nRevoked share: https://x/agent"},
      {"api link last", {{"api_url", "api"}}, done + "\nRevoked share: api"},
      {"empty share link is not replaced", {{"share_url", ""}, {"agent_url", "a"}}, done},
      {"blank share link", {{"share_url", " \t"}}, done},
      {"no link", json::object(), done},
  };
  for (const Case& c : cases) {
    json share = c.share;
    // Added here so that the table holds nothing but the links under test.
    share["id"] = kListingIdA;
    EXPECT_EQ(render_revoke_result(listed_share(share)), c.text) << c.name;
  }
}

TEST(CapsuleListingText, AckTexts) {
  const std::string last =
      "\nSender will see this in list_shares as the latest_ack for this share.";
  struct Case {
    const char* name;
    json reply;
    std::string text;
  };
  // Values of the wrong type count as absent: the number 5 gives "share=?", and false gives "just
  // now". In sections_read the strings are kept and the rest skipped, so ["docs", 1, "tasks"]
  // prints two names and [1, 2] drops the line. Notes are trimmed, and blank ones drop their line
  // too. The sentence about the sender closes the text in all three cases.
  const Case cases[] = {
      {"null reply", json(nullptr), "\u2713 ack recorded \u00b7 share=? \u00b7 just now" + last},
      {"everything",
       {{"share_id", "s1"},
        {"acked_at", "t"},
        {"sections_read", {"docs", 1, "tasks"}},
        {"notes", "  read it  "}},
       "\u2713 ack recorded \u00b7 share=s1 \u00b7 t\nSections read: docs, tasks\nNotes: read it" +
           last},
      {"numbers only and blank notes",
       {{"share_id", 5}, {"acked_at", false}, {"sections_read", {1, 2}}, {"notes", "   "}},
       "\u2713 ack recorded \u00b7 share=? \u00b7 just now" + last},
  };
  for (const Case& c : cases) EXPECT_EQ(render_ack_result(c.reply), c.text) << c.name;
}

TEST(CapsuleListingText, AuditSummaries) {
  // Takes the kinds by value so that they can be moved into the events; the other fields keep
  // their defaults.
  const auto events_of = [](std::vector<std::string> kinds) {
    std::vector<client::SablecrateAuditEventResponse> events;
    for (auto& kind : kinds) {
      client::SablecrateAuditEventResponse event;
      event.event_kind = std::move(kind);
      events.push_back(std::move(event));
    }
    return events;
  };
  // With no events the text is one sentence, without the kinds line or the list of common kinds.
  EXPECT_EQ(render_audit_summary({}, std::nullopt),
            "Found 0 Sablecrate audit event(s) for requested scope.");
  const std::string common =
      "\n(Common kinds include chunk, stream, share, consumed, revoke_share, render_markdown, "
      "render_text.)";
  // The total counts events while the kinds are made distinct and sorted: three events give two
  // kinds, with chunk first although it came second.
  EXPECT_EQ(render_audit_summary(events_of({"share", "chunk", "share"}), std::string("cap_1")),
            "Found 3 Sablecrate audit event(s) for cap_1.\n"
            "Distinct event_kind values: chunk, share." +
                common);
  // Kinds are compared exactly, so "Share" and "share" both appear, upper case sorting first. An
  // empty kind is kept and sorts before the rest, which explains the comma right after the colon,
  // and "sha" comes before "share" as its prefix.
  EXPECT_EQ(render_audit_summary(events_of({"share", "Share", "chunk", "", "sha"}), std::nullopt),
            "Found 5 Sablecrate audit event(s) for requested scope.\n"
            "Distinct event_kind values: , Share, chunk, sha, share." +
                common);
}

}  // namespace
}  // namespace qx::tools::testing
