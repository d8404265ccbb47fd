/*
 * Asks git where a checkout keeps its hooks and finds the block that setup manages in a hook's
 * text. The folder comes from core.hooksPath when that is set, else from git's own answer; both
 * questions go through one helper that runs git under a time limit and turns a failure into no
 * answer. The parser works on text alone and hands back a byte range. The yes-or-no checks chain
 * these steps (folder, bounded read, parse) and answer false as soon as one of them yields
 * nothing.
 */
#include "mcp-server/shared/git_hook_block.hpp"

#include <chrono>

#include "mcp-client/state_file.hpp"
#include "mcp-types/process/process.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server {
namespace fs = std::filesystem;
namespace {

// A hung git (a stale lock on a network folder) must not hold setup or the
// hook runner forever; these questions answer in milliseconds.
constexpr std::chrono::seconds kGitHooksQueryLimit{10};

// Git's trimmed answer, none when it fails or says nothing.
std::optional<std::string> git_answer(const fs::path& repository,
                                      std::initializer_list<std::string_view> args,
                                      bool optional_locks_off) {
  types::Command command("git");
  command.arg("-C").arg(repository.string()).args(args).stderr_mode(types::OutputMode::Null);
  // Git then skips locks it can do without, so a mere question does not get in the way of another
  // git command in the same checkout.
  if (optional_locks_off) command.env("GIT_OPTIONAL_LOCKS", "0");
  auto output = types::run_process(command, types::Deadline::after(kGitHooksQueryLimit));
  if (!output || !output->success()) return std::nullopt;
  const std::string text = types::utf8_lossy(output->out);
  const std::string_view trimmed = types::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::optional<fs::path> configured_git_hooks_path(const fs::path& repository) {
  auto configured = git_answer(repository, {"config", "--get", "core.hooksPath"}, false);
  if (!configured) return std::nullopt;
  fs::path value = *configured;
  if (configured->size() >= 2 && configured->starts_with("~/")) {
    // The "/" has to go with the "~": joining an absolute right side would replace the home folder
    // instead of extending it.
    if (auto home = client::user_home_folder()) value = *home / configured->substr(2);
  }
  return value.is_absolute() ? value : repository / value;
}

std::optional<fs::path> resolve_git_hooks_dir(const fs::path& repository) {
  if (auto configured = configured_git_hooks_path(repository)) return configured;
  if (auto hooks = git_answer(repository, {"rev-parse", "--git-path", "hooks"}, true)) {
    const fs::path value = *hooks;
    return value.is_absolute() ? value : repository / value;
  }
  return std::nullopt;
}

Result<std::optional<std::pair<std::size_t, std::size_t>>, std::string> parse_managed_git_hook(
    std::string_view text) {
  std::size_t begins = 0;
  std::size_t ends = 0;
  std::size_t begin_at = 0;
  std::size_t end_after = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t newline = text.find('\n', start);
    const std::size_t stop = newline == std::string_view::npos ? text.size() : newline;
    std::string_view line = text.substr(start, stop - start);
    // Hooks saved with CRLF line ends match too. The range still covers the carriage return, as it
    // is built from `start` and `next` and not from the shortened line.
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
    if (line == kManagedGitHookBegin) {
      ++begins;
      begin_at = start;
    } else if (line == kManagedGitHookEnd) {
      ++ends;
      end_after = next;
    }
    start = next;
  }
  if (begins == 0 && ends == 0) return std::optional<std::pair<std::size_t, std::size_t>>{};
  // With "a" on a line before the two delimiter lines (31 characters each), the block begins at 2
  // and ends after 66. With the end line first, at 0, and the begin line right after it, both
  // offsets are 32, so the strict comparison refuses that order.
  if (begins == 1 && ends == 1 && begin_at < end_after) {
    return std::optional<std::pair<std::size_t, std::size_t>>{{begin_at, end_after}};
  }
  return err(std::string(kMalformedGitHookBlock));
}

bool git_hook_is_managed(const fs::path& repository, std::string_view hook_file) {
  const auto hooks = resolve_git_hooks_dir(repository);
  if (!hooks) return false;
  static constexpr client::BoundedReadMessages kMessages{"not a regular file: ", "",
                                                         "not a regular file or too large: "};
  auto text =
      client::read_bounded_state_file(*hooks / hook_file, kMessages, client::Links::Follow);
  if (!text || !text->has_value()) return false;
  auto block = parse_managed_git_hook(**text);
  return block && block->has_value();
}

bool post_commit_hook_is_managed(const fs::path& repository) {
  return git_hook_is_managed(repository, "post-commit");
}

}  // namespace qx::server
