// The watcher's hosted heartbeat and lease renewal against the fake
// service: what is sent, how a missing endpoint switches the hosted tasks
// off, and when renewals happen.
#include "mcp-server/watch/bridge_heartbeat.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "fake-service/fake_service.hpp"
#include "mcp-client/readiness/machine_identity.hpp"
#include "mcp-server/hook_handlers/hook_client.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "support/settings_scope.hpp"

namespace qx::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Calls the heartbeat and the lease renewal directly and judges them by the POSTs the fake service
// recorded and by two atomic flags. The fixture gives each test a home folder of its own and
// resets the local identities around it. The heartbeat test repeats one publish under different
// reply statuses. The renewal test runs the loop on a thread and ends it in two ways, by calling
// stop() and by destroying the object that owns the stop.
const types::Uuid kProject = *types::Uuid::parse("01010101-0101-4101-8101-010101010101");
const types::Uuid kWorkspace = *types::Uuid::parse("02020202-0202-4202-8202-020202020202");
const types::Uuid kOwner = *types::Uuid::parse("03030303-0303-4303-8303-030303030303");

class HostedBridgeTest : public ::testing::Test {
 protected:
  HostedBridgeTest() {
    // mkdtemp writes the chosen name over the X's in place, so the pattern has to be a writable
    // string.
    std::string pattern = (fs::temp_directory_path() / "qx-hosted-XXXXXX").string();
    home_ = ::mkdtemp(pattern.data());
    settings_.emplace(std::map<std::string, std::string>{
        {"HOME", home_.string()},
        {"QUORVELANTRIX_INSTALLATION_ID", "aaaaaaaa-1111-4222-8333-bbbbbbbbbbbb"}});
    fs::create_directories(home_ / ".quorvelantrix");
    std::ofstream(home_ / ".quorvelantrix" / "machine-id") << "cccccccc-2222-4333-8444-dddddddddddd";
    // Comes after the settings and the machine-id file are in place, so identities read from here
    // on are this test's own.
    client::reset_local_identities_for_tests();
  }
  ~HostedBridgeTest() override {
    client::reset_local_identities_for_tests();
    // The settings naming the folder are given up before the folder goes. The removal below takes
    // an error code, so a failure cannot throw out of the destructor.
    settings_.reset();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  client::McpClient client() const {
    const hooks::HookConfig config{"bridge-key", fake_.base_url(), home_.string(), kProject,
                                   kWorkspace};
    return *hooks::client_from_hook_config(config);
  }
  // Compares the path exactly as recorded, so a caller must pass it still encoded, as in
  // `req%2F1`.
  std::vector<::qx::testing::RecordedRequest> posts_to(const std::string& path) const {
    std::vector<::qx::testing::RecordedRequest> out;
    for (const auto& r : fake_.requests()) {
      if (r.method == "POST" && r.path == path) out.push_back(r);
    }
    return out;
  }

  fs::path home_;
  ::qx::testing::FakeService fake_;
  // Optional because the value for HOME exists only once the constructor body has made the folder.
  std::optional<::qx::testing::ScopedSettings> settings_;
};

TEST_F(HostedBridgeTest, HeartbeatNamesTheBuiltCheckoutsAndAMissingEndpointEndsHostedWork) {
  const std::vector<WatchTarget> projects = {
      {"/nonexistent/a", kProject, kWorkspace, "checkout-v1:a"},
      {"/nonexistent/b", kProject, kWorkspace, std::nullopt},
  };
  // Reads both optional ids without a check, so it may be called only for a target that has them.
  // The second project above has no checkout id and must be passed over before this point.
  const CheckoutRecordBuilder build = [](const WatchTarget& target) {
    client::CheckoutSnapshot record;
    record.checkout_id = *target.checkout_id;
    record.checkout_locator = "loc";
    record.project_id = target.project_id;
    record.workspace_id = *target.workspace_id;
    record.repository_fingerprint = "git-common-dir-v1:fp";
    record.git_ref_kind = "detached";
    record.captured_at = "2026-01-01T00:00:00+00:00";
    return std::optional(record);
  };
  struct Case {
    int status;
    bool still_available;
  };
  // 409 stands for every other failure (retried statuses would only slow the test).
  for (const Case c : {Case{200, true}, Case{409, true}, Case{404, false}, Case{405, false},
                       Case{501, false}}) {
    // Without this, `sent.back()` below could be a heartbeat left from the previous status.
    fake_.clear_requests();
    fake_.route("POST", "/api/v1/sync-bridge/heartbeat",
                ::qx::testing::replies::json(c.status == 200 ? "{}" : R"({"error":"x"})", c.status));
    std::atomic<bool> available{true};
    // Set as if a heartbeat were under way; the publish has to clear it whatever the status, or no
    // later one could be told from a running one.
    std::atomic<bool> busy{true};
    publish_bridge_heartbeat(client(), projects, kOwner, available, busy, build);
    EXPECT_FALSE(busy.load()) << c.status;
    EXPECT_EQ(available.load(), c.still_available) << c.status;
    const auto sent = posts_to("/api/v1/sync-bridge/heartbeat");
    ASSERT_FALSE(sent.empty()) << c.status;
    const json body = json::parse(sent.back().body);
    EXPECT_EQ(body["state"], "running");
    EXPECT_EQ(body["bridge_instance_id"], kOwner.to_string());
    ASSERT_EQ(body["checkouts"].size(), 1u);
    EXPECT_EQ(body["checkouts"][0]["checkout_id"], "checkout-v1:a");
  }
}

TEST_F(HostedBridgeTest, RenewalRunsEveryPeriodUntilStoppedOrDropped) {
  // The slash in "req/1" must arrive as %2F, since `:r` in the route stands for a single segment.
  const std::string path = "/api/v1/sync-bridge/refresh-requests/req%2F1/heartbeat";
  fake_.route("POST", "/api/v1/sync-bridge/refresh-requests/:r/heartbeat",
              ::qx::testing::replies::json("{}"));
  {
    LeaseRenewalStop stop;
    // The token is captured by value, so the thread keeps its own while everything else is taken
    // by reference.
    std::thread renewal([&, token = stop.token()] {
      run_refresh_lease_renewal(client(), "req/1", "checkout-v1:a", "lease-token", token, 100ms);
    });
    // Waits at most 200 times 10ms, about two seconds, for two renewals that are due 100ms apart,
    // and leaves as soon as both are there.
    for (int i = 0; i < 200 && posts_to(path).size() < 2; ++i) std::this_thread::sleep_for(10ms);
    stop.stop();
    renewal.join();
  }
  const auto renewals = posts_to(path);
  ASSERT_GE(renewals.size(), 2u);
  EXPECT_EQ(json::parse(renewals[0].body),
            json({{"schema_version", 1},
                  {"checkout_id", "checkout-v1:a"},
                  {"lease_token", "lease-token"},
                  {"lease_seconds", 180}}));

  // A request finished before its first period is never renewed, and
  // dropping the stop's owner ends the renewal like a stop.
  fake_.clear_requests();
  // Declared outside the block so that `stop` can be destroyed while the thread still runs; the
  // join afterwards returns only when the renewal has ended.
  std::thread renewal;
  {
    LeaseRenewalStop stop;
    renewal = std::thread([&, token = stop.token()] {
      run_refresh_lease_renewal(client(), "req/1", "checkout-v1:a", "lease-token", token, 10s);
    });
    // Gives the thread time to begin waiting, yet stays far below the 10s period, so no renewal
    // can fall due.
    std::this_thread::sleep_for(50ms);
  }
  renewal.join();
  EXPECT_TRUE(posts_to(path).empty());
}

}  // namespace
}  // namespace qx::server
