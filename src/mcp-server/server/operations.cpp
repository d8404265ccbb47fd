#include "mcp-server/server/operations.hpp"

#include <nlohmann/json.hpp>

#include "mcp-types/unicode_text.hpp"

namespace qx::server {

using nlohmann::json;

namespace {

json prop(const char* type, const char* description) {
  return {{"type", type}, {"description", description}};
}

json operations_schema() {
  return {{"type", "object"},
          {"properties",
           {{"category", prop("string", "Filter by category")},
            {"format", prop("string", "Output format: grouped, minimal, full")}}}};
}
json tool_search_schema() {
  return {{"type", "object"},
          {"properties",
           {{"query", prop("string", "What capability or task you need")},
            {"category", prop("string", "Optional category filter")},
            {"limit", prop("integer", "Maximum results (default 8)")}}},
          {"required", {"query"}}};
}
json execute_operation_schema() {
  return {{"type", "object"},
          {"properties",
           {{"name", prop("string", "Operation name to execute")},
            {"arguments", prop("object", "Operation arguments")}}},
          {"required", {"name"}}};
}
json batch_operations_schema() {
  json entry = {{"type", "object"},
                {"properties",
                 {{"name", prop("string", "Tool or operation name")},
                  {"arguments", prop("object", "Arguments for the tool or operation")}}},
                {"required", {"name"}}};
  json operations = prop("array", "Operations to execute");
  operations["items"] = std::move(entry);
  return {{"type", "object"},
          {"properties", {{"operations", std::move(operations)}}},
          {"required", {"operations"}}};
}

tools::ToolDefinition meta(const char* name, const char* title, const char* description, bool ro,
                           bool destructive, bool confirm, bool idempotent, bool open) {
  tools::ToolDefinition d;
  d.name = name;
  d.title = title;
  d.description = description;
  d.read_only = ro;
  d.destructive = destructive;
  d.requires_confirmation = confirm;
  d.idempotent = idempotent;
  d.long_running = false;
  d.open_world = open;
  return d;
}

const std::vector<MetaTool>& meta_tools() {
  static const std::vector<MetaTool> kTools = {
      {meta("operations", "List Operations",
            "List available operations. Use execute_operation to run them.", true, false, false,
            true, false),
       operations_schema},
      {meta("tool_search", "Search Tools",
            "Search available tools and hidden operations, then call direct tools or use "
            "execute_operation for deferred capabilities.",
            true, false, false, true, false),
       tool_search_schema},
      {meta("execute_operation", "Execute Operation",
            "Execute a hidden or deferred operation returned by tool_search. The selected "
            "operation may modify or delete data, so treat this router as destructive.",
            false, true, true, false, true),
       execute_operation_schema},
      {meta("batch_operations", "Batch Read-Only Operations",
            "Execute multiple independent read-only operations in one call. Rejects write or "
            "destructive operations.",
            true, false, false, true, true),
       batch_operations_schema},
  };
  return kTools;
}

types::JsonRpcError invalid(std::string message) {
  types::JsonRpcError e;
  e.code = types::kInvalidParams;
  e.message = std::move(message);
  return e;
}

bool present(const json& obj, const char* key) { return obj.is_object() && obj.contains(key); }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && types::ascii_lowercase(a) == types::ascii_lowercase(b);
}

bool asks_workflow(const json& arguments) {
  if (!arguments.is_object()) return false;
  auto it = arguments.find("action");
  return it != arguments.end() && it->is_string() &&
         equals_ignoring_ascii_case(it->get_ref<const std::string&>(), "workflow");
}

}  // namespace

const MetaTool* find_meta_tool(std::string_view name) {
  for (const auto& m : meta_tools()) {
    if (m.definition.name == name) return &m;
  }
  return nullptr;
}

std::vector<std::string_view> listed_meta_tools(const tools::ToolRegistry& registry) {
  if (registry.router()) return {"operations", "execute_operation"};
  if (registry.adaptive_surface_enabled()) {
    return {"tool_search", "execute_operation", "batch_operations"};
  }
  return {};
}

bool is_callable_meta_tool(std::string_view name, const tools::ToolRegistry& registry) {
  if (registry.router() &&
      (name == "operations" || name == "execute_operation" || name == "batch_operations")) {
    return true;
  }
  return registry.adaptive_surface_enabled() &&
         (name == "tool_search" || name == "execute_operation" || name == "batch_operations");
}

std::optional<types::JsonRpcError> validate_meta_tool_arguments(std::string_view name,
                                                                const json& args) {
  if (name == "operations") {
    if (present(args, "category") && !args["category"].is_string()) {
      return invalid("operations arguments.category must be a string");
    }
    if (present(args, "format") && !args["format"].is_string()) {
      return invalid("operations arguments.format must be a string");
    }
    return std::nullopt;
  }
  if (name == "tool_search") {
    const json* query = present(args, "query") ? &args["query"] : nullptr;
    if (query == nullptr || !query->is_string() ||
        types::trim_white_space(query->get_ref<const std::string&>()).empty()) {
      return invalid("tool_search arguments.query must be a non-empty string");
    }
    if (present(args, "category") && !args["category"].is_string()) {
      return invalid("tool_search arguments.category must be a string");
    }
    if (present(args, "limit") && !args["limit"].is_number_integer()) {
      return invalid("tool_search arguments.limit must be an integer");
    }
    return std::nullopt;
  }
  if (name == "batch_operations") {
    if (!present(args, "operations") || !args["operations"].is_array()) {
      return invalid("batch_operations arguments.operations must be an array");
    }
    for (const auto& entry : args["operations"]) {
      const json* entry_name = present(entry, "name") ? &entry["name"] : nullptr;
      if (entry_name == nullptr || !entry_name->is_string() ||
          entry_name->get_ref<const std::string&>().empty()) {
        return invalid("batch_operations entries require a non-empty string name");
      }
      if (present(entry, "arguments") && !entry["arguments"].is_object()) {
        return invalid("batch_operations entry arguments must be an object");
      }
    }
    return std::nullopt;
  }
  if (name == "execute_operation") {
    const json* op = present(args, "name") ? &args["name"] : nullptr;
    if (op == nullptr || !op->is_string() || op->get_ref<const std::string&>().empty()) {
      return invalid("execute_operation arguments.name must be a non-empty string");
    }
    if (present(args, "arguments") && !args["arguments"].is_object()) {
      return invalid("execute_operation arguments.arguments must be an object");
    }
  }
  return std::nullopt;
}

types::ToolResult list_operations(const tools::ToolRegistry& registry, const json& arguments) {
  std::optional<std::string> filter;
  std::string format = "grouped";
  if (arguments.is_object()) {
    if (auto it = arguments.find("category"); it != arguments.end() && it->is_string()) {
      filter = it->get<std::string>();
    }
    if (auto it = arguments.find("format"); it != arguments.end() && it->is_string()) {
      format = it->get<std::string>();
    }
  }
  json full = json::array();
  json minimal = json::array();
  json grouped = json::object();
  std::size_t count = 0;
  for (const tools::RegisteredTool* entry : registry.tool_entries(tools::ToolMap::Operations)) {
    const auto& d = entry->definition;
    const std::string category(tools::category_label(d.category));
    if (filter && !equals_ignoring_ascii_case(*filter, category)) continue;
    ++count;
    full.push_back({{"name", d.name},
                    {"description", d.description},
                    {"category", category},
                    {"inputSchema", *entry->input_schema}});
    minimal.push_back(d.name);
    grouped[category].push_back({{"name", d.name}, {"description", d.description}});
  }
  json doc = json::object();
  doc["operations"] = format == "full" ? full : format == "minimal" ? minimal : grouped;
  doc["count"] = count;
  types::ToolResult result;
  result.content.push_back(types::ContentItem::text(doc.dump(2)));
  return result;
}

bool is_help_workflow_call(std::string_view name, const json& arguments) {
  if (name == "help") return asks_workflow(arguments);
  if (name != "execute_operation" || !arguments.is_object()) return false;
  auto inner_name = arguments.find("name");
  if (inner_name == arguments.end() || !inner_name->is_string() || *inner_name != "help") {
    return false;
  }
  auto inner_args = arguments.find("arguments");
  return inner_args != arguments.end() && asks_workflow(*inner_args);
}

}  // namespace qx::server
