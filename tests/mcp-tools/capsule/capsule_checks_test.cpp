// The rules the capsule actions apply before any request: required
// members, identifiers, token-share audiences and the share defaults.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mcp-tools/domains/capsule/checks.hpp"

namespace qx::tools {
namespace {

using Text = std::optional<std::string>;

// Turns a result into one string, so a table can compare successes and refusals alike and a
// mismatch prints the text. A failure that is not a validation error gets its own wording and so
// cannot pass for an expected refusal. The `template` keyword is needed because the error's type
// depends on T.
template <class T>
std::string capsule_check_message(const Result<T, types::ClientError>& r) {
  if (r) return "passed";
  const auto* v = r.error().template get<types::ClientError::Validation>();
  return v != nullptr ? v->text : "not a validation error";
}

TEST(CapsuleChecks, RequiredMembersRefuseWithTheirTexts) {
  using Require = std::function<Result<std::string, types::ClientError>(const Text&)>;
  // The checks in the table share one signature, so each can be held in a std::function and run
  // through the same steps. The name only labels a failing row.
  struct Case {
    const char* name;
    Require require;
    std::string missing;
  };
  const std::vector<Case> cases = {
      {"capsule_id", require_capsule_id, "capsule_id is required"},
      {"chunk_id", require_chunk_id, "chunk_id is required"},
      {"from", require_from_capsule_id, "from_capsule_id is required for action=diff"},
      {"to", require_to_capsule_id, "to_capsule_id is required for action=diff"},
      {"schedule", require_schedule_id, "schedule_id is required for action=schedule_delete"},
      {"cron", require_cron, "cron is required for action=schedule (e.g. \"0 14 * * 1-5\")"},
      {"ack", require_ack_share_token, "share_token (or url) is required for action=ack"},
      {"graph token", require_graph_share_token,
       "share_token or url is required for action=graph"},
  };
  // An absent, an empty and a blank value must give the same text, so a caller cannot tell them
  // apart from the refusal.
  for (const Case& c : cases) {
    EXPECT_EQ(capsule_check_message(c.require(std::nullopt)), c.missing) << c.name;
    EXPECT_EQ(capsule_check_message(c.require(std::string(""))), c.missing) << c.name;
    // Unicode white space (an ideographic space, a no-break space) is blank too.
    EXPECT_EQ(capsule_check_message(c.require(std::string(" \t\u3000\u00a0"))), c.missing)
        << c.name;
    // Trimming serves only to decide whether the value is blank; the original string, spaces
    // included, is what comes back.
    auto given = c.require(std::string("  x "));
    ASSERT_TRUE(given) << c.name;
    EXPECT_EQ(*given, "  x ") << c.name << ": passed on untrimmed";
  }
  // Kept out of the table because its text also lists the choices.
  EXPECT_EQ(capsule_check_message(require_graph_kind(std::nullopt)),
            "graph is required for action=graph (explorer|knowledge|code)");
  EXPECT_EQ(require_graph_kind(std::string("code")).value(), "code");
}

TEST(CapsuleChecks, ShareIdMustBeAUuid) {
  EXPECT_EQ(capsule_check_message(require_share_id(std::nullopt)), "share_id is required");
  // A trailing space is enough to make an otherwise well-formed id invalid, since nothing is
  // trimmed first.
  EXPECT_EQ(capsule_check_message(require_share_id(
                std::string("6f1c1f2e-3a4b-4c5d-8e9f-0a1b2c3d4e5f "))),
            "Invalid share_id");
  // An empty string counts as given but malformed, unlike an empty capsule_id, which counts as
  // missing.
  EXPECT_EQ(capsule_check_message(require_share_id(std::string(""))), "Invalid share_id");
  // Braces and capitals are accepted on input; the parsed id prints in lower case with hyphens and
  // no braces.
  const auto braced = require_share_id(std::string("{6F1C1F2E-3A4B-4C5D-8E9F-0A1B2C3D4E5F}"));
  ASSERT_TRUE(braced);
  EXPECT_EQ(braced->to_string(), "6f1c1f2e-3a4b-4c5d-8e9f-0a1b2c3d4e5f");
}

TEST(CapsuleChecks, OptionalUuidFields) {
  // Two layers are checked here: the result succeeds, and the optional inside it is empty. An
  // absent field is therefore not an error.
  EXPECT_FALSE(parse_optional_uuid_field(std::nullopt, "project_id").value().has_value());
  EXPECT_EQ(capsule_check_message(parse_optional_uuid_field(std::string("abc"), "project_id")),
            "Invalid project_id");
  // A blank value is not taken as absent; it is refused, and the text names the field passed in.
  EXPECT_EQ(
      capsule_check_message(parse_optional_uuid_field(std::string(" "), "workspace_id")),
      "Invalid workspace_id");
  const auto urn = parse_optional_uuid_field(
      std::string("urn:uuid:6f1c1f2e-3a4b-4c5d-8e9f-0a1b2c3d4e5f"), "workspace_id");
  // The result has to be tested before the optional inside it, since looking into a failed result
  // is not valid.
  ASSERT_TRUE(urn && urn->has_value());
  EXPECT_EQ((*urn)->to_string(), "6f1c1f2e-3a4b-4c5d-8e9f-0a1b2c3d4e5f");
}

TEST(CapsuleChecks, PathSegmentsStayOneSegment) {
  // Left as they are, the slash would start a new path segment and `?` and `#` would end the path,
  // so the id would reach another address.
  EXPECT_EQ(capsule_path_segment("a b/c?d#e", "capsule_id").value(), "a%20b%2Fc%3Fd%23e");
  // Escaping works on UTF-8 bytes, so the one letter é becomes two escapes, %C3 and %A9.
  EXPECT_EQ(capsule_path_segment("caf\xC3\xA9", "capsule_id").value(), "caf%C3%A9");
  EXPECT_EQ(capsule_path_segment("...", "chunk_id").value(), "...");
  // Dots need no escaping, so "." and ".." would stay in the path and could be resolved as the
  // current or parent segment. An empty value would leave no segment. Three dots have no such
  // meaning and pass above.
  for (const char* refused : {".", "..", ""}) {
    EXPECT_EQ(capsule_check_message(capsule_path_segment(refused, "chunk_id")),
              "Invalid chunk_id")
        << refused;
  }
}

TEST(CapsuleChecks, TokenShareAudiences) {
  for (const char* accepted : {"team", "support", "public_link", "external_agent",
                               "bootstrap_link"}) {
    EXPECT_EQ(capsule_check_message(check_token_share_audience(std::string(accepted))), "passed")
        << accepted;
  }
  // No audience is fine at this point, because the share defaults fill in external_agent later.
  EXPECT_EQ(capsule_check_message(check_token_share_audience(std::nullopt)), "passed");
  // This audience has a text of its own that points to the other endpoints, so it must be told
  // apart before the general refusal.
  EXPECT_EQ(capsule_check_message(check_token_share_audience(std::string("self"))),
            "audience=self does not mint share tokens; use authenticated capsule endpoints "
            "instead");
  // Matching is exact, with no trimming or change of case, and an empty string is refused although
  // an absent audience passes.
  for (const char* refused : {"Team", " team", "everyone", ""}) {
    EXPECT_EQ(capsule_check_message(check_token_share_audience(std::string(refused))),
              "capsule token shares only support audiences: team, external_agent, public_link, "
              "support")
        << refused;
  }
}

// The moment is passed in as an argument, so the expiry bounds worked out from it do not depend on
// the clock of the machine.
types::Timestamp capsule_checks_now() {
  return types::Timestamp::parse_rfc3339("2026-03-01T12:00:00Z").value();
}

// Each row gives a request and the one expected after defaults. Members already set are kept,
// apart from two adjustments: "read" is rewritten to "read_only", and a public link's expiry is
// capped unless the caller accepts the risk.
TEST(CapsuleShareDefaults, FillEachAudienceItsOwnWay) {
  using client::SablecrateShareRequest;
  struct Case {
    const char* name;
    SablecrateShareRequest given;
    SablecrateShareRequest sent;
  };
  // A public link asking for 30 days gets 7, but keeps 30 with allow_risky_policy. The cap works
  // only from above, so -2 days stays -2. An external agent or support share without an expiry
  // gets 3 days, a bootstrap link 14, and a team share none. The limit of one use goes with
  // single-use shares, so a multi-use share is left without one. Audiences are matched exactly:
  // "Team" is not "team" and gets only the rewrite of "read".
  const std::vector<Case> cases = {
      {"nothing given",
       {},
       {.audience = "external_agent",
        .include_personal = false,
        .include_code = "none",
        .redaction_level = "strict",
        .permissions = "read_only",
        .expires_in_days = 3,
        .multi_use = false,
        .max_uses = 1}},
      {"public link asks 30 days",
       {.audience = "public_link", .expires_in_days = 30},
       {.audience = "public_link",
        .include_personal = false,
        .include_code = "none",
        .redaction_level = "strict",
        .permissions = "read_only",
        .expires_in_days = 7,
        .multi_use = false,
        .max_uses = 1}},
      {"public link accepts the risk",
       {.audience = "public_link", .expires_in_days = 30, .allow_risky_policy = true},
       {.audience = "public_link",
        .include_personal = false,
        .include_code = "none",
        .redaction_level = "strict",
        .permissions = "read_only",
        .expires_in_days = 30,
        .multi_use = false,
        .max_uses = 1,
        .allow_risky_policy = true}},
      {"a negative expiry stays",
       {.audience = "external_agent", .expires_in_days = -2},
       {.audience = "external_agent",
        .include_personal = false,
        .include_code = "none",
        .redaction_level = "strict",
        .permissions = "read_only",
        .expires_in_days = -2,
        .multi_use = false,
        .max_uses = 1}},
      {"support multi-use keeps no max_uses",
       {.audience = "support", .multi_use = true},
       {.audience = "support",
        .include_personal = false,
        .include_code = "none",
        .redaction_level = "strict",
        .permissions = "read_only",
        .expires_in_days = 3,
        .multi_use = true}},
      {"given choices stay",
       {.audience = "support",
        .include_personal = true,
        .include_code = "inline",
        .redaction_level = "none",
        .permissions = "read",
        .max_uses = 5},
       {.audience = "support",
        .include_personal = true,
        .include_code = "inline",
        .redaction_level = "none",
        .permissions = "read_only",
        .expires_in_days = 3,
        .multi_use = false,
        .max_uses = 5}},
      {"team", {.audience = "team"}, {.audience = "team", .permissions = "read_only"}},
      {"team with read", {.audience = "team", .permissions = "read"},
       {.audience = "team", .permissions = "read_only"}},
      {"team keeps its permissions", {.audience = "team", .permissions = "write"},
       {.audience = "team", .permissions = "write"}},
      {"bootstrap link",
       {.audience = "bootstrap_link"},
       {.audience = "bootstrap_link",
        .permissions = "read_only",
        .expires_in_days = 14,
        .multi_use = true}},
      {"bootstrap link is not capped",
       {.audience = "bootstrap_link", .expires_in_days = 60, .multi_use = false},
       {.audience = "bootstrap_link",
        .permissions = "read_only",
        .expires_in_days = 60,
        .multi_use = false}},
      {"another audience changes only read",
       {.audience = "Team", .permissions = "read"},
       {.audience = "Team", .permissions = "read_only"}},
      {"the other members pass through",
       {.name = "n",
        .audience = "team",
        .auto_install_skill = true,
        .require_unlock_key = true,
        .unlock_destinations = std::vector<std::string>{"explorer"}},
       {.name = "n",
        .audience = "team",
        .permissions = "read_only",
        .auto_install_skill = true,
        .require_unlock_key = true,
        .unlock_destinations = std::vector<std::string>{"explorer"}}},
  };
  for (const Case& c : cases) {
    // Both requests are compared in their written form, so one comparison covers the members that
    // are sent.
    EXPECT_EQ(client::write_capsule_share_request(apply_share_defaults(c.given, capsule_checks_now())),
              client::write_capsule_share_request(c.sent))
        << c.name;
  }
}

TEST(CapsuleShareDefaults, ExpiresAtIsBoundedToSevenDaysAhead) {
  auto defaults_for = [](const char* at, bool risky) {
    client::SablecrateShareRequest r{.audience = "external_agent", .expires_at = at};
    // The flag is set only for the risky case; otherwise it stays unset, which differs from an
    // explicit false.
    if (risky) r.allow_risky_policy = true;
    return apply_share_defaults(std::move(r), capsule_checks_now());
  };
  // No expiry in days is added once an expiry time is given.
  const auto far = defaults_for("2026-04-01T00:00:00+02:00", false);
  // Midnight at +02:00 is 2026-03-31T22:00:00Z, later than the bound of now plus seven days, so
  // the bound itself replaces it, written in UTC.
  EXPECT_EQ(far.expires_at, "2026-03-08T12:00:00Z");
  EXPECT_FALSE(far.expires_in_days.has_value());
  // A time exactly on the bound is left alone, and so is the earlier one on the next line.
  EXPECT_EQ(defaults_for("2026-03-08T12:00:00Z", false).expires_at, "2026-03-08T12:00:00Z");
  EXPECT_EQ(defaults_for("2026-03-02T00:00:00Z", false).expires_at, "2026-03-02T00:00:00Z");
  // Text that is no timestamp cannot be compared with the bound and passes through unchanged,
  // without an error.
  EXPECT_EQ(defaults_for("next tuesday", false).expires_at, "next tuesday");
  // Accepting the risk lifts the bound, just as it does for a public link's days.
  EXPECT_EQ(defaults_for("2026-04-01T00:00:00Z", true).expires_at, "2026-04-01T00:00:00Z");
}

TEST(CapsuleChecks, SmallOperations) {
  for (const char* text : {"txt", "text", "plain", "markdown"}) {
    EXPECT_TRUE(is_text_format(std::string(text))) << text;
  }
  // Format names are matched exactly, so a capital or a leading space is enough to miss.
  for (const char* other : {"Markdown", " text", "summary", "ndjson", ""}) {
    EXPECT_FALSE(is_text_format(std::string(other))) << other;
  }
  EXPECT_FALSE(is_text_format(std::nullopt));

  // Only ASCII letters change. The bytes C3 89, a capital É in UTF-8, stay as they are, so the
  // text remains valid UTF-8.
  EXPECT_EQ(ascii_lowercase_copy(std::string("TeAM \xC3\x89")), "team \xC3\x89");
  EXPECT_FALSE(ascii_lowercase_copy(std::nullopt).has_value());

  // A blank string becomes no value, while any other keeps its surrounding spaces.
  EXPECT_FALSE(non_blank_string(std::string(" \n")).has_value());
  EXPECT_EQ(non_blank_string(std::string(" a ")), " a ");

  const auto ws = types::Uuid::parse("6F1C1F2E3A4B4C5D8E9F0A1B2C3D4E5F").value();
  // The key joins workspace, scope, the word `capsule` and the trimmed capsule id. The workspace
  // is printed in its hyphenated lower-case form, so different spellings of one id lead to the
  // same entry.
  EXPECT_EQ(capsule_warm_cache_key(ws, std::string("u:abc"), "  cap_1 \t"),
            "6f1c1f2e-3a4b-4c5d-8e9f-0a1b2c3d4e5f:u:abc:capsule:cap_1");
  // Without a scope the word `shared` takes its place, which keeps such entries apart from those
  // of "u:abc".
  EXPECT_EQ(capsule_warm_cache_key(ws, std::nullopt, "cap_1"),
            "6f1c1f2e-3a4b-4c5d-8e9f-0a1b2c3d4e5f:shared:capsule:cap_1");
}

}  // namespace
}  // namespace qx::tools
