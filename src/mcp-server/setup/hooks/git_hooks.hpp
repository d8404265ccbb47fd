// The managed block that setup places in four git hooks of a checkout so
// that commits, pushes, checkouts and merges start our hook handler in the
// background without changing what the user's hook does or returns: its
// installation and its removal (giving back the user's own hook where
// nothing else changed it). Where the hooks live and how the block is read
// are shared with the hook handler.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mcp-server/shared/git_hook_block.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

// Callers find the checkout's top level with hooks::git_toplevel_of first.

// Installed and removed in this order.
inline constexpr std::array<std::string_view, 4> kManagedGitHookFiles = {
    "post-commit", "pre-push", "post-checkout", "post-merge"};

struct GitHooksInstallOptions {
  // A core.hooksPath folder outside the repository is shared by every
  // repository that names it; it is written only when the user says so.
  bool allow_shared_hooks_path = false;
};

// Installs or refreshes the block in post-commit, pre-push, post-checkout
// and post-merge. All four are read and checked first; any one that cannot
// take the block (unreadable, not a regular file, not a shell script,
// malformed delimiters, a link out of the home folder and the checkout)
// ends the run before anything is written. True when a hook was (or, in a
// dry run, would be) written or made executable again.
Result<bool, std::string> install_git_hooks(const std::filesystem::path& repository,
                                            const GitHooksInstallOptions& options = {});
// Whether core.hooksPath names a folder outside the repository, which
// installation writes only when the user allows it.
bool git_hooks_path_is_shared(const std::filesystem::path& repository);
// The line of the managed block in `text` that runs the handler for
// `hook_file`; none when the text holds no block of that form.
std::optional<std::string> managed_git_hook_command(std::string_view text,
                                                    std::string_view hook_file);

// Takes the block out of the four hooks again; a checkout whose hooks folder
// cannot be found has nothing to remove.
Result<void, std::string> remove_managed_git_hooks(const std::filesystem::path& repository);

// The begin line, the body that starts `escaped_executable` (already escaped
// for double quotes) with "hook git-<hook_file>", and the end line.
std::string managed_git_hook_block(std::string_view escaped_executable, std::string_view hook_file);
// The text without its block (unchanged when it has none).
Result<std::string, std::string> strip_managed_git_hook_block(std::string_view text);
// The text ending in an empty line, then the block.
std::string append_managed_git_hook_block(std::string_view text, std::string_view block);
// Nothing but blank lines and at most one "#!" line.
bool git_hook_is_only_shebang(std::string_view text);
// The program a script's "#!" line starts, by its final name, past `env`
// with its options and settings; none without a "#!" line, "" where the
// line names none.
std::optional<std::string_view> shebang_program(std::string_view text);
// No "#!" line, or one that starts sh, bash, dash, ksh or zsh (directly or
// through env): only such a hook can run the block we append.
bool git_hook_is_shell_script(std::string_view text);

}  // namespace qx::server::setup
