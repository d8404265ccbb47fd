/*
 * Declares the batch_operations tool and runs its entries in order against the tool registry.
 * Input is described by the BatchEntry and BatchInput records; run_batch then resolves each name
 * to a visible tool or a deferred operation and insists that it is read-only. The first refusal or
 * failed call ends the batch with an error text, and the results gathered so far are not returned.
 * Usage telemetry is recorded after a full run or a failed call, but not after a refusal.
 */
#include "mcp-server/server/batch.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "mcp-server/agentic_telemetry.hpp"
#include "mcp-server/server/operations.hpp"
#include "mcp-tools/binder.hpp"
#include "mcp-types/metrics/metrics.hpp"
#include "mcp-types/protocol/protocol.hpp"
#include "mcp-types/text/echoed_input.hpp"

namespace qx::server {

using nlohmann::json;
namespace j = types::json;

namespace {

// An entry with just a name is complete, because its arguments start as an empty object. The name
// is optional so that its absence can be represented; run_batch checks for it.
struct BatchEntry {
  std::optional<std::string> name;
  types::JsonValue arguments = types::JsonValue(json::object());
};

const j::Record& describe(const BatchEntry*) {
  static constexpr j::Field fields[] = {
      j::field<&BatchEntry::name>("name").facts(
          {.description = "Tool or operation name",
           .required = true,
           .constraint = j::Constraint::non_empty,
           .refusal = "batch_operations entries require a non-empty string name"}),
      j::defaulted<&BatchEntry::arguments>("arguments")
          .facts({.description = "Arguments for the tool or operation",
                  .type = j::SchemaType::object,
                  .refusal = "batch_operations entry arguments must be an object"}),
  };
  static constexpr j::Record record{"BatchEntry", fields};
  return record;
}

struct BatchInput {
  std::optional<std::vector<BatchEntry>> operations;
};

const j::Record& describe(const BatchInput*) {
  static constexpr j::Field fields[] = {
      j::field<&BatchInput::operations>("operations")
          .facts({.description = "Operations to execute",
                  .required = true,
                  .refusal = "batch_operations arguments.operations must be an array"}),
  };
  static constexpr j::Record record{"BatchInput", fields};
  return record;
}

// Needs static storage, since the declaration below keeps its address.
constexpr tools::RouterOffer kBatchOffer{.callable_in_router_mode = true,
                                         .on_adaptive_surface = true};

constexpr tools::ToolDeclaration kBatchOperationsTool{
    .name = "batch_operations",
    .title = "Batch Read-Only Operations",
    .description =
        "Execute multiple independent read-only operations in one call. Rejects write or "
        "destructive operations.",
    .category = tools::ToolCategory::Router,
    .annotations = tools::READ_ONLY,
    .facts = {.router = &kBatchOffer, .structured_reply = true},
    .input = &j::record_of<BatchInput>,
    .reading = tools::InputReading::lenient,
};

// Both flags count: a tool marked read-only and destructive is still refused.
bool eligible(const tools::ToolDefinition& d) { return d.read_only && !d.destructive; }

// The first entry that needs its own whole-wire budget.
const std::string* direct_only_entry(const std::vector<BatchEntry>& entries) {
  // Names must match exactly, and nameless entries are passed over here. The returned pointer
  // refers into `entries` and is valid only as long as they are.
  for (const BatchEntry& entry : entries) {
    if (entry.name && (*entry.name == "context" || *entry.name == "search")) return &*entry.name;
  }
  return nullptr;
}

tools::ToolOutcome not_read_only(const std::string& name) {
  return error_text_result("[ERROR] '" + name +
                           "' is not eligible for batch_operations because it is not read-only.");
}

tools::ToolOutcome run_batch(const BatchInput& input, tools::ToolContext& context) {
  const tools::ToolRegistry& registry = *context.registry;
  // May be null when the context has no server call as its host; the uses below allow for that.
  const auto* call = context.host_as<ServerCall>();
  const auto started_at = std::chrono::steady_clock::now();
  if (!input.operations || input.operations->empty()) {
    return error_text_result("[ERROR] Missing or empty 'operations' array");
  }
  // The whole list is scanned before anything runs, so a batch of "help" then "search" is refused
  // without running "help".
  if (const std::string* direct_only = direct_only_entry(*input.operations)) {
    types::increment_counter(
        "mcp_wire_tokenizer_batch_rejected_total",
        {{"transport", std::string(call_transport_label(call))}, {"operation", *direct_only}});
    return error_text_result(
        "[ERROR] '" + *direct_only +
        "' requires a direct tool call (or execute_operation) so Quorvelantrix can enforce one "
        "exact whole-wire token budget; it is not eligible for batch_operations.");
  }
  std::vector<std::string> names;
  names.reserve(input.operations->size());
  json results = json::array();
  // Reports the entries reached so far, the failing one included.
  auto record_usage = [&] {
    // Captures by reference, so the counts are those at the time of the call. If the third of five
    // entries fails, `names` holds three and results.size() is 2.
    if (call == nullptr || !call->server.telemetry) return;
    record_batch_operations_used(call->telemetry, std::chrono::steady_clock::now() - started_at,
                                 *call->server.telemetry, names, results.size(),
                                 registry.adaptive_surface_enabled());
  };
  for (const BatchEntry& entry : *input.operations) {
    // Checked only when the entry's turn comes, so entries before it have already run. The same
    // goes for the read-only and unknown-name refusals below.
    if (!entry.name) return error_text_result("[ERROR] Each operation requires a 'name'");
    const std::string& name = *entry.name;
    names.push_back(name);
    // Copied because the input is const, and the copy is then moved into the call.
    json arguments = *entry.arguments;
    std::string_view mode;
    tools::ToolOutcome outcome = types::ToolResult{};
    const tools::ToolLookup found = registry.lookup(name);
    // A visible tool wins over a deferred operation of the same name.
    if (found.visible != nullptr) {
      if (!eligible(found.visible->definition)) return not_read_only(name);
      mode = "direct";
      // Passes the outer host on, so the inner tool sees the same server call as the batch. The
      // deferred path goes through the registry and is not given this context.
      tools::ToolContext direct{name, &registry, context.host};
      outcome = tools::run_tool_call(*found.visible->tool, std::move(arguments), direct);
    } else if (found.deferred != nullptr) {
      if (!eligible(found.deferred->definition)) return not_read_only(name);
      mode = "execute_operation";
      outcome = registry.execute_tool(name, std::move(arguments));
    } else {
      return error_text_result("[ERROR] Unknown tool or operation: " +
                               types::cut_echoed_input(name));
    }
    // Only a failed outcome stops the batch. A tool that returns a result flagged as an error
    // counts as executed, and its result is listed with the others.
    if (!outcome) {
      record_usage();
      const std::string message = types::client_error_user_message(outcome.error());
      // Affects the debug log alone; the batch ends with the same error text whichever kind of
      // failure it was.
      if (types::is_nonblocking_parser_error(outcome.error())) {
        if (call != nullptr && call->over_http()) {
          spdlog::debug("suppressed non-blocking ParserError in HTTP batch response error={}",
                        types::to_string(outcome.error()));
        } else {
          spdlog::debug("suppressed non-blocking ParserError in stdio batch response error={}",
                        message);
        }
      }
      return error_text_result("[ERROR] " + name + " failed: " + message);
    }
    results.push_back(
        {{"name", name}, {"call_mode", mode}, {"result", types::tool_result_to_value(*outcome)}});
  }
  record_usage();
  types::ToolResult combined;
  combined.content.push_back(types::ContentItem::text("Executed " + std::to_string(results.size()) +
                                                      " batched read-only operations."));
  // The count is read before `results` is moved from, because elements of a braced list are
  // evaluated left to right.
  combined.structured_content =
      types::JsonValue(json{{"count", results.size()}, {"results", std::move(results)}});
  return combined;
}

}  // namespace

tools::ToolHandle make_batch_operations_tool() {
  return tools::bind_tool<BatchInput>(kBatchOperationsTool, &run_batch);
}

}  // namespace qx::server
