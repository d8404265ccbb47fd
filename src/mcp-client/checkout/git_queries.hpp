// Small questions to `git` about a checkout, each bounded to 300 ms and
// 256 KiB of output: the HEAD commit and its time, the `origin` URL, the
// branch, whether that branch is the remote's default, and whether the
// working tree has changes. Every answer is optional; a missing, slow or
// failing git never fails the caller.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qx::client {

inline constexpr std::chrono::milliseconds kGitQueryTimeLimit{300};
inline constexpr std::size_t kGitQueryOutputLimit = 262'144;

// git's standard output when it exits with status 0 within the limit and
// writes at most kGitQueryOutputLimit bytes; otherwise none. Standard input
// is the null device (on the stdio server ours is the protocol stream).
std::optional<std::string> run_git_bounded(
    const std::filesystem::path& folder, const std::vector<std::string>& args,
    std::chrono::milliseconds limit = kGitQueryTimeLimit);

// 40 to 64 hex digits, case kept.
std::optional<std::string> git_head_commit(const std::filesystem::path& folder);
std::optional<std::string> git_remote_origin_url(const std::filesystem::path& folder);
// None on a detached HEAD and for a name holding a control character.
std::optional<std::string> git_current_branch(const std::filesystem::path& folder);
// False without a branch (git is not asked); none when origin/HEAD is not
// known.
std::optional<bool> git_is_default_branch(const std::filesystem::path& folder,
                                          const std::optional<std::string>& branch);
// The committer time of HEAD in UTC, "+00:00", 0/3/6/9 fraction digits.
std::optional<std::string> git_head_commit_timestamp(const std::filesystem::path& folder);
// Untracked files count; changes inside submodules' working trees do not.
std::optional<bool> git_worktree_dirty(const std::filesystem::path& folder);

}  // namespace qx::client
