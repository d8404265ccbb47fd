// Quoting that agents put around queries and paths, and result paths placed
// inside the local checkout so that local reads never leave it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace qx::tools {

// The trimmed text without one pair of equal backticks, apostrophes or
// double quotes around it (the inside is not trimmed again).
std::string_view strip_matching_quotes(std::string_view text);

// The file a result path names inside `root`, decided on the text alone:
// separators turned, line suffix cut, trimmed; an absolute path must lie
// under the root component by component, a relative one is joined to it.
// Any ".." component is refused, absolute or not.
std::optional<std::filesystem::path> resolve_result_path_in_root(
    const std::filesystem::path& root, std::string_view result_path);

// The same placement, then the canonical file (links followed) checked once
// more to lie inside the canonical root: what a caller may open. None when
// either step refuses or the root cannot be resolved.
std::optional<std::filesystem::path> resolve_result_path_for_read(
    const std::filesystem::path& root, std::string_view result_path);

}  // namespace qx::tools
