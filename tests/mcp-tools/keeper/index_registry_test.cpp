/*
 * Runs the index registry code against a registry file in a temporary home folder and compares the
 * file, the log lines and the returned values. A test usually writes the registry, acts through
 * the pruning function or one of the two index state classes, then reads the result back. The home
 * lookup and the fake clock are passed in, so ages are exact to the millisecond and do not depend
 * on real time. The file is the state the two classes share: what one writes, the other finds by
 * reading it.
 */
#include "mcp-tools/domains/keeper/index_registry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <thread>

#include "keeper_fixture.hpp"

namespace qx::tools::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ms = std::chrono::milliseconds;

// Supplies the callables the registry code takes for the home folder and the time. The lookup
// holds a copy of the path, while the clock callable keeps a pointer to the fixture, so it follows
// later clock changes but must not outlive the test.
class RegistryTest : public TempHome {
 protected:
  HomeLookup lookup() const {
    return [h = home] { return std::optional<fs::path>(h); };
  }
  WallClock wall() const {
    return [this] { return clocks.utc(); };
  }
  RegistryFileIndexState state() const { return RegistryFileIndexState(lookup(), wall()); }
  std::string ago(ms d) const { return clocks.rfc3339_ago(d); }

  FakeClocks clocks;
};

TEST_F(RegistryTest, PruningRemovesGoneFoldersAndAbandonedRuns) {
  const std::string live = checkout("live"), fresh = checkout("fresh"), old = checkout("old"),
                    done = checkout("done"), future = checkout("future"), odd = checkout("odd"),
                    plain = checkout("plain");
  const std::string gone_a = (home / "a-gone").string(), gone_z = (home / "z-gone").string();
  // The start times sit on both sides of the limit: 899,999 ms is kept and 900,000 ms is pruned,
  // so the limit itself counts as abandoned. An indexed_at key exempts an entry even when it is
  // null, as `done` shows with a start 5,000,000 ms back. A start in the future, an unreadable
  // time and a non-object value are no reason to prune.
  write_registry({
      {gone_z, {{"indexed_at", ago(ms(10'000))}}},  // a deleted checkout, whatever it holds
      {gone_a, "not even an object"},
      {live, {{"indexed_at", ago(ms(10'000))}}},
      {fresh, {{"indexing_started_at", ago(ms(899'999))}}},
      {old, {{"indexing_started_at", ago(ms(900'000))}}},
      {done, {{"indexed_at", nullptr}, {"indexing_started_at", ago(ms(5'000'000))}}},
      {future, {{"indexing_started_at", ago(ms(-60'000))}}},
      {odd, {{"indexing_started_at", "last tuesday"}}},
      {plain, 42},
  });
  LogCapture log;
  const auto index_state = state();
  prune_local_index_registry(lookup(), wall(), index_state);

  // Pruning reports in folder path order, not in the order written above, so a-gone comes first
  // although it was listed second.
  EXPECT_THAT(
      log.keeper(),
      ElementsAre("debug keep-warm: pruning local index entry " + gone_a + " (missing_path)",
                  "debug keep-warm: pruning local index entry " + old + " (stranded_started_only)",
                  "debug keep-warm: pruning local index entry " + gone_z + " (missing_path)"));
  std::vector<std::string> kept;
  const nlohmann::json after = read_registry();
  for (const auto& [folder, entry] : after["projects"].items()) kept.push_back(folder);
  EXPECT_THAT(kept, ElementsAre(done, fresh, future, live, odd, plain));
  EXPECT_TRUE(fs::exists(home / ".quorvelantrix" / ".indexed-projects.json.lock"));
}

TEST_F(RegistryTest, OnlyAGoneOrDeniedFolderCountsAsMissing) {
  const std::string live = checkout("live");
  const std::string broken = (home / "broken").string();
  // The link itself exists but its target does not, so the folder counts as missing only when the
  // lookup follows links.
  fs::create_directory_symlink(home / "nowhere", broken);
  // A path that runs through a regular file fails with ENOTDIR rather than ENOENT, and this must
  // count as missing too.
  const std::string under_file = (home / "file" / "sub").string();
  write_file(home / "file", "x");
  // Any other failure of the lookup (here ENAMETOOLONG) says nothing about
  // the checkout, so its entry stays.
  const std::string too_long = (home / std::string(300, 'n')).string();
  nlohmann::json projects = {{live, {{"indexed_at", ago(ms(1'000))}}},
                             {broken, {{"indexed_at", ago(ms(1'000))}}},
                             {under_file, {{"indexed_at", ago(ms(1'000))}}},
                             {too_long, {{"indexed_at", ago(ms(1'000))}}}};
  std::vector<PrunableEntry> expected = {{broken, PruneReason::MissingPath},
                                         {under_file, PruneReason::MissingPath}};
  // Root passes permission checks, so the denied case can be produced only for other users.
  if (::geteuid() != 0) {
    const fs::path locked = home / "locked";
    fs::create_directories(locked / "inner");
    // The inner folder has to exist before the permissions go, since nothing can be created below
    // `locked` afterwards.
    fs::permissions(locked, fs::perms::none);
    projects[(locked / "inner").string()] = {{"indexed_at", ago(ms(1'000))}};
    expected.push_back({(locked / "inner").string(), PruneReason::MissingPath});
  }
  // The result comes back ordered by folder, so the expected list is put in the same order,
  // including the entry added conditionally.
  std::sort(expected.begin(), expected.end(),
            [](const auto& a, const auto& b) { return a.folder < b.folder; });
  EXPECT_EQ(prunable_index_entries(projects, clocks.utc()), expected);
  std::error_code ec;
  // Without its permissions back, the fixture could not delete the folder's content. The error
  // code absorbs the failure when running as root, where `locked` was never created.
  fs::permissions(home / "locked", fs::perms::owner_all, ec);
}

TEST_F(RegistryTest, UnusableRegistriesAreLeftUntouched) {
  const std::string gone = (home / "gone").string();
  const std::vector<std::string> contents = {
      nlohmann::json{{"projects", {{{gone, 1}}}}}.dump(),  // "projects" is an array
      nlohmann::json{{"other", {{gone, {}}}}}.dump(),
      "{ broken",
  };
  LogCapture log;
  for (const auto& text : contents) {
    write_file(client::indexed_projects_file(home), text);
    const auto index_state = state();
    prune_local_index_registry(lookup(), wall(), index_state);
    std::ifstream in(client::indexed_projects_file(home));
    // Compares the raw text, because the last content does not parse as JSON at all.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  }
  const auto index_state = state();
  // With no home folder there is no registry to find, so pruning returns without a log line.
  prune_local_index_registry([] { return std::nullopt; }, wall(), index_state);
  EXPECT_THAT(log.keeper(), IsEmpty());
}

TEST_F(RegistryTest, IndexTimesOfAFolderEntry) {
  write_registry({
      {"/a", {{"indexed_at", ago(ms(100'900))}}},
      {"/b", {{"indexed_at", ago(ms(-10'500))}}},  // in the future
      {"/c", {{"indexed_at", "soon"}, {"indexing_started_at", ago(ms(7'000))}}},
      {"/d", {{"indexing_started_at", "2026-01-01T00:00:00+02:00"}}},
  });
  const auto s = state();
  // Ages are cut toward zero to whole seconds: 100,900 ms gives 100, and -10,500 ms gives -10
  // where rounding down would give -11.
  EXPECT_EQ(s.seconds_since_last_index("/a"), 100);
  EXPECT_EQ(s.seconds_since_last_index("/b"), -10);
  // An unreadable indexed_at gives no age, and the valid start time in the same entry does not
  // stand in for it.
  EXPECT_EQ(s.seconds_since_last_index("/c"), std::nullopt);
  EXPECT_EQ(s.seconds_since_last_index("/missing"), std::nullopt);
  EXPECT_EQ(s.indexing_started_at_for_folder("/c"), clocks.utc() - ms(7'000));
  // The offset is applied: midnight at +02:00 is 22:00 UTC of the day before, which is 1767225600
  // - 7200 = 1767218400.
  EXPECT_EQ(s.indexing_started_at_for_folder("/d"), system_clock::time_point(seconds(1767218400)));
  EXPECT_EQ(s.indexing_started_at_for_folder("/a"), std::nullopt);
}

TEST_F(RegistryTest, ForgettingKeepsTheRestOfTheFile) {
  write_file(
      client::indexed_projects_file(home),
      nlohmann::json{{"projects", {{"/a", {{"project_id", "x"}}}, {"/b", 1}}}, {"version", 3}}
          .dump());
  const auto s = state();
  EXPECT_TRUE(s.forget_project_index_state("/a"));
  EXPECT_EQ(read_registry(), (nlohmann::json{{"projects", {{"/b", 1}}}, {"version", 3}}));
  // Success means the registry was usable, not that an entry was removed, so an unknown folder
  // also gives true.
  EXPECT_TRUE(s.forget_project_index_state("/not-there"));
  fs::remove(client::indexed_projects_file(home));
  EXPECT_FALSE(s.forget_project_index_state("/b"));
  EXPECT_FALSE(fs::exists(client::indexed_projects_file(home)));
}

TEST_F(RegistryTest, InitAndKeeperEditOneFileThroughOneWriter) {
  const auto project = types::Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d").value();
  write_file(client::indexed_projects_file(home),
             nlohmann::json{{"projects",
                             {{"/a", {{"extra", 1}, {"indexing_started_at", ago(ms(5'000))}}},
                              {"/b", {{"project_id", "x"}}}}},
                            {"version", 3}}
                 .dump());
  // The callback's result is what ends up as indexed_commit in the completed entry below.
  const RegistryInitIndexState init(lookup(), wall(), [](const std::string&) {
    return std::optional<std::string>("c0ffee");
  });
  init.record_completion("/a", project);
  init.record_indexed_at("/c", project, clocks.utc() - std::chrono::hours(2));
  EXPECT_TRUE(state().forget_project_index_state("/b"));
  const nlohmann::json after = read_registry();
  EXPECT_EQ(after["version"], 3);
  // Completion merges into the existing entry: the unknown key `extra` survives, the start mark is
  // removed, and the project, time and commit are added.
  EXPECT_EQ(after["projects"]["/a"],
            (nlohmann::json{{"extra", 1},
                            {"project_id", project.to_string()},
                            {"indexed_at", registry_time_text(clocks.utc())},
                            {"indexed_commit", "c0ffee"}}));
  EXPECT_FALSE(after["projects"].contains("/b"));
  // What one side wrote, the other reads.
  EXPECT_TRUE(init.has_stats("/c"));
  EXPECT_EQ(state().seconds_since_last_index("/c"), 7200);
  const auto indexed = init.indexed_at("/a");
  ASSERT_TRUE(indexed.has_value());
  // Both times go through the same formatter, so any precision the stored text drops cannot make
  // them differ.
  EXPECT_EQ(registry_time_text(*indexed), registry_time_text(clocks.utc()));

  // A registry the writer cannot use keeps its content, whoever writes.
  const std::string unusable = R"({"projects": [1, 2]})";
  write_file(client::indexed_projects_file(home), unusable);
  init.record_indexed_at("/a", project, clocks.utc());
  (void)state().forget_project_index_state("/a");
  EXPECT_EQ(read_registry(), nlohmann::json::parse(unusable));

  // Forgetting never creates a registry; recording does.
  fs::remove(client::indexed_projects_file(home));
  init.forget("/a");
  EXPECT_FALSE(fs::exists(client::indexed_projects_file(home)));
  init.record_indexed_at("/a", project, clocks.utc());
  EXPECT_EQ(read_index_registry_entry(lookup(), "/a")->get()["project_id"], project.to_string());
}

TEST_F(RegistryTest, ConcurrentWritersLoseNoEntry) {
  const auto project = types::Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d").value();
  // An empty commit callback is accepted; recording an index time works without one.
  const RegistryInitIndexState init(lookup(), wall(), {});
  constexpr int kWriters = 4;
  constexpr int kEach = 15;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // The writer number is captured by value because the loop changes it while threads run. The
    // references stay valid since the threads are joined before the locals go away.
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        init.record_indexed_at("/w" + std::to_string(w) + "/" + std::to_string(i), project,
                               clocks.utc());
      }
    });
  }
  for (auto& t : writers) t.join();
  // The 4 × 15 folder names are distinct, so 60 entries must remain. Two overlapping
  // read-change-write rounds without mutual exclusion would drop one and leave fewer.
  EXPECT_EQ(read_registry()["projects"].size(), static_cast<std::size_t>(kWriters * kEach));
}

TEST_F(RegistryTest, ReadJsonFileGivesNothingOnFailure) {
  write_file(home / "ok.json", R"({"a": [1, 2]})");
  write_file(home / "bad.json", R"({"a": )");
  ASSERT_TRUE(read_json_file(home / "ok.json"));
  EXPECT_EQ(read_json_file(home / "ok.json")->get()["a"].size(), 2u);
  EXPECT_FALSE(read_json_file(home / "bad.json"));
  EXPECT_FALSE(read_json_file(home / "none.json"));
  EXPECT_FALSE(read_json_file(home));  // a folder

  // Neither waits on a FIFO nor drains a device; a link to a file is read.
  ASSERT_EQ(::mkfifo((home / "fifo.json").c_str(), 0600), 0);
  // Nobody opens the other end, so a plain blocking open for reading would hang the test here.
  EXPECT_FALSE(read_json_file(home / "fifo.json"));
  // The type check has to apply to the link's target: /dev/zero never reaches an end, so reading
  // it whole would not finish.
  fs::create_symlink("/dev/zero", home / "zero.json");
  EXPECT_FALSE(read_json_file(home / "zero.json"));
  fs::create_symlink(home / "ok.json", home / "link.json");
  EXPECT_TRUE(read_json_file(home / "link.json"));
}

}  // namespace
}  // namespace qx::tools::testing
