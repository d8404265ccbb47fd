/*
 * Each question starts its own git child through run_git_bounded, and nothing is kept between
 * calls, so two answers about one folder can straddle a commit or a branch switch. The text
 * answers go through decoded_git_answer and are then checked for shape by the function that asked.
 * git_worktree_dirty takes the raw bytes, since it needs only to know whether there were any.
 */
#include "mcp-client/checkout/git_queries.hpp"

#include "mcp-types/process/process.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::client {

namespace fs = std::filesystem;

namespace {

// Trimming takes off the newline git ends its answer with; without it the length, hex and equality
// tests of the callers would fail.
std::optional<std::string> decoded_git_answer(const fs::path& folder,
                                              const std::vector<std::string>& args) {
  auto out = run_git_bounded(folder, args);
  if (!out) return std::nullopt;
  return std::string(types::trim_white_space(types::utf8_lossy(*out)));
}

bool is_ascii_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::optional<std::string> run_git_bounded(const fs::path& folder,
                                           const std::vector<std::string>& args,
                                           std::chrono::milliseconds limit) {
  types::Command command("git");
  // These are questions: a `git status` killed at the limit must not leave
  // the index lock behind for the user's next git command to trip over.
  command.args(args)
      .cwd(folder.string())
      .env("GIT_OPTIONAL_LOCKS", "0")
      .stdout_mode(types::OutputMode::Capture)
      .stderr_mode(types::OutputMode::Null);
  // The runner drains the pipe while it waits, so a large answer cannot
  // stall the child until the deadline.
  auto ran = types::run_process(command, types::Deadline::after(limit));
  // The size is tested once the child has ended, so an answer over the limit is dropped whole and
  // never handed on cut short: 262144 bytes pass, 262145 give none. A non-zero status is also how
  // git reports an unset key or a detached HEAD to the callers below.
  if (!ran || !ran->success() || ran->out.size() > kGitQueryOutputLimit) return std::nullopt;
  return std::move(ran->out);
}

std::optional<std::string> git_head_commit(const fs::path& folder) {
  auto text = decoded_git_answer(folder, {"rev-parse", "HEAD"});
  // A SHA-1 name has 40 digits and a SHA-256 name 64.
  if (!text || text->size() < 40 || text->size() > 64) return std::nullopt;
  for (char c : *text) {
    if (!is_ascii_hex(c)) return std::nullopt;
  }
  return text;
}

std::optional<std::string> git_remote_origin_url(const fs::path& folder) {
  auto text = decoded_git_answer(folder, {"config", "--get", "remote.origin.url"});
  if (!text || text->empty()) return std::nullopt;
  return text;
}

std::optional<std::string> git_current_branch(const fs::path& folder) {
  auto text = decoded_git_answer(folder, {"symbolic-ref", "--quiet", "--short", "HEAD"});
  if (!text || text->empty() || types::has_control_character(*text)) return std::nullopt;
  return text;
}

std::optional<bool> git_is_default_branch(const fs::path& folder,
                                          const std::optional<std::string>& branch) {
  if (!branch) return false;
  auto text =
      decoded_git_answer(folder, {"symbolic-ref", "--quiet", "--short", "refs/remotes/origin/HEAD"});
  constexpr std::string_view kPrefix = "origin/";
  // Only the leading "origin/" comes off, so "origin/release/2" is compared as "release/2". A bare
  // "origin/" names no branch and gives none.
  if (!text || text->size() <= kPrefix.size() || !text->starts_with(kPrefix)) return std::nullopt;
  return std::string_view(*text).substr(kPrefix.size()) == *branch;
}

std::optional<std::string> git_head_commit_timestamp(const fs::path& folder) {
  auto text = decoded_git_answer(folder, {"show", "-s", "--format=%cI", "HEAD"});
  if (!text) return std::nullopt;
  auto parsed = types::Timestamp::parse_rfc3339(*text);
  if (!parsed) return std::nullopt;
  // Commits made in different zones become comparable: "2024-05-01T12:00:00+02:00" turns into
  // "2024-05-01T10:00:00+00:00".
  return parsed->to_rfc3339(types::Rfc3339Offset::PlusZero, types::Rfc3339Fraction::Fewest);
}

std::optional<bool> git_worktree_dirty(const fs::path& folder) {
  auto out = run_git_bounded(folder, {"status", "--porcelain=v1", "--untracked-files=normal",
                                      "--ignore-submodules=dirty"});
  if (!out) return std::nullopt;
  // The porcelain format prints one line per change and nothing at all without changes.
  return !out->empty();
}

}  // namespace qx::client
