// Command dispatch: each subcommand reaches the body that runs it, and each
// body's outcome becomes the process's output and exit status.
#pragma once

#include <string>
#include <vector>

#include "mcp-server/cli.hpp"
#include "mcp-types/result.hpp"

namespace qx::server {

// An error handed back to the entry, which prints "Error: " with the whole
// chain and ends with status 1.
struct CommandError {
  std::string message;
  std::vector<std::string> causes;  // outermost first
};

// The entry's rendering of a returned error: the message, then its causes.
std::string render_entry_error(const CommandError& error);

// Where `install` puts the executable by default.
inline constexpr std::string_view kManagedInstallLocation = "/usr/local/bin/quorvelantrix-mcp";
std::string default_install_folder();

inline constexpr std::string_view kManagedHookMarker = "--quorvelantrix-managed-hook=v1";

// The hook invocation's environment: HOOK_EVENT_NAME, the managed-hook flag
// and the trailing arguments joined by 0x1F. Writes the process environment,
// so it runs before any worker thread starts.
void prepare_hook_environment(const HookArgs& hook);

// The failure prefix and exit status of a subcommand's row.
struct FailureRow {
  std::string_view prefix;
  int status;
};
FailureRow failure_row(const Commands& command);

// Runs the parsed command line; the exit status, or an error for the entry.
Result<int, CommandError> dispatch(const Cli& cli);

}  // namespace qx::server
