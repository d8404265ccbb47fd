/*
 * Derives advice texts from Code Health replies by testing a few counts and flags. The small
 * readers at the top turn a member that is missing or of the wrong type into no value, so the
 * builders need no shape checks of their own. Each builder collects the texts whose condition
 * holds, in a fixed order, and adds a closing text only if none did. No state is kept, and the
 * reply is never changed.
 */
#include "mcp-tools/domains/graph/recommendations.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

namespace qx::tools {
namespace {

using nlohmann::json;

// The value at a JSON pointer; none when the pointer is malformed or does
// not resolve.
const json* recommend_at(const json& value, std::string_view pointer) {
  // The callers in this file pass literal pointers. The result points into value and lasts only as
  // long as value does.
  const json::json_pointer at{std::string(pointer)};
  if (!value.contains(at)) return nullptr;
  return &value.at(at);
}

// Signed or unsigned, never a number with a fraction.
std::optional<std::int64_t> recommend_integer_at(const json& value, std::string_view pointer) {
  const json* found = recommend_at(value, pointer);
  if (found == nullptr) return std::nullopt;
  // The library's is_number_integer is also true for unsigned values, so those are excluded here
  // and get the range check below.
  if (found->is_number_integer() && !found->is_number_unsigned()) return found->get<std::int64_t>();
  if (found->is_number_unsigned()) {
    const auto big = found->get<std::uint64_t>();
    // Values beyond the signed range are clamped, not wrapped: 9223372036854775808 becomes
    // 9223372036854775807 and so still counts as positive.
    return big > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(big);
  }
  return std::nullopt;
}

// Missing, fractional, zero and negative values all answer false.
bool recommend_positive_at(const json& value, std::string_view pointer) {
  const auto n = recommend_integer_at(value, pointer);
  return n && *n > 0;
}

// The type test has to come before get, which throws on a value that is not a boolean.
bool recommend_true_at(const json& value, std::string_view pointer) {
  const json* found = recommend_at(value, pointer);
  return found != nullptr && found->is_boolean() && found->get<bool>();
}

// Takes the first source that holds an integer, even a zero. A summary count of 0 beside a list of
// three functions gives 0; with the summary missing or null and no total, the same list gives 3.
std::int64_t recommend_count(const json& reply, std::string_view summary_pointer,
                             std::string_view total_pointer, std::string_view listed) {
  if (auto n = recommend_integer_at(reply, summary_pointer)) return *n;
  if (auto n = recommend_integer_at(reply, total_pointer)) return *n;
  if (reply.is_object()) {
    const auto it = reply.find(listed);
    if (it != reply.end() && it->is_array()) return static_cast<std::int64_t>(it->size());
  }
  return 0;
}

// Null covers a missing member, one that is not an array, and a reply that is not an object; an
// empty array is still returned, so callers can treat it differently.
const json* recommend_array_member(const json& reply, std::string_view name) {
  if (!reply.is_object()) return nullptr;
  const auto it = reply.find(name);
  return it != reply.end() && it->is_array() ? &*it : nullptr;
}

}  // namespace

ComplexityCounts complexity_counts(const json& reply) {
  ComplexityCounts counts;
  counts.complex_functions = recommend_count(reply, "/summary/complex_function_count",
                                             "/total_complex", "high_complexity_functions");
  counts.long_functions =
      recommend_count(reply, "/summary/long_function_count", "/total_long", "long_functions");
  // Has no second source, and any number is accepted, with or without a fraction. Left empty
  // otherwise, so unknown is not confused with an average of 0.
  if (const json* average = recommend_at(reply, "/summary/avg_function_complexity");
      average != nullptr && average->is_number()) {
    counts.average_complexity = average->get<double>();
  }
  return counts;
}

std::vector<std::string> complexity_recommendations(const json& reply) {
  const ComplexityCounts counts = complexity_counts(reply);
  std::vector<std::string> out;
  if (counts.complex_functions > 0) {
    out.emplace_back(
        "Prioritize the highest-complexity functions; extract decision branches behind named "
        "helpers and add characterization tests first.");
  }
  if (counts.long_functions > 0) {
    out.emplace_back(
        "For long functions, split orchestration from pure calculations or IO adapters before "
        "changing behavior.");
  }
  // Checked before the closing text, so a reply that asks for a reindex is not called healthy
  // merely because its counts are zero.
  if (recommend_true_at(reply, "/needs_full_tier_reindex")) {
    out.emplace_back(
        "Re-run graph(action=\"ingest\", wait=true) to refresh function-level graph data before "
        "acting on complexity results.");
  }
  if (out.empty()) {
    out.emplace_back(
        "Complexity looks healthy; keep this as a baseline with "
        "graph(action=\"quality_snapshot\").");
  }
  return out;
}

std::vector<std::string> quality_trend_recommendations(const json& reply) {
  const json* points = recommend_array_member(reply, "data_points");
  if (points == nullptr || points->empty()) {
    return {
        "No trend points are available yet; run graph(action=\"quality_snapshot\") after quality "
        "scans complete."};
  }
  // Trend points are read as oldest first, so the last is the latest; the run history below is
  // read the other way round.
  const json& latest = points->back();
  std::vector<std::string> out;
  // Only a true flag suppresses this text; a missing one is treated as no history.
  if (!recommend_true_at(reply, "/has_historical_data")) {
    out.emplace_back(
        "This is a live point, not historical data; run graph(action=\"quality_snapshot\") to "
        "start persisted trend history.");
  }
  if (recommend_positive_at(latest, "/circular_deps")) {
    out.emplace_back(
        "Circular dependency count is non-zero; run graph(action=\"circular_dependencies\") and "
        "plan the safest cycle breakpoints.");
  }
  if (recommend_positive_at(latest, "/unused_code")) {
    out.emplace_back(
        "Unused-code count is non-zero; run graph(action=\"unused_code\") and verify false "
        "positives before deleting.");
  }
  // One text serves both counts, so a point with both above zero does not repeat the advice.
  if (recommend_positive_at(latest, "/complex_functions") ||
      recommend_positive_at(latest, "/long_functions")) {
    out.emplace_back(
        "Complex or long functions are present; run graph(action=\"complexity_metrics\") and "
        "refactor highest-risk functions first.");
  }
  if (out.empty()) {
    out.emplace_back(
        "Latest trend point is clean; preserve it with periodic graph(action=\"quality_snapshot\") "
        "runs.");
  }
  return out;
}

std::vector<std::string> quality_history_recommendations(const json& reply) {
  const json* runs = recommend_array_member(reply, "runs");
  // A missing list and an empty one get different advice: the first asks for a snapshot, the
  // second spells out the scans to run before it.
  if (runs == nullptr) {
    return {
        "No saved quality runs were returned; record a snapshot after running Code Health "
        "scans."};
  }
  if (runs->empty()) {
    return {
        "Run graph(action=\"circular_dependencies\"), graph(action=\"unused_code\"), "
        "graph(action=\"complexity_metrics\"), then graph(action=\"quality_snapshot\") to create "
        "history."};
  }
  // Runs are read as newest first. Older runs do not affect the advice.
  const json& latest = runs->front();
  std::vector<std::string> out;
  if (recommend_positive_at(latest, "/regressed_count")) {
    out.emplace_back(
        "Regressions are present; inspect the latest run and create follow-up tickets before new "
        "refactors.");
  }
  if (recommend_positive_at(latest, "/open_count")) {
    out.emplace_back(
        "Open findings remain; group them by risk and create a small remediation plan before "
        "editing.");
  }
  // Read again as an optional because a missing count passes as no regressions here. With 4
  // resolved and no regressed_count the text is given; with 4 resolved and 1 regressed it is not.
  const auto regressed = recommend_integer_at(latest, "/regressed_count");
  if (recommend_positive_at(latest, "/resolved_count") && (!regressed || *regressed == 0)) {
    out.emplace_back(
        "Recent run resolved findings without regressions; record the remediation pattern as a "
        "decision or lesson if it should be reused.");
  }
  if (out.empty()) {
    out.emplace_back(
        "No open lifecycle movement surfaced; run fresh quality actions when preparing a "
        "refactor.");
  }
  return out;
}

std::vector<std::string> quality_freshness_recommendations(const json& reply) {
  std::vector<std::string> out;
  if (const json* analyses = recommend_array_member(reply, "analyses")) {
    for (const json& element : *analyses) {
      // Stays in use for an entry that is not an object or has no text under "analysis"; such an
      // entry is still reported.
      std::string name = "unknown";
      if (element.is_object()) {
        const auto it = element.find("analysis");
        if (it != element.end() && it->is_string()) name = it->get<std::string>();
        // The running state is looked at before the cache, so an analysis that is being recomputed
        // is reported even when it has a cached payload.
        const auto state = element.find("job_state");
        if (state != element.end() && state->is_string() &&
            state->get<std::string>() == "in_progress") {
          out.push_back(name +
                        " is still running; retry freshness or the matching graph action before "
                        "making final recommendations.");
          continue;
        }
        const auto cached = element.find("has_cached_payload");
        if (cached != element.end() && cached->is_boolean() && cached->get<bool>()) continue;
      }
      // These names double as graph actions and can be suggested as they are. Any other name,
      // "unknown" included, is sent to quality_snapshot.
      const bool own_action =
          name == "unused_code" || name == "complexity_metrics" || name == "circular_dependencies";
      out.push_back(name + " has no cached payload; run graph(action=\"" +
                    (own_action ? name : std::string("quality_snapshot")) +
                    "\") to populate dashboard-quality data.");
    }
  }
  // Reached when each entry had a cached payload, and also when there were no entries to look at.
  if (out.empty()) {
    out.emplace_back(
        "Quality caches look populated; use graph(action=\"quality_trends\") and "
        "graph(action=\"quality_history\") for recommendations.");
  }
  return out;
}

}  // namespace qx::tools
