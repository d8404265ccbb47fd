/*
 * Takes one decoded graph call from its action word to its outcome. run_graph lower-cases the
 * word, finds its row in the route table and checks the arguments, all before any scope is
 * resolved, so a bad call is refused early. Three roads then rebuild the arguments and run a tool
 * of their own; the rest resolve the scope here and call the row's function with a GraphCall. The
 * checks compare the row's `action`, not the spelling sent, so an alias is held to the same rules
 * as its full name.
 */
#include "mcp-tools/domains/graph/dispatch.hpp"

#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-tools/domains/graph/checks.hpp"
#include "mcp-tools/domains/graph/graph_dependencies.hpp"
#include "mcp-tools/domains/graph/graph_impact.hpp"
#include "mcp-tools/domains/graph/graph_related.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

// One row for each accepted spelling, aliases included: "deps" leads to the action "dependencies".
// Spellings must be lower case, as the lookup key is. A row on the local road must name its
// function, because run_graph calls it without a null test; the other roads leave it null.
constexpr GraphRoute kGraphRoutes[] = {
    {"related", "related", GraphRoad::related},
    {"dependencies", "dependencies", GraphRoad::dependencies},
    {"deps", "dependencies", GraphRoad::dependencies},
    {"impact", "impact", GraphRoad::impact},
    {"ingest", "ingest", GraphRoad::local, &run_graph_ingest},
    {"outbox_status", "outbox_status", GraphRoad::local, &run_graph_outbox_status},
    {"outbox_canary", "outbox_canary", GraphRoad::local, &run_graph_outbox_canary},
    {"call_path", "call_path", GraphRoad::local, &run_graph_call_path},
    {"path", "path", GraphRoad::local, &run_graph_path},
    {"decisions", "decisions", GraphRoad::local, &run_graph_decisions},
    {"contradictions", "contradictions", GraphRoad::local, &run_graph_contradictions},
    {"code_drift", "code_drift", GraphRoad::local, &run_graph_code_drift},
    {"usages", "usages", GraphRoad::local, &run_graph_usages},
    {"circular_dependencies", "circular_dependencies", GraphRoad::local,
     &run_graph_circular_dependencies},
    {"unused_code", "unused_code", GraphRoad::local, &run_graph_unused_code},
    {"complexity_metrics", "complexity_metrics", GraphRoad::local, &run_graph_complexity_metrics},
    {"complexity", "complexity_metrics", GraphRoad::local, &run_graph_complexity_metrics},
    {"quality_trends", "quality_trends", GraphRoad::local, &run_graph_quality_trends},
    {"trends", "quality_trends", GraphRoad::local, &run_graph_quality_trends},
    {"code_quality_trends", "quality_trends", GraphRoad::local, &run_graph_quality_trends},
    {"quality_history", "quality_history", GraphRoad::local, &run_graph_quality_history},
    {"code_quality_history", "quality_history", GraphRoad::local, &run_graph_quality_history},
    {"quality_freshness", "quality_freshness", GraphRoad::local, &run_graph_quality_freshness},
    {"freshness", "quality_freshness", GraphRoad::local, &run_graph_quality_freshness},
    {"quality_snapshot", "quality_snapshot", GraphRoad::local, &run_graph_quality_snapshot},
    {"record_quality_snapshot", "quality_snapshot", GraphRoad::local, &run_graph_quality_snapshot},
};

// The UUIDs some actions must have before anything is sent; the others
// are read where they are used.
struct GraphCheckedIds {
  // Set for `decisions`, which insists on it, and for `contradictions` and `code_drift` when the
  // text sent is a valid UUID.
  std::optional<types::Uuid> node_id;
  // This and the target id are set for `path` only, and there both are present once the checks
  // have passed.
  std::optional<types::Uuid> source_node_id;
  std::optional<types::Uuid> target_node_id;
};

// Expects the route's action name, not an alias. An action without a branch here passes with no
// ids set. At most one refusal comes back, that of the first argument to fail.
Result<GraphCheckedIds, types::ClientError> graph_dispatch_checks(std::string_view action,
                                                                  const GraphInput& input) {
  GraphCheckedIds ids;
  // Gives the refusal, or nullopt when the argument passes, so the branches below can chain checks
  // by testing `refused`.
  const auto absent = [](const std::optional<std::string>& value,
                         const GraphArgumentRule& rule) -> std::optional<types::ClientError> {
    auto checked = require_argument(value, rule);
    if (!checked) return std::move(checked).error();
    return std::nullopt;
  };
  // Writes `out` only after a successful parse, so a refused id stays unset.
  const auto parsed = [](const std::optional<std::string>& value, const GraphArgumentRule& rule,
                         std::optional<types::Uuid>& out) -> std::optional<types::ClientError> {
    auto checked = require_uuid_argument(value, rule);
    if (!checked) return std::move(checked).error();
    out = *checked;
    return std::nullopt;
  };
  std::optional<types::ClientError> refused;
  if (action == "related") {
    refused = absent(input.node_id, RELATED_NODE_ID);
  } else if (action == "dependencies") {
    refused = absent(input.target_id, DEPENDENCIES_TARGET_ID);
  } else if (action == "impact") {
    refused = absent(input.target_id, IMPACT_TARGET_ID);
  } else if (action == "call_path") {
    refused = absent(input.source_type, CALL_PATH_SOURCE_TYPE);
    // The type is checked before the id, so a call lacking both is told about source_type first.
    if (!refused) refused = absent(input.source_id, CALL_PATH_SOURCE_ID);
  } else if (action == "path") {
    // Both must be present before either is parsed.
    refused = absent(input.source_node_id, PATH_SOURCE_NODE_ID);
    if (!refused) refused = absent(input.target_node_id, PATH_TARGET_NODE_ID);
    if (!refused) refused = parsed(input.source_node_id, PATH_SOURCE_NODE_ID, ids.source_node_id);
    if (!refused) refused = parsed(input.target_node_id, PATH_TARGET_NODE_ID, ids.target_node_id);
  } else if (action == "decisions") {
    refused = parsed(input.node_id, DECISIONS_NODE_ID, ids.node_id);
  } else if (action == "usages") {
    refused = absent(input.target_id, USAGES_TARGET_ID);
  } else if (action == "contradictions" || action == "code_drift") {
    // No refusal here: a node that is no UUID is simply not sent.
    ids.node_id = types::Uuid::parse_optional(input.node_id);
  }
  if (refused) return qx::err(std::move(*refused));
  return ids;
}

}  // namespace

// The pointer leads into a constant table and stays valid for the whole run. The comparison is
// exact, so a key that was not lower-cased, such as "Deps", finds nothing.
const GraphRoute* graph_route_of(std::string_view action_key) {
  for (const GraphRoute& route : kGraphRoutes) {
    if (route.spelling == action_key) return &route;
  }
  return nullptr;
}

// The list is written by hand and gives the action names without their aliases. A new row in the
// table does not show up here until it is added to this text as well.
std::string unknown_graph_action_message(std::string_view action) {
  return "Unknown action: " + std::string(action) +
         ". Available actions: related, dependencies, impact, ingest, outbox_status, "
         "outbox_canary, call_path, path, circular_dependencies, unused_code, "
         "complexity_metrics, quality_trends, quality_history, quality_freshness, "
         "quality_snapshot, contradictions, code_drift, decisions, usages.";
}

// `related` dereferences node_id, and `dependencies` and `impact` dereference target_id, so
// graph_dispatch_checks must have passed for that action first. run_graph keeps this order; any
// other caller has to do the same.
ToolOutcome run_graph_handoff(const GraphToolHandles& handles, GraphRoad road,
                              const GraphInput& input, ToolContext& context) {
  // The delegate decodes what it is handed exactly as from an agent, so
  // its own refusals and texts are the ones the agent sees.
  nlohmann::json arguments;
  std::shared_ptr<BoundTool> delegate;
  switch (road) {
    case GraphRoad::related:
      arguments =
          graph_related_input_to_value(GraphRelatedInput{.node_id = *input.node_id,
                                                         .workspace_id = input.workspace_id,
                                                         .project_id = input.project_id,
                                                         .max_depth = input.max_depth,
                                                         .relation_types = input.relation_types});
      delegate = make_graph_related_tool(handles);
      break;
    case GraphRoad::dependencies:
      arguments = graph_dependencies_input_to_value(
          GraphDependenciesInput{.target_type = dependencies_target_type(input.target_type),
                                 .target_id = *input.target_id,
                                 .workspace_id = input.workspace_id,
                                 .project_id = input.project_id,
                                 .max_depth = input.max_depth,
                                 .include_transitive = input.include_transitive});
      delegate = make_graph_dependencies_tool(handles);
      break;
    case GraphRoad::impact:
      // Without an element name the target id stands in for it, so the impact tool is handed a
      // name in either case.
      arguments = graph_impact_input_to_value(GraphImpactInput{
          .target_id = *input.target_id,
          .target_type = input.target_type,
          .element_name = input.element_name ? input.element_name : input.target_id,
          .workspace_id = input.workspace_id,
          .project_id = input.project_id,
          .change_type = input.change_type});
      delegate = make_graph_impact_tool(handles);
      break;
    // The local road has no delegate to run. run_graph does not come here with it, but a direct
    // caller gets a refusal instead of a null delegate.
    case GraphRoad::local:
      return qx::err(graph_refusal(unknown_graph_action_message(input.action)));
  }
  // The local pointer keeps the delegate alive until its run has finished.
  return delegate->run(std::move(arguments), context);
}

ToolOutcome run_graph(const GraphToolHandles& handles, const GraphInput& input,
                      ToolContext& context) {
  // Case is dropped for the lookup only: "Trends" finds the row "trends", whose action is
  // "quality_trends". The refusal below still quotes the word as it was sent.
  const GraphRoute* route = graph_route_of(types::unicode_lowercase(input.action));
  if (route == nullptr) return qx::err(graph_refusal(unknown_graph_action_message(input.action)));
  auto ids = graph_dispatch_checks(route->action, input);
  if (!ids) return qx::err(std::move(ids).error());
  // The hand-off comes before the scope is resolved because the delegate receives the raw
  // workspace and project ids. The dependencies tool, for one, resolves them itself and writes its
  // own scope note, so doing it here too would repeat both.
  if (route->road != GraphRoad::local)
    return run_graph_handoff(handles, route->road, input, context);

  auto scope = resolve_tool_scope(ScopeServices{handles.client, handles.sessions},
                                  input.workspace_id, input.project_id);
  if (!scope) return qx::err(std::move(scope).error());
  // Carries the ids parsed by the checks, so the handlers need not parse them again; an id the
  // action does not use stays empty.
  const GraphCall call{.handles = handles,
                       .input = input,
                       .scope = *scope,
                       .context = context,
                       .node_id = ids->node_id,
                       .source_node_id = ids->source_node_id,
                       .target_node_id = ids->target_node_id};
  ToolOutcome outcome = route->run(call);
  // The note goes in front of a successful text only; an error is returned as the handler made it.
  if (outcome && scope->note) prepend_to_first_text(*outcome, *scope->note + "\n");
  return outcome;
}

}  // namespace qx::tools
