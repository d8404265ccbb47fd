/*
 * Binds each GraphInput member to its wire name and to the facts published about it, in one
 * constant table. The table is wrapped in a record under the struct's name, and describe hands out
 * a reference to it. Nothing here reads or checks an input value: descriptions say which actions a
 * field is meant for, and the handlers apply such rules themselves.
 */
#include "mcp-tools/domains/graph/input.hpp"

namespace qx::tools {
namespace {

namespace j = types::json;

// Reaches the record only as the words of the action field below. Adding a word here changes what
// is published for that field; it does not by itself give the action a handler.
constexpr std::string_view kGraphInputActions[] = {
    "related",
    "dependencies",
    "impact",
    "ingest",
    "outbox_status",
    "outbox_canary",
    "call_path",
    "path",
    "circular_dependencies",
    "unused_code",
    "complexity_metrics",
    "quality_trends",
    "quality_history",
    "quality_freshness",
    "quality_snapshot",
    "contradictions",
    "code_drift",
    "decisions",
    "usages",
};

}  // namespace

// The pointer parameter is unnamed and never read; its type alone selects this overload, so a null
// pointer of type GraphInput will do.
const j::Record& describe(const GraphInput*) {
  using G = GraphInput;
  // The entries follow the member order of the struct, which is also the order of the array form,
  // so a new field goes at the same place in both and raises GRAPH_INPUT_FIELD_COUNT. Inserting
  // one in the middle shifts the position of the fields after it for callers that send arrays. The
  // uuid formats are descriptive facts: the members remain plain strings, and a bad identifier is
  // left to the action to word.
  static constexpr j::Field fields[] = {
      j::field<&G::action>("action").facts(
          {.description = "Operation to perform", .words = kGraphInputActions}),
      j::field<&G::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = "uuid"}),
      j::field<&G::project_id>("project_id").facts({.description = "Project ID", .format = "uuid"}),
      j::field<&G::max_depth>("max_depth").facts({.description = "Maximum traversal depth"}),
      j::field<&G::include_transitive>("include_transitive")
          .facts({.description = "Include transitive relationships (for dependencies)"}),
      j::field<&G::limit>("limit").facts(
          {.description = "Maximum results/data points (for "
                          "circular_dependencies/unused_code/complexity_metrics/quality_trends/"
                          "quality_history/contradictions)"}),
      j::field<&G::offset>("offset").facts(
          {.description = "Pagination offset (for complexity_metrics and dashboard-quality "
                          "endpoints that support it)"}),
      j::field<&G::wait>("wait").facts({.description = "Wait for ingest to complete (for ingest)"}),
      j::field<&G::requested_tier>("requested_tier")
          .facts({.description = "Requested graph tier hint for outbox_canary"}),
      j::field<&G::idempotency_scope>("idempotency_scope")
          .facts({.description = "Optional idempotency scope for outbox_canary"}),
      j::field<&G::element_type>("element_type")
          .facts({.description = "Optional unused-code element type filter: Function, Type, "
                                 "Module, or Variable"}),
      j::field<&G::start_date>("start_date")
          .facts({.description = "Trend start date, YYYY-MM-DD (for quality_trends)"}),
      j::field<&G::end_date>("end_date")
          .facts({.description = "Trend end date, YYYY-MM-DD (for quality_trends)"}),
      j::field<&G::target_type>("target_type")
          .facts({.description = "Target type: module, function, type, variable (for "
                                 "dependencies/impact/call_path)"}),
      j::field<&G::target_id>("target_id")
          .facts({.description = "Target identifier (for dependencies/impact/call_path)"}),
      j::field<&G::element_name>("element_name")
          .facts({.description = "Element name (for impact, defaults to target_id)"}),
      j::field<&G::change_type>("change_type")
          .facts({.description = "Change type: modify_signature, delete, rename (for impact)"}),
      j::field<&G::node_id>("node_id").facts(
          {.description = "Node UUID (for related/contradictions/decisions/code_drift)",
           .format = "uuid"}),
      j::field<&G::relation_types>("relation_types")
          .facts({.description = "Relation types to filter (comma-separated, for related)",
                  .type = j::SchemaType::string}),
      j::field<&G::source_type>("source_type")
          .facts({.description = "Source type: 'function' (for call_path)"}),
      j::field<&G::source_id>("source_id")
          .facts({.description = "Source function identifier (for call_path)"}),
      j::field<&G::source_node_id>("source_node_id")
          .facts({.description = "Source node UUID (for path)", .format = "uuid"}),
      j::field<&G::target_node_id>("target_node_id")
          .facts({.description = "Target node UUID (for path)", .format = "uuid"}),
      j::field<&G::refresh>("refresh").facts(
          {.description = "For code_drift: recompute findings on demand before returning "
                          "(default false)"}),
  };
  // Static like the table it is built from, because the reference returned below is used after
  // this call has ended. The name is the one that appears in the reader's message about the
  // element count.
  static constexpr j::Record record{"GraphInput", fields};
  return record;
}

}  // namespace qx::tools
