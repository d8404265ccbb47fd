// The hook runner: one short-lived process per agent or git hook event. The
// name typed after `hook` picks one handler (exact, case-sensitive); the
// handler reads its own payload and prints exactly one answer.
#pragma once

#include <string>
#include <string_view>

#include "mcp-types/result.hpp"

namespace qx::server::hooks {

// Runs the hook named `name`. An unknown name writes "Unknown hook: {name}"
// to standard error and ends the process with status 1 at once; a handler's
// error is returned, and the entry prints it after "Hook error: ".
Result<void, std::string> run_hook(const std::string& name);

// True for the names whose whole answer is the empty one, `{}`, whatever the
// payload and the settings. Reads only constant data, so it may run before
// the program's static initialisers.
bool answers_nothing(std::string_view name);

}  // namespace qx::server::hooks
