/*
 * Implements a router tool that runs another registered tool by name, plus two helpers for error
 * results and folder paths. The declaration and the input record describe the tool, and the binder
 * joins them to the function that does the work. That function opens a wire scope matching the
 * transport of the outer call, runs the named tool through the same registry, records telemetry
 * and turns a failure into an ordinary error result.
 */
#include "mcp-server/server/execute.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "mcp-server/agentic_telemetry.hpp"
#include "mcp-server/http_initialize.hpp"
#include "mcp-server/server/operations.hpp"
#include "mcp-server/server/tool_wire.hpp"
#include "mcp-tools/binder.hpp"
#include "mcp-tools/wire_tokens.hpp"
#include "mcp-types/protocol/protocol.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server {

using nlohmann::json;
namespace j = types::json;

namespace {

struct ExecuteOperationInput {
  // Stays optional although the field is declared required, so execute_operation tests for its
  // absence itself.
  std::optional<std::string> name;
  types::JsonValue arguments = types::JsonValue(json::object());
};

const j::Record& describe(const ExecuteOperationInput*) {
  // Static storage is needed because the function returns a reference to the record, which is
  // built over this array.
  static constexpr j::Field fields[] = {
      j::field<&ExecuteOperationInput::name>("name").facts(
          {.description = "Operation name to execute",
           .required = true,
           .constraint = j::Constraint::non_empty,
           .refusal = "execute_operation arguments.name must be a non-empty string"}),
      j::defaulted<&ExecuteOperationInput::arguments>("arguments")
          .facts({.description = "Operation arguments",
                  .type = j::SchemaType::object,
                  .refusal = "execute_operation arguments.arguments must be an object"}),
  };
  static constexpr j::Record record{"ExecuteOperationInput", fields};
  return record;
}

constexpr std::string_view kExecuteOperationAliases[] = {"run operation", "deferred tool call",
                                                         "hidden operation"};
constexpr std::string_view kExecuteOperationTags[] = {"operations", "deferred", "router"};
constexpr std::string_view kExecuteOperationExamples[] = {
    "execute an operation returned by tool_search", "run a hidden integration operation by name"};
constexpr tools::SearchCard kExecuteOperationCard{
    "variable",
    false,
    false,
    "Execute a hidden or deferred capability returned by tool_search or operations listing.",
    "Do not use blindly; pick a named operation first via tool_search or operations.",
    kExecuteOperationAliases,
    kExecuteOperationTags,
    kExecuteOperationExamples};

constexpr tools::RouterOffer kExecuteOperationOffer{
    .listed_in_router_mode = true, .callable_in_router_mode = true, .on_adaptive_surface = true};

constexpr tools::ToolDeclaration kExecuteOperationTool{
    .name = "execute_operation",
    .title = "Execute Operation",
    .description =
        "Execute a hidden or deferred operation returned by tool_search. The selected operation "
        "may modify or delete data, so treat this router as destructive.",
    .category = tools::ToolCategory::Router,
    .annotations = tools::DESTRUCTIVE,
    .facts = {.router = &kExecuteOperationOffer, .card = &kExecuteOperationCard},
    .input = &j::record_of<ExecuteOperationInput>,
    .reading = tools::InputReading::lenient,
};

// The scope the operation's reply is measured in: the gateway's request id
// and cell on HTTP, the stdio message's otherwise.
tools::WireContext execute_wire_context(const ServerCall* call) {
  // The id is copied into shared storage, so the context does not depend on the lifetime of the
  // caller's message. Without a call or an id it is JSON null.
  auto id =
      std::make_shared<const json>(call != nullptr && call->id != nullptr ? *call->id : json());
  tools::WireContext wire;
  if (call != nullptr && call->transport == tools::WireTransport::kHttpRest) {
    wire = tools::wire_context_for_http_rest(std::nullopt, std::nullopt);
  } else if (call != nullptr && call->transport == tools::WireTransport::kHttpJsonRpc) {
    wire = tools::wire_context_for_http_jsonrpc(std::move(id), std::nullopt, std::nullopt);
  } else {
    // Also the branch for a missing call, which then counts as stdio with structured content
    // switched off.
    wire = tools::wire_context_for_stdio(std::move(id), std::nullopt, std::nullopt);
    wire.include_structured = call != nullptr && call->include_structured;
  }
  // A decision cell carried by the call wins; the current one is only the fallback.
  wire.decision = call != nullptr && call->decision ? call->decision : current_decision_cell();
  return wire;
}

tools::ToolOutcome execute_operation(const ExecuteOperationInput& input,
                                     tools::ToolContext& context) {
  // May be null when no server call hosts the context, so every later use tests it first.
  const auto* call = context.host_as<ServerCall>();
  const bool over_http = call != nullptr && call->over_http();
  // A named local, so the scope stays open while the operation runs; a temporary would end with
  // this statement.
  tools::WireScope scope(execute_wire_context(call));
  const auto started_at = std::chrono::steady_clock::now();
  // Returns before the telemetry below, so a call without a name is not counted as a use of the
  // router.
  if (!input.name) return error_text_result("[ERROR] Missing 'name' parameter");
  const std::string& name = *input.name;
  const tools::ToolRegistry& registry = *context.registry;
  auto outcome = registry.execute_tool(name, json(*input.arguments));
  if (call != nullptr && call->server.telemetry) {
    // Telemetry runs before the outcome is returned, for failures too. The success record is kept
    // for HTTP calls that worked, while the usage record gets a null pointer in place of a failed
    // outcome.
    AgenticTelemetry& telemetry = *call->server.telemetry;
    // Over stdio the readiness evidence of a call is the server core's.
    if (over_http && outcome) record_core_tool_success(telemetry, name, *outcome);
    record_execute_operation_used(call->telemetry, std::chrono::steady_clock::now() - started_at,
                                  telemetry, name, outcome ? &*outcome : nullptr,
                                  registry.adaptive_surface_enabled());
  }
  // A successful outcome goes back unchanged, including one in which the tool itself reports an
  // error in its result.
  if (outcome) return outcome;
  // This test only adds a debug line; the failure still goes on to the error text at the end.
  if (types::is_nonblocking_parser_error(outcome.error())) {
    if (over_http) {
      spdlog::debug(
          "suppressed non-blocking ParserError in HTTP execute_operation response error={}",
          types::to_string(outcome.error()));
    } else {
      spdlog::debug(
          "suppressed non-blocking ParserError in stdio execute_operation response error={}",
          types::client_error_user_message(outcome.error()));
    }
  }
  return error_text_result("[ERROR] " + types::client_error_user_message(outcome.error()));
}

}  // namespace

tools::ToolHandle make_execute_operation_tool() {
  return tools::bind_tool<ExecuteOperationInput>(kExecuteOperationTool, &execute_operation);
}

json error_result_value(const std::string& text) {
  // For the text "boom" this gives {"content":[{"type":"text","text":"boom"}],"isError":true}.
  return {{"content", json::array({{{"type", "text"}, {"text", text}}})}, {"isError", true}};
}

std::optional<std::string> folder_path_or_current_dir(std::optional<std::string> folder) {
  // A given folder is returned as it stands, even when it is empty or does not exist.
  if (folder) return folder;
  std::string buffer(4096, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    // Only ERANGE, a buffer that is too short, is worth another try. The size doubles from 4096;
    // 1048576 is not above the limit, so one last try is made with 2097152 bytes before giving up.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  // Cuts the buffer at the terminator getcwd wrote; otherwise the unused zero bytes would become
  // part of the path.
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return types::utf8_lossy(buffer);
}

}  // namespace qx::server
