/*
 * Turns the state of a finished search into the tool result. `complete_search` logs the request
 * and response, records metrics, cuts the reply to the byte limit, stores it in the search cache
 * when allowed, and fits the final result to the session's wire settings. The order matters,
 * because the later steps move the text out of the composed reply, and the reply state of the run
 * is reset at the end. It is therefore meant to run once per reply.
 */
#include "mcp-tools/domains/search/completion.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <span>

#include "mcp-tools/domains/scope/request_log.hpp"
#include "mcp-tools/domains/search/budget/wire_budget.hpp"
#include "mcp-tools/domains/search/request/result_cache.hpp"
#include "mcp-tools/domains/search/run_state/search_run.hpp"
#include "mcp-types/metrics/metrics.hpp"
#include "mcp-types/protocol/tool.hpp"

namespace qx::tools {
void record_search_metrics(const SearchMetricsSample& s) {
  const std::string_view requested = search_mode_label(s.requested_mode);
  const std::string_view executed = search_mode_label(s.executed_mode);
  types::increment_counter("mcp_search_calls_total", {{"requested_mode", requested},
                                                      {"executed_mode", executed},
                                                      {"outcome", s.no_hits ? "no_hits" : "hits"}});
  // A label list written in place lives only for its call; this one is kept.
  const std::array<types::MetricLabel, 2> mode_labels{
      {{"requested_mode", requested}, {"executed_mode", executed}}};
  const types::MetricLabels modes{std::span<const types::MetricLabel>(mode_labels)};
  types::record_histogram("mcp_search_fallback_depth", modes, double(s.fallback_depth));
  // An unknown query time is recorded as 0 and so still counts as a sample in the histogram.
  types::record_histogram("mcp_search_latency_ms", modes, double(s.query_time_ms.value_or(0)));
  // A zero count is skipped here and below, so these counters are touched only by searches where
  // the event took place.
  if (s.local_enrichment_count > 0) {
    types::increment_counter("mcp_search_local_enrich_hits_total", modes, s.local_enrichment_count);
  }
  if (s.token_demotions > 0) {
    types::increment_counter("mcp_search_demotions_total", modes, s.token_demotions);
  }
  if (s.rewrite_recovery) {
    types::increment_counter("mcp_search_rewrite_recovery_total", modes);
  }
}

void set_code_rerank_learning_request_id(nlohmann::json& structured,
                                         const std::optional<types::Uuid>& id) {
  // Assigning a key to a JSON value of another kind, such as an array, would fail, so a reply
  // without an object stays as it is. An id already present is overwritten.
  if (id.has_value() && structured.is_object()) {
    structured["code_rerank_learning_request_id"] = id->to_string();
  }
}

types::ToolResult complete_search(SearchRun& run) {
  auto& reply = run.reply;
  const SearchMode executed = reply.served.has_value() ? reply.served->executed_mode : run.mode;
  // Stands in when nothing was served. It needs a name because `response` refers to it until the
  // function ends.
  const client::SearchResponse empty;
  const client::SearchResponse& response =
      reply.served.has_value() ? reply.served->response : empty;
  const std::optional<types::Uuid> workspace = run.checkout.workspace_id;
  const std::optional<types::Uuid> project =
      reply.served.has_value() ? reply.served->project : std::nullopt;
  log_mcp_request_event("search", "search_" + std::string(search_mode_label(executed)), workspace,
                        project, run.input.query);
  log_mcp_response_event("search", response.scope_valid, response.fallback_reason,
                         response.results.size());

  SearchMetricsSample sample;
  sample.requested_mode = run.mode;
  sample.executed_mode = executed;
  sample.no_hits = reply.no_hits;
  sample.fallback_depth = reply.fallback_depth;
  sample.query_time_ms = response.query_time_ms;
  sample.local_enrichment_count = run.enrichment.local_enrichment_count;
  sample.token_demotions = reply.token_demotions;
  // The flag is optional; comparing with true makes an absent one count as no recovery.
  sample.rewrite_recovery = response.recovered_via_rewrite == true;
  record_search_metrics(sample);

  // Without structured data this is a JSON null, which the id step below leaves alone.
  nlohmann::json structured =
      reply.structured.has_value() ? reply.structured->take() : nlohmann::json(nullptr);
  set_code_rerank_learning_request_id(
      structured, reply.served.has_value() ? reply.served->learning_request_id : std::nullopt);

  const std::uint64_t limit = search_max_wire_bytes();
  ComposedReply composed =
      compose_search_reply_within_bytes(reply.text, std::move(structured), limit);

  // A request that carries a cursor asks for a later page, and only first pages are stored.
  const bool cacheable = !run.input.cursor.has_value();
  if (run.options.cache_eligible && cacheable) {
    // Must come before the text is moved and the structured part is taken below, or the cache
    // would hold an emptied reply. The stored copy has the byte cut but not the session's wire
    // fitting.
    search_cache_put(run.cache.caller_key, CachedReply{composed.text, composed.structured});
  }

  types::ToolResult result;
  result.content.push_back(types::ContentItem::text(std::move(composed.text)));
  if (types::include_structured_content()) {
    result.structured_content = types::to_structured_object(composed.structured.take());
  }
  // Checked against the same limit again, since the assembled result carries text and structured
  // content together; the session's own budget is applied after that.
  result = prefit_search_result_to_bytes(std::move(result), limit);
  const SearchWireSettings wire{run.session.wire_context, run.session.wire_policy};
  result = fit_search_result_to_wire_budget(std::move(result), wire, std::nullopt);
  // `response` may point into `reply.served`, so nothing may read it after this reset.
  reply = SearchReplyState{};
  return result;
}

}  // namespace qx::tools
