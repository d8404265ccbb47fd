/*
 * Merges the rows of finished local search tasks into the served response and, when the answer is
 * still empty, retries the search in other modes. Everything works on the shared reply state,
 * where rows, total, stages and notes have to change together. The no_results and detail_query
 * flags read here are set by repair_served_results, so that runs first. Rows merged by a join stop
 * a later escalation, because it requires an empty result list.
 */
#include "mcp-tools/domains/search/followups/late_joins.hpp"

#include <fmt/format.h>

#include <utility>

#include "mcp-client/records/search_response.hpp"
#include "mcp-tools/domains/search/followups/local_repair.hpp"
#include "mcp-tools/domains/search/local_search/overlay.hpp"

namespace qx::tools {
namespace {

// The first error stays; a later task's failure does not overwrite it. The callers still go on to
// read the outcome's rows.
void keep_first_failure(SearchEnrichmentState& enrichment, const LocalSearchOutcome& outcome) {
  if (outcome.error && !enrichment.local_enrichment_failure) {
    enrichment.local_enrichment_failure = outcome.error;
  }
}

// A missing total counts as zero; a total of 12 with 3 new rows becomes 15.
void add_to_total(client::SearchResponse& response, std::size_t rows) {
  response.total = response.total.value_or(0) + static_cast<std::int64_t>(rows);
}

}  // namespace

void join_local_enrichment(SearchReplyState& reply, SearchEnrichmentState& enrichment,
                           const std::optional<std::vector<std::string>>& file_types,
                           std::chrono::milliseconds wait) {
  // With no served response there is nothing to merge into, so both tasks are let go without
  // spending the wait.
  if (!reply.served) {
    enrichment.enrichment_task.detach();
    enrichment.identifier_task.detach();
    return;
  }
  client::SearchResponse& response = reply.served->response;

  if (auto outcome = join_local_search(enrichment.enrichment_task, wait)) {
    keep_first_failure(enrichment, *outcome);
    if (const std::size_t n = outcome->results.size(); n > 0) {
      // Set for this task only. Identifier rows raise just the running count, so they cannot
      // trigger the compact-rows note below.
      enrichment.local_rows_this_scan = n;
      enrichment.local_enrichment_count += n;
      reply.stages.add("local_enrichment");
      for (auto& row : outcome->results) response.results.push_back(std::move(row));
      add_to_total(response, n);
      add_search_note(reply.notes,
                      fmt::format("Enriched with {} local file(s) not yet in index.", n));
    }
  }

  if (reply.detail_query && enrichment.local_rows_this_scan > 0) {
    add_search_note(reply.notes,
                    "Server returned compact rows for a detail-oriented query; supplemented "
                    "with local filesystem snippets.");
    // With a file type filter the total becomes the length of the list: 10 served rows of 40, plus
    // 3 local ones, give 43 above and 13 here.
    if (file_types && !file_types->empty()) {
      response.total = static_cast<std::int64_t>(response.results.size());
    }
  }

  // Joined second so that the path set already holds the enrichment rows; a file found by both
  // tasks is not added again. Rows without a path cannot be compared and go in.
  if (auto outcome = join_local_search(enrichment.identifier_task, wait)) {
    keep_first_failure(enrichment, *outcome);
    // Built once: two task rows for one path both go in.
    const auto served_paths = result_file_path_set(response.results);
    std::size_t appended = 0;
    for (auto& row : outcome->results) {
      if (row.file_path && served_paths.contains(*row.file_path)) continue;
      response.results.push_back(std::move(row));
      ++appended;
    }
    if (appended > 0) {
      enrichment.local_enrichment_count += appended;
      add_to_total(response, appended);
      add_search_note(reply.notes, fmt::format("Merged {} parallel local result(s) for "
                                               "identifier query.",
                                               appended));
    }
  }
}

void join_last_resort_search(SearchReplyState& reply, SearchEnrichmentState& enrichment,
                             std::chrono::milliseconds wait) {
  auto outcome = join_local_search(enrichment.last_resort_task, wait);
  if (!outcome || !reply.served) return;
  keep_first_failure(enrichment, *outcome);
  const std::size_t n = outcome->results.size();
  if (n == 0) return;
  client::SearchResponse& response = reply.served->response;
  reply.stages.add("last_resort_ripgrep");
  for (auto& row : outcome->results) response.results.push_back(std::move(row));
  // Set, not added to: launch_empty_result_search starts this task only while the served list is
  // empty.
  response.total = static_cast<std::int64_t>(n);
  reply.no_hits = false;
  add_search_note(reply.notes, fmt::format("All API searches returned empty; last-resort local "
                                           "ripgrep found {} result(s).",
                                           n));
}

void escalate_empty_search(SearchReplyState& reply, SearchMode requested,
                           const AttemptRunner& attempt) {
  // Local rows merged by the joins would be replaced by the attempt's
  // response while their notes and counts stayed: the reply is no longer
  // empty, so there is nothing to escalate.
  if (!reply.served || !reply.base_request || !reply.no_results || !reply.prose_query ||
      reply.served->response.scope_valid == false || !reply.served->response.results.empty()) {
    return;
  }
  // The modes follow from the mode that ran, not the requested one: after semantic, hybrid is
  // tried and then keyword. The first attempt that finds something replaces the response and ends
  // the loop.
  for (const SearchMode mode : escalation_modes(reply.served->executed_mode)) {
    // A fresh copy for each attempt, since the request is moved away; the base request must stay
    // whole for the next mode.
    client::SearchRequest request = *reply.base_request;
    request.project_id = reply.served->project;
    request.default_project = request.project_id.has_value();
    auto outcome = attempt(std::move(request), mode, false);
    if (!outcome) continue;
    AttemptOutcome& got = outcome.value();
    // Recorded before the emptiness check, so an attempt that found nothing still shows among the
    // stages.
    reply.stages.add(fmt::format("escalation:{}", search_mode_label(got.executed_mode)));
    const bool has_rows = !got.response.results.empty();
    // An empty list with a total of at least 1 counts as a find; an empty list without a total
    // moves on to the next mode.
    if (!has_rows && got.response.total.value_or(0) < 1) continue;
    ServedResponse& served = *reply.served;
    // Without rows the id is cleared, so the one from the replaced response does not linger.
    served.learning_request_id = has_rows ? got.learning_request_id : std::nullopt;
    served.response = std::move(got.response);
    served.executed_mode = got.executed_mode;
    reply.no_hits = false;
    add_search_note(reply.notes,
                    fmt::format("Primary {} search returned empty; escalated to {} which found "
                                "results.",
                                search_mode_label(requested), search_mode_label(served.executed_mode)));
    return;
  }
}

}  // namespace qx::tools
