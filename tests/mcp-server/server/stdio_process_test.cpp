// The stdio server as a long-running process whose input stays open: what
// happens while the agent is still connected.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "mcp-server/server_process.hpp"

namespace qx::server::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace replies = qx::testing::replies;

constexpr std::string_view kEventsPath = "/api/v1/analytics/compliance/events";

bool has_request(const qx::testing::FakeService& fake, std::string_view path) {
  for (const auto& r : fake.requests()) {
    if (r.path == path) return true;
  }
  return false;
}

// With a single worker the loop must not hold it: the telemetry delivery of
// a tool call reaches the service while the agent keeps its input open.
TEST(StdioProcess, OneWorkerStillDeliversWhileInputStaysOpen) {
  qx::testing::FakeService fake;
  fake.route("POST", "/api/v1/session/init",
             replies::json(R"({"workspace_id":"11111111-1111-4111-8111-111111111111"})"));
  fake.route("POST", std::string(kEventsPath),
             replies::json(R"({"status":"recorded","id":"0f8fad5b-d9cb-469f-a165-70867728950e"})"));
  ServerProcess server(
      {}, clean_env({{"QUORVELANTRIX_WORKER_THREADS", "1"},
                     {"QUORVELANTRIX_API_KEY", "test-key"},
                     {"QUORVELANTRIX_API_URL", fake.base_url()},
                     {"QUORVELANTRIX_WORKSPACE_ID", "11111111-1111-4111-8111-111111111111"}}));
  ASSERT_TRUE(server.send(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","clientInfo":{"name":"claude-code","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"help","arguments":{"action":"tools","format":"minimal","turn_id":"t-1"}}})"
      "\n"));
  const auto first = server.read_line(30s);
  const auto second = server.read_line(30s);
  ASSERT_TRUE(first && second) << server.err();
  EXPECT_EQ(json::parse(*second)["id"], 2);

  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!has_request(fake, kEventsPath) && std::chrono::steady_clock::now() < deadline) {
    fake.wait_for_requests(fake.request_count() + 1, 500ms);
  }
  EXPECT_TRUE(has_request(fake, kEventsPath)) << "no delivery while input is open\n"
                                              << server.err();
  EXPECT_EQ(server.finish(), 0) << server.err();
}

std::string ping(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})" + "\n";
}
std::string pong(int id) {
  return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{}})";
}

// A line far past the limit is thrown away as it arrives: the process
// does not grow by it, and the request after it is served.
TEST(StdioProcess, AnOverLongLineDoesNotGrowTheProcess) {
  ServerProcess server({}, clean_env({{"QUORVELANTRIX_MAX_REQUEST_BYTES", "1048576"}}));
  ASSERT_TRUE(server.send(ping(1)));
  ASSERT_EQ(server.read_line(30s), pong(1)) << server.err();
  const auto before = server.status_kib("VmHWM");
  ASSERT_TRUE(before.has_value());

  const std::string chunk(std::size_t{1} << 20, 'x');
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(server.send(chunk)) << i;
  // Refused as soon as it passed the limit, before its end arrived.
  EXPECT_EQ(server.read_line(30s),
            R"({"error":{"code":-32600,"message":"Request too large"},"id":null,"jsonrpc":"2.0"})");
  ASSERT_TRUE(server.send("\n" + ping(2)));
  EXPECT_EQ(server.read_line(30s), pong(2)) << server.err();
  const auto after = server.status_kib("VmHWM");
  ASSERT_TRUE(after.has_value());
  // 256 MiB went through; far less than that may stick.
  EXPECT_LT(*after - *before, 64 * 1024)
      << "peak grew from " << *before << " KiB to " << *after << " KiB";
  EXPECT_EQ(server.finish(), 0) << server.err();
}

}  // namespace
}  // namespace qx::server::testing
