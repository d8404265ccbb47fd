/*
 * Cleans up a served search reply in place: drops memory and build-artifact hits, normalizes
 * paths, collapses duplicates, and resolves paths against the target folder when the output format
 * or a path list calls for it. The order matters, because the duplicate checks run on normalized
 * paths and the path resolution on what is left. Removals are explained in notes on the shared
 * reply state. The overload for a whole run gathers the inputs and adds notes from other steps
 * before and after the filtering.
 */
#include "mcp-tools/domains/search/ranking/result_filter.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>
#include <set>

#include "mcp-tools/domains/scope/path_keys.hpp"
#include "mcp-tools/domains/scope/result_paths.hpp"
#include "mcp-tools/domains/search/local_search/overlay.hpp"
#include "mcp-tools/domains/search/query/path_query.hpp"
#include "mcp-tools/domains/search/query/query_words.hpp"
#include "mcp-tools/domains/search/query/quotes.hpp"
#include "mcp-tools/domains/search/run_state/search_run.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

// Called only after a step removed something; until then `total` keeps the value the response came
// with, which need not equal the number of rows.
void filter_set_total(client::SearchResponse& response) {
  response.total = static_cast<std::int64_t>(response.results.size());
}

}  // namespace

void filter_served_results(SearchReplyState& state, const ResultFilterInputs& in) {
  if (!state.served.has_value()) {
    return;
  }
  auto& response = state.served->response;
  auto& results = response.results;
  if (!in.include_memory && !results.empty()) {
    const std::size_t before = results.size();
    drop_memory_results(results);
    if (const std::size_t removed = before - results.size(); removed > 0) {
      filter_set_total(response);
      add_search_note(state.notes,
                      fmt::format("Suppressed {} memory-only result(s); set include_memory=true "
                                  "to include memory context in search output.",
                                  removed));
    }
  }
  // A query that mentions build output, such as "sourcemap" or "dist/", keeps its artifact hits,
  // as they may be the very thing asked for.
  if (!results.empty() && !query_mentions_build_artifacts(in.query)) {
    const std::size_t before = results.size();
    drop_artifact_results(results);
    if (const std::size_t removed = before - results.size(); removed > 0) {
      filter_set_total(response);
      add_search_note(
          state.notes,
          fmt::format("Suppressed {} build/artifact path result(s) (e.g. `.next`, sourcemaps).",
                      removed));
    }
  }
  // Has to run before the duplicate check below, so that the check sees the normalized form of
  // each path.
  for (auto& result : results) {
    if (result.file_path.has_value()) {
      std::string relative = normalize_repo_relative_path(*result.file_path);
      if (relative != *result.file_path) {
        result.file_path = std::move(relative);
      }
    }
  }
  {
    std::set<std::string, std::less<>> seen;
    std::vector<client::SearchResult> kept;
    kept.reserve(results.size());
    for (auto& result : results) {
      // `seen` carries over from row to row and the first row of a location wins, so the surviving
      // rows keep their ranking order. The row is moved only after the check has read it.
      if (is_first_mirror_location(seen, result)) kept.push_back(std::move(result));
    }
    // Taken before the assignment below, which replaces the old list and its size.
    const std::size_t removed = results.size() - kept.size();
    results = std::move(kept);
    if (removed > 0) {
      filter_set_total(response);
      spdlog::debug("Deduplicated {} mirror-prefix duplicate(s)", removed);
      state.collapsed_duplicate_results = removed;
      add_search_note(
          state.notes,
          fmt::format("Collapsed {} duplicate result(s) from mirror prefixes.", removed));
    }
  }
  {
    std::set<std::string, std::less<>> seen;
    std::vector<std::string> kept;
    for (const auto& path : response.paths) {
      std::string normalized = normalize_repo_relative_path(path);
      // insert() copies the string, which leaves `normalized` intact for the move. If two of three
      // paths normalize to the same text, two are kept and one is counted as collapsed.
      if (seen.insert(normalized).second) {
        kept.push_back(std::move(normalized));
      }
    }
    const std::size_t removed = response.paths.size() - kept.size();
    response.paths = std::move(kept);
    // Written even when it is 0, while the result counter above is set only after a removal.
    // Collapsed paths do not change `total`, which counts result rows.
    state.collapsed_duplicate_paths = removed;
    if (removed > 0) {
      add_search_note(state.notes,
                      fmt::format("Collapsed {} duplicate path(s) from mirror prefixes.", removed));
    }
  }
  const std::string format = types::ascii_lowercase(in.output_format.value_or("full"));
  // Without a target folder nothing is resolved. With one, "minimal" and "paths" always resolve,
  // and other formats, including the default "full", do so only when the response has a path list.
  if (in.target_folder.has_value() &&
      (format == "minimal" || format == "paths" || !response.paths.empty())) {
    const std::vector<std::string> dropped_paths =
        resolve_search_result_paths(response, in.target_folder->string());
    if (const std::size_t dropped = dropped_paths.size(); dropped > 0) {
      add_search_note(state.notes,
                      fmt::format("Dropped {} unresolvable path(s) from output.", dropped));
    }
  }
}

void filter_served_results(SearchRun& run) {
  auto& state = run.reply;
  // These notes, like the fallback and mapping notes at the end, are added even when nothing was
  // served; only the filtering itself returns early in that case.
  if (state.expansion_note.has_value()) add_search_note(state.notes, *state.expansion_note);
  if (run.scope.note.has_value()) add_search_note(state.notes, *run.scope.note);
  ResultFilterInputs in;
  in.query = run.input.query;
  // An existing base request decides alone: if it leaves include_memory unset the value is false,
  // even when the run's input says true. The input counts only when there is no base request.
  in.include_memory = state.base_request.has_value()
                          ? state.base_request->include_memory.value_or(false)
                          : run.input.include_memory.value_or(false);
  in.output_format = run.input.output_format;
  in.target_folder = run.reply.target_folder;
  filter_served_results(state, in);
  for (const auto& note : state.fallback_notes) add_search_note(state.notes, note);
  if (state.local_mapping_note.has_value()) add_search_note(state.notes, *state.local_mapping_note);
}

}  // namespace qx::tools
