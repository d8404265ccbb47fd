// Tests on the text of a shell command an agent ran or asks to run. No
// shell is run and no quoting is interpreted: fixed separators, fixed words
// and substrings only, so the answer never depends on the user's shell.
#pragma once

#include <string_view>

namespace qx::server::hooks {

struct GitCommandFlags {
  // A push, commit, merge or rebase, or a switch/checkout that creates a
  // branch.
  bool git_activity = false;
  // A commit, merge or rebase (implies `git_activity`).
  bool commit_activity = false;

  friend bool operator==(const GitCommandFlags&, const GitCommandFlags&) = default;
};

GitCommandFlags split_shell_command(std::string_view command);

// Whether the lower-cased text holds one of the fragments of commands that
// destroy data or stop the machine.
bool is_dangerous_command(std::string_view command);

}  // namespace qx::server::hooks
