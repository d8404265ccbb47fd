/*
 * Declares the `graph` tool as constant data and binds it to the code that runs it. The titles,
 * search card and description feed one GRAPH_TOOL declaration; the definition, the input schema
 * and the bound tool all start from it, so the wording has a single source. A call enters through
 * GraphTool, which passes its stored handles, the typed input and the context to run_graph. Which
 * action runs is not decided here.
 */
#include "mcp-tools/domains/graph/tool.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/graph/dispatch.hpp"
#include "mcp-tools/schema.hpp"

namespace qx::tools {
namespace {

constexpr std::string_view kGraphToolBundles[] = {"graph"};

// GRAPH_TOOL stores the address of this object and of the card, so both need static storage; a
// constexpr pointer to a local would not compile.
constexpr DisplayTitles kGraphToolTitles{"Analyzing Quorvelantrix code graph",
                                         "Quorvelantrix graph analysis complete"};

constexpr std::string_view kGraphToolAliases[] = {
    "code health", "dependency analysis", "quality dashboard", "circular dependencies",
    "unused code", "complexity metrics",  "scan history"};
constexpr std::string_view kGraphToolTags[] = {"graph",   "dependencies", "code-health",
                                               "quality", "dashboard",    "recommendations"};
constexpr std::string_view kGraphToolExamples[] = {
    "show code health trends for this project",
    "find circular dependencies and recommend what to fix first",
    "get dependency blast radius for this module", "summarize saved quality scan history"};
// Filled by position. The two booleans, the two texts (when to use, then when not to) and the
// three lists would still compile if swapped among themselves, so check the order when editing.
constexpr SearchCard kGraphToolCard{
    "variable",
    true,
    true,
    "Use for structural code graph analysis, dependency blast radius, Code Health dashboard "
    "data, saved scan history, trends, freshness, and recommendation-oriented quality "
    "summaries.",
    "Do not use for keyword/content search in files; use search for code text and "
    "memory/session for durable knowledge.",
    kGraphToolAliases,
    kGraphToolTags,
    kGraphToolExamples};

// The action list is plain text, not derived from GraphInput, so a new or renamed action has to be
// written in by hand. The literals join without a separator; each piece keeps its own trailing
// space.
constexpr std::string_view kGraphToolDescription =
    "Code graph structural analysis and Code Health dashboard retrieval. NOT for searching code "
    "by content/keywords (use the 'search' tool for that). Actions: dependencies (module deps), "
    "impact (change impact), call_path (function call path), related (related graph nodes), "
    "path (path between nodes), decisions (decisions linked to a graph node), ingest (build "
    "graph), outbox_status and outbox_canary (Neo4j graph outbox operations), "
    "circular_dependencies, unused_code, complexity_metrics, quality_trends, quality_history, "
    "quality_freshness, quality_snapshot, contradictions, usages (reverse deps \u2014 find all "
    "files that use/render a component, type, or function). Use the quality_* actions when the "
    "user asks for dashboard Code Health data, scan history, trends, freshness, or "
    "recommendations.";

}  // namespace

// The extern declaration in tool.hpp gives this constant external linkage, which constexpr alone
// would not. The annotation applies to the tool as a whole, so a query such as related carries
// WRITES along with ingest.
constexpr ToolDeclaration GRAPH_TOOL{
    .name = "graph",
    .title = "Code Graph Analysis",
    .description = kGraphToolDescription,
    .category = ToolCategory::Graph,
    .annotations = WRITES,
    .facts = {.surfaces = {.toolset = types::Toolset::Light,
                           .consolidated = true,
                           .always_on = true,
                           .bundles = kGraphToolBundles},
              .titles = &kGraphToolTitles,
              .card = &kGraphToolCard},
    .input = &types::json::record_of<GraphInput>,
    .schema_description =
        "Code graph analysis and Code Health dashboard data with recommendation-oriented "
        "summaries",
};

// The language makes concurrent first calls wait for the one initialisation.
const ToolDefinition& graph_tool_definition() {
  static const ToolDefinition definition = definition_of(GRAPH_TOOL);
  return definition;
}

nlohmann::json graph_tool_input_schema() {
  return input_schema_of(types::json::record_of<GraphInput>(), GRAPH_TOOL.schema_description);
}

ToolOutcome GraphTool::operator()(const GraphInput& input, ToolContext& context) const {
  return run_graph(handles, input, context);
}

// The handles move into the GraphTool, which then holds them for later calls.
std::shared_ptr<BoundTool> make_graph_tool(GraphToolHandles handles) {
  return bind_tool<GraphInput>(GRAPH_TOOL, GraphTool{std::move(handles)});
}

}  // namespace qx::tools
