/*
 * Finds the code-graph nodes around one node and returns a short listing with the service's JSON
 * reply. The node text must parse as a UUID before scope is resolved; the parsed value goes into
 * the cache key and the query, and the original text into the header line. With a workspace the
 * reply is read through the warm cache, and a hit is marked in both the JSON and the text. The key
 * builder puts equivalent filters into one form, so that differences in order, case or spacing do
 * not cause separate entries.
 */
#include "mcp-tools/domains/graph/graph_related.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mcp-client/calls/graph.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/graph/graph_dependencies.hpp"
#include "mcp-tools/domains/scope/scope_resolution.hpp"
#include "mcp-tools/domains/warm_cache/warm_cache.hpp"
#include "mcp-tools/schema.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

namespace j = types::json;

constexpr std::string_view kRelatedToolName = "graph_related";
constexpr std::string_view kRelatedBundles[] = {"graph"};
constexpr std::uint64_t kRelatedBaselineMs = 60;
constexpr std::size_t kRelatedListed = 10;

// Each node takes two lines, such as "1. parse [function]" with the indented path below. A missing
// name reads "Unknown"; a missing kind leaves empty brackets and a missing path an indented blank,
// so the layout stays the same.
void related_append_entry(std::string& text, std::size_t number, const nlohmann::json& node) {
  text.append(std::to_string(number)).append(". ");
  text.append(graph_text_member(node, "name").value_or("Unknown")).append(" [");
  text.append(graph_text_member(node, "kind").value_or("")).append("]\n   ");
  text.append(graph_text_member(node, "path").value_or("")).append("\n");
}

}  // namespace

const j::Record& describe(const GraphRelatedInput*) {
  using I = GraphRelatedInput;
  // The uuid formats describe the values to callers; the members themselves hold plain text, and
  // the handler does the parsing of the node.
  static constexpr j::Field fields[] = {
      j::field<&I::node_id>("node_id")
          .facts({.description = "UUID of the node to find related nodes for", .format = "uuid"}),
      j::field<&I::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = "uuid"}),
      j::field<&I::project_id>("project_id").facts({.description = "Project ID", .format = "uuid"}),
      j::field<&I::max_depth>("max_depth")
          .facts({.description = "Maximum traversal depth (default: 2)"}),
      // Published as the comma-separated text agents are used to; only a
      // list of texts decodes.
      j::field<&I::relation_types>("relation_types")
          .facts({.description = "Filter by relation types (comma-separated)",
                  .type = j::SchemaType::string}),
  };
  // Absent members are written as null, which is what gives the JSON form of the input all its
  // members.
  static constexpr j::Record record{
      .name = "GraphRelatedInput", .fields = fields, .absent_written_as_null = true};
  return record;
}

// Belongs to the Light toolset, whereas the impact tool is declared in Full.
constexpr ToolDeclaration GRAPH_RELATED_TOOL{
    .name = kRelatedToolName,
    .title = "Find Related Code",
    .description = "Find code related to a given file, function, or concept.",
    .category = ToolCategory::Graph,
    .annotations = READ_ONLY,
    .facts = {.surfaces = {.toolset = types::Toolset::Light, .bundles = kRelatedBundles}},
    .input = &j::record_of<GraphRelatedInput>,
    .schema_description = "Find related nodes in the knowledge graph",
};

const ToolDefinition& graph_related_tool_definition() {
  static const ToolDefinition definition = definition_of(GRAPH_RELATED_TOOL);
  return definition;
}

// Builds a new value per call from the same record the declaration points to, unlike the
// definition above, which is kept.
nlohmann::json graph_related_tool_input_schema() {
  return input_schema_of(j::record_of<GraphRelatedInput>(), GRAPH_RELATED_TOOL.schema_description);
}

nlohmann::json graph_related_input_to_value(const GraphRelatedInput& input) {
  nlohmann::json out;
  j::to_value(input, out);
  return out;
}

// Joins workspace, project, node, depth and relation types into one key. With depth 2 and the
// types " Calls", "imports", "calls", the list reduces to calls and imports, so the depth part is
// ":d2" and two names follow ":r".
std::string related_cache_key(const types::Uuid& workspace,
                              const std::optional<types::Uuid>& project, const types::Uuid& node,
                              std::optional<std::int64_t> max_depth,
                              const std::optional<std::vector<std::string>>& relation_types) {
  std::string key = workspace.to_string();
  // A call without a project gets its own word here, which keeps its replies apart from those of
  // any single project.
  key.append(":").append(project ? project->to_string() : std::string("no_project"));
  key.append(":rel:").append(node.to_string());
  // An omitted depth is keyed as "any", not as the published default, so it does not share an
  // entry with an explicit 2.
  key.append(":d").append(max_depth ? std::to_string(*max_depth) : std::string("any"));
  key.append(":r");
  // An absent list and an empty one both mean no filter and share a key.
  if (!relation_types || relation_types->empty()) {
    key.append("any");
    return key;
  }
  std::vector<std::string> types_part;
  types_part.reserve(relation_types->size());
  for (const std::string& entry : *relation_types) {
    types_part.push_back(types::ascii_lowercase(types::trim_white_space(entry)));
  }
  // Sorting has to come before the duplicate removal, because std::unique drops only neighbouring
  // equals. It also makes "imports, calls" and "calls, imports" the same.
  std::sort(types_part.begin(), types_part.end());
  types_part.erase(std::unique(types_part.begin(), types_part.end()), types_part.end());
  for (std::size_t i = 0; i < types_part.size(); ++i) {
    if (i != 0) key.append(",");
    // A comma inside one name must not read as two names.
    key.append(graph_key_part(types_part[i]));
  }
  return key;
}

// The header gives the full counts and the list stops at ten. Fourteen nodes print ten entries and
// "... and 4 more nodes"; exactly ten print no closing line. The size test also keeps the unsigned
// subtraction from wrapping below zero.
std::string render_graph_related_text(const nlohmann::json& reply, std::string_view node_text) {
  std::string text = "Found ";
  text.append(std::to_string(graph_array_len(reply, "nodes")));
  text.append(" related nodes and ").append(std::to_string(graph_array_len(reply, "edges")));
  text.append(" connections for node ").append(node_text).append(".\n\n");
  if (const nlohmann::json* nodes = graph_member(reply, "nodes"); nodes && nodes->is_array()) {
    const std::size_t shown = std::min(nodes->size(), kRelatedListed);
    for (std::size_t i = 0; i < shown; ++i) related_append_entry(text, i + 1, (*nodes)[i]);
    if (nodes->size() > kRelatedListed) {
      text.append("\n... and ").append(std::to_string(nodes->size() - kRelatedListed));
      text.append(" more nodes\n");
    }
  }
  return text;
}

ToolOutcome run_graph_related(const GraphRelatedInput& input, const GraphToolHandles& handles) {
  // Parsing first means a malformed node is refused before the client or sessions are used.
  auto node = types::Uuid::parse(input.node_id);
  if (!node) return qx::err(graph_refusal("node_id must be a valid UUID"));
  auto scope = resolve_tool_scope(ScopeServices{handles.client, handles.sessions},
                                  input.workspace_id, input.project_id);
  if (!scope) return qx::err(std::move(scope).error());

  // Left empty when scope resolution yields no workspace, since the key cannot be formed without
  // one.
  std::optional<WarmCacheRequest> warm;
  if (scope->workspace_id) {
    warm = WarmCacheRequest{related_cache_key(*scope->workspace_id, scope->project_id, *node,
                                              input.max_depth, input.relation_types),
                            user_scope_key_or_default(), *scope->workspace_id, scope->project_id};
  }

  const client::KnowledgeRelatedQuery query{*node, scope->workspace_id, scope->project_id,
                                            input.relation_types, input.max_depth};
  // The fetch borrows the query and the handles by reference, so it must not be kept beyond this
  // call. A failure from it or from the read ends the run before any text is built.
  auto warm_reply = graph_read_through(
      handles, WarmCacheKind::RelatedNodes, std::move(warm), kRelatedBaselineMs,
      [&] { return graph_reply_value(client::graph_knowledge_related(handles.client, query)); });
  if (!warm_reply) return qx::err(std::move(warm_reply).error());
  nlohmann::json reply = std::move(warm_reply->reply);
  const bool from_cache = warm_reply->hit;
  const std::optional<std::uint64_t> age_ms = warm_reply->age_ms;
  // Marks hits only; a fresh reply is returned without cache fields. This must precede the final
  // move of the reply into the result.
  if (from_cache) mark_warm_cache_hit(reply, kRelatedToolName, age_ms);

  std::string text;
  // Line order is the scope note, then the cache marker, then the listing.
  if (scope->note) text.append(*scope->note).append("\n");
  if (from_cache) text.append(warm_cache_marker_line(kRelatedToolName, age_ms));
  text.append(render_graph_related_text(reply, input.node_id));
  return tool_result_from_text_and_json(std::move(text), std::move(reply));
}

ToolOutcome GraphRelatedTool::operator()(const GraphRelatedInput& input, ToolContext&) const {
  return run_graph_related(input, handles);
}

std::shared_ptr<BoundTool> make_graph_related_tool(GraphToolHandles handles) {
  // The handles move into the tool object, which the bound tool then carries for later calls.
  return bind_tool<GraphRelatedInput>(GRAPH_RELATED_TOOL, GraphRelatedTool{std::move(handles)});
}

}  // namespace qx::tools
