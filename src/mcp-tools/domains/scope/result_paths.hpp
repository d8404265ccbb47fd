// Paths of a search reply made usable in the local checkout. The index
// reports them in many shapes (repository-relative, behind a mirror folder,
// inside an agent worktree, behind "/projects/<id>/", absolute paths of
// another machine, drive paths); these helpers place them under the
// checkout root on the text alone, never touching the file system.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/records/search_response.hpp"

namespace qx::tools {

// The repository-relative form of a result path: separators turned,
// leading "./" gone, one foreign mirror prefix, an agent worktree prefix and
// a "/projects/<id>/" head removed.
std::string normalize_repo_relative_path(std::string_view path);

// An absolute path whose first component is a well-known repository
// folder: a repository-relative path that lost its root.
bool is_rootless_repo_path(std::string_view path);

// The path placed under the checkout root (trimmed; empty or "/" places
// nothing), or none. Dot segments are resolved on the text, and a path that
// would then leave the root is never placed.
std::optional<std::string> resolve_result_path(std::string_view path, std::string_view root);

// Rewrites the results' `file_path` (and `location`) and the `paths` list
// into paths under the root, keeps absolute paths it cannot place unless
// they lose their root or leave the checkout, and removes the rest. Returns
// the removed paths (results first, then `paths`); when there are any,
// `total` becomes the number of results kept.
std::vector<std::string> resolve_search_result_paths(client::SearchResponse& response,
                                                     std::string_view root);

// Whether the result is the first of the reply at its normalised path and
// line; `seen` is one set per reply.
bool is_first_mirror_location(std::set<std::string, std::less<>>& seen,
                              const client::SearchResult& result);

}  // namespace qx::tools
