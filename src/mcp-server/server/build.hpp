// Server construction: one registry holding every tool, the service layers
// and the enabled bundles, plus the start-up banners of the stdio server.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mcp-server/server/server.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::tools {
struct SharedToolState;
}

namespace qx::server {

// `bundle_state.json` in the `.claude` folder of HOME (else USERPROFILE,
// else relative to the working folder).
std::string bundle_state_path(const types::Environment& env);

// The enabled bundle names of the state file: none when it does not exist,
// an error text when it cannot be read or decoded.
Result<std::optional<std::vector<std::string>>, std::string> load_bundle_state(
    const std::string& path);

// Every tool of a full server, in registration order, into a registry whose
// layers and enabled bundles are already set: the domain registrations, the
// server's own tools, `capsule` when switched on, and `chart` and
// `async_job` (each also under its second name) only when a layer is
// configured.
void register_server_tools(tools::ToolRegistry& registry, const types::ClientConfig& config,
                           const client::McpClient& client,
                           const std::shared_ptr<session::SessionManager>& sessions,
                           const std::shared_ptr<tools::SharedToolState>& state);

McpServer build_mcp_server(const types::ClientConfig& config,
                           std::shared_ptr<client::McpClient> client,
                           std::shared_ptr<session::SessionManager> sessions);
// A server for one request whose configuration changes the tool surface:
// the tools of `shared` (a full server) through the gates of `config`, their
// definitions, schemas, layers and index keeper shared with it; only the
// switches and the surface state are its own.
McpServer build_dedicated_server(const McpServer& shared, const types::ClientConfig& config);
// Limited mode (no credentials): the help tool alone.
McpServer build_limited_server(const types::ClientConfig& config);

// "✓ {n} tools registered ({label})" and the other forms, each line ending
// in a newline, plus the bundles line in progressive mode.
std::string tool_banner(const tools::ToolRegistry& registry);

}  // namespace qx::server
