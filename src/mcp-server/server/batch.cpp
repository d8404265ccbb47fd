#include "mcp-server/server/batch.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "mcp-server/agentic_telemetry.hpp"
#include "mcp-server/server/execute.hpp"
#include "mcp-types/metrics.hpp"
#include "mcp-types/protocol.hpp"

namespace qx::server {

using nlohmann::json;

namespace {

std::string failure(const json* id, const std::string& text) {
  return types::result_envelope(id, error_result_value(text));
}

bool eligible(const tools::ToolDefinition& d) { return d.read_only && !d.destructive; }

}  // namespace

std::optional<std::string> find_direct_only_batch_entry(const json& arguments) {
  if (!arguments.is_object() || !arguments.contains("operations") ||
      !arguments["operations"].is_array()) {
    return std::nullopt;
  }
  for (const auto& entry : arguments["operations"]) {
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) continue;
    const auto& name = entry["name"].get_ref<const std::string&>();
    if (name == "context" || name == "search") return name;
  }
  return std::nullopt;
}

std::string assemble_operation_results(const json* id, const json& arguments,
                                       const McpServer& server) {
  const auto& registry = *server.registry;
  const auto started_at = std::chrono::steady_clock::now();
  const TelemetryRequestContext telemetry_context = telemetry_request_context(arguments);
  const json* ops = arguments.is_object() && arguments.contains("operations")
                        ? &arguments["operations"]
                        : nullptr;
  if (ops == nullptr || !ops->is_array() || ops->empty()) {
    return failure(id, "[ERROR] Missing or empty 'operations' array");
  }
  if (auto direct_only = find_direct_only_batch_entry(arguments)) {
    types::increment_counter("mcp_wire_tokenizer_batch_rejected_total",
                             {{"transport", "stdio"}, {"operation", *direct_only}});
    return failure(id, "[ERROR] '" + *direct_only +
                           "' requires a direct tool call (or execute_operation) so Quorvelantrix "
                           "can enforce one exact whole-wire token budget; it is not eligible for "
                           "batch_operations.");
  }
  std::vector<std::string> names;
  names.reserve(ops->size());
  json results = json::array();
  // Reports the entries reached so far, the failing one included.
  auto record_usage = [&] {
    if (!server.telemetry) return;
    record_batch_operations_used(telemetry_context, std::chrono::steady_clock::now() - started_at,
                                 *server.telemetry, names, results.size(),
                                 registry.adaptive_surface_enabled());
  };
  for (const auto& entry : *ops) {
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) {
      return failure(id, "[ERROR] Each operation requires a 'name'");
    }
    const std::string name = entry["name"];
    names.push_back(name);
    json entry_args = entry.contains("arguments") ? entry["arguments"] : json::object();
    std::string mode;
    tools::ToolOutcome outcome = types::ToolResult{};
    if (const auto* visible = registry.registry_find_tool(name)) {
      if (!eligible(visible->definition)) {
        return failure(id, "[ERROR] '" + name +
                               "' is not eligible for batch_operations because it is not "
                               "read-only.");
      }
      mode = "direct";
      outcome = visible->tool->call(std::move(entry_args));
    } else if (const auto* deferred = registry.find_tool(name)) {
      if (!eligible(deferred->definition)) {
        return failure(id, "[ERROR] '" + name +
                               "' is not eligible for batch_operations because it is not "
                               "read-only.");
      }
      mode = "execute_operation";
      outcome = registry.execute_tool(name, std::move(entry_args));
    } else {
      return failure(id, "[ERROR] Unknown tool or operation: " + name);
    }
    if (!outcome) {
      record_usage();
      const std::string message = types::client_error_user_message(outcome.error());
      if (types::is_nonblocking_parser_error(outcome.error())) {
        spdlog::debug("suppressed non-blocking ParserError in stdio batch response error={}",
                      message);
      }
      return failure(id, "[ERROR] " + name + " failed: " + message);
    }
    results.push_back(
        {{"name", name}, {"call_mode", mode}, {"result", types::tool_result_to_value(*outcome)}});
  }
  record_usage();
  json combined = {{"content", json::array({{{"type", "text"},
                                             {"text", "Executed " + std::to_string(results.size()) +
                                                          " batched read-only operations."}}})},
                   {"structuredContent", {{"count", results.size()}, {"results", results}}},
                   {"isError", false}};
  return types::result_envelope(id, combined);
}

}  // namespace qx::server
