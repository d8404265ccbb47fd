// Git queries for the hooks that capture version-control events, the
// per-checkout git-capture switch, and the session hint that ties later git
// events of a repository to the agent session that caused them. Queries are
// read-only (no optional locks), bounded in time, and answer none on any
// failure: a git hook must never slow down or break git.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace qx::server::hooks {

inline constexpr std::chrono::milliseconds kGitQueryLimit{800};

struct CommitSummary {
  std::string hash;
  std::optional<std::string> committed_at;
  std::optional<std::string> subject;
  std::optional<std::string> branch;
  // Present together, absent together.
  std::optional<std::uint64_t> files_changed;
  std::optional<std::int64_t> insertions;
  std::optional<std::int64_t> deletions;
};

// git -C <folder> <args> with GIT_OPTIONAL_LOCKS=0 and no input; standard
// output (lossy UTF-8, untrimmed) of a successful run that ended in time.
// At the limit git is killed and reaped.
std::optional<std::string> run_git(const std::string& folder, const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit);
// `run_git` under the 0.8 s limit, trimmed; none when empty.
std::optional<std::string> git_output_trimmed(const std::string& folder,
                                              const std::vector<std::string>& args);
// None on a detached HEAD.
std::optional<std::string> git_current_branch(const std::string& folder);
std::optional<std::string> git_toplevel_of(const std::string& folder);
std::optional<std::string> git_toplevel_of_current_dir();
std::optional<CommitSummary> read_head_commit(const std::string& folder);

// The `git_capture` value of the nearest `.quorvelantrix/config.json` at or
// above the folder that has the key.
std::optional<nlohmann::json> read_git_capture_setting(const std::filesystem::path& folder);
bool git_capture_enabled(const std::filesystem::path& repository);
// Kinds asked for: "commit", "push", "checkout", "merge".
bool git_capture_allows(const std::filesystem::path& repository, std::string_view kind);

// ~/.quorvelantrix/git-session-hints/<16 hex digits>.json; none without a
// home folder. The name depends on the path text exactly as given.
std::optional<std::filesystem::path> git_session_hints_path(std::string_view repository);
// Best effort: errors are ignored.
void write_git_session_hint(std::string_view repository, const std::optional<std::string>& session_id,
                            const std::optional<std::string>& agent);
// The hint's JSON text as written at `now_rfc3339`.
std::string render_git_session_hint(const std::optional<std::string>& session_id,
                                    const std::optional<std::string>& agent,
                                    std::string_view now_rfc3339);

}  // namespace qx::server::hooks
