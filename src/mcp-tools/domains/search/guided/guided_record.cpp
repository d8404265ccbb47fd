/*
 * Turns a guided search record into the JSON of the structured reply, in a full form or a compact
 * one. The full form is built and measured first, and the compact one replaces it only when the
 * byte cap is exceeded. Both are assembled by the same helpers, with a flag that turns the limits
 * on, so they keep the same member names. The compact form cuts long texts, shortens lists from
 * the end and adds a marker member.
 */
#include "mcp-tools/domains/search/guided/guided_record.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "mcp-client/records/guided_search.hpp"
#include "mcp-tools/domains/search/budget/compaction.hpp"
#include "mcp-tools/domains/search/budget/structured_budget.hpp"
#include "mcp-types/json/json_or_null.hpp"

namespace qx::tools {

namespace {

using nlohmann::json;

// JSON has no NaN or infinity, so these become null. The widening to double is exact and can show
// extra digits: 0.9f is stored as about 0.89999998.
json confidence_value(float confidence) {
  return std::isfinite(confidence) ? json(static_cast<double>(confidence)) : json(nullptr);
}

json checkout_scope_value(const client::GuidedSearchApiResponse& record) {
  if (!record.checkout_scope) return nullptr;
  json out;
  types::json::to_value(*record.checkout_scope, out);
  return out;
}

// The members both forms share unchanged.
json guided_common_members(const client::GuidedSearchApiResponse& r) {
  // A braced list whose entries are all pairs starting with a string becomes a JSON object, so
  // every entry here must keep that shape.
  return {
      {"workspace_id", types::json_or_null(r.workspace_id)},
      {"project_id", types::json_or_null(r.project_id)},
      {"checkout_scope", checkout_scope_value(r)},
      {"degraded", r.degraded},
      {"degradation_reason", types::json_or_null(r.degradation_reason)},
      {"guidance_recovery_reason", types::json_or_null(r.guidance_recovery_reason)},
      {"guidance_latency_ms", r.guidance_latency_ms},
      {"retrieval_latency_ms", r.retrieval_latency_ms},
      {"navigator_latency_ms", r.navigator_latency_ms},
      {"total_latency_ms", types::json_or_null(r.total_latency_ms)},
      {"code_evidence_count", types::json_or_null(r.code_evidence_count)},
      {"memory_evidence_count", types::json_or_null(r.memory_evidence_count)},
      {"grounding_base_reused", r.grounding_base_reused},
  };
}

// An absent `lines` or `symbol` stays in the object as null in both forms, so a reader finds the
// same four members each time.
json guided_target_value(const client::GuidedSearchTarget& t, bool compact) {
  auto opt = [&](const std::optional<std::string>& v) {
    if (!v) return json(nullptr);
    return compact ? json(truncate_chars(*v, 128)) : json(*v);
  };
  return {{"path", compact ? truncate_chars(t.path, 512) : t.path},
          {"lines", opt(t.lines)},
          {"symbol", opt(t.symbol)},
          {"why", compact ? truncate_chars(t.why, 512) : t.why}};
}

// The size is tested before each append, so the compact form holds at most the first 4 targets and
// the first 2 follow-up queries, in their original order. Without guidance the member is null, not
// an empty object.
json guided_guidance_value(const client::GuidedSearchApiResponse& r, bool compact) {
  if (!r.guidance) return nullptr;
  const auto& g = *r.guidance;
  json targets = json::array();
  for (const auto& t : g.targets) {
    if (compact && targets.size() == 4) break;
    targets.push_back(guided_target_value(t, compact));
  }
  json followups = json::array();
  for (const auto& q : g.followup_queries) {
    if (compact && followups.size() == 2) break;
    followups.push_back(compact ? truncate_chars(q, 512) : q);
  }
  return {{"answer", compact ? truncate_chars(g.answer, 4000) : g.answer},
          {"targets", std::move(targets)},
          {"confidence", confidence_value(g.confidence)},
          {"followup_queries", std::move(followups)}};
}

// The limits apply only when `compact` is set; the line numbers pass unchanged in both forms.
json guided_raw_row(const client::GuidedSearchRawResult& row, bool compact) {
  auto cut = [&](const std::string& text, std::size_t n) {
    return compact ? truncate_chars(text, n) : text;
  };
  return {{"file_path", cut(row.file_path, 512)},
          {"start_line", row.start_line},
          {"end_line", row.end_line},
          {"language", cut(row.language, 64)},
          {"snippet", cut(row.snippet, 700)},
          {"source_type", cut(row.source_type, 64)}};
}

}  // namespace

json guided_search_full_value(const client::GuidedSearchApiResponse& record) {
  json out = guided_common_members(record);
  out["query"] = record.query;
  out["guidance"] = guided_guidance_value(record, false);
  out["grounding_handle"] = types::json_or_null(record.grounding_handle);
  json rows = json::array();
  for (const auto& row : record.results) rows.push_back(guided_raw_row(row, false));
  out["results"] = std::move(rows);
  out["knowledge"] = record.knowledge;
  return out;
}

// Each limit is local to its member, so together they bound the lists and long texts but do not
// aim at a particular byte count.
json guided_search_compact_value(const client::GuidedSearchApiResponse& record) {
  json out = guided_common_members(record);
  out["query"] = truncate_chars(record.query, 512);
  out["guidance"] = guided_guidance_value(record, true);
  out["grounding_handle"] = record.grounding_handle
                                ? json(truncate_chars(*record.grounding_handle, 1024))
                                : json(nullptr);
  // Keeps the first 30 rows in record order. With the snippet limit of 700 each, the snippets are
  // held to around 21,000 characters.
  json rows = json::array();
  for (const auto& row : record.results) {
    if (rows.size() == 30) break;
    rows.push_back(guided_raw_row(row, true));
  }
  out["results"] = std::move(rows);
  json knowledge = json::array();
  for (const auto& k : record.knowledge) {
    if (knowledge.size() == 10) break;
    knowledge.push_back(truncate_chars(k, 600));
  }
  out["knowledge"] = std::move(knowledge);
  // Found only in the compact form, so a reader can tell that texts and lists may have been cut.
  out["guided_precompacted"] = true;
  return out;
}

// Uses the configured byte limit; the overload below takes the cap as an argument.
json guided_search_structured_value(const client::GuidedSearchApiResponse& record) {
  return guided_search_structured_value(record, search_max_structured_bytes());
}

json guided_search_structured_value(const client::GuidedSearchApiResponse& record,
                                    std::uint64_t cap) {
  // The full value has to exist before it can be measured. A size the measurement does not report
  // as exceeded keeps the full form. The compact form is returned unmeasured, so a caller with a
  // strict limit must still check the size.
  json full = guided_search_full_value(record);
  // Members in another order measure the same.
  if (!measure_json_bytes_capped(full, cap).exceeded) return full;
  return guided_search_compact_value(record);
}

}  // namespace qx::tools
