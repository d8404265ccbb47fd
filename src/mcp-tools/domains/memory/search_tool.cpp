/*
 * Declares the read-only memory_search tool and binds it to a callable that holds a client and the
 * search services. Each call hands its raw JSON arguments to start_memory_search, so no argument
 * is checked at this level.
 */
#include "mcp-tools/domains/memory/search_tool.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-tools/domains/memory/action_support.hpp"

namespace qx::tools {
namespace {
constexpr std::string_view kMemoryBundle[] = {"memory"};
}  // namespace

constexpr ToolDeclaration MEMORY_SEARCH_TOOL{
    .name = "memory_search",
    .title = "Search Memory",
    .description =
        "Search the project memory for facts, decisions, preferences, and lessons, and return "
        "relevant docs alongside memory nodes when they match the query. Reuse the current "
        "project_id from init/context for project-scoped lookups.",
    .category = ToolCategory::Memory,
    .annotations = READ_ONLY,
    .facts = {.surfaces = {.toolset = types::Toolset::Light, .bundles = kMemoryBundle}},
    .input = &types::json::record_of<MemorySearchInput>,
    .schema_description = "Search project memory",
};

ToolOutcome MemorySearchTool::operator()(const types::JsonValue& arguments, ToolContext&) const {
  return start_memory_search(arguments.get(), client, services);
}

std::shared_ptr<BoundTool> make_memory_search_tool(client::McpClient client,
                                                   MemorySearchServices services) {
  // Bound on plain JsonValue rather than MemorySearchInput, so the arguments arrive undecoded; the
  // record named in the declaration's input member describes them, and both must stay in step.
  return bind_tool<types::JsonValue>(MEMORY_SEARCH_TOOL,
                                     MemorySearchTool{std::move(client), std::move(services)});
}

}  // namespace qx::tools
