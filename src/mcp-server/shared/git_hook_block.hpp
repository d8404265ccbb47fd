// Where a checkout's git hooks live and the managed block that setup places
// in them, as far as setup and the hook handler both read it: the block's
// delimiters, its place in a hook's text, and whether the post-commit hook
// carries exactly one well-formed block.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mcp-types/result.hpp"

namespace qx::server {

inline constexpr std::string_view kManagedGitHookBegin = "# >>> quorvelantrix managed >>>";
inline constexpr std::string_view kManagedGitHookEnd = "# <<< quorvelantrix managed <<<";
inline constexpr std::string_view kMalformedGitHookBlock =
    "Refusing to edit a git hook with malformed or duplicate Quorvelantrix managed-block "
    "delimiters";

// core.hooksPath as the repository resolves it ("~/" at its head is the
// user's home folder); none when it is not set.
std::optional<std::filesystem::path> configured_git_hooks_path(
    const std::filesystem::path& repository);

// core.hooksPath when set, else git's own answer for "hooks" (linked
// worktrees and shared git folders included); none when git cannot say.
std::optional<std::filesystem::path> resolve_git_hooks_dir(const std::filesystem::path& repository);

// The byte range from the begin line to just after the end line; none when
// the text has neither; the error when the delimiters are unpaired,
// doubled or out of order.
Result<std::optional<std::pair<std::size_t, std::size_t>>, std::string> parse_managed_git_hook(
    std::string_view text);

// Whether the hook of that name carries exactly one well-formed block.
bool git_hook_is_managed(const std::filesystem::path& repository, std::string_view hook_file);
bool post_commit_hook_is_managed(const std::filesystem::path& repository);

}  // namespace qx::server
