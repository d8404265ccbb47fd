/*
 * Compares the served response with the checkout folder on disk, corrects it and starts local
 * searches to fill the gaps. probe_query_path goes first, because repair_served_results reads the
 * probe when it decides on an exact-path repair. The repair then drops vanished files, asks the
 * hooks for reindexing, refreshes snippets and sets the flags that later steps read.
 * launch_empty_result_search depends on those flags and so comes last. The tasks started here are
 * kept in the run's enrichment state and joined later.
 */
#include "mcp-tools/domains/search/followups/local_repair.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "mcp-tools/domains/search/local_search/overlay.hpp"
#include "mcp-tools/domains/search/query/path_query.hpp"
#include "mcp-tools/domains/search/query/query_shape.hpp"
#include "mcp-tools/domains/search/query/query_terms.hpp"
#include "mcp-tools/domains/search/query/query_words.hpp"
#include "mcp-tools/domains/search/query/quotes.hpp"
#include "mcp-tools/domains/search/run_state/search_run.hpp"
#include "mcp-types/text/code_identifier.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/time/timestamp_clock.hpp"

namespace qx::tools {
namespace {

// `path` lies in `root` component by component (both canonical).
bool probe_within_root(const std::filesystem::path& root, const std::filesystem::path& path) {
  // Whole components are compared, so /work/app does not contain /work/app2 although the text is a
  // prefix. The root itself counts as inside.
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || *r != *p) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Tries the path as written if absolute, then under the target, then the normalized forms of both,
// and returns the first that exists inside the target. Nothing is returned without a target, for
// empty text, or when the target itself cannot be resolved.
std::optional<LocalPathProbe> probe_local_path(std::string_view path_text,
                                               const std::optional<std::filesystem::path>& target) {
  if (!target.has_value() || path_text.empty()) {
    return std::nullopt;
  }
  std::error_code ec;
  const auto root = std::filesystem::canonical(*target, ec);
  if (ec) {
    return std::nullopt;
  }
  const std::filesystem::path named(path_text);
  std::vector<std::filesystem::path> candidates;
  if (named.is_absolute()) {
    candidates.push_back(named);
  }
  // Joining an absolute path yields that path itself, so for absolute input this repeats the first
  // candidate and the seen list drops it.
  candidates.push_back(*target / named);
  // The count is fixed before the loop because the body appends to the same vector; testing the
  // live size would keep extending it. Two candidates grow to at most four.
  for (std::size_t i = 0, n = candidates.size(); i < n; ++i) {
    auto canonical = std::filesystem::weakly_canonical(candidates[i], ec);
    if (!ec) {
      candidates.push_back(std::move(canonical));
    }
  }
  std::vector<std::string> seen;
  for (const auto& candidate : candidates) {
    // Spellings that differ only in case share one key, and only the first is tried.
    const std::string key = types::unicode_lowercase(candidate.string());
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
      continue;
    }
    seen.push_back(key);
    // Only what lies inside the checkout once links are followed is looked at.
    const auto resolved = std::filesystem::canonical(candidate, ec);
    if (ec || !probe_within_root(root, resolved)) {
      ec.clear();
      continue;
    }
    const auto status = std::filesystem::status(resolved, ec);
    if (ec || !std::filesystem::exists(status)) {
      ec.clear();
      continue;
    }
    LocalPathProbe probe;
    probe.path = resolved;
    probe.is_directory = std::filesystem::is_directory(status);
    probe.display_path = std::filesystem::relative(resolved, root, ec).generic_string();
    // The absolute path stands in when no relative one can be formed.
    if (ec || probe.display_path.empty()) {
      probe.display_path = resolved.generic_string();
    }
    probe.parent_dir = resolved.parent_path().string();
    // An unreadable write time only leaves modified_at unset; the probe is still returned. The
    // file clock has its own epoch, hence the conversion to system time before the cast.
    const auto written = std::filesystem::last_write_time(resolved, ec);
    if (!ec) {
      probe.modified_at = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
          std::chrono::file_clock::to_sys(written));
    }
    return probe;
  }
  return std::nullopt;
}

// Replaces an unfinished index state with what the local trust says, but only if the scope matches
// and there is no drift. "indexing" with "recent" becomes "ready", and with "aging" it becomes
// "stale". Any other freshness, such as "missing", leaves the state as it was.
void normalize_index_state(client::SearchResponse& response,
                           const std::optional<LocalIndexTrust>& trust) {
  if (!trust.has_value() || !trust->scope_matches || trust->drift ||
      !response.project_index_state.has_value()) {
    return;
  }
  const auto& state = *response.project_index_state;
  if (state != "partial" && state != "indexing" && state != "committing") {
    return;
  }
  if (trust->freshness == "fresh" || trust->freshness == "recent") {
    response.project_index_state = "ready";
  } else if (trust->freshness == "aging" || trust->freshness == "stale") {
    response.project_index_state = "stale";
  }
}

// Listed in the order they are tried. The executed mode is never in its own list, so an escalation
// does not repeat the search that came back empty.
std::vector<SearchMode> escalation_modes(SearchMode executed) {
  switch (executed) {
    case SearchMode::hybrid:
      return {SearchMode::keyword};
    case SearchMode::semantic:
      return {SearchMode::hybrid, SearchMode::keyword};
    case SearchMode::keyword:
      return {SearchMode::hybrid};
    case SearchMode::pattern:
    case SearchMode::exhaustive:
      return {SearchMode::keyword, SearchMode::hybrid};
    default:
      return {};
  }
}

// Due only for an empty, in-scope answer from a project when the queried path exists locally.
// Drift or a scope mismatch is then enough by itself; otherwise the index must be "missing" or
// "stale", so "aging" does not qualify.
bool exact_path_repair_due(bool has_results, bool scope_invalid, bool has_probe,
                           const std::optional<LocalIndexTrust>& trust, bool project_served) {
  if (has_results || scope_invalid || !has_probe || !trust.has_value() || !project_served) {
    return false;
  }
  if (trust->drift || !trust->scope_matches) {
    return true;
  }
  return trust->freshness == "missing" || trust->freshness == "stale";
}

std::string exact_path_repair_note(const std::filesystem::path& probed,
                                   const std::filesystem::path& folder) {
  return fmt::format(
      "Detected index drift for local path `{}`; scheduled a checkout-validated exact-path repair "
      "on `{}`. Retry this search shortly.",
      probed.string(), folder.string());
}

}  // namespace qx::tools

namespace qx::tools {
namespace {

// The error_code overload makes an unreadable folder count as absent instead of throwing.
bool is_existing_directory(const std::filesystem::path& folder) {
  std::error_code ec;
  return std::filesystem::is_directory(folder, ec);
}

// Clamped before the cast, since -1 would turn into a huge unsigned count. A missing value also
// gives 0.
std::size_t repair_context_lines(const SearchRun& run) {
  return static_cast<std::size_t>(std::max<std::int64_t>(run.input.context_lines.value_or(0), 0));
}

// The snippet budget, never below the local searches' least.
std::size_t repair_snippet_chars(const SearchRun& run) {
  return std::max(static_cast<std::size_t>(std::max<std::int64_t>(run.options.content_max_chars, 0)),
                  kMinSnippetChars);
}

}  // namespace

// Drops only rows whose file is definitely gone and returns how many. Rows with no path, or with
// one that does not resolve inside the folder, stay.
std::size_t remove_missing_file_results(std::vector<client::SearchResult>& results,
                                        const std::filesystem::path& folder) {
  const std::size_t before = results.size();
  std::erase_if(results, [&](const client::SearchResult& result) {
    if (!result.file_path.has_value() || result.file_path->empty()) {
      return false;
    }
    const auto resolved = resolve_result_path_in_root(folder, *result.file_path);
    if (!resolved.has_value()) {
      return false;
    }
    std::error_code ec;
    // A missing file is reported without an error; a set error means the disk could not answer,
    // and the row is kept.
    return !std::filesystem::exists(*resolved, ec) && !ec;
  });
  return before - results.size();
}

// The probe stays unset when the query does not look like a path or nothing is found inside the
// target folder.
void probe_query_path(SearchRun& run) {
  const auto path = parse_path_like_query(run.input.query);
  if (path.has_value()) {
    run.reply.path_probe = probe_local_path(path->normalized_path, run.reply.target_folder);
  }
}

void repair_served_results(SearchRun& run, const LocalRepairHooks& hooks) {
  auto& state = run.reply;
  if (!state.served.has_value()) {
    return;
  }
  auto& response = state.served->response;
  // True only for an explicit false; an absent scope_valid counts as valid.
  const bool scope_invalid = response.scope_valid == false;
  normalize_index_state(response, state.local_trust);

  // Copied whatever the scope or folder. The entries are appended, so a second call on the same
  // run would list them twice.
  for (const auto& change : run.checkout.scan.all) {
    DirtyFileSummary entry;
    entry.absolute_path = change.absolute_path;
    entry.display_path = change.relative_path;
    if (change.modified_at.has_value()) {
      entry.modified_at = types::system_time_of(*change.modified_at);
    }
    entry.exists = change.exists;
    state.dirty_files.push_back(std::move(entry));
  }

  const auto& folder = state.target_folder;
  const bool have_folder = folder.has_value() && is_existing_directory(*folder);
  if (!scope_invalid && have_folder) {
    if (const std::size_t removed = remove_missing_file_results(response.results, *folder);
        removed > 0) {
      // The total becomes the number of rows left. If every row was removed it is 0, so the checks
      // below see an empty answer and the empty-result follow-ups can start.
      response.total = static_cast<std::int64_t>(response.results.size());
      add_search_note(state.notes,
                      fmt::format("Removed {} result(s) for files no longer on disk; re-index to "
                                  "fully refresh the index.",
                                  removed));
    }
  }

  // A positive total counts as results here even without rows, whereas the exact-path repair below
  // looks at the rows alone.
  const bool has_results = !response.results.empty() || response.total.value_or(0) > 0;
  const auto& trust = state.local_trust;
  const auto& project = state.served->project;
  if (has_results && trust.has_value() && trust->scope_matches && project.has_value() &&
      have_folder && hooks.background_reindex) {
    // Drift takes precedence over staleness, and "aging" schedules nothing.
    std::optional<std::string_view> reason;
    if (trust->drift) {
      reason = "drift";
    } else if (trust->freshness == "stale") {
      reason = "stale";
    }
    if (reason.has_value()) {
      state.background_reindex_note = hooks.background_reindex(*project, *folder, *reason);
    }
  }

  // The project's presence goes in as project_served, so the dereference below is reached only
  // when there is one.
  if (have_folder && state.path_probe.has_value() &&
      exact_path_repair_due(!response.results.empty(), scope_invalid, true, trust,
                            project.has_value()) &&
      hooks.exact_path_repair) {
    const auto bound = hooks.bound_workspace ? hooks.bound_workspace(*folder) : std::nullopt;
    const auto& effective = run.checkout.workspace_id;
    // A folder bound to a workspace other than the checkout's is left alone; an unbound one may be
    // repaired. The note is added only if the hook accepts the repair.
    if (!(bound.has_value() && bound != effective) &&
        hooks.exact_path_repair(*project, *folder, state.path_probe->path)) {
      add_search_note(state.notes, exact_path_repair_note(state.path_probe->path, *folder));
    }
  }

  // Comes after the removal, so vanished files are no longer in the list. Unset context lines are
  // passed on as unset, which differs from an explicit 0.
  if (!scope_invalid && have_folder) {
    const std::size_t refreshed = refresh_snippets_from_working_tree(
        response.results, folder->string(), run.input.query,
        run.input.context_lines.has_value() ? std::optional<std::size_t>(repair_context_lines(run))
                                            : std::nullopt,
        repair_snippet_chars(run));
    state.refreshed_snippets = refreshed;
    if (refreshed > 0) {
      add_search_note(
          state.notes,
          fmt::format("Refreshed {} indexed result snippet(s) from the local working tree.",
                      refreshed));
    }
  }

  // The total wins over the list when present: no rows with a total of 5 is not empty. Computed
  // after the removal so that dropped rows do not count.
  state.no_results = response.total.has_value() ? *response.total == 0 : response.results.empty();
  state.detail_query =
      !response.results.empty() &&
      (run.input.include_content == true || run.input.context_lines.value_or(0) >= 1 ||
       (run.input.file_types.has_value() && !run.input.file_types->empty()));

  if (!have_folder) {
    return;
  }
  const std::string symbol = unquoted_query(run.input.query);
  const bool identifier_query =
      types::looks_like_code_identifier(symbol) || is_identifier_style_query(run.input.query);
  const SearchMode executed = state.served->executed_mode;
  // Tells whether a parallel identifier search is already pending for this run.
  const bool identifier_task = run.enrichment.identifier_task.valid();
  LocalSearchSignals signals;
  signals.no_results = state.no_results;
  signals.detail_query = state.detail_query;
  signals.disabled = scope_invalid;
  // Hits of a fallback scope say little about this folder: only an empty
  // answer is supplemented.
  signals.require_empty = state.served->index > 0;
  const bool policy = wants_local_file_search(executed, run.input.query, signals);
  // An identifier query starts this task whatever the policy says. Other queries need the policy's
  // consent and no pending identifier task, except in pattern mode, where both may run.
  if (identifier_query || (policy && (!identifier_task || executed == SearchMode::pattern))) {
    LocalSearchRequest request;
    request.query = run.input.query;
    request.root = folder->string();
    request.known_paths = result_file_path_set(response.results);
    request.file_extensions = file_extension_set(run.input.file_types);
    request.context_lines = repair_context_lines(run);
    request.snippet_max_chars = repair_snippet_chars(run);
    // For identifiers, files that are already served may be returned again.
    request.include_known_paths = identifier_query;
    request.mode = executed;
    run.enrichment.enrichment_task = start_local_search_task(std::move(request));
  }
}

// Needs no_results from repair_served_results. The task's rows reach the reply through
// join_last_resort_search.
void launch_empty_result_search(SearchRun& run) {
  auto& state = run.reply;
  if (!state.served.has_value() || !state.target_folder.has_value() ||
      !is_existing_directory(*state.target_folder)) {
    return;
  }
  const auto& response = state.served->response;
  // Rows the local joins already merged would only come back a second time.
  if (!state.no_results || !response.results.empty() || response.scope_valid == false ||
      !is_local_search_query(run.input.query)) {
    return;
  }
  // A content search in every mode, pattern included: the path search
  // answers a different question.
  run.enrichment.last_resort_task = start_early_local_search(
      state.target_folder->string(), run.input.query, file_extension_set(run.input.file_types),
      repair_context_lines(run), repair_snippet_chars(run));
}

}  // namespace qx::tools
