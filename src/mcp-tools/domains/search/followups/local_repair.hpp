// Local repair of the served results while the checkout is at hand: the
// path the query names, files gone from disk, a background re-index, an
// exact-path repair, snippets from the working tree, and which follow-up
// searches start.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-tools/domains/search/run_state/reply_state.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {

struct SearchRun;

// The first candidate of a path-like query that exists, looked up only
// inside the target folder.
std::optional<LocalPathProbe> probe_local_path(std::string_view path_text,
                                               const std::optional<std::filesystem::path>& target);

// "partial", "indexing" or "committing" told as "ready" or "stale" from a
// trusted local freshness.
void normalize_index_state(client::SearchResponse& response,
                           const std::optional<LocalIndexTrust>& trust);

// Escalation modes after an empty prose search, in order.
std::vector<SearchMode> escalation_modes(SearchMode executed);

// Whether the exact-path repair of the probed path is due.
bool exact_path_repair_due(bool has_results, bool scope_invalid, bool has_probe,
                           const std::optional<LocalIndexTrust>& trust, bool project_served);

std::string exact_path_repair_note(const std::filesystem::path& probed,
                                   const std::filesystem::path& folder);

// Removes results whose file is gone from `folder`; paths that do not lie
// inside the folder are kept (nothing local can be said about them).
std::size_t remove_missing_file_results(std::vector<client::SearchResult>& results,
                                        const std::filesystem::path& folder);

// The detached repairs the index keeper and the targeted ingest run; an
// empty hook skips its repair.
struct LocalRepairHooks {
  // The started re-index's message, none when nothing started.
  std::function<std::optional<std::string>(
      const types::Uuid& project, const std::filesystem::path& folder, std::string_view reason)>
      background_reindex;
  // False when the path could not be prepared for ingest.
  std::function<bool(const types::Uuid& project, const std::filesystem::path& folder,
                     const std::filesystem::path& path)>
      exact_path_repair;
  // The workspace the folder's own binding names, when it names one.
  std::function<std::optional<types::Uuid>(const std::filesystem::path& folder)> bound_workspace;
};

// The path probe, before the index health step.
void probe_query_path(SearchRun& run);
// From the state normalisation to the start of the local enrichment.
void repair_served_results(SearchRun& run, const LocalRepairHooks& hooks = {});
// After the re-ranking: the last-resort local search for an empty reply.
void launch_empty_result_search(SearchRun& run);

}  // namespace qx::tools
