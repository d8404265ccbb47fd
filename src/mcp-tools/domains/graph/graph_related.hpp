// The `graph_related` tool: the code-graph nodes related to one node,
// optionally bounded by depth and filtered by relation types, read through
// the warm cache when the call has a workspace. The `graph` tool's
// `related` action runs the same handler.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/graph/checks.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"

namespace qx::tools {

// Declaration order is the array form's ("struct GraphRelatedInput with 5
// elements"). The node stays text until the handler parses it, so that the
// header can repeat what the agent sent.
struct GraphRelatedInput {
  std::string node_id;
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
  std::optional<std::int64_t> max_depth;
  std::optional<std::vector<std::string>> relation_types;
};
const types::json::Record& describe(const GraphRelatedInput*);

extern const ToolDeclaration GRAPH_RELATED_TOOL;

const ToolDefinition& graph_related_tool_definition();
nlohmann::json graph_related_tool_input_schema();

// Every member, absent ones null.
nlohmann::json graph_related_input_to_value(const GraphRelatedInput& input);

ToolOutcome run_graph_related(const GraphRelatedInput& input, const GraphToolHandles& handles);

// Every text form of one node shares a key; the relation types are
// trimmed, lowered, sorted and deduplicated first.
std::string related_cache_key(const types::Uuid& workspace,
                              const std::optional<types::Uuid>& project, const types::Uuid& node,
                              std::optional<std::int64_t> max_depth,
                              const std::optional<std::vector<std::string>>& relation_types);

// The header and the first ten nodes of a reply of any shape; `node_text`
// is the node as the agent wrote it.
std::string render_graph_related_text(const nlohmann::json& reply, std::string_view node_text);

struct GraphRelatedTool {
  GraphToolHandles handles;
  ToolOutcome operator()(const GraphRelatedInput& input, ToolContext& context) const;
};

std::shared_ptr<BoundTool> make_graph_related_tool(GraphToolHandles handles);

}  // namespace qx::tools
