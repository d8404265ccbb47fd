// Local repair of the served results while the checkout is at hand: the
// path the query names, files gone from disk, a background re-index, an
// exact-path repair, snippets from the working tree, and which follow-up
// searches start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-tools/domains/search/reply_state.hpp"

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

enum class ExactPathRepair { None, Schedule };
// Whether the exact-path repair of the probed path is due.
bool exact_path_repair_due(bool has_results, bool scope_invalid, bool has_probe,
                           const std::optional<LocalIndexTrust>& trust, bool project_served);

std::string exact_path_repair_note(const std::filesystem::path& probed,
                                   const std::filesystem::path& folder);

// The path probe, before the index health step.
void probe_query_path(SearchRun& run);
// Steps from the state normalisation to the launch of the follow-ups.
void repair_served_results(SearchRun& run);

}  // namespace qx::tools
