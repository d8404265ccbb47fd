// The path side of a search: a query that names a file, the retry
// candidates the path-aware retry tries, the hits whose local file is gone
// or that lie in build output, and small keys that compare a folder with a
// project name.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/calls/search.hpp"
#include "mcp-client/records/search_response.hpp"
#include "mcp-tools/domains/search/query/search_mode.hpp"

namespace qx::tools {

struct PathLikeQuery {
  std::string normalized_path;
  std::string basename;  // the last segment, or the whole path when it ends in "/"
};

// One pair of quotes gone, trimmed, "\" turned to "/", the line suffix and
// every leading "./" removed.
std::string normalize_path_query(std::string_view query);

// A query naming a file: one line, a "/" or a known source extension, and
// several words only when the whole query is quoted.
std::optional<PathLikeQuery> parse_path_like_query(std::string_view query);

// One planned attempt of the path-aware retry: a copy of the ladder's
// request with the candidate query.
struct PathRetryCandidate {
  client::SearchRequest request;
  SearchMode mode = SearchMode::keyword;  // keyword or pattern
  std::string_view note;                  // static text
};

// The candidates of one retry run, in the order added, and the keys
// ("keyword::<query>", "pattern::<query>") that keep out repeats.
struct PathRetryCandidates {
  explicit PathRetryCandidates(const client::SearchRequest& base_request) : base(&base_request) {}

  const client::SearchRequest* base;
  std::vector<PathRetryCandidate> candidates;
  std::set<std::string, std::less<>> keys;
};

// Adds a candidate unless the query is blank or already queued for the mode
// (any mode but pattern queues as keyword).
void push_path_retry_candidate(PathRetryCandidates& queue, SearchMode mode, std::string query,
                               std::string_view note);

// The `file_path` (as the hit wrote it) of every hit dropped for a missing
// local file.
using MissingPathSet = std::set<std::string, std::less<>>;

// Keeps memory and knowledge hits, hits without a path, artifact paths and
// paths that cannot be placed inside `root`; drops (and records) a hit
// whose file the file system does not report.
bool keep_if_local_file_exists(const std::filesystem::path& root, MissingPathSet& missing,
                               const client::SearchResult& hit);

// One of the hit's path, location, breadcrumb, title or id lies in build
// output.
bool is_artifact_result(const client::SearchResult& hit);

// A memory event or knowledge node: no file in any checkout.
bool is_memory_result(const client::SearchResult& hit);

// In place, keeping the order of the rest.
void drop_memory_results(std::vector<client::SearchResult>& results);
void drop_artifact_results(std::vector<client::SearchResult>& results);

// The last non-blank path segment as an alphanumeric key.
std::optional<std::string> path_tail_key(std::string_view path);
// The ASCII letters (lower-cased) and digits of the text; none when empty.
std::optional<std::string> alphanumeric_lower_key(std::string_view text);
// Absent key: whether the text is absent too; else byte equality.
bool optional_text_equals(const std::optional<std::string>& text,
                          const std::optional<std::string>& key);

}  // namespace qx::tools
