// The `project` tool's `recent_changes`: the latest commits and the
// uncommitted changes of the checkout, read from the local Git repository
// (no request to the service). Two `git` children run side by side in the
// Git root; one that cannot start, fails or outlives its limit degrades to
// an empty part of the answer instead of failing the call.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-tools/domains/project/call.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

// ---- finding the folder and its repository ----

// The folder when given; else, unless `current_directory_allowed` is off
// (the HTTP role, whose working directory belongs to no caller), the
// process's working directory as text (invalid UTF-8 replaced); absent when
// neither is there.
std::optional<std::string> folder_or_current_directory(const std::optional<std::string>& folder,
                                                       bool current_directory_allowed = true);
// Validation "folder_path (or path) is required for recent_changes. …" when
// absent.
Result<std::string, types::ClientError> require_recent_changes_folder(
    const std::optional<std::string>& folder);
// The folder itself or its nearest ancestor holding an entry ".git" (a
// directory or a file, as in a linked worktree).
std::optional<std::string> find_git_root(std::string_view folder);
// Validation "No git repository found at or above: {folder}" when absent.
Result<std::string, types::ClientError> require_git_root(const std::optional<std::string>& root,
                                                         std::string_view folder);

// The text before the first "|" of the next line that has one worth
// keeping (trimmed, not empty); `next` moves past the lines it read.
// Absent when the lines run out.
std::optional<std::string> first_pipe_field(std::vector<std::string_view>::const_iterator& next,
                                            std::vector<std::string_view>::const_iterator end);

// ---- the two Git readings ----

struct RecentCommit {
  std::string hash;
  std::string subject;
  std::string author;
  std::string date;  // relative, as Git prints it
  std::vector<std::string> files;
};

struct DiffStatSummary {
  std::uint64_t files_modified = 0;
  std::uint64_t insertions = 0;
  std::uint64_t deletions = 0;
  std::string summary;  // the last line, trimmed
  std::vector<std::string> files;
};

// Records begin with U+001E, fields are parted by U+001F: hash, subject,
// author, then the relative date and the changed files one a line.
std::vector<RecentCommit> parse_recent_commits(std::string_view log_output);
// `git diff --stat` output: one "path | counts" line per file, then the
// summary line.
DiffStatSummary parse_diff_stat(std::string_view diff_output);

// 10 when absent, else held to 1..50.
std::int64_t recent_changes_commit_limit(std::optional<std::int64_t> limit);
// The log command's arguments after the program name.
std::vector<std::string> recent_changes_log_arguments(std::int64_t commit_limit,
                                                      const std::optional<std::string>& since);

// The reply text and structured value of what the two readings gave.
std::string recent_changes_text(const std::vector<RecentCommit>& commits,
                                const DiffStatSummary& diff, std::string_view git_root);
nlohmann::json recent_changes_value(const std::vector<RecentCommit>& commits,
                                    const DiffStatSummary& diff, std::string_view git_root);

// How long each child may run before it is killed and counts as failed.
inline constexpr std::chrono::milliseconds kRecentChangesGitLimit{10000};

struct RecentChangesRequest {
  std::optional<std::string> folder;  // the effective folder path
  std::optional<std::int64_t> limit;
  std::optional<std::string> since;
  bool current_directory_allowed = true;
  std::chrono::milliseconds git_limit = kRecentChangesGitLimit;
};
ToolOutcome recent_changes_outcome(const RecentChangesRequest& request);

}  // namespace qx::tools
