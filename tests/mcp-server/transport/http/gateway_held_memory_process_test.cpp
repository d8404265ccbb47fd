// What HTTP/2 clients that announce a zero window make the built gateway
// hold. The replies the pool made waited, counted by no bound, for the two
// connection threads to take them in (some 200 MB for 8,000 streams under a
// 64 MiB bound), each listing's buffer was twice its size, and the
// allocator kept what was freed. Under such clients the gateway's resident
// memory stays within the held-reply bound, what replies take on their way
// and each connection's own cost, and comes back once they close, wave
// after wave. The sanitizer's allocator is told to reuse and return freed
// memory at once, so that resident memory tells what the gateway holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "mcp-server/server_process.hpp"
#include "mcp-server/transport/http/h2c_client.hpp"
#include "mcp-server/transport/http/loopback_gateway.hpp"

namespace qx::server::http {
namespace {

using namespace std::chrono_literals;
using wire::H2cClient;
using Clock = std::chrono::steady_clock;

const std::string kHeldList = R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})";
const std::vector<std::pair<std::string, std::string>> kHeldJsonHeaders{
    {"content-type", "application/json"}, {"accept", "application/json, text/event-stream"}};

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The gateway's resident bytes; 0 once it is gone.
std::size_t resident_bytes(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string field;
  while (status >> field) {
    if (field == "VmRSS:") {
      std::size_t kb = 0;
      status >> kb;
      return kb * 1024;
    }
  }
  return 0;
}

// The largest resident size seen while it runs.
class PeakResident {
 public:
  explicit PeakResident(int pid)
      : sampler_([this, pid] {
          while (!done_.load()) {
            peak_ = std::max(peak_.load(), resident_bytes(pid));
            std::this_thread::sleep_for(10ms);
          }
        }) {}
  ~PeakResident() { stop(); }
  std::size_t stop() {
    done_ = true;
    if (sampler_.joinable()) sampler_.join();
    return peak_;
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<std::size_t> peak_{0};
  std::thread sampler_;
};

TEST(GatewayHeldMemory, ZeroWindowClientsHoldTheBoundAndGiveItBackWaveAfterWave) {
  constexpr std::size_t kBound = 4 * kMiB;
  constexpr std::size_t kConnections = 100;
  constexpr std::size_t kStreams = 20;
  // What the gateway may hold beyond its start: the bound, the replies on
  // their way (8 MiB), each connection's own cost (some 35 KB, more under
  // the sanitizer) and the sanitizer's own bookkeeping.
  constexpr std::size_t kAllowed = kBound + 8 * kMiB + kConnections * 128 * 1024 + 24 * kMiB;
  // What may stay once every connection closed.
  constexpr std::size_t kLeftAllowed = 24 * kMiB;

  qx::testing::FakeService fake;
  testing::EnvChanges env = testing::service_env(testing::test_home(), fake.base_url());
  env["MCP_HTTP_REQUIRE_AUTH"] = std::nullopt;
  env["QUORVELANTRIX_JWT_SECRET"] = std::nullopt;
  env["QUORVELANTRIX_HTTP_WRITE_TIMEOUT_MS"] = "60000";
  env["QUORVELANTRIX_HTTP_MAX_HELD_REPLY_BYTES"] = std::to_string(kBound);
  const char* asan = std::getenv("ASAN_OPTIONS");
  env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") +
                        ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"
                        ":allocator_release_to_os_interval_ms=50:detect_stack_use_after_return=0";
  LoopbackGateway gateway = start_loopback_gateway(env);
  ASSERT_TRUE(gateway.answered) << gateway.process->err();
  const int pid = gateway.process->pid();

  std::size_t listing = 0;
  {
    H2cClient open_window(gateway.port);
    const wire::H2cReply listed =
        open_window.request("POST", "/api/v1/rpc", kHeldList, kHeldJsonHeaders, 20000ms);
    ASSERT_EQ(listed.status, 200);
    listing = listed.body.size();
    ASSERT_GT(listing, std::size_t{100000});
  }
  std::this_thread::sleep_for(500ms);
  const std::size_t start = resident_bytes(pid);
  ASSERT_GT(start, 0U);

  for (int wave = 1; wave <= 3; ++wave) {
    PeakResident peak(pid);
    std::size_t answered = 0;
    {
      std::vector<std::unique_ptr<H2cClient>> shut;
      for (std::size_t i = 0; i < kConnections; ++i) {
        shut.push_back(std::make_unique<H2cClient>(gateway.port, 0));
        ASSERT_TRUE(shut.back()->connected());
        for (std::size_t j = 0; j < kStreams; ++j) {
          ASSERT_GT(shut.back()->submit("POST", "/api/v1/rpc", kHeldList, kHeldJsonHeaders), 0);
        }
      }
      // Every stream gets its reply's head, or its reset, before they close.
      const auto end = Clock::now() + 60s;
      while (answered < kConnections * kStreams && Clock::now() < end) {
        answered = 0;
        for (auto& c : shut) {
          c->pump_for(5ms);
          for (const auto& [id, reply] : c->replies()) {
            answered += reply.status != 0 || reply.closed ? 1 : 0;
          }
        }
      }
    }
    const std::size_t top = peak.stop();
    EXPECT_EQ(answered, kConnections * kStreams) << "wave " << wave;
    EXPECT_LE(top, start + kAllowed) << "wave " << wave << ": " << top / kMiB << " MiB at most, "
                                     << start / kMiB << " MiB at start";
    // Given back once they closed.
    std::size_t left = resident_bytes(pid);
    const auto end = Clock::now() + 15s;
    while (left > start + kLeftAllowed && Clock::now() < end) {
      std::this_thread::sleep_for(100ms);
      left = resident_bytes(pid);
    }
    EXPECT_LE(left, start + kLeftAllowed) << "wave " << wave << ": " << left / kMiB << " MiB left, "
                                          << start / kMiB << " MiB at start";
  }
  stop_loopback_gateway(gateway.process);
}

}  // namespace
}  // namespace qx::server::http
