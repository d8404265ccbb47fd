/*
 * Checks how index status replies and index times are read: whether the index is ready, how many
 * files it holds, when it was last written and how old that is. The larger tests are tables of
 * JSON replies with a wanted value; the reply is printed on a mismatch, so a new case is one more
 * row. A `data` member, once present, stands in for the whole reply, and members of the wrong type
 * must be tolerated without an exception. The last test needs a real temporary file, because it
 * compares a modification time from disk.
 */
#include "mcp-tools/domains/init/index_status.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-tools/session_fixture.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
using testing::TempTree;

// The parse result is dereferenced unchecked, so pass only well-formed RFC 3339 literals.
types::Timestamp at(const char* text) { return *types::Timestamp::parse_rfc3339(text); }

TEST(IndexStatus, ReadinessFromEveryMember) {
  struct Case {
    json reply;
    bool want;
  };
  // Strings do not pass for booleans, so "true" is not ready, while state words match in any case.
  // An `indexed_files` of 0 gives false despite the 9 beside it, but the text "x" is passed over
  // and the 9 gives true. A `project_index_state` that is empty or a number still keeps the ready
  // `status` from counting.
  const Case cases[] = {
      {json::object(), false},
      {json::array(), false},
      {json{{"indexed", true}}, true},
      {json{{"indexed", "true"}}, false},
      {json{{"indexed_files", 3}}, true},
      {json{{"indexed_files", 0}, {"indexed_file_count", 9}}, false},  // first integer decides
      {json{{"indexed_files", "x"}, {"indexed_file_count", 9}}, true},
      {json{{"indexed_files", 18446744073709551615ULL}, {"indexed_file_count", 1}}, true},
      {json{{"status", "READY"}}, true},
      {json{{"status", "indexing"}}, false},
      {json{{"project_index_state", ""}, {"status", "ready"}}, false},  // present state rules
      {json{{"project_index_state", "Completed"}}, true},
      {json{{"project_index_state", 5}, {"status", "ready"}}, false},
      {json{{"committed_generation", 2}}, true},
      {json{{"committed_generation", 0}}, false},
      {json{{"indexed", true}, {"data", json{{"indexed", false}}}}, false},  // data stands in
      {json{{"data", "nope"}, {"indexed", true}}, false},
      {json{{"data", json{{"status", "complete"}}}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(project_index_status_ready(c.reply), c.want) << c.reply;
}

TEST(IndexStatus, ExplicitFlagAndCounts) {
  const json data_wins = {{"indexed", true}, {"data", {{"indexed", false}}}};
  EXPECT_FALSE(index_reports_indexed(data_wins, true));
  const json text_flag = {{"indexed", "yes"}, {"indexed_file_count", 4}};
  EXPECT_TRUE(index_reports_indexed(text_flag, true));  // falls back to readiness
  // A real boolean is compared with the second argument: false against true gives false, false
  // against false gives true. The count of 4 does not override it.
  const json explicit_false = {{"indexed", false}, {"indexed_file_count", 4}};
  EXPECT_FALSE(index_reports_indexed(explicit_false, true));
  EXPECT_TRUE(index_reports_indexed(explicit_false, false));

  struct Count {
    json reply;
    std::optional<std::int64_t> want;
  };
  // Stricter than readiness: a present `indexed_file_count` decides even when unusable, so 12.5
  // gives nullopt and not the 40 beside it. Negative counts pass through unchanged, and
  // 18446744073709551615 gives nullopt because it does not fit the signed 64-bit result.
  const Count counts[] = {
      {json{{"indexed_file_count", 12.5}, {"indexed_files", 40}}, std::nullopt},
      {json{{"indexed_files", -3}}, -3},
      {json{{"data", {{"indexed_file_count", 7}}}, {"indexed_file_count", 1}}, 7},
      {json{{"indexed_file_count", 18446744073709551615ULL}}, std::nullopt},
      {json{{"indexed_file_count", "7"}}, std::nullopt},
      {json{{"indexed_file_count", nullptr}, {"indexed_files", 2}}, std::nullopt},
      {json::object(), std::nullopt},
  };
  for (const auto& c : counts) EXPECT_EQ(indexed_file_count(c.reply), c.want) << c.reply;
}

TEST(IndexStatus, LastIndexedInstantAndAge) {
  // "yesterday" does not parse, so the search moves on to `indexed_at`, which wins over the later
  // `last_indexed`. 12:00 at +02:00 is 10:00 UTC.
  const json reply = {{"last_updated", "yesterday"},
                      {"indexed_at", "2024-05-01T12:00:00+02:00"},
                      {"last_indexed", "2024-06-01T00:00:00Z"}};
  EXPECT_EQ(last_indexed_at(reply), at("2024-05-01T10:00:00Z"));
  EXPECT_EQ(last_indexed_at(json{{"data", {{"index_timestamp", "2024-05-01 10:00:00z"}}}}),
            at("2024-05-01T10:00:00Z"));
  EXPECT_EQ(last_indexed_at(json{{"last_updated", 5}, {"ingested_at_max", "2024-05-01t10:00:00Z"}}),
            at("2024-05-01T10:00:00Z"));
  EXPECT_EQ(last_indexed_at(json{{"data", json::array()}}), std::nullopt);
  // A date without a time of day is not an instant.
  EXPECT_EQ(last_indexed_at(json{{"indexed_at", "2024-05-01"}}), std::nullopt);

  // The half second in `now` makes the fractions matter: from 09:00:00.6 to 12:00:00.5 is just
  // short of three hours, so 2 is wanted and rounding would give 3. The same distance into the
  // future wants -2, where flooring would give -3.
  const types::Timestamp now = at("2024-05-01T12:00:00.5Z");
  EXPECT_EQ(hours_since(std::nullopt, now), std::nullopt);
  EXPECT_EQ(hours_since(at("2024-05-01T10:30:00.5Z"), now), 1);        // 90 minutes
  EXPECT_EQ(hours_since(at("2024-05-01T12:30:00Z"), now), 0);          // in the future
  EXPECT_EQ(hours_since(at("2024-05-01T09:00:00.6Z"), now), 2);        // 2h 59m 59.9s
  EXPECT_EQ(hours_since(at("2024-05-01T14:59:59.6Z"), now), -2);  // toward zero
}

TEST(IndexStatus, OverlayNoticeAndRestoredFlag) {
  const std::string tail =
      "). Canonical semantic search is available. The hosted service did not confirm this exact "
      "checkout overlay, so uncommitted or very recent worktree changes may not yet be included. "
      "This is not a missing-index condition. Keep hosted MCP configured and run "
      "`project(action=\"index\")` to request a managed sync-bridge refresh, then verify with "
      "`project(action=\"index_status\")`.";
  // An age of 0 is still printed as "0h old", a negative one drops the generation clause, and the
  // last call leaves it out although its age is 5.
  EXPECT_EQ(checkout_overlay_notice(42, true, 0),
            "\n\nProject index is ready (42 files indexed, last committed generation 0h old" + tail);
  EXPECT_EQ(checkout_overlay_notice(42, true, -1),
            "\n\nProject index is ready (42 files indexed" + tail);
  EXPECT_EQ(checkout_overlay_notice(0, false, 5), "\n\nProject index is ready (0 files indexed" + tail);

  EXPECT_TRUE(reply_restored(json{{"restored", true}}));
  // Once `data` exists the outer true is not consulted, and the string inside is not a boolean.
  EXPECT_FALSE(reply_restored(json{{"restored", true}, {"data", {{"restored", "true"}}}}));
  EXPECT_TRUE(reply_restored(json{{"data", {{"restored", true}}}}));
  EXPECT_FALSE(reply_restored(json("restored")));
}

TEST(IndexStatus, ModifiedAfter) {
  TempTree tree;
  tree.file("src/a.txt", "x");
  // The time is read back from the file and converted, since file_clock may count from another
  // epoch than Unix time. Cutting to whole seconds loses under a second, which the 10 second
  // margins absorb.
  const auto mtime = std::filesystem::last_write_time(tree.root() / "src/a.txt");
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(mtime).time_since_epoch());
  const types::Timestamp before{seconds.count() - 10, 0};
  const types::Timestamp after{seconds.count() + 10, 0};
  EXPECT_TRUE(modified_after(tree.root(), "src/a.txt", before));
  EXPECT_FALSE(modified_after(tree.root(), "src/a.txt", after));
  EXPECT_FALSE(modified_after(tree.root(), "src/gone.txt", before));
  // Without an instant to compare with, the answer is true even for a missing file.
  EXPECT_TRUE(modified_after(tree.root(), "src/gone.txt", std::nullopt));
}

}  // namespace
}  // namespace qx::tools
