// `http`: the gateway's start-up (configuration, metrics recorder, client,
// sessions, the shared server, telemetry, limits) and then its listener.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "mcp-server/cli.hpp"
#include "mcp-server/dispatch.hpp"
#include "mcp-server/transport/http/trusted_proxies.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/settings/settings.hpp"

namespace qx::server {

// What the gateway takes from the settings snapshot about callers and load.
struct GatewaySwitches {
  std::optional<std::string> jwt_secret;  // never logged
  bool require_auth = false;
  std::size_t permits = 8;  // MCP_MAX_CONCURRENT_REQUESTS
  std::chrono::milliseconds permit_wait{1500};
  std::chrono::milliseconds verdict_wait{1000};
  std::chrono::seconds accepted_key_ttl{7 * 24 * 60 * 60};
  std::chrono::seconds refused_key_ttl{30};
  http::TrustedProxies trusted_proxies;
};

// Fails when a signing secret is set but shorter than 32 bytes (the text
// never holds the value), or when a trusted proxy is not an address.
Result<GatewaySwitches, std::string> read_gateway_switches(const types::Settings& settings);

// Serves until the process is stopped; returns only with the error that
// ended the start or the listener.
Result<void, CommandError> run_http(const HttpArgs& args);

}  // namespace qx::server
