// The stdio MCP server's start-up: credentials or limited mode, banners,
// the server object and the keep-warm daemon; then the stdio transport runs
// with the server as its handler. Diagnostics go to standard error only.
#pragma once

#include <memory>

#include "mcp-server/dispatch.hpp"
#include "mcp-server/server/server.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/result.hpp"

namespace qx::server {

// Limited mode (the help tool alone) is for missing credentials only,
// told by the error's kind: its text may quote anything.
bool starts_limited(const types::ClientError& error);

// The process's agentic telemetry state, keyed by a session id of its own;
// none for a server without a client (limited mode).
std::shared_ptr<AgenticTelemetry> new_stdio_telemetry(const McpServer& server);

// Runs until end of input (success), a read or write error, or a re-exec.
Result<void, CommandError> run_stdio_server();

}  // namespace qx::server
