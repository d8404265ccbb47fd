// The one tools/call core of every transport: the lookup of the called name
// (a meta tool the surface offers, a visible tool, a tool the adaptive
// surface hides), the registry call, and the mapping of outcomes, which is
// where the roads differ: stdio answers failures as error tool results (and
// its stateless path argument faults as -32602); HTTP JSON-RPC answers them
// as JSON-RPC errors; REST as 400 replies with an "Error: " tool result.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-server/server/handler.hpp"
#include "mcp-server/server/server.hpp"
#include "mcp-tools/wire_tokens.hpp"
#include "mcp-types/protocol/protocol.hpp"

namespace qx::server {

enum class ToolCallRoad : std::uint8_t {
  Stdio,           // the stdio server, classic or stateless
  HttpClassic,     // JSON-RPC over HTTP, protocol 2024-11-05
  HttpStateless,   // JSON-RPC over HTTP, protocol 2026-07-28
  Rest,            // POST /api/v1/tools/...
};

struct ToolCallRoute {
  ToolCallRoad road = ToolCallRoad::Stdio;
  // The stdio server's stateless path (its own argument-fault mapping).
  bool stdio_stateless = false;
  // The request's wire cell; none takes the stdio message's cell.
  std::shared_ptr<tools::WireDecisionCell> cell{};
};

// What a call comes to before a transport frames it.
struct ToolCallOutcome {
  std::optional<nlohmann::json> result;      // a tool result value, error results included
  std::optional<types::JsonRpcError> error;  // a JSON-RPC error instead of a result
  bool failed = false;                       // the tool's call failed (REST answers 400)
  bool hidden = false;                       // refused as hidden on the adaptive surface
};

ToolCallOutcome run_tool_call_core(const nlohmann::json* id, const nlohmann::json& params,
                                   const McpServer& server, const ToolCallRoute& route);

// The stdio server's reply to a tools/call.
Reply handle_tool_call(const nlohmann::json* id, const nlohmann::json& params,
                       const McpServer& server, bool stateless);

// "[ERROR] '<name>' is hidden on the adaptive surface. ..."
std::string hidden_tool_text(std::string_view name);

// The stateless road's strict check of a meta tool's arguments; none for
// any other name or when they pass.
std::optional<types::JsonRpcError> validate_stateless_tool_arguments(
    const tools::ToolRegistry& registry, std::string_view name, const nlohmann::json& arguments);

}  // namespace qx::server
