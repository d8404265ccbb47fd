/*
 * Checks how the search judges and repairs an out-of-date index: a status reply becomes a
 * freshness label, an age and a note, results for vanished files are pruned, and a background
 * re-index may be started. The classification tests pass a fixed clock in, so they touch no disk
 * and their ages are exact. The pruning and re-index tests work on real temporary checkouts, and
 * the re-index is observed through the requests that reach the fake ingest. Calls on one keeper
 * depend on their order, because a start shuts its gate for the calls that follow.
 */
#include <gtest/gtest.h>

#include "mcp-client/records/search_response.hpp"
#include "mcp-tools/domains/search/index_health/index_freshness.hpp"
#include "mcp-tools/search/checkout/checkout_fixture.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;

// A fixed present moment, handed to the classifier as its clock, so that an age never depends on
// when the test runs.
const types::Timestamp kNow{1'800'000'000, 0};

// Counts back from kNow in whole hours: hours_ago(3) lies 10,800 s earlier, which the classifier
// must report as an age of exactly 3.
std::string hours_ago(std::int64_t hours) {
  return types::Timestamp{kNow.seconds - hours * 3600, 0}.to_rfc3339();
}

TEST(SearchIndexFreshness, AgeGivesTheLabel) {
  // Both sides of each boundary: 1 hour is still fresh, 2 to 12 recent, 13 to 48 aging, and 49
  // stale. A threshold moved by one hour fails here.
  const std::pair<std::int64_t, const char*> cases[] = {
      {1, "fresh"}, {2, "recent"}, {12, "recent"}, {13, "aging"}, {48, "aging"}, {49, "stale"}};
  for (const auto& [hours, label] : cases) {
    SCOPED_TRACE(hours);
    // The fields sit under "data", while the next test passes them at the top level; both shapes
    // must be read. The reply also claims "fresh" in every case, so at 49 hours the result "stale"
    // proves that a computed age outranks the service's own label.
    const auto got = classify_index_freshness(
        json{{"data", {{"indexed_at", hours_ago(hours)}, {"index_freshness", "fresh"}}}},
        std::nullopt, std::nullopt, kNow);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->freshness, label);
    EXPECT_EQ(got->age_hours, hours);
    EXPECT_EQ(got->confidence, "high");
  }
}

TEST(SearchIndexFreshness, WhatTheStatusReplySaysWithoutAnAge) {
  struct Case {
    const char* name;
    json reply;
    std::optional<std::string> freshness;  // none: no record
    std::optional<std::int64_t> age;
  };
  // Fallbacks in order of strength: a usable time gives an age, and 3 hours falls in the recent
  // band; without one a known label, then a count, decides. Labels are trimmed and lower-cased
  // before they are matched. A count of 0 under the first key ends the lookup, so the 5 under the
  // second key does not produce a record.
  const Case cases[] = {
      {"a bad indexed_at falls through to last_indexed",
       {{"indexed_at", "yesterday"}, {"last_indexed", hours_ago(3)}}, "recent", 3},
      {"in progress suppresses last_updated", {{"status", "Running"}, {"last_updated", hours_ago(3)}},
       std::nullopt, std::nullopt},
      {"ready takes its age from last_updated",
       {{"status", "ready"}, {"last_updated", hours_ago(3)}}, "recent", 3},
      {"a service label with blanks", {{"index_freshness", " STALE "}}, "stale", std::nullopt},
      {"partial alone", {{"project_index_state", "partial"}}, "aging", std::nullopt},
      {"indexed false decides before the count", {{"indexed", false}, {"indexed_file_count", 10}},
       std::nullopt, std::nullopt},
      {"only the first count key is read", {{"indexed_file_count", 0}, {"file_count", 5}},
       std::nullopt, std::nullopt},
      {"a positive count shows an index", {{"indexed_files", 4}}, "unknown", std::nullopt},
      {"an unknown label is dropped", {{"freshness", "ancient"}}, std::nullopt, std::nullopt},
      {"not an object", json::array({1}), std::nullopt, std::nullopt},
      {"empty object", json::object(), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = classify_index_freshness(c.reply, std::nullopt, std::nullopt, kNow);
    if (!c.freshness) {
      EXPECT_EQ(got, std::nullopt);
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->freshness, *c.freshness);
    EXPECT_EQ(got->age_hours, c.age);
    // Confidence follows the source: a label derived from an age is "high", one taken from the
    // reply's words or counts is "medium".
    EXPECT_EQ(got->confidence, c.age ? "high" : "medium");
  }
}

TEST(SearchIndexFreshness, NotesForStaleCoverageAndNewerLocalEdits) {
  const auto stale = classify_index_freshness(json{{"index_freshness", " STALE "}},
                                              std::string("/w/app"), std::nullopt, kNow);
  ASSERT_TRUE(stale && stale->note);
  EXPECT_EQ(*stale->note,
            "Search reliability signals indicate stale index coverage. Results remain usable for "
            "existing indexed code; Re-establish the exact checkout with "
            "init(folder_path=\"/w/app\"), then run project(action=\"index\"). If the response says "
            "requires_sync_bridge, repair the bridge while keeping hosted MCP configured.");

  // Sixty hours is past the 48-hour limit, so the reply is stale by itself and carries a note even
  // when no local edit is newer.
  const types::Timestamp indexed{kNow.seconds - 60 * 3600, 0};
  const json reply{{"indexed_at", indexed.to_rfc3339()}};
  // An edit stamped exactly at the indexing time does not count as newer. The second call below
  // raises the timestamp's second field by 1, and that smallest step is enough to flip the result.
  const auto same = classify_index_freshness(reply, std::string("/w/app"),
                                             LocalFileState{"/w/app/src", indexed}, kNow);
  ASSERT_TRUE(same.has_value());
  EXPECT_FALSE(same->local_edits_newer);
  EXPECT_TRUE(same->note->starts_with("Search reliability signals"));

  const auto newer = classify_index_freshness(
      reply, std::string("/w/app"),
      LocalFileState{"/w/app/src", types::Timestamp{indexed.seconds, 1}}, kNow);
  ASSERT_TRUE(newer.has_value());
  EXPECT_TRUE(newer->local_edits_newer);
  // The local-edits note replaces the stale one, although the index is still 60 hours old. It
  // names the folder from LocalFileState, /w/app/src, and not the /w/app passed as the second
  // argument.
  EXPECT_EQ(*newer->note,
            "Detected local edits newer than indexed state. Results may miss those edits; "
            "Re-establish the exact checkout with init(folder_path=\"/w/app/src\"), then run "
            "project(action=\"index\"). If the response says requires_sync_bridge, repair the "
            "bridge while keeping hosted MCP configured.");
}

TEST(SearchIndexFreshness, MappingMismatchNoteQuotesTheFolder) {
  // The quote inside the folder name must come out escaped, otherwise the suggested init call
  // would end its string early.
  EXPECT_EQ(format_index_mapping_mismatch_note(uuid(1), "workspace-wide scope", "/w/a\"b"),
            "Local index mapping for this folder points to project_id "
            "00000000-0000-4000-8000-000000000001; search resolved workspace-wide scope. "
            "Re-establish the exact checkout with init(folder_path=\"/w/a\\\"b\"), then run "
            "project(action=\"index_status\") and project(action=\"index\"). If the response says "
            "requires_sync_bridge, repair the bridge while keeping hosted MCP configured.");
}

class SearchPruneMissing : public TempHome {};

TEST_F(SearchPruneMissing, GoneFilesLeaveResultsPathsAndTotal) {
  const fs::path root = checkout("repo");
  write_text(root / "kept.rs", "k");
  auto hit = [](std::string id, std::optional<std::string> path) {
    client::SearchResult r;
    r.id = std::move(id);
    r.file_path = std::move(path);
    return r;
  };
  client::SearchResponse response;
  // Hits 2 and 4 name files missing under the root and must go. Hit 3 has no path, and hit 5
  // points out of the root, so neither can be judged missing from this checkout and both stay.
  response.results = {hit("1", "kept.rs"), hit("2", "gone.rs"), hit("3", std::nullopt),
                      hit("4", "also/gone.rs"), hit("5", "../outside.rs")};
  response.paths = {"kept.rs", "gone.rs", "also/gone.rs"};
  response.total = 40;

  // With nothing to prune, the total of 40 must survive, even though the response holds a single
  // result; the total is rewritten only after a removal.
  client::SearchResponse untouched;
  untouched.results = {hit("1", "kept.rs")};
  untouched.total = 40;
  EXPECT_EQ(prune_missing_file_results(untouched, root), 0u);
  EXPECT_EQ(untouched.total, 40);

  // The return value counts removed results, not removed entries of paths. After a removal the
  // total becomes the number of results left, 5 - 2 = 3, in place of the service's 40.
  EXPECT_EQ(prune_missing_file_results(response, root), 2u);
  std::vector<std::string> ids;
  for (const auto& r : response.results) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "3", "5"}));
  EXPECT_EQ(response.paths, std::vector<std::string>{"kept.rs"});
  EXPECT_EQ(response.total, 3);
}

class SearchReindexTrigger : public KeeperTest {};

TEST_F(SearchReindexTrigger, StartsOnDriftOrStaleOncePerGateWindow) {
  const std::string folder = bound_checkout("app", uuid(1));
  IndexKeeperHandle keeper(make_client(), bindings, ingest, &runtime, false);
  const auto project = std::optional<types::Uuid>(uuid(1));
  const auto at = std::optional<std::string>(folder);
  // The refused calls come first on purpose: the start further down uses the same keeper, so it
  // also proves that a refusal does not shut the gate.
  EXPECT_EQ(trigger_background_reindex(keeper, workspace, project, at, "stale", false, false),
            std::nullopt)
      << "not allowed";
  EXPECT_EQ(trigger_background_reindex(keeper, workspace, project, at, "aging", false, true),
            std::nullopt);
  EXPECT_EQ(trigger_background_reindex(keeper, uuid(901), project, at, "stale", false, true),
            std::nullopt)
      << "a disagreeing workspace hint";
  // Newer local edits are reason enough by themselves: the label "recent" would not start a
  // re-index.
  EXPECT_EQ(trigger_background_reindex(keeper, workspace, project, at, "recent", true, true),
            "Started background re-index for `" + folder +
                "` because local edits are newer than the indexed snapshot.");
  // Same arguments as a call that would start on an open gate, so the refusal can come only from
  // the start just before.
  EXPECT_EQ(trigger_background_reindex(keeper, workspace, project, at, "stale", false, true),
            std::nullopt)
      << "the gate stays shut for 60 s";
  // The ingest runs on the runtime's threads, so its request is awaited before the shutdown; the
  // folder list read afterwards then also shows that no second ingest was sent.
  const auto deadline = steady_clock::now() + std::chrono::seconds(10);
  while (ingest->requests().empty() && steady_clock::now() < deadline) std::this_thread::yield();
  runtime.shutdown(types::Deadline::after(std::chrono::seconds(10)));
  EXPECT_EQ(ingest->folders(), std::vector<std::string>{folder});

  // A keeper without a runtime cannot start the task: it announces nothing
  // and leaves its gate open for one that can.
  IndexKeeperHandle idle_keeper(make_client(), bindings, ingest, nullptr, false);
  // No workspace hint is given here, and a missing hint is no disagreement: the last call on this
  // keeper starts without one.
  EXPECT_EQ(trigger_background_reindex(idle_keeper, std::nullopt, project, at, "stale", false, true),
            std::nullopt);
  types::Runtime later(1);
  idle_keeper.runtime = &later;
  // A folder that does not exist is turned down without using up the gate, so the valid call that
  // follows can still start.
  EXPECT_EQ(trigger_background_reindex(idle_keeper, std::nullopt, project,
                                       std::string(folder + "/missing"), "stale", false, true),
            std::nullopt);
  EXPECT_EQ(trigger_background_reindex(idle_keeper, std::nullopt, project, at, "stale", false, true),
            "Started background re-index for `" + folder +
                "` because the current index freshness is stale.");
  // The runtime was declared after the keeper and is destroyed before it, so the started task is
  // brought to an end here while everything it uses still exists.
  later.shutdown(types::Deadline::after(std::chrono::seconds(10)));
}

class SearchIndexKeeperHandle : public KeeperTest {};

TEST_F(SearchIndexKeeperHandle, TheSearchToolsShareOneKeeperOverTheCurrentRuntime) {
  // The current runtime is needed only while the keeper is made. It is cleared straight
  // afterwards, before any check can fail and leave the process pointing at this fixture's
  // runtime.
  types::Runtime::set_current(&runtime);
  const auto keeper = make_search_index_keeper(make_client());
  types::Runtime::set_current(nullptr);
  ASSERT_NE(keeper, nullptr);
  EXPECT_EQ(keeper->runtime, &runtime);
  EXPECT_NE(keeper->bindings, nullptr);
  EXPECT_TRUE(index_keeper_can_refresh(*keeper));
  EXPECT_FALSE(keeper->allow_broad);
}

}  // namespace
}  // namespace qx::tools::testing
