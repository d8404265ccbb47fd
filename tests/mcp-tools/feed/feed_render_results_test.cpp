// The texts of the feed actions that change or inspect a feed's state:
// defaults for missing or mistyped members, flags that count only as JSON
// true, and listings capped at 25 lines under a header that counts them all.
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/domains/feed/render_results.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Pinning the clock makes every expected age a fixed number. In these tests it feeds the curation
// run ages, since the other renderers take no time argument.
const types::Timestamp kFrrNow = types::Timestamp::parse_rfc3339("2026-06-01T00:00:00Z").value();
// Parsed from upper case with braces, while the expected text below is lower case without them, so
// each match also proves that the id is printed from the parsed value in that one form.
const types::Uuid kFrrFeed = types::Uuid::parse("{1A1A1A1A-1A1A-41A1-81A1-1A1A1A1A1A1A}").value();
const std::string kFrrFeedText = "1a1a1a1a-1a1a-41a1-81a1-1a1a1a1a1a1a";

TEST(FeedRenderResults, PostResult) {
  // The reply is read through its `data` envelope, and the title is put on one line: " Found\n it
  // " becomes "Found it".
  EXPECT_EQ(
      render_post_result(json{
          {"data", {{"title", " Found\n it "}, {"feed_id", "F"}, {"id", "I"}, {"sequence", 12}}}}),
      "[FEED] Posted \"Found it\" to feed F (item_id=I, sequence=12).\n"
      "feed(action=\"items\", feed_id=\"F\")");
  // Here the members sit at the top level with no envelope. A sequence sent as the string "12" is
  // not converted but falls back to 0, and missing ids become "?", even inside the suggested
  // follow-up call.
  EXPECT_EQ(render_post_result(json{{"sequence", "12"}}),
            "[FEED] Posted \"Untitled\" to feed ? (item_id=?, sequence=0).\n"
            "feed(action=\"items\", feed_id=\"?\")");
}

TEST(FeedRenderResults, FollowStateFlagsAndDefaults) {
  const std::string head = "[FEED] Following feed " + kFrrFeedText + ": ";
  // Each case pairs a reply with the text expected after the shared head. A flag sent as "true" or
  // 1 reads as false. `muted_until` adds its field when present and is printed as sent: the
  // renderer gets no clock, so it cannot tell whether the mute has ended. A null reply must still
  // give a full line of defaults.
  const std::vector<std::pair<json, std::string>> cases = {
      {json{{"data",
             {{"following", true},
              {"pinned_to_sidebar", true},
              {"digest_frequency", " daily "},
              {"last_read_sequence", -4}}}},
       "following=true pinned=true digest=daily last_read_sequence=-4"},
      {json{{"following", "true"}, {"pinned_to_sidebar", 1}},
       "following=false pinned=false digest=realtime last_read_sequence=0"},
      {json{{"following", true}, {"muted_until", "2026-01-01T00:00:00Z"}},
       "following=true pinned=false digest=realtime last_read_sequence=0 "
       "muted_until=2026-01-01T00:00:00Z"},
      {json(nullptr), "following=false pinned=false digest=realtime last_read_sequence=0"},
  };
  for (const auto& [reply, tail] : cases) {
    EXPECT_EQ(render_follow_state(reply, kFrrFeed, "Following"), head + tail) << reply.dump();
  }
  // The third argument is the verb after the tag, so one renderer serves several actions. An empty
  // object is enough here because just the start of the line is compared.
  EXPECT_TRUE(render_follow_state(json::object(), kFrrFeed, "Marked read")
                  .starts_with("[FEED] Marked read feed " + kFrrFeedText + ": following=false"));
}

TEST(FeedRenderResults, ShareSummaryTargetsAndRevocation) {
  // Workspace and project each prefer their name, then their id. A blank name counts as missing,
  // so " " with id W shows W. With neither, the workspace becomes "?" while the project part and
  // its slash disappear. An empty `revoked_at` does not mark the share as revoked.
  const std::vector<std::pair<json, std::string>> cases = {
      {json{{"id", "S"},
            {"target_workspace_name", "Ops"},
            {"target_workspace_id", "W"},
            {"target_project_id", "P"},
            {"revoked_at", "2026-01-01T00:00:00Z"}},
       "[FEED] share S \u2192 Ops / P (audience=agents, revoked)"},
      {json{{"id", "S"},
            {"target_workspace_name", " "},
            {"target_workspace_id", "W"},
            {"target_project_name", "Web"},
            {"target_project_id", "P"},
            {"audience", "everyone"},
            {"revoked_at", ""}},
       "[FEED] share S \u2192 W / Web (audience=everyone)"},
      {json{{"target_project_id", "P"}}, "[FEED] share ? \u2192 ? / P (audience=agents)"},
      // The summary reads the value itself; a whole reply is not unwrapped here.
      {json{{"data", {{"id", "S"}}}}, "[FEED] share ? \u2192 ? (audience=agents)"},
      {json("S"), "[FEED] share ? \u2192 ? (audience=agents)"},
  };
  for (const auto& [share, expected] : cases)
    EXPECT_EQ(render_share_summary(share), expected) << share.dump();
}

TEST(FeedRenderResults, ShareListingCapsAtTwentyFive) {
  json shares = json::array();
  // Thirty shares go past the cap by five, so the header's 30 and the number of lines shown must
  // differ. Each has just an id and leans on the summary's defaults elsewhere.
  for (int i = 0; i < 30; ++i) shares.push_back({{"id", "s" + std::to_string(i)}});
  const std::string text = render_feed_shares(json{{"data", {{"shares", shares}}}}, kFrrFeed);
  const auto lines = types::text_lines(text);
  ASSERT_EQ(lines.size(), 27u);
  EXPECT_EQ(lines[0], "[FEED] 30 share(s) on feed " + kFrrFeedText + ".");
  EXPECT_EQ(lines[1], render_share_summary(shares[0]));
  EXPECT_EQ(lines[25], render_share_summary(shares[24]));
  EXPECT_EQ(lines[26], "Grant: feed(action=\"share\", feed_id=\"" + kFrrFeedText +
                           "\", target_workspace_id=\"<uuid>\", audience=\"agents|everyone\")");
  // A `shares` member that is a string counts as an empty list, not as one share. The Grant hint
  // stays, because granting is still possible when nothing is shared yet.
  EXPECT_EQ(render_feed_shares(json{{"shares", "none"}}, kFrrFeed),
            "[FEED] 0 share(s) on feed " + kFrrFeedText +
                ".\nGrant: feed(action=\"share\", feed_id=\"" + kFrrFeedText +
                "\", target_workspace_id=\"<uuid>\", audience=\"agents|everyone\")");
}

TEST(FeedRenderResults, FeedbackRecordedUnlessFalse) {
  // The default runs the opposite way to the follow flags: feedback counts as recorded unless the
  // member is the JSON value false. Null, a missing member and the string "false" all give true. A
  // numeric `item_id` of 4 is not turned into text and shows as "?".
  const std::vector<std::pair<json, std::string>> cases = {
      {json{{"feedback_type", " dismiss "}, {"item_id", "I"}},
       "dismiss on item I in feed {} (recorded=true)"},
      {json{{"recorded", nullptr}}, "? on item ? in feed {} (recorded=true)"},
      {json{{"recorded", "false"}, {"item_id", 4}}, "? on item ? in feed {} (recorded=true)"},
      {json{{"recorded", false}, {"feedback_type", "hard_ignore"}},
       "hard_ignore on item ? in feed {} (recorded=false)"},
      {json{{"data", {{"recorded", true}, {"item_id", "J"}}}},
       "? on item J in feed {} (recorded=true)"},
  };
  for (const auto& [reply, middle] : cases) {
    std::string expected = "[FEED] Feedback " + middle + ". Curation ranking learns from this.";
    // Each case's text must contain "{}", which stands for the feed id. Without it `find` gives
    // npos and `replace` throws, so a new case needs the marker too.
    expected.replace(expected.find("{}"), 2, kFrrFeedText);
    EXPECT_EQ(render_feedback_result(reply, kFrrFeed), expected) << reply.dump();
  }
}

TEST(FeedRenderResults, CurationStarted) {
  const std::string check = ". Check: feed(action=\"runs\", feed_id=\"" + kFrrFeedText + "\")";
  // A reply without a status is worded as "queued"; the second call shows that a status in the
  // reply replaces that word, and that a missing run id becomes "?".
  EXPECT_EQ(render_curation_started(json{{"run_id", "R"}}, kFrrFeed),
            "[FEED] Curation run R queued for feed " + kFrrFeedText + check);
  EXPECT_EQ(render_curation_started(json{{"data", {{"status", "running"}}}}, kFrrFeed),
            "[FEED] Curation run ? running for feed " + kFrrFeedText + check);
}

TEST(FeedRenderResults, CurationRunsWithAgesAndErrors) {
  // Writes the instant that lies the given number of seconds before the fixed clock, so the
  // expected ages can be worked out from the argument: 7200 gives "2h ago".
  const auto ago = [](std::int64_t s) {
    return types::Timestamp{kFrrNow.seconds - s, 0}.to_rfc3339();
  };
  // The age comes from the first usable time in the order finished, started, created. r1 finished
  // 120 s ago and shows 2m, not the 2h of its start. r2 has a blank finish, so its start gives 2h,
  // not the 3d of its creation. The third run has just a creation time, and its fractional 2.5
  // items count as 0. The bare number 5 still takes a line of defaults.
  json runs = json::array({{{"id", "r1"},
                            {"status", "done"},
                            {"trigger", "manual"},
                            {"items_written", 4},
                            {"candidates_seen", 90},
                            {"finished_at", ago(120)},
                            {"started_at", ago(7200)}},
                           {{"id", "r2"},
                            {"status", "failed"},
                            {"finished_at", " "},
                            {"started_at", ago(7200)},
                            {"created_at", ago(3 * 86400)},
                            {"error_code", "TIMEOUT"}},
                           {{"created_at", ago(3 * 86400)}, {"items_written", 2.5}},
                           json(5)});
  // Adds 36 runs to the four above, 40 in total. Index i is named r(i + 1), so the last one
  // listed, index 24, is r25.
  for (int i = 4; i < 40; ++i) runs.push_back({{"id", "r" + std::to_string(i + 1)}});
  const std::string text =
      render_curation_runs(json{{"data", {{"runs", runs}}}}, kFrrFeed, kFrrNow);
  const auto lines = types::text_lines(text);
  // One header and 25 runs: unlike the share and source listings, this one has no closing hint
  // line.
  ASSERT_EQ(lines.size(), 26u);
  EXPECT_EQ(lines[0], "[FEED] 40 curation run(s) for feed " + kFrrFeedText + ".");
  EXPECT_EQ(lines[1], "[FEED] run r1: done (manual) \u2014 4 written / 90 seen [2m ago]");
  EXPECT_EQ(lines[2],
            "[FEED] run r2: failed (scheduled) \u2014 0 written / 0 seen [2h ago] error=TIMEOUT");
  EXPECT_EQ(lines[3], "[FEED] run ?: ? (scheduled) \u2014 0 written / 0 seen [3d ago]");
  EXPECT_EQ(lines[4], "[FEED] run ?: ? (scheduled) \u2014 0 written / 0 seen [unknown age]");
  EXPECT_EQ(lines[25], "[FEED] run r25: ? (scheduled) \u2014 0 written / 0 seen [unknown age]");
  // A reply without `runs` leaves the header alone, with no newline after it.
  EXPECT_EQ(render_curation_runs(json::object(), kFrrFeed, kFrrNow),
            "[FEED] 0 curation run(s) for feed " + kFrrFeedText + ".");
}

TEST(FeedRenderResults, SourceSummaryLabels) {
  // Names win over ids here as well, and the project part is dropped when neither is given. The
  // relevance must be a JSON integer: "10" reads as 0, while -5 is printed as it is, without
  // clamping to a range. An array in place of an object gives the full set of defaults.
  const std::vector<std::pair<json, std::string>> cases = {
      {json{{"source_key", "W:P"},
            {"workspace_name", "Eng"},
            {"source_workspace_id", "W"},
            {"project_name", "api"},
            {"source_project_id", "P"},
            {"origin", "canonical"},
            {"relevance_basis_points", 7500}},
       "[FEED] source Eng / api (origin=canonical, relevance=7500bp) \u00b7 source_key=W:P"},
      {json{{"source_workspace_id", "W"},
            {"source_project_id", "P"},
            {"relevance_basis_points", "10"}},
       "[FEED] source W / P (origin=explicit, relevance=0bp) \u00b7 source_key=?"},
      {json{{"workspace_name", "  "}, {"relevance_basis_points", -5}},
       "[FEED] source ? (origin=explicit, relevance=-5bp) \u00b7 source_key=?"},
      {json::array(), "[FEED] source ? (origin=explicit, relevance=0bp) \u00b7 source_key=?"},
  };
  for (const auto& [source, expected] : cases)
    EXPECT_EQ(render_source_summary(source), expected) << source.dump();
}

TEST(FeedRenderResults, SourceListingCapsAtTwentyFive) {
  json sources = json::array();
  // One more than the cap, so exactly k25 is left out while the header still says 26.
  for (int i = 0; i < 26; ++i) sources.push_back({{"source_key", "k" + std::to_string(i)}});
  const std::string text = render_feed_sources(json{{"sources", sources}}, kFrrFeed);
  const auto lines = types::text_lines(text);
  // A header, 25 sources and one line that holds both the Add and the Remove hint.
  ASSERT_EQ(lines.size(), 27u);
  EXPECT_EQ(lines[0], "[FEED] 26 source scope(s) on feed " + kFrrFeedText + ".");
  EXPECT_EQ(lines[25], render_source_summary(sources[24]));
  EXPECT_EQ(lines[26],
            "Add: feed(action=\"sources\", feed_id=\"" + kFrrFeedText +
                "\", source_workspace_id=\"<uuid>\") \u00b7 Remove: feed(action=\"sources\", "
                "feed_id=\"" +
                kFrrFeedText + "\", source_key=\"<key>\")");
}

}  // namespace
}  // namespace qx::tools
