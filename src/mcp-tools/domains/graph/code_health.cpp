/*
 * Answers the Code Health actions by fetching JSON, boiling it down to a short text and returning
 * both, with recommendations attached to each. Cycles and unused code share health_finding, which
 * reads through the warm cache, takes a count from the reply and lets that count choose the
 * wording and the next steps. The other five actions call the service directly on each run and
 * build their own summary line. A failed read returns its error before any text is built. The
 * handlers expect a GraphCall whose scope is already resolved, since they take the project and
 * workspace ids from it.
 */
#include "mcp-tools/domains/graph/code_health.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-client/calls/graph.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/graph/call.hpp"
#include "mcp-tools/domains/graph/checks.hpp"
#include "mcp-tools/domains/graph/guidance.hpp"
#include "mcp-tools/domains/graph/recommendations.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Only exactly one is singular, so an empty result reads "0 data points".
std::string health_plural(std::size_t n) { return n == 1 ? "" : "s"; }

// The recommendations go on the reply and under the text alike.
ToolOutcome health_reply(std::string text, json reply,
                         const std::vector<std::string>& recommendations) {
  // Both arguments are by-value parameters, so they can be extended here and then moved out. The
  // additions have to come before the moves, which give the contents away.
  attach_recommendations(reply, recommendations);
  append_recommendations_block(text, recommendations);
  return tool_result_from_text_and_json(std::move(text), std::move(reply));
}

// The fixed part of one cached finding, so that health_finding can serve both actions. It owns
// nothing: the views and pointers must refer to data that outlives it, which the string literals
// and namespace-level lists here do.
struct HealthFinding {
  std::string_view kind;        // "circular_dependencies" or "unused_code"
  std::string_view found_text;  // "Found {} …" split around the count
  std::string_view found_tail;
  std::string_view none_text;
  // Chosen when the count is above zero; `none` is chosen at zero. Both are dereferenced without a
  // null test, so each finding has to set them.
  const std::vector<std::string>* some;
  const std::vector<std::string>* none;
};

// These lists live at namespace scope because the findings below keep their addresses for the rest
// of the program.
const std::vector<std::string> kHealthCycleSteps = {
    "Start with the shortest or most repeated cycle and extract a stable boundary module.",
    "Create a tracked plan before editing cycles that cross package or owner boundaries.",
    "After a fix, rerun graph(action=\"circular_dependencies\") and "
    "graph(action=\"quality_snapshot\") to capture the improvement."};
const std::vector<std::string> kHealthCycleClean = {
    "No dependency cycles surfaced; check graph(action=\"quality_trends\") to see whether this "
    "stayed clean over time."};
const std::vector<std::string> kHealthUnusedSteps = {
    "Verify public API, generated-code, and dynamic-entrypoint false positives before deleting "
    "anything.",
    "Remove unused code in small batches with focused tests for each affected module.",
    "After cleanup, rerun graph(action=\"unused_code\") and graph(action=\"quality_snapshot\") "
    "to update dashboard history."};
const std::vector<std::string> kHealthUnusedClean = {
    "No unused code surfaced; use graph(action=\"quality_history\") to confirm this is stable "
    "across saved scans."};
// Passed straight to health_reply by the snapshot action, which has no count to choose between two
// lists.
const std::vector<std::string> kHealthSnapshotSteps = {
    "Re-run graph(action=\"quality_trends\") and graph(action=\"quality_history\") to verify the "
    "saved snapshot is visible.",
    "Use the saved counts to create a small remediation plan or tickets for non-zero findings."};

// `finding.kind` is used three times: for the warm read, for the guidance and for the cache line
// in the text. `key_part` must tell apart any two requests whose answers differ, because a cached
// reply is used in place of the one `primary` would fetch.
ToolOutcome health_finding(const GraphCall& call, const HealthFinding& finding,
                           std::string_view key_part, const std::function<GraphReply()>& primary,
                           std::uint64_t count_of(const json&)) {
  auto warm = graph_warm_read_through(call, finding.kind, key_part, primary);
  if (!warm) return qx::err(std::move(warm).error());
  // The count is read once from the reply, cached or fresh, and then drives the guidance, the list
  // of steps and the sentence, so these three agree with each other.
  const std::uint64_t count = count_of(warm->reply);
  json workflow = graph_account_scope_guidance(call.handles.client, call.scope,
                                               std::string(finding.kind), count, std::nullopt);
  add_graph_cache_members(*warm);
  // Only an object can take a named member; for any other JSON value the workflow still reaches
  // the agent through the text line below.
  if (warm->reply.is_object()) warm->reply["agent_workflow"] = workflow;
  const auto& steps = count > 0 ? *finding.some : *finding.none;
  std::string text = graph_warm_cache_line(*warm, finding.kind);
  // A count of 4 cycles gives "Found 4 circular dependency cycles."; a count of 0 uses the
  // sentence without a number.
  text += count > 0 ? std::string(finding.found_text) + std::to_string(count) +
                          std::string(finding.found_tail)
                    : std::string(finding.none_text);
  text += "\n" + agent_workflow_line(workflow);
  return health_reply(std::move(text), std::move(warm->reply), steps);
}

// A count stated by the reply is preferred to the length of `cycles`, because the request is
// paged: with limit 10 the array may hold 10 entries while total_count says 37. With neither a
// count nor an array the result is 0, which reads as no cycles found.
std::uint64_t health_cycle_count(const json& reply) {
  return first_unsigned_or(reply, {"total_count", "count"},
                           first_array_len(reply, {"cycles"}).value_or(0));
}

// Works like the cycle count but also accepts `filtered_count` and either of two array names,
// since the unused-code request can carry an element type filter.
std::uint64_t health_unused_count(const json& reply) {
  return first_unsigned_or(reply, {"total_count", "filtered_count", "count"},
                           first_array_len(reply, {"unused_elements", "unused"}).value_or(0));
}

}  // namespace

// The flag must match what the request sends. Cycles pass false because their call has no element
// type, so a stray element_type in the input does not split their entries; unused code passes
// true, or two filters would share one entry.
std::string code_health_cache_key_part(const GraphInput& input, bool with_element_type) {
  client::CodeHealthQuery page{.limit = input.limit, .offset = input.offset};
  if (with_element_type) page.element_type = input.element_type;
  return "_workspace" + client::code_health_query_string(page);
}

ToolOutcome run_graph_circular_dependencies(const GraphCall& call) {
  // Built on the first call and reused after that; it holds no data from the call, so sharing it
  // between calls is fine.
  static const HealthFinding finding{
      "circular_dependencies",           "Found ",           " circular dependency cycles.",
      "No circular dependencies found.", &kHealthCycleSteps, &kHealthCycleClean};
  return health_finding(
      call, finding, code_health_cache_key_part(call.input, false),
      [&] {
        return graph_reply_value(client::graph_circular_dependencies(
            call.handles.client, call.scope.project_id, call.input.limit, call.input.offset));
      },
      &health_cycle_count);
}

ToolOutcome run_graph_unused_code(const GraphCall& call) {
  static const HealthFinding finding{"unused_code",
                                     "Found ",
                                     " potentially unused code elements.",
                                     "No unused code detected.",
                                     &kHealthUnusedSteps,
                                     &kHealthUnusedClean};
  return health_finding(
      call, finding, code_health_cache_key_part(call.input, true),
      [&] {
        return graph_reply_value(
            client::graph_unused_code(call.handles.client, call.scope.project_id, call.input.limit,
                                      call.input.offset, call.input.element_type));
      },
      &health_unused_count);
}

// Reads complex and long function counts plus an optional average. With an average the text runs
// "3 complex functions, 2 long functions, average complexity 7.46."; without one it ends "3
// complex functions and 2 long functions."
ToolOutcome run_graph_complexity_metrics(const GraphCall& call) {
  auto reply = graph_reply_value(
      client::graph_complexity_metrics(call.handles.client, call.scope.project_id, call.input.limit,
                                       call.input.offset, call.scope.workspace_id));
  if (!reply) return qx::err(std::move(reply).error());
  const ComplexityCounts counts = complexity_counts(*reply);
  std::string text =
      "Complexity metrics: " + std::to_string(counts.complex_functions) + " complex functions";
  if (counts.average_complexity) {
    // Two decimals are printed, so 7.456 becomes 7.46. snprintf cuts off and terminates anything
    // longer than the buffer, so a huge value cannot overrun it.
    char average[64];
    std::snprintf(average, sizeof average, "%.2f", *counts.average_complexity);
    text += ", " + std::to_string(counts.long_functions) + " long functions, average complexity " +
            average + ".";
  } else {
    text += " and " + std::to_string(counts.long_functions) + " long functions.";
  }
  return health_reply(std::move(text), std::move(*reply), complexity_recommendations(*reply));
}

ToolOutcome run_graph_quality_trends(const GraphCall& call) {
  auto reply = graph_reply_value(client::graph_quality_trends(
      call.handles.client, call.scope.project_id, call.input.limit, call.input.start_date,
      call.input.end_date, call.scope.workspace_id));
  if (!reply) return qx::err(std::move(reply).error());
  const std::size_t points = graph_array_len(*reply, "data_points");
  const json* flag = graph_member(*reply, "has_historical_data");
  // Only a real JSON true counts; a missing flag, or the string "true", is reported as false. The
  // type is tested first because get<bool>() throws on other types.
  const bool historical = flag != nullptr && flag->is_boolean() && flag->get<bool>();
  std::string text = "Code Health trends returned " + std::to_string(points) + " data point" +
                     health_plural(points) + " (historical: " + (historical ? "true" : "false") +
                     ").";
  // The second line appears only if there is a last data point. A missing number in it is shown as
  // 0 and a missing date as "latest", so a 0 here can also mean that the value was not sent.
  if (const json* latest = last_data_point(*reply)) {
    text += "\nLatest (" + std::string(graph_text_member(*latest, "date").value_or("latest")) +
            "): " + std::to_string(graph_i64_member(*latest, "circular_deps").value_or(0)) +
            " circular cycles, " +
            std::to_string(graph_i64_member(*latest, "unused_code").value_or(0)) +
            " unused elements, " +
            std::to_string(graph_i64_member(*latest, "complex_functions").value_or(0)) +
            " complex functions, " +
            std::to_string(graph_i64_member(*latest, "long_functions").value_or(0)) +
            " long functions.";
  }
  // Worked out before the call below, because health_reply takes the reply by value and the move
  // would leave nothing to read.
  auto recommendations = quality_trend_recommendations(*reply);
  return health_reply(std::move(text), std::move(*reply), recommendations);
}

ToolOutcome run_graph_quality_history(const GraphCall& call) {
  auto reply = graph_reply_value(client::graph_quality_history(
      call.handles.client, call.scope.project_id, call.input.limit, call.scope.workspace_id));
  if (!reply) return qx::err(std::move(reply).error());
  const json* runs = graph_member(*reply, "runs");
  // A missing or non-array `runs` counts as 0, and that also guards the dereference below: `runs`
  // is only followed when the count is above zero.
  const std::size_t count = runs != nullptr && runs->is_array() ? runs->size() : 0;
  std::string text = "Code Health history returned " + std::to_string(count) + " saved run" +
                     health_plural(count) + ".";
  if (count > 0) {
    // The first run is presented as the latest, so this relies on the service listing the newest
    // run first.
    const json& latest = runs->front();
    text += "\nLatest " +
            std::string(graph_text_member(latest, "analysis_kind").value_or("quality")) + ": " +
            std::to_string(graph_i64_member(latest, "open_count").value_or(0)) + " open, " +
            std::to_string(graph_i64_member(latest, "resolved_count").value_or(0)) + " resolved, " +
            std::to_string(graph_i64_member(latest, "regressed_count").value_or(0)) + " regressed.";
  }
  auto recommendations = quality_history_recommendations(*reply);
  return health_reply(std::move(text), std::move(*reply), recommendations);
}

ToolOutcome run_graph_quality_freshness(const GraphCall& call) {
  auto reply = graph_reply_value(client::graph_quality_freshness(
      call.handles.client, call.scope.project_id, call.scope.workspace_id));
  if (!reply) return qx::err(std::move(reply).error());
  std::string text = "Code Health freshness returned " +
                     std::to_string(graph_array_len(*reply, "analyses")) + " analyses.";
  // The version line is left out when the reply has no such text. It is copied into the text
  // before the reply is moved away.
  if (auto version = graph_text_member(*reply, "graph_version")) {
    text += "\nGraph version: " + std::string(*version) + ".";
  }
  auto recommendations = quality_freshness_recommendations(*reply);
  return health_reply(std::move(text), std::move(*reply), recommendations);
}

// The text is fixed and quotes no counts from the reply; those are found only in the JSON. The
// steps are the same for each recorded snapshot.
ToolOutcome run_graph_quality_snapshot(const GraphCall& call) {
  auto reply = graph_reply_value(client::graph_quality_snapshot(
      call.handles.client, call.scope.project_id, call.scope.workspace_id));
  if (!reply) return qx::err(std::move(reply).error());
  return health_reply("Recorded Code Health quality snapshot.", std::move(*reply),
                      kHealthSnapshotSteps);
}

}  // namespace qx::tools
