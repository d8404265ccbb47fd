#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mcp-tools/domains/search/checkout/index_keeper_handle.hpp"
#include "mcp-tools/keeper/keeper_fixture.hpp"

namespace qx::tools::testing {
namespace {

class RefreshSpawning : public KeeperTest {
 protected:
  std::shared_ptr<IndexKeeperHandle> keeper_for(const std::string& folder,
                                                types::Runtime* tasks) {
    auto k = std::make_shared<IndexKeeperHandle>(make_client(), bindings, ingest, tasks, false);
    k->home = [h = home] { return std::optional<fs::path>(h); };
    k->utc_now = [this] { return clocks.utc(); };
    k->index_state = std::make_shared<RegistryFileIndexState>(k->home, k->utc_now);
    k->session = [folder, this] {
      return MaintenanceSessionSnapshot{folder, uuid(1), workspace};
    };
    return k;
  }
  bool wait_for_ingests(std::size_t n) {
    const auto deadline = steady_clock::now() + std::chrono::seconds(20);
    while (ingest->requests().size() < n && steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ingest->requests().size() >= n;
  }
  bool wait_for_prune(const std::string& folder) {
    const auto deadline = steady_clock::now() + std::chrono::seconds(20);
    while (read_registry()["projects"].contains(folder) && steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !read_registry()["projects"].contains(folder);
  }
  // How many runs of each kind the ingest saw, told apart by their requests.
  std::map<std::string, int> kinds() const {
    std::map<std::string, int> out;
    for (const auto& r : ingest->requests()) {
      if (r.max_files == 500u) {
        ++out["incremental"];
      } else if (r.ingest_origin == "active_hot_tick") {
        ++out["active_hot"];
      } else {
        ++out["aging"];
      }
    }
    return out;
  }
};

TEST_F(RefreshSpawning, EachKindStartsAtMostOncePerItsOwnInterval) {
  // Indexed an hour ago: old enough for every session task to ingest.
  const std::string folder = bound_checkout("app", uuid(1));
  const std::string gone = (home / "gone").string();
  write_registry({{folder, {{"project_id", uuid(1).to_string()},
                            {"indexed_at", clocks.rfc3339_ago(std::chrono::hours(1))}}},
                  {gone, {{"project_id", uuid(2).to_string()}}}});
  const auto keeper = keeper_for(folder, &runtime);
  const auto t0 = steady_clock::now();

  spawn_index_refresh_tasks(keeper, t0);
  ASSERT_TRUE(wait_for_ingests(3));
  EXPECT_TRUE(wait_for_prune(gone));
  EXPECT_EQ(kinds(), (std::map<std::string, int>{{"active_hot", 1}, {"aging", 1},
                                                 {"incremental", 1}}));

  write_registry({{folder, {{"project_id", uuid(1).to_string()},
                            {"indexed_at", clocks.rfc3339_ago(std::chrono::hours(1))}}},
                  {gone, {{"project_id", uuid(2).to_string()}}}});

  // Within every interval nothing starts; then each kind on its own spacing,
  // whether or not its previous run has ended.
  spawn_index_refresh_tasks(keeper, t0 + seconds(9));
  spawn_index_refresh_tasks(keeper, t0 + seconds(10));   // incremental
  spawn_index_refresh_tasks(keeper, t0 + seconds(15));   // active hot
  spawn_index_refresh_tasks(keeper, t0 + seconds(299));  // incremental, active hot
  spawn_index_refresh_tasks(keeper, t0 + seconds(300));  // aging, prune
  ASSERT_TRUE(wait_for_ingests(8));
  EXPECT_TRUE(wait_for_prune(gone));
  runtime.shutdown(types::Deadline::after(std::chrono::seconds(20)));
  EXPECT_EQ(kinds(), (std::map<std::string, int>{{"active_hot", 3}, {"aging", 2},
                                                 {"incremental", 3}}));
}

TEST_F(RefreshSpawning, AKeeperThatCannotRunTasksLeavesItsThrottlesOpen) {
  const std::string folder = bound_checkout("app", uuid(1));
  const auto keeper = keeper_for(folder, nullptr);
  const auto t0 = steady_clock::now();
  spawn_index_refresh_tasks(keeper, t0);
  spawn_index_refresh_tasks(nullptr, t0);
  keeper->runtime = &runtime;
  spawn_index_refresh_tasks(keeper, t0 + seconds(1));
  ASSERT_TRUE(wait_for_ingests(2));
  runtime.shutdown(types::Deadline::after(std::chrono::seconds(20)));
  EXPECT_EQ(kinds(), (std::map<std::string, int>{{"active_hot", 1}, {"aging", 1}}))
      << "never indexed: the incremental refresh leaves it to the others";
}

}  // namespace
}  // namespace qx::tools::testing
