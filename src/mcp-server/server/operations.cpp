/*
 * Implements two of the router's meta tools: one lists the registry's operations, the other
 * searches tools and operations by a query. Each tool is an input struct, a describe overload that
 * maps JSON members to it, a constexpr declaration and a handler, which bind_tool joins into a
 * handle. register_meta_tools adds these handles and those of the execute and batch tools to a
 * registry. When called, a handler reaches that registry through the tool context, and the search
 * also takes the transport and telemetry from the ServerCall host if there is one. The remaining
 * functions are small helpers for recognising help workflow calls and building error results.
 */
#include "mcp-server/server/operations.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

#include "mcp-server/agentic_telemetry.hpp"
#include "mcp-server/server/batch.hpp"
#include "mcp-server/server/execute.hpp"
#include "mcp-tools/binder.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server {

using nlohmann::json;
namespace j = types::json;

namespace {

// ---- operations ----

struct OperationsInput {
  std::optional<std::string> category;
  std::optional<std::string> format;
};

// The pointer parameter only selects the overload by type and is never read. Fields and record are
// static so that the returned reference stays valid after the call.
const j::Record& describe(const OperationsInput*) {
  static constexpr j::Field fields[] = {
      j::field<&OperationsInput::category>("category")
          .facts({.description = "Filter by category",
                  .refusal = "operations arguments.category must be a string"}),
      j::field<&OperationsInput::format>("format").facts(
          {.description = "Output format: grouped, minimal, full",
           .refusal = "operations arguments.format must be a string"}),
  };
  static constexpr j::Record record{"OperationsInput", fields};
  return record;
}

constexpr tools::RouterOffer kOperationsOffer{.listed_in_router_mode = true,
                                              .callable_in_router_mode = true};

constexpr tools::ToolDeclaration kOperationsTool{
    .name = "operations",
    .title = "List Operations",
    .description = "List available operations. Use execute_operation to run them.",
    .category = tools::ToolCategory::Router,
    .annotations = {.read_only = true, .idempotent = true},
    .facts = {.router = &kOperationsOffer},
    .input = &j::record_of<OperationsInput>,
    .reading = tools::InputReading::lenient,
};

// Comparing sizes first avoids building lowercase copies for strings that cannot match. Only ASCII
// letters are folded.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && types::ascii_lowercase(a) == types::ascii_lowercase(b);
}

types::ToolResult list_operations(const tools::ToolRegistry& registry,
                                  const OperationsInput& input) {
  // Format is compared case-sensitively, unlike category, and an unknown value falls back to
  // grouped: "minimal" gives a list of names, "Minimal" gives the grouped object.
  const std::string format = input.format.value_or("grouped");
  json full = json::array();
  json minimal = json::array();
  json grouped = json::object();
  std::size_t count = 0;
  for (const tools::RegisteredTool* entry : registry.tool_entries(tools::ToolMap::Operations)) {
    const auto& d = entry->definition;
    const std::string category(tools::category_label(d.category));
    // Skipping before the count keeps "count" equal to the operations shown. If nothing matches,
    // the count is 0 and "operations" is an empty array for full and minimal, an empty object for
    // grouped.
    if (input.category && !equals_ignoring_ascii_case(*input.category, category)) continue;
    ++count;
    full.push_back({{"name", d.name},
                    {"description", d.description},
                    {"category", category},
                    {"inputSchema", *entry->input_schema}});
    minimal.push_back(d.name);
    // The first operation of a category finds a null value here, which push_back turns into an
    // array, so no category has to be set up beforehand.
    grouped[category].push_back({{"name", d.name}, {"description", d.description}});
  }
  json doc = json::object();
  doc["operations"] = format == "full" ? full : format == "minimal" ? minimal : grouped;
  doc["count"] = count;
  types::ToolResult result;
  result.content.push_back(types::ContentItem::text(doc.dump(2)));
  return result;
}

// ---- tool_search ----

struct ToolSearchInput {
  // Optional although its field below is declared required: the lenient reading can leave it
  // unset, and search_tools deals with that itself.
  std::optional<std::string> query;
  std::optional<std::string> category;
  std::optional<std::int64_t> limit;
};

const j::Record& describe(const ToolSearchInput*) {
  static constexpr j::Field fields[] = {
      j::field<&ToolSearchInput::query>("query").facts(
          {.description = "What capability or task you need",
           .required = true,
           .constraint = j::Constraint::non_blank,
           .refusal = "tool_search arguments.query must be a non-empty string"}),
      j::field<&ToolSearchInput::category>("category")
          .facts({.description = "Optional category filter",
                  .refusal = "tool_search arguments.category must be a string"}),
      j::field<&ToolSearchInput::limit>("limit").facts(
          {.description = "Maximum results (default 8)",
           .refusal = "tool_search arguments.limit must be an integer"}),
  };
  static constexpr j::Record record{"ToolSearchInput", fields};
  return record;
}

constexpr std::string_view kToolSearchAliases[] = {"find tool", "discover operation",
                                                   "tool lookup"};
constexpr std::string_view kToolSearchTags[] = {"discovery", "routing", "tooling"};
constexpr std::string_view kToolSearchExamples[] = {
    "find the best tool for integration sync status", "search for a tool to list decisions"};
// The values are positional, so their order must follow SearchCard's own members. The arrays above
// have static storage, as this constant refers to them.
constexpr tools::SearchCard kToolSearchCard{
    "fast",
    true,
    true,
    "Discover the best direct tool or hidden operation when the capability is unclear.",
    "Do not use when you already know the exact tool to call.",
    kToolSearchAliases,
    kToolSearchTags,
    kToolSearchExamples};

constexpr tools::RouterOffer kToolSearchOffer{.on_adaptive_surface = true};

constexpr tools::ToolDeclaration kToolSearchTool{
    .name = "tool_search",
    .title = "Search Tools",
    .description =
        "Search available tools and hidden operations, then call direct tools or use "
        "execute_operation for deferred capabilities.",
    .category = tools::ToolCategory::Router,
    .annotations = {.read_only = true, .idempotent = true},
    .facts = {.router = &kToolSearchOffer, .card = &kToolSearchCard},
    .input = &j::record_of<ToolSearchInput>,
    .reading = tools::InputReading::lenient,
};

// The description of the limit field quotes this number to clients; change both together.
constexpr std::size_t kDefaultSearchLimit = 8;

// Trims the query, asks the registry for matches, records the search and then shapes the result
// for the transport.
tools::ToolOutcome search_tools(const ToolSearchInput& input, tools::ToolContext& context) {
  const auto started_at = std::chrono::steady_clock::now();
  const std::string query = input.query.value_or(std::string());
  const std::string_view trimmed = types::trim_white_space(query);
  // A missing query and one of white space alone both end here, before the registry is searched
  // and before telemetry is recorded.
  if (trimmed.empty()) return error_text_result("[ERROR] Missing 'query' parameter");
  // A missing or negative limit becomes the default, while zero is passed on as given: -3 gives 8,
  // 0 stays 0, 20 stays 20.
  const std::size_t limit = input.limit && *input.limit >= 0
                                ? static_cast<std::size_t>(*input.limit)
                                : kDefaultSearchLimit;
  const tools::ToolRegistry& registry = *context.registry;
  std::vector<json> matches = registry.search_tools(
      trimmed, input.category ? std::optional<std::string_view>(*input.category) : std::nullopt,
      limit);
  // The host may be absent. The search still runs then, with no telemetry and with the stdio form
  // of the result.
  const auto* call = context.host_as<ServerCall>();
  const bool over_http = call != nullptr && call->over_http();
  // Taken now because matches is moved into the document further down, after which its size no
  // longer tells the number found.
  const std::size_t count = matches.size();
  if (call != nullptr && call->server.telemetry) {
    // The stdio road has always reported the capability searched for; the
    // gateway reports the tool that ran.
    record_tool_search_used(
        *call->server.telemetry, call->telemetry, std::chrono::steady_clock::now() - started_at,
        count, registry.adaptive_surface_enabled(), over_http ? "tool_search" : "search");
  }
  json doc = json::object();
  doc["query"] = std::string(trimmed);
  doc["count"] = count;
  doc["matches"] = json(std::move(matches));
  // Over HTTP the text is a one-line summary, such as "Found 3 matching tools/operations for
  // 'sync'.", and the document travels as structured content. On stdio the document itself,
  // indented, is the text.
  if (over_http) {
    return types::text_result_with_structured("Found " + std::to_string(count) +
                                                  " matching tools/operations for '" +
                                                  std::string(trimmed) + "'.",
                                              std::move(doc));
  }
  types::ToolResult result;
  result.content.push_back(types::ContentItem::text(doc.dump(2)));
  return result;
}

// The value of "action" is compared without regard to ASCII case, so "Workflow" counts too.
// Arguments that are not an object, or an action that is not a string, give false rather than an
// exception.
bool asks_workflow(const json& arguments) {
  if (!arguments.is_object()) return false;
  auto it = arguments.find("action");
  return it != arguments.end() && it->is_string() &&
         equals_ignoring_ascii_case(it->get_ref<const std::string&>(), "workflow");
}

}  // namespace

std::string_view call_transport_label(const ServerCall* call) {
  return call != nullptr && call->over_http() ? "http" : "stdio";
}

types::ToolResult error_text_result(std::string text) {
  types::ToolResult result;
  result.content.push_back(types::ContentItem::text(std::move(text)));
  result.is_error = true;
  return result;
}

tools::ToolHandle make_operations_tool() {
  return tools::bind_tool<OperationsInput>(
      kOperationsTool,
      [](const OperationsInput& input, tools::ToolContext& context) -> tools::ToolOutcome {
        return list_operations(*context.registry, input);
      });
}

tools::ToolHandle make_tool_search_tool() {
  return tools::bind_tool<ToolSearchInput>(kToolSearchTool, &search_tools);
}

// Each tool is registered under the name in its own declaration, so renaming a declaration also
// renames what clients call.
void register_meta_tools(tools::ToolRegistry& registry) {
  for (const tools::ToolHandle& tool :
       {make_operations_tool(), make_tool_search_tool(), make_execute_operation_tool(),
        make_batch_operations_tool()}) {
    registry.register_tool(tool->definition().name, tool);
  }
}

// Looks through one level of execute_operation only. For example, execute_operation with {"name":
// "help", "arguments": {"action": "workflow"}} is true, and so is help called with {"action":
// "workflow"}. Tool names are matched exactly, unlike the action.
bool is_help_workflow_call(std::string_view name, const json& arguments) {
  if (name == "help") return asks_workflow(arguments);
  if (name != "execute_operation" || !arguments.is_object()) return false;
  auto inner_name = arguments.find("name");
  // The order matters: the iterator is tested against end before it is dereferenced.
  if (inner_name == arguments.end() || !inner_name->is_string() || *inner_name != "help") {
    return false;
  }
  auto inner_args = arguments.find("arguments");
  return inner_args != arguments.end() && asks_workflow(*inner_args);
}

}  // namespace qx::server
