// The operations router: the meta tools through which an agent finds and
// runs tools that are not offered to it directly. Each is a registered tool
// declared beside its handler (`operations` and `tool_search` here,
// `execute_operation` in execute.cpp, `batch_operations` in batch.cpp);
// their router offers tell the registry when each is listed and callable.
// Their calls read the arguments leniently, as the classic path always has;
// their input records also declare the strict check of the stateless path.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "mcp-server/server/server.hpp"
#include "mcp-server/telemetry_context.hpp"
#include "mcp-tools/registry.hpp"
#include "mcp-tools/wire_tokens.hpp"
#include "mcp-types/protocol/tool.hpp"

namespace qx::server {

// What the server lends a meta tool call, on whichever transport carried it.
struct ServerCall final : tools::CallHost {
  ServerCall(const McpServer& server, const nlohmann::json* id, TelemetryRequestContext telemetry,
             bool include_structured, tools::WireTransport transport = tools::WireTransport::kStdio,
             std::shared_ptr<tools::WireDecisionCell> decision = {})
      : server(server),
        id(id),
        telemetry(std::move(telemetry)),
        include_structured(include_structured),
        transport(transport),
        decision(std::move(decision)) {}
  const McpServer& server;
  const nlohmann::json* id;  // the request's; null when absent
  TelemetryRequestContext telemetry;
  bool include_structured;  // the call is a help workflow call
  tools::WireTransport transport;
  // The HTTP request's wire-measurement cell; none: the stdio message's.
  std::shared_ptr<tools::WireDecisionCell> decision;

  bool over_http() const {
    return transport == tools::WireTransport::kHttpJsonRpc ||
           transport == tools::WireTransport::kHttpRest;
  }
};

// "http" for a call that came over the gateway, else "stdio" (also without
// a call).
std::string_view call_transport_label(const ServerCall* call);

// The four meta tools, into a registry of either mode.
void register_meta_tools(tools::ToolRegistry& registry);
tools::ToolHandle make_operations_tool();
tools::ToolHandle make_tool_search_tool();

// A call that asks the help tool for its workflow text, directly or through
// execute_operation.
bool is_help_workflow_call(std::string_view name, const nlohmann::json& arguments);

// A tool result of one text item with the error flag.
types::ToolResult error_text_result(std::string text);

}  // namespace qx::server
