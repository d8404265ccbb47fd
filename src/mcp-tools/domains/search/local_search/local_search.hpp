// The search's own look at the checkout on disk: a path search for pattern
// mode and a content search (by `rg` when installed, else by a walk of the
// tree that honours the repository's ignore rules). Everything it reads stays
// below the root: links are never followed and hidden entries are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "mcp-client/records/search_response.hpp"
#include "mcp-tools/domains/search/query/search_mode.hpp"

namespace qx::tools {

using client::SearchResult;

// At most this many hits from a content search, and from a path search.
inline constexpr std::size_t kLocalContentResultCap = 30;
inline constexpr std::size_t kLocalPathResultCap = 200;
// Files above this size are not searched (a file of exactly this size is).
inline constexpr std::uint64_t kLocalSearchMaxFileBytes = 1'048'576;
inline constexpr std::size_t kMinSnippetChars = 50;

// Why a content search found nothing to report. `code` is one of
// "missing_root", "permission_denied", "unreadable_root", "invalid_root",
// "ripgrep_failed", "ripgrep_partial_failure".
struct LocalSearchError {
  std::string code;
  std::string root;
  std::string message;

  friend bool operator==(const LocalSearchError&, const LocalSearchError&) = default;
};

// The first failure of a local scan as the reply reports it: `error_kind` is
// `code`, `scan_root` is `root`, `error_message` is `message`.
using LocalEnrichmentFailure = LocalSearchError;

struct LocalSearchOutcome {
  std::vector<SearchResult> results;  // in the order found
  std::optional<LocalSearchError> error;
};

struct LocalSearchRequest {
  std::string query;  // as the agent gave it
  std::string root;   // the checkout folder
  // Paths of the hits the reply already holds, compared exactly with a
  // file's relative path.
  std::set<std::string, std::less<>> known_paths;
  // Lower-case extensions without the dot; absent, or at least one entry.
  std::optional<std::set<std::string, std::less<>>> file_extensions;
  std::size_t context_lines = 0;
  std::size_t snippet_max_chars = kMinSnippetChars;
  // An identifier query: the content search keeps files of known paths.
  bool include_known_paths = false;
  SearchMode mode = SearchMode::hybrid;  // pattern selects the path search
};

// The body of the blocking task: the path search in pattern mode, else
// search_local_files with the request's values.
LocalSearchOutcome run_local_search_task(LocalSearchRequest request);

// The content search: root checks, then `rg` when installed (its outcome is
// final), else the built-in walk.
LocalSearchOutcome search_local_files(const std::string& root, std::string_view query,
                                      const std::set<std::string, std::less<>>& known_paths,
                                      const std::optional<std::set<std::string, std::less<>>>& file_extensions,
                                      std::size_t context_lines, std::size_t snippet_max_chars,
                                      bool include_known_paths);

class RipgrepDetector;

// search_local_files with the `rg` program taken from `ripgrep` (asked only
// once the root checks pass); without a program, the built-in walk.
LocalSearchOutcome search_local_files_using(RipgrepDetector& ripgrep, const std::string& root, std::string_view query,
                                            const std::set<std::string, std::less<>>& known_paths,
                                            const std::optional<std::set<std::string, std::less<>>>& file_extensions,
                                            std::size_t context_lines, std::size_t snippet_max_chars,
                                            bool include_known_paths);

// The built-in walk alone, whether or not `rg` is installed; `search_text`
// is already unquoted and not empty.
LocalSearchOutcome search_local_files_by_walk(const std::string& root, std::string_view search_text,
                                              const std::set<std::string, std::less<>>& known_paths,
                                              const std::optional<std::set<std::string, std::less<>>>& file_extensions,
                                              std::size_t context_lines, std::size_t snippet_limit,
                                              bool include_known_paths);

// The path search of pattern mode: a glob when the query holds '*' (or a
// '?' that is not its last character), else a case-insensitive substring
// of the relative path. Never an error.
LocalSearchOutcome search_local_paths(const std::string& root, std::string_view query,
                                      const std::set<std::string, std::less<>>& known_paths);

// The error of a failed file-system call on the root; `operation` is
// "metadata", "read_dir" or "ripgrep".
LocalSearchError local_search_io_error(std::string_view root, std::string_view operation,
                                       std::error_code error);

// The lines around `line_index` (from 0), `context_lines` on each side,
// joined with '\n'; cut to `max_chars` characters plus "..." when longer.
std::string snippet_around_line(std::string_view text, std::size_t line_index, std::size_t context_lines,
                                std::size_t max_chars);

// The file name's extension exactly as written: absent without a dot other
// than a leading one, and when it is not UTF-8.
std::optional<std::string> local_result_language(std::string_view relative_path);

// `path` without the `root` prefix (and the separator after it); the whole
// path when it does not start with the root.
std::string relative_to_root(std::string_view path, std::string_view root);

}  // namespace qx::tools
