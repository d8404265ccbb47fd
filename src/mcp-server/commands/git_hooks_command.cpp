/*
 * Finds the repository around a starting folder, then has setup remove or install the managed
 * hooks at its top level, reporting through one line and an exit status. The repository lookup
 * comes first because both branches need its result. Removal returns before the capture switch is
 * read, and installation is reached only when that switch is on.
 */
#include "mcp-server/commands/git_hooks_command.hpp"

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "mcp-server/hook_handlers/git_common.hpp"
#include "mcp-server/setup/hooks/git_hooks.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server {

namespace {

// Text and newline go out in one write, with the length given explicitly.
void print_git_hooks_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// A given path is returned unchecked, even when empty. The error_code overload keeps an unreadable
// current folder, such as a deleted one, from throwing; "." then stands in, leaving the repository
// lookup to decide.
std::string git_hooks_start_folder(const std::optional<std::string>& path) {
  if (path) return *path;
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  if (ec) return ".";
  return types::utf8_lossy(here.native());
}

}  // namespace

int run_git_hooks_command(const std::optional<std::string>& path, bool uninstall,
                          bool allow_shared_hooks_path) {
  const std::string start = git_hooks_start_folder(path);
  const auto toplevel = hooks::git_toplevel_of(start);
  if (!toplevel) {
    print_git_hooks_line("Not a git repository (" + start + "); skipping git hooks.");
    return 0;
  }
  const std::filesystem::path repository = *toplevel;
  if (uninstall) {
    // Removal never asks the capture switch: turning capture off must not
    // keep the hooks from going.
    if (auto removed = setup::remove_managed_git_hooks(repository); !removed) {
      print_git_hooks_line("Failed to remove git hooks: " + removed.error());
      return 1;
    }
    print_git_hooks_line("Removed Quorvelantrix git hooks from " + *toplevel);
    return 0;
  }
  if (!hooks::git_capture_enabled(repository)) {
    print_git_hooks_line("Git capture is disabled for " + *toplevel + "; skipping hook install.");
    return 0;
  }
  // The result is declared inside the condition so that its error text is still in scope for the
  // message.
  if (auto installed = setup::install_git_hooks(
          repository, {.allow_shared_hooks_path = allow_shared_hooks_path});
      !installed) {
    print_git_hooks_line("Failed to install git hooks: " + installed.error());
    return 1;
  }
  print_git_hooks_line(
      "Git capture: hooks installed (post-commit, pre-push, post-checkout, post-merge) in " +
      *toplevel);
  return 0;
}

}  // namespace qx::server
