// The `graph_dependencies` tool: one element's dependencies and reverse
// dependencies from the service's code graph, read through the warm cache
// when the call has a workspace, with change-planning guidance attached.
// The `graph` tool's `dependencies` action runs the same handler.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/graph/checks.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"

namespace qx::tools {

// Declaration order is the array form's ("struct GraphDependenciesInput
// with 6 elements"). Texts are kept as sent.
struct GraphDependenciesInput {
  std::string target_type;
  std::string target_id;
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
  std::optional<std::int64_t> max_depth;
  std::optional<bool> include_transitive;
};
const types::json::Record& describe(const GraphDependenciesInput*);

extern const ToolDeclaration GRAPH_DEPENDENCIES_TOOL;

// Built once, on first use.
const ToolDefinition& graph_dependencies_tool_definition();
// A fresh value on each call.
nlohmann::json graph_dependencies_tool_input_schema();

// The record as the `graph` tool hands it on: every member, absent ones null.
nlohmann::json graph_dependencies_input_to_value(const GraphDependenciesInput& input);

ToolOutcome run_graph_dependencies(const GraphDependenciesInput& input,
                                   const GraphToolHandles& handles);

std::string dependency_cache_key(const types::Uuid& workspace,
                                 const std::optional<types::Uuid>& project,
                                 std::string_view target_type, std::string_view target_id,
                                 std::optional<std::int64_t> max_depth,
                                 std::optional<bool> include_transitive);

// Marks an object reply as served from the warm cache by `tool`
// (`served_from`, `cache_hit`, `cache_tool`, `cache_marker` and, when the
// age is known, `cache_age_ms`); any other reply is left alone.
void mark_warm_cache_hit(nlohmann::json& reply, std::string_view tool,
                         std::optional<std::uint64_t> age_ms);
// "[WARM_CACHE] {tool} served from regional cache (age {age or 0}ms)\n".
std::string warm_cache_marker_line(std::string_view tool, std::optional<std::uint64_t> age_ms);

// The guidance the two counts choose: one to three items, never none.
std::vector<std::string> dependencies_recommendations(std::size_t dependencies,
                                                      std::size_t reverse_dependencies);

// Everything after the warm-cache line: the header, the workflow line, the
// recommendations and the first fifteen dependencies of a reply of any
// shape.
std::string render_graph_dependencies_text(const nlohmann::json& reply,
                                           std::string_view target_type,
                                           std::string_view target_id,
                                           std::string_view workflow_line,
                                           std::span<const std::string> recommendations);

struct GraphDependenciesTool {
  GraphToolHandles handles;
  ToolOutcome operator()(const GraphDependenciesInput& input, ToolContext& context) const;
};

std::shared_ptr<BoundTool> make_graph_dependencies_tool(GraphToolHandles handles);

}  // namespace qx::tools
