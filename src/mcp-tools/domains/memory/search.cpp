#include "mcp-tools/domains/memory/search.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/local_result_cache.hpp"

namespace qx::tools {

const types::json::Record& describe(const MemorySearchInput*) {
  namespace j = types::json;
  static constexpr std::string_view kNodeTypes[] = {
      "fact", "decision", "preference", "constraint", "habit", "lesson", "goal", "risk", "term"};
  static constexpr j::Field fields[] = {
      j::field<&MemorySearchInput::query>("query").facts({.description = "Search query"}),
      j::field<&MemorySearchInput::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID. Reuse the current workspace_id from "
                                 "init/context when overriding session scope.",
                  .format = "uuid"}),
      j::field<&MemorySearchInput::project_id>("project_id")
          .facts({.description = "Project ID. Reuse the current project_id returned by "
                                 "init/context for project-scoped memory lookups.",
                  .format = "uuid"}),
      j::field<&MemorySearchInput::node_type>("node_type")
          .facts({.description = "Filter by node type", .words = kNodeTypes}),
      j::field<&MemorySearchInput::limit>("limit").facts({.description = "Maximum results"}),
  };
  static constexpr j::Record record{"MemorySearchInput", fields};
  return record;
}

nlohmann::json memory_search_input_to_json(const MemorySearchInput& input) {
  nlohmann::json out;
  types::json::to_value(input, out);
  return out;
}

MemorySearchDocs memory_search_docs_of_client() { return {}; }

Result<types::ToolResult, types::ClientError> memory_search_poll(const client::McpClient&,
                                                                 nlohmann::json,
                                                                 const MemorySearchServices&) {
  return qx::err(types::ClientError::Tool{"memory search is not built yet"});
}

std::string make_match_preview(std::string_view) { return {}; }

std::string render_memory_search_matches(std::string_view, std::span<const nlohmann::json>) {
  return {};
}

void sort_search_matches(std::vector<nlohmann::json>&) {}

std::optional<std::string> memory_search_cache_key(const std::optional<std::string>&,
                                                   const std::optional<types::Uuid>&,
                                                   const std::optional<types::Uuid>&,
                                                   std::string_view,
                                                   const std::optional<std::string>&,
                                                   std::optional<std::int64_t>) {
  return std::nullopt;
}

}  // namespace qx::tools
