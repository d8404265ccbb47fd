// The managed block that setup places in a checkout's git hooks, as far as
// the hook runner needs it: where the hooks live and whether the post-commit
// hook carries exactly one well-formed block.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mcp-types/result.hpp"

namespace qx::server::setup {

inline constexpr std::string_view kManagedGitHookBegin = "# >>> quorvelantrix managed >>>";
inline constexpr std::string_view kManagedGitHookEnd = "# <<< quorvelantrix managed <<<";
inline constexpr std::string_view kMalformedGitHookBlock =
    "Refusing to edit a git hook with malformed or duplicate Quorvelantrix managed-block "
    "delimiters";

// core.hooksPath when set, else git's own answer for "hooks" (linked
// worktrees and shared git folders included); none when git cannot say.
std::optional<std::filesystem::path> resolve_git_hooks_dir(const std::filesystem::path& repository);

// The byte range from the begin line to just after the end line; none when
// the text has neither; the error when the delimiters are unpaired,
// doubled or out of order.
Result<std::optional<std::pair<std::size_t, std::size_t>>, std::string> parse_managed_git_hook(
    std::string_view text);

bool post_commit_hook_is_managed(const std::filesystem::path& repository);

}  // namespace qx::server::setup
