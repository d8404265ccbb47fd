// The latency ping at the end of setup: one unauthenticated GET of the
// hosted MCP gateway's health route, timed, and one report of the result
// to the cloud API. Best effort from start to end: nothing is shown and no
// failure reaches the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-server/setup/editors/editors.hpp"

namespace qx::server::setup {

inline constexpr std::chrono::milliseconds kGatewayProbeTimeout{5000};

// The last three characters of a "cf-ray" value of visible ASCII and tabs
// (the whole value when shorter); empty for no header or any other byte.
std::string cf_pop_from_ray(std::optional<std::string_view> header);

// The health route at the origin (scheme, host and port) of the MCP gateway
// the editor entries name, so that QUORVELANTRIX_MCP_HTTP_URL moves it.
std::string gateway_health_url();

struct GatewayProbe {
  std::uint64_t latency_ms = 0;
  std::uint16_t status_code = 0;  // 0: no answer in time
  std::string cf_pop;
};
GatewayProbe probe_gateway_health(const std::string& url,
                                  std::chrono::milliseconds timeout = kGatewayProbeTimeout);

// The "/cli/telemetry" body.
client::OutgoingBody setup_telemetry_report(TransportMode transport, const GatewayProbe& probe);

// Nothing at all in dry-run mode.
void setup_telemetry_ping(const client::McpClient& client, TransportMode transport,
                          std::chrono::milliseconds probe_timeout = kGatewayProbeTimeout);
// The background task's body: the ping, then the client handle is let go.
void run_setup_telemetry_task(client::McpClient client, TransportMode transport);
// Starts the task on the runtime's blocking pool (a thread of its own
// without a runtime) and does not wait for it.
void spawn_setup_telemetry_task(const client::McpClient& client, TransportMode transport);

}  // namespace qx::server::setup
