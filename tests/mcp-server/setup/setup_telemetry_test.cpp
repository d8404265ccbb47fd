// The setup latency ping: the gateway's health route probed on its own
// host, the point of presence taken from "cf-ray", the report sent member
// by member to the cloud API, a silent or slow gateway reported as status
// 0, and nothing at all in a dry run.
#include "mcp-server/setup/setup_telemetry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "fake-service/tool_domain_routes.hpp"
#include "mcp-server/setup/doctor/dry_run_scope.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-types/build_platform.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"
#include "support/test_client.hpp"

namespace qx::server::setup {
namespace {

using namespace std::chrono_literals;
using qx::testing::FakeGatewayHost;
using qx::testing::FakeService;

TEST(SetupTelemetry, PointOfPresenceFromTheRayHeader) {
  struct Case {
    std::optional<std::string> header;
    std::string pop;
  };
  const std::vector<Case> cases = {
      {"8a1b2c3d4e5f6789-FRA", "FRA"},
      {"8a1b2c3d4e5f6789-sjc", "sjc"},
      {"ab", "ab"},
      {"", ""},
      {"abc\tdef-LHR", "LHR"},
      {"8a1b-FR\xC3\xA9", ""},  // a non-ASCII byte
      {"8a1b-\x01XYZ", ""},     // a control character
      {std::nullopt, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cf_pop_from_ray(c.header ? std::optional<std::string_view>(*c.header) : std::nullopt),
              c.pop)
        << c.header.value_or("(none)");
  }
}

class SetupTelemetryPing : public ::testing::Test {
 protected:
  SetupTelemetryPing() { qx::testing::install_tool_domain_routes(api_); }

  std::vector<nlohmann::json> reports() const {
    std::vector<nlohmann::json> out;
    for (const auto& request : api_.requests()) {
      if (request.method == "POST" && request.path == "/api/v1/cli/telemetry") {
        out.push_back(nlohmann::json::parse(request.body));
      }
    }
    return out;
  }

  qx::testing::TempFolder home_{"qx-telemetry"};
  FakeService api_;
  FakeGatewayHost gateway_{"8f2a0c1d9e3b4a56-AMS"};
  // The gateway the editor entries would name, with a path and query that
  // the probe drops for the origin's health route.
  qx::testing::ScopedSettings settings_{
      {{"HOME", home_.path().string()},
       {"QUORVELANTRIX_MCP_HTTP_URL", gateway_.base_url() + "/mcp/v2?transport=http"}}};
  client::McpClient client_ =
      qx::testing::fake_client(qx::testing::fake_client_config(api_.base_url()));
};

TEST_F(SetupTelemetryPing, ReportsTheGatewaysAnswerMemberByMember) {
  EXPECT_EQ(gateway_health_url(), gateway_.base_url() + "/health");
  setup_telemetry_ping(client_, TransportMode::Local);

  const auto probes = gateway_.requests();
  ASSERT_EQ(probes.size(), 1U);
  EXPECT_EQ(probes[0].method, "GET");
  EXPECT_EQ(probes[0].target, "/health");
  // The probe carries no credentials.
  EXPECT_FALSE(probes[0].header("X-API-Key"));
  EXPECT_FALSE(probes[0].header("Authorization"));

  const auto sent = reports();
  ASSERT_EQ(sent.size(), 1U);
  const nlohmann::json& report = sent[0];
  EXPECT_EQ(report.size(), 8U) << report;
  EXPECT_EQ(report["event"], "setup_latency");
  EXPECT_EQ(report["version"], "1.0.5");
  EXPECT_EQ(report["transport"], "local");
  ASSERT_TRUE(report["latency_ms"].is_number_unsigned()) << report;
  EXPECT_LT(report["latency_ms"].get<std::uint64_t>(), 5000U);
  EXPECT_EQ(report["cf_pop"], "AMS");
  EXPECT_EQ(report["status_code"], 200);
  EXPECT_EQ(report["os"], std::string(types::kOsFamily));
  EXPECT_EQ(report["arch"], std::string(types::kArch));
  // The report itself is authenticated with the client's key.
  for (const auto& request : api_.requests()) {
    if (request.path == "/api/v1/cli/telemetry") {
      EXPECT_EQ(request.header("X-API-Key"), "test-key");
    }
  }
}

TEST_F(SetupTelemetryPing, SilentOrFailingGatewaysAreReportedNotRaised) {
  struct Case {
    std::string name;
    qx::testing::Reply health;
    std::uint16_t status;
    std::string pop;
    bool slow;
  };
  qx::testing::Reply unavailable = qx::testing::replies::text("down", 503);
  unavailable.headers.emplace_back("cf-ray", "77aa-SIN");
  const std::vector<Case> cases = {
      {"unavailable", unavailable, 503, "SIN", false},
      {"hangs up", qx::testing::replies::dropped(), 0, "", false},
      {"too slow", qx::testing::replies::slow(qx::testing::replies::json("{}"), 3s), 0, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api_.clear_requests();
    gateway_.set_health(c.health);
    setup_telemetry_ping(client_, TransportMode::Remote, 500ms);
    const auto sent = reports();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0]["status_code"], c.status);
    EXPECT_EQ(sent[0]["cf_pop"], c.pop);
    EXPECT_EQ(sent[0]["transport"], "remote");
    if (c.slow) {
      // The latency of a probe cut off by its limit is about that limit.
      EXPECT_GE(sent[0]["latency_ms"].get<std::uint64_t>(), 450U);
      EXPECT_LT(sent[0]["latency_ms"].get<std::uint64_t>(), 1500U);
    }
  }

  // A failing report is dropped as well.
  api_.route("POST", "/api/v1/cli/telemetry", qx::testing::replies::error(500, "no"));
  setup_telemetry_ping(client_, TransportMode::Remote, 500ms);
  EXPECT_EQ(reports().size(), 2U);
}

TEST_F(SetupTelemetryPing, DryRunSendsNothing) {
  set_dry_run_mode(true);
  const DryRunScope scope;
  setup_telemetry_ping(client_, TransportMode::Remote);
  EXPECT_TRUE(gateway_.requests().empty());
  EXPECT_TRUE(reports().empty());
}

TEST_F(SetupTelemetryPing, BackgroundTaskReportsOnItsOwn) {
  spawn_setup_telemetry_task(client_, TransportMode::Remote);
  // The task runs while the caller goes on; its report arrives later.
  ASSERT_TRUE(api_.wait_for_requests(1, 10s));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (reports().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(reports().size(), 1U);
  EXPECT_EQ(reports()[0]["transport"], "remote");
  // Let the task take its answer before the fake goes away.
  std::this_thread::sleep_for(200ms);
}

}  // namespace
}  // namespace qx::server::setup
