#include <gtest/gtest.h>

#include "mcp-session/git_probe.hpp"
#include "mcp-tools/domains/search/checkout/local_changes.hpp"
#include "mcp-tools/search/checkout/checkout_fixture.hpp"

namespace qx::tools::testing {
namespace {

using std::string_literals::operator""s;

class SearchLocalChanges : public TempHome {
 protected:
  SearchLocalChanges() {
    root = checkout("work/app");
    sources.home = [h = home] { return std::optional<fs::path>(h); };
    sources.utc_now = [this] { return now; };
    sources.git_status = [this](const std::string&) { return git_output; };
  }
  void write_dirty(const nlohmann::json& workspaces) const {
    write_file(home / ".quorvelantrix" / "dirty-files.json",
               nlohmann::json{{"workspaces", workspaces}}.dump());
  }
  std::string iso(std::int64_t seconds_ago) const {
    return types::Timestamp{now.seconds - seconds_ago, 0}.to_rfc3339();
  }
  static std::vector<std::string> relative_paths(const std::vector<LocalChange>& changes) {
    std::vector<std::string> out;
    for (const auto& c : changes) out.push_back(c.relative_path);
    return out;
  }

  std::string root;
  types::Timestamp now = types::Timestamp::now();
  std::optional<std::string> git_output;
  LocalChangeSources sources;
};

TEST_F(SearchLocalChanges, PorcelainRecordsBecomeChanges) {
  write_text(fs::path(root) / "new.rs", "n");
  write_text(fs::path(root) / "copy.rs", "c");
  write_text(fs::path(root) / "src" / "x.rs", "x");
  const std::string output = "R  new.rs\0old.rs\0"s
                             "C  copy.rs\0orig.rs\0"s
                             "!! target/\0"s
                             "?? src\\x.rs\0"s
                             " M\0"s;
  const auto changes = parse_porcelain_status(output, root);
  ASSERT_EQ(relative_paths(changes),
            (std::vector<std::string>{"new.rs", "old.rs", "copy.rs", "src/x.rs"}));
  EXPECT_TRUE(changes[0].exists);
  EXPECT_TRUE(changes[0].modified_at.has_value());
  EXPECT_FALSE(changes[1].exists);
  EXPECT_EQ(changes[1].modified_at, std::nullopt);
  EXPECT_EQ(changes[1].absolute_path, (fs::path(root) / "old.rs").string());
}

TEST_F(SearchLocalChanges, NoDirectoryStillListsTheDirtyQueue) {
  const std::string gone = (home / "gone").string();
  write_dirty({{gone, {{"files", {{gone + "/a.rs", iso(60)}}}}}});
  git_output = "?? whatever\0"s;
  const auto set = scan_local_checkout_for_search(gone, sources);
  EXPECT_EQ(set.git_state, GitStatusState::Unavailable);
  EXPECT_EQ(relative_paths(set.all), std::vector<std::string>{"a.rs"});

  EXPECT_EQ(scan_local_checkout_for_search(std::nullopt, sources), LocalChangeSet{});
}

TEST_F(SearchLocalChanges, GitAndQueueMergeIntoOneNewestFirstList) {
  write_text(fs::path(root) / "both.rs", "b");
  write_text(fs::path(root) / "queued.rs", "q");
  // The queue's time for both.rs lies ahead of the file's own time.
  const auto later = types::Timestamp{now.seconds + 3600, 0}.to_rfc3339();
  write_dirty({{root,
                {{"files",
                  {{root + "/both.rs", later},
                   {root + "/queued.rs", iso(60)},
                   {root + "/stale.rs", iso(13 * 3600)},
                   {root + "/untimed.rs", "not a time"},
                   {root + "/object.rs", {{"modified_at", iso(120)}}}}}}}});
  git_output = " M both.rs\0"s;
  const auto set = scan_local_checkout_for_search(root, sources);
  EXPECT_EQ(set.git_state, GitStatusState::Changed);
  EXPECT_EQ(relative_paths(set.all),
            (std::vector<std::string>{"both.rs", "queued.rs", "object.rs", "untimed.rs"}));
  EXPECT_EQ(set.all[0].modified_at->seconds, now.seconds + 3600);
  EXPECT_TRUE(set.all[0].exists);
  EXPECT_EQ(set.all[3].modified_at, std::nullopt);
}

TEST_F(SearchLocalChanges, RecentKeepsTheTwelveNewest) {
  nlohmann::json files = nlohmann::json::object();
  for (int i = 0; i < 15; ++i) files[root + "/f" + std::to_string(100 + i) + ".rs"] = iso(i * 10);
  write_dirty({{root, {{"files", files}}}});
  git_output = ""s;
  const auto set = scan_local_checkout_for_search(root, sources);
  EXPECT_EQ(set.git_state, GitStatusState::Clean);
  ASSERT_EQ(set.all.size(), 15u);
  ASSERT_EQ(set.recent.size(), 12u);
  EXPECT_EQ(set.recent.front().relative_path, "f100.rs");
  EXPECT_EQ(set.recent.back().relative_path, "f111.rs");
}

TEST_F(SearchLocalChanges, TheQueueEntryOfTheDeepestEnclosingFolderServes) {
  const nlohmann::json doc = {
      {"workspaces",
       {{"/work", {{"files", nlohmann::json::object()}}},
        {"/work/app", {{"files", nlohmann::json::object()}}},
        {"/work/app/src/deeper", {{"files", nlohmann::json::object()}}},
        {"/work/application", {{"files", nlohmann::json::object()}}},
        {"/work/app/src/nofiles", {{"updated_at", "x"}}}}}};
  EXPECT_EQ(choose_dirty_workspace(doc, "/work/app/src"), "/work/app");
  EXPECT_EQ(choose_dirty_workspace(doc, "/work"), "/work");
  const nlohmann::json below = {{"workspaces", {{"/work/app", {{"files", nlohmann::json::object()}}}}}};
  EXPECT_EQ(choose_dirty_workspace(below, "/work"), "/work/app");
  EXPECT_EQ(choose_dirty_workspace(below, "/other"), std::nullopt);
}

TEST_F(SearchLocalChanges, ChangesSinceTheIndexAllowTwoSecondsOfSlack) {
  const types::Timestamp indexed{1'000'000, 0};
  const std::vector<LocalChange> changes = {
      {"/r/exact", "exact", types::Timestamp{1'000'002, 0}, true},
      {"/r/later", "later", types::Timestamp{1'000'002, 1'000'000}, true},
      {"/r/deleted", "deleted", std::nullopt, false},
      {"/r/untimed", "untimed", std::nullopt, true},
  };
  auto names = [](const std::vector<const LocalChange*>& picked) {
    std::vector<std::string> out;
    for (const auto* c : picked) out.push_back(c->relative_path);
    return out;
  };
  EXPECT_EQ(names(select_changes_since_index(changes, indexed)),
            (std::vector<std::string>{"later", "deleted"}));
  EXPECT_EQ(names(select_changes_since_index(changes, std::nullopt)),
            (std::vector<std::string>{"exact", "later", "deleted"}));
}

TEST_F(SearchLocalChanges, RealGitStatusOfATemporaryRepository) {
  init_repo(root);
  write_text(fs::path(root) / "README.md", "changed\n");
  write_text(fs::path(root) / "added.txt", "a");
  sources.git_status = [](const std::string& folder) {
    return session::run_git_probe_command(folder, {"status", "--porcelain=v1", "-z",
                                                   "--untracked-files=normal"},
                                          std::chrono::seconds(20));
  };
  const auto set = scan_local_checkout_for_search(root, sources);
  EXPECT_EQ(set.git_state, GitStatusState::Changed);
  auto paths = relative_paths(set.all);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"README.md", "added.txt"}));
  EXPECT_EQ(change_paths(set.recent).size(), 2u);
}

}  // namespace
}  // namespace qx::tools::testing
