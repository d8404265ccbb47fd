// `git-hooks`: puts the managed block into the git hooks of the repository
// around a folder, or takes it out again with --uninstall. Every message
// goes to standard error; a folder outside any repository, or one whose
// git capture is switched off, is skipped with a note and status 0.
#pragma once

#include <optional>
#include <string>

namespace qx::server {

// The exit status: 1 when installing or removing failed, else 0.
// `allow_shared_hooks_path`: a core.hooksPath outside the repository is
// written too instead of refused.
int run_git_hooks_command(const std::optional<std::string>& path, bool uninstall,
                          bool allow_shared_hooks_path = false);

}  // namespace qx::server
