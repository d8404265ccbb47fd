// Brings hosted hits and the working tree together: snippets refreshed from
// the files on disk (only files inside the checkout), the inputs and the
// bounded start of the local searches, the result filters, and the small
// scope helpers the reply uses.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-tools/domains/search/local_search/local_search.hpp"
#include "mcp-tools/local_result_cache.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::tools {

inline constexpr std::string_view kOverlayOrigin = "local_overlay_filesystem";
inline constexpr std::string_view kOverlaySource = "local_working_tree";

// The wait for a local search.
inline constexpr std::chrono::seconds kLocalSearchWait{3};

// Sets or replaces `content` of each hit whose file (inside `root`, a
// regular file of at most 1 MiB, UTF-8) yields a snippet; gives the number
// of hits whose content changed.
std::size_t refresh_snippets_from_working_tree(std::vector<SearchResult>& results, const std::string& root,
                                               std::string_view query, std::optional<std::size_t> context_lines,
                                               std::size_t snippet_max_chars);

std::set<std::string, std::less<>> result_file_path_set(const std::vector<SearchResult>& results);

// Trimmed, leading dots dropped, lower-cased; none when nothing is left.
std::optional<std::set<std::string, std::less<>>> file_extension_set(
    const std::optional<std::vector<std::string>>& file_types);

// A local search under way; `join_for` gives its outcome or nothing, and
// dropping the handle leaves the work to finish on its own.
using LocalSearchTask = types::Task<LocalSearchOutcome>;

// search_local_files with no known paths and `include_known_paths` false:
// the identifier search started beside the hosted one, and the last-resort
// search of an empty reply.
LocalSearchTask start_early_local_search(std::string root, std::string query,
                                         std::optional<std::set<std::string, std::less<>>> file_extensions,
                                         std::size_t context_lines, std::size_t snippet_max_chars);

// run_local_search_task on a blocking thread.
LocalSearchTask start_local_search_task(LocalSearchRequest request);

// Waits at most `wait` (3 s for the search) from now; nothing on time-out or
// when the task failed. The handle is released either way, never aborted.
std::optional<LocalSearchOutcome> join_local_search(LocalSearchTask& task,
                                                    std::chrono::milliseconds wait = kLocalSearchWait);

bool local_folder_matches_indexed_root(std::string_view indexed_root, std::string_view local_folder,
                                       std::optional<std::string_view> project_name, bool resolved_project,
                                       const std::optional<types::Uuid>& resolved_project_id,
                                       const std::optional<types::Uuid>& local_project_id,
                                       const std::optional<types::Uuid>& other_local_project_id);

// True the first time this process sees the combination.
bool warn_once_index_scope(const std::optional<types::Uuid>& project_id, std::string_view indexed_root,
                           std::string_view local_folder);

// " (project `{}`)", or none.
std::optional<std::string> project_name_suffix(const std::optional<std::string>& project_name);

// The quoted phrase when there is one, else the query without one pair of
// matching quotes, trimmed.
std::string unquoted_query(std::string_view query);

// Into the search's local result cache under the caller's partition (the
// shared default without credentials); nothing without a derivable key.
void store_search_reply_locally(std::string key, CachedReply reply);

}  // namespace qx::tools
