/*
 * Answers what a planned change to one code element would touch, as readable text plus the
 * service's JSON reply. A call is checked, resolved to a workspace and project, turned into one
 * query, and read through the warm cache under a key built from that same query. The text is
 * composed from the reply first, and the JSON is then labelled with where it came from. The input
 * record described here feeds the schema and the JSON form of the input, while the binder wraps
 * the handler together with its service handles.
 */
#include "mcp-tools/domains/graph/graph_impact.hpp"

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

constexpr std::string_view kImpactToolName = "graph_impact";
constexpr std::string_view kImpactBundles[] = {"graph"};
constexpr std::string_view kImpactDefaultChange = "modify_signature";
constexpr std::uint64_t kImpactBaselineMs = 100;
constexpr std::size_t kImpactListed = 10;

// Reads a count from a reply whose shape is not guaranteed. The unsigned test comes first because
// the library also reports unsigned numbers as integers, and a value above the signed range would
// not survive the signed read. So 7 gives 7, while -3, 4.0, "4" and a missing member all give 0.
std::uint64_t impact_non_negative(const nlohmann::json& reply, std::string_view name) {
  const nlohmann::json* value = graph_member(reply, name);
  if (value == nullptr) return 0;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return 0;
}

// Writes the heading only when there is something to list, so an absent, empty or non-array member
// adds nothing at all. Twelve entries print as 1 to 10 with no line about the other two; the full
// count is already in the summary above the lists.
void impact_append_list(std::string& text, const nlohmann::json& reply, std::string_view name,
                        std::string_view heading) {
  const nlohmann::json* list = graph_member(reply, name);
  if (list == nullptr || !list->is_array() || list->empty()) return;
  text.append(heading);
  const std::size_t shown = std::min(list->size(), kImpactListed);
  for (std::size_t i = 0; i < shown; ++i) {
    const nlohmann::json& element = (*list)[i];
    text.append(std::to_string(i + 1)).append(". ");
    // An entry that is not text keeps its number and prints as "Unknown", since taking a string
    // reference from another JSON type throws.
    text.append(element.is_string() ? element.get_ref<const std::string&>() : "Unknown");
    text.append("\n");
  }
}

}  // namespace

// The pointer is never read; its type alone selects this overload.
const j::Record& describe(const GraphImpactInput*) {
  using I = GraphImpactInput;
  // Static storage matters here: the record refers to this array and is itself returned by
  // reference, so both must outlive the call.
  static constexpr j::Field fields[] = {
      j::field<&I::target_id>("target_id")
          .facts({.description = "Target identifier (file path or function name)"}),
      j::field<&I::target_type>("target_type")
          .facts({.description = "Target type: module, function, type, or variable"}),
      j::field<&I::element_name>("element_name")
          .facts({.description = "Element name (defaults to target_id)"}),
      j::field<&I::workspace_id>("workspace_id").facts({.unpublished = true}),
      j::field<&I::project_id>("project_id").facts({.unpublished = true}),
      j::field<&I::change_type>("change_type")
          .facts({.description = "Change type: modify_signature, delete, rename"}),
  };
  static constexpr j::Record record{
      .name = "GraphImpactInput", .fields = fields, .absent_written_as_null = true};
  return record;
}

// The extern declaration in the header gives this constant external linkage; without it a
// namespace-scope constexpr would be private to this translation unit.
constexpr ToolDeclaration GRAPH_IMPACT_TOOL{
    .name = kImpactToolName,
    .title = "Impact Analysis",
    .description = "Analyze the impact of changing a file or function.",
    .category = ToolCategory::Graph,
    .annotations = READ_ONLY,
    .facts = {.surfaces = {.toolset = types::Toolset::Full, .bundles = kImpactBundles}},
    .input = &j::record_of<GraphImpactInput>,
    .schema_description = "Analyze change impact",
};

const ToolDefinition& graph_impact_tool_definition() {
  // Built on the first call and shared afterwards; the language makes this initialization happen
  // once even with concurrent callers.
  static const ToolDefinition definition = definition_of(GRAPH_IMPACT_TOOL);
  return definition;
}

nlohmann::json graph_impact_tool_input_schema() {
  return input_schema_of(j::record_of<GraphImpactInput>(), GRAPH_IMPACT_TOOL.schema_description);
}

nlohmann::json graph_impact_input_to_value(const GraphImpactInput& input) {
  nlohmann::json out;
  j::to_value(input, out);
  return out;
}

// The suffix has four parts in fixed order: target, change type, target type, element. An absent
// target type still leaves its empty slot, so the element cannot move into the type's position.
std::string impact_cache_key(const types::Uuid& workspace,
                             const std::optional<types::Uuid>& project,
                             std::string_view target_id, std::string_view change_type,
                             const std::optional<std::string>& target_type,
                             std::string_view element_name) {
  // No folded type is the empty part: every folded type has a letter.
  std::string suffix = graph_key_part(target_id);
  suffix.append(":").append(graph_key_part(change_type));
  suffix.append(":").append(graph_key_part(target_type.value_or("")));
  suffix.append(":").append(graph_key_part(element_name));
  return graph_action_cache_key(workspace, project, "impact", suffix);
}

ToolOutcome run_graph_impact(const GraphImpactInput& input, const GraphToolHandles& handles) {
  // Trimming serves this test alone: "   " is refused, but " a.cpp " goes on to the query with its
  // spaces.
  if (types::trim_white_space(input.target_id).empty()) {
    return qx::err(graph_refusal("target_id is required"));
  }
  auto scope = resolve_tool_scope(ScopeServices{handles.client, handles.sessions},
                                  input.workspace_id, input.project_id);
  if (!scope) return qx::err(std::move(scope).error());

  // Defaults are settled here, before the key is built. The element falls back to the target, the
  // change to "modify_signature", and the target type is normalized with the target's own text at
  // hand.
  client::ImpactAnalysisQuery query{
      input.target_id,
      input.element_name.value_or(input.target_id),
      normalize_target_type(input.target_type, input.target_id),
      input.change_type.value_or(std::string(kImpactDefaultChange)),
      scope->workspace_id,
      scope->project_id};

  std::optional<WarmCacheRequest> warm;
  if (scope->workspace_id) {
    // Takes its parts from the query rather than the input, so leaving out the change type and
    // sending "modify_signature" reach the same entry. Keying on the raw input would split them.
    warm = WarmCacheRequest{impact_cache_key(*scope->workspace_id, scope->project_id,
                                             query.target_id, query.change_type,
                                             query.target_type, query.element_name),
                            user_scope_key_or_default(), *scope->workspace_id, scope->project_id};
  }

  // Without a workspace the request stays empty. The lambda holds the query by reference, so the
  // query has to stay alive until this call returns.
  auto warm_reply = graph_read_through(handles, WarmCacheKind::SubgraphSnapshot, std::move(warm),
                                       kImpactBaselineMs, [&] {
                                         return graph_reply_value(
                                             client::graph_impact_analysis(handles.client, query));
                                       });
  if (!warm_reply) return qx::err(std::move(warm_reply).error());
  nlohmann::json reply = std::move(warm_reply->reply);
  const bool from_cache = warm_reply->hit;
  const std::optional<std::uint64_t> age_ms = warm_reply->age_ms;

  std::string text;
  if (scope->note) text.append(*scope->note).append("\n");
  if (from_cache) text.append(warm_cache_marker_line(kImpactToolName, age_ms));
  text.append("Impact analysis for \"").append(input.target_id).append("\":\n");
  // Tolerates a partial reply: a missing risk reads "unknown". The directly affected figure is a
  // number the reply states, whereas the module and function figures are the lengths of its
  // arrays, so the three need not add up.
  text.append("Risk level: ").append(graph_text_member(reply, "risk_level").value_or("unknown"));
  text.append("\ndirectly affected: ");
  text.append(std::to_string(impact_non_negative(reply, "directly_affected")));
  text.append("\naffected modules: ");
  text.append(std::to_string(graph_array_len(reply, "affected_modules")));
  text.append("\naffected functions: ");
  text.append(std::to_string(graph_array_len(reply, "affected_functions"))).append("\n\n");
  impact_append_list(text, reply, "affected_modules", "Affected modules:\n");
  impact_append_list(text, reply, "affected_functions", "\nAffected functions:\n");

  // Indexing by name throws on an array or a text and would turn a null into an object, so those
  // replies pass through unlabelled. Fresh replies are labelled too, with "primary_server" and
  // false; the age appears only for a hit whose age is known.
  if (reply.is_object()) {
    reply["served_from"] = from_cache ? "regional_warm_cache" : "primary_server";
    reply["cache_hit"] = from_cache;
    if (from_cache && age_ms) reply["cache_age_ms"] = *age_ms;
  }
  return tool_result_from_text_and_json(std::move(text), std::move(reply));
}

// The context is unused; all the handler needs comes from the stored handles.
ToolOutcome GraphImpactTool::operator()(const GraphImpactInput& input, ToolContext&) const {
  return run_graph_impact(input, handles);
}

std::shared_ptr<BoundTool> make_graph_impact_tool(GraphToolHandles handles) {
  return bind_tool<GraphImpactInput>(GRAPH_IMPACT_TOOL, GraphImpactTool{std::move(handles)});
}

}  // namespace qx::tools
