#include "mcp-server/dispatch.hpp"

#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <cstdio>

#include "mcp-server/hook_names.hpp"

namespace qx::server {

namespace {

// Rows whose errors go back to the entry print nothing themselves.
constexpr std::string_view kEntryPrefix = "Error: ";

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

void print_failure(std::string_view prefix, const std::string& message) {
  std::string line = std::string(prefix) + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string not_available(std::string_view what) {
  return "`" + std::string(what) + "` is not available in this build";
}

}  // namespace

std::string render_entry_error(const CommandError& error) {
  std::string out = std::string(kEntryPrefix) + error.message;
  if (!error.causes.empty()) {
    out += "\n\nCaused by:";
    for (const auto& cause : error.causes) out += "\n    " + cause;
  }
  return out + "\n";
}

void prepare_hook_environment(const HookArgs& hook) {
  ::setenv("HOOK_EVENT_NAME", std::string(hook_event_name_for(hook.name)).c_str(), 1);
  std::vector<std::string> args = hook.args;
  if (!args.empty() && args.back() == kManagedHookMarker) {
    ::setenv("QUORVELANTRIX_MANAGED_HOOK_INVOCATION", "1", 1);
    args.pop_back();
  } else {
    ::unsetenv("QUORVELANTRIX_MANAGED_HOOK_INVOCATION");
  }
  if (args.empty()) {
    ::unsetenv("QUORVELANTRIX_HOOK_ARGS");
    return;
  }
  std::string joined;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) joined.push_back('\x1f');
    joined += args[i];
  }
  ::setenv("QUORVELANTRIX_HOOK_ARGS", joined.c_str(), 1);
}

FailureRow failure_row(const Commands& command) {
  return std::visit(Overloaded{
                        [](const SetupArgs&) {
                          return FailureRow{"Setup failed: ", 1};
                        },
                        [](const DoctorArgs&) {
                          return FailureRow{"Doctor failed: ", 2};
                        },
                        [](const AboutArgs&) {
                          return FailureRow{kEntryPrefix, 1};
                        },
                        [](const HttpArgs&) {
                          return FailureRow{kEntryPrefix, 1};
                        },
                        [](const VerifyKeyArgs&) {
                          return FailureRow{kEntryPrefix, 1};
                        },
                        [](const HookArgs&) {
                          return FailureRow{"Hook error: ", 1};
                        },
                        [](const GitHooksArgs&) {
                          return FailureRow{kEntryPrefix, 1};
                        },
                        [](const UpdateHooksArgs&) {
                          return FailureRow{"Failed to update hooks: ", 1};
                        },
                        [](const UpdateRulesArgs&) {
                          return FailureRow{"Failed to update rules: ", 1};
                        },
                        [](const UpdateConfigsArgs&) {
                          return FailureRow{"Failed to update configs: ", 1};
                        },
                        [](const MigrateRemoteArgs&) {
                          return FailureRow{"Failed to migrate configs to hosted remote: ", 1};
                        },
                        [](const UninstallArgs&) {
                          return FailureRow{"Uninstall failed: ", 1};
                        },
                        [](const InstallArgs&) {
                          return FailureRow{"Install failed: ", 1};
                        },
                        [](const ConfigureArgs&) {
                          return FailureRow{"Configure failed: ", 1};
                        },
                        [](const IngestArgs&) {
                          return FailureRow{"Ingest failed: ", 1};
                        },
                        [](const IndexArgs&) {
                          return FailureRow{"Index failed: ", 1};
                        },
                        [](const ConnectArgs&) {
                          return FailureRow{"Connection failed: ", 1};
                        },
                        [](const WatchArgs&) {
                          return FailureRow{"Watch failed: ", 1};
                        },
                        [](const UpdateArgs&) {
                          return FailureRow{"Update failed: ", 1};
                        },
                        [](const DetectEditorsArgs&) {
                          return FailureRow{kEntryPrefix, 1};
                        },
                        [](const ExcludeArgs&) {
                          return FailureRow{"Exclude command failed: ", 1};
                        },
                        [](const GenerateConfigsArgs&) {
                          return FailureRow{kEntryPrefix, 1};
                        },
                    },
                    command);
}

Result<int, CommandError> dispatch(const Cli& cli) {
  if (!cli.command) {
    return err(CommandError{"the stdio MCP server is not available in this build", {}});
  }
  const Commands& command = *cli.command;
  const std::string_view name = command_name(command);
  spdlog::debug("running command {}", name);
  const FailureRow row = failure_row(command);
  if (row.prefix == kEntryPrefix) {
    return err(CommandError{not_available(name), {}});
  }
  print_failure(row.prefix, not_available(name));
  return row.status;
}

}  // namespace qx::server
