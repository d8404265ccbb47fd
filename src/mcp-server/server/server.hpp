// One MCP server instance: its tool registry and the shared handles its
// request handlers borrow. The stdio process builds one; the HTTP gateway
// builds one per client partition.
#pragma once

#include <memory>

#include "mcp-tools/registry.hpp"

namespace qx::server {

struct AgenticTelemetry;

struct McpServer {
  std::shared_ptr<tools::ToolRegistry> registry;
  std::shared_ptr<client::McpClient> client;          // empty in limited mode
  std::shared_ptr<session::SessionManager> sessions;  // empty in limited mode
  std::shared_ptr<AgenticTelemetry> telemetry{};      // empty in limited mode
};

}  // namespace qx::server
