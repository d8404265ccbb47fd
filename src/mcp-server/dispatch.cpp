#include "mcp-server/dispatch.hpp"

#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <nlohmann/json.hpp>

#include "mcp-server/commands/about.hpp"
#include "mcp-server/commands/configure.hpp"
#include "mcp-server/commands/connect.hpp"
#include "mcp-server/commands/exclude.hpp"
#include "mcp-server/commands/generate_configs.hpp"
#include "mcp-server/commands/git_hooks_command.hpp"
#include "mcp-server/commands/http.hpp"
#include "mcp-server/commands/ingest.hpp"
#include "mcp-server/commands/install.hpp"
#include "mcp-server/commands/migrate_remote.hpp"
#include "mcp-server/commands/self_update.hpp"
#include "mcp-server/commands/verify_key.hpp"
#include "mcp-server/hook_handlers/hook_runner.hpp"
#include "mcp-server/hook_names.hpp"
#include "mcp-server/server/stdio.hpp"
#include "mcp-server/setup/doctor/doctor.hpp"
#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-server/setup/maintenance/uninstall.hpp"
#include "mcp-server/setup/maintenance/update_configs.hpp"
#include "mcp-server/setup/maintenance/update_hooks.hpp"
#include "mcp-server/setup/maintenance/update_rules.hpp"
#include "mcp-server/setup/profile/profile_setup.hpp"
#include "mcp-server/setup/setup_outcome.hpp"
#include "mcp-server/setup/setup_yes.hpp"
#include "mcp-server/setup/wizard.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-server/shared/rehearsal.hpp"
#include "mcp-server/watch/watch_daemon.hpp"
#include "mcp-types/agents/client_identity.hpp"
#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/overloaded.hpp"

namespace qx::server {

namespace {

// Rows whose errors go back to the entry print nothing themselves.
constexpr std::string_view kEntryPrefix = "Error: ";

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
  return std::visit(types::Overloaded{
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

namespace {

using types::ClientKind;
using EditorList = std::optional<std::vector<ClientKind>>;

// Result of a row's preparation: the editors, or the status to end with.
Result<EditorList, int> read_editors(const std::vector<std::string>& values,
                                     std::string_view failure_prefix, int failure_status) {
  auto parsed = types::parse_editor_ids(values);
  if (!parsed) {
    print_failure(failure_prefix, parsed.error());
    return err(failure_status);
  }
  return std::move(parsed).value();
}

// A body that this build does not have yet fails under its row's prefix.
int body_not_available(const Commands& command) {
  const FailureRow row = failure_row(command);
  print_failure(row.prefix, not_available(command_name(command)));
  return row.status;
}

// Rows with --dry-run: the mode is set before the body runs and the plan is
// printed after it succeeds.
template <class Body>
int with_dry_run(bool dry_run, Body&& body) {
  set_dry_run_mode(dry_run);
  const int status = body();
  if (status == 0 && dry_run) print_dry_run_summary();
  return status;
}

// After a successful setup or configure: refresh the global hook files of
// the editors setup configured (a failure only warns), or, in a dry run,
// print the plan.
void after_setup_or_configure(bool dry_run, const EditorList& editors) {
  if (dry_run) {
    print_dry_run_summary();
    return;
  }
  setup::refresh_hooks_after_setup(editors);
}

int run_setup_wizard_row(const SetupArgs& args, const EditorList& editors) {
  auto done = setup::run_setup_wizard({editors, args.project_path, args.account_only});
  if (!done) {
    print_failure("Setup failed: ", done.error());
    return 1;
  }
  return 0;
}

int run_setup(const SetupArgs& args) {
  set_dry_run_mode(args.dry_run);
  if (args.dry_run && args.profile) {
    print_failure("Setup failed: ",
                  "--dry-run cannot redeem a one-time --profile token because redemption "
                  "consumes server-side state. Use --profile-file to preview a previously "
                  "fetched profile, or run without --dry-run.");
    return 1;
  }
  auto editors = read_editors(args.editors, "", 1);
  if (!editors) return editors.error();
  if (args.profile || args.profile_file) {
    setup::ProfileSetupRequest request;
    request.token = args.profile;
    if (args.profile_file) request.profile_file = std::filesystem::path(*args.profile_file);
    request.editors = *editors;
    request.project_path = args.project_path;
    request.account_only = args.account_only;
    auto configured = setup::run_profile_setup(request);
    if (!configured) {
      print_failure("Setup failed: ", configured.error());
      return 1;
    }
    after_setup_or_configure(args.dry_run, std::move(configured).value());
    return 0;
  }
  int status = 0;
  if (args.yes) {
    // What setup writes before the editors' files (its own copy, the
    // installation's identity) goes back with them where a later step fails.
    bool checks_passed = true;
    const auto yes = [&]() -> Result<void, std::string> {
      auto ran = setup::run_setup_yes({*editors, args.project_path, args.account_only});
      if (!ran) return err(std::move(ran).error());
      checks_passed = *ran;
      return {};
    };
    if (auto done = args.dry_run ? yes() : run_undoing_on_failure(yes); !done) {
      print_failure("Setup failed: ", done.error());
      status = 1;
    } else if (!checks_passed && !args.dry_run) {
      // The summary said the required checks failed; the status says so too.
      status = 1;
    }
  } else {
    status = run_setup_wizard_row(args, *editors);
  }
  // These roads refreshed the hooks before their closing summary.
  if (status == 0 && args.dry_run) print_dry_run_summary();
  return status;
}

std::string render_doctor_error(const setup::DoctorError& error) {
  if (!error.cause) return error.message;
  return error.message + "\n\nCaused by:\n    " + *error.cause;
}

Result<void, std::string> rehearse_fix_command(const std::string& command);

int run_doctor_row(const DoctorArgs& args, setup::DoctorEnvironment environment = {}) {
  if (args.repair && !args.scope) {
    print_failure("Doctor failed: ",
                  "--repair requires an explicit --scope global|project|all; no files were "
                  "changed");
    return 2;
  }
  auto editors = read_editors(args.editors, "Doctor failed: ", 2);
  if (!editors) return editors.error();
  auto scope = setup::parse_doctor_scope(args.scope.value_or("all"));
  if (!scope) {
    print_failure("Doctor failed: ", scope.error());
    return 2;
  }
  setup::DoctorOptions options;
  std::error_code ec;
  if (auto cwd = std::filesystem::current_path(ec); !ec) options.project_dir = std::move(cwd);
  options.editors = std::move(editors).value();
  options.only_configured = args.only_configured;
  options.scope_given = args.scope.has_value();
  options.scope = *scope;
  options.repair = args.repair;
  options.dry_run = args.dry_run;
  options.json = args.json;
  options.support = args.support;
  if (!environment.repair_only) environment.rehearse_fix = rehearse_fix_command;
  auto failed = setup::run_doctor(options, environment);
  if (!failed) {
    print_failure("Doctor failed: ", render_doctor_error(failed.error()));
    return 2;
  }
  return *failed ? 1 : 0;
}

// The last line a command said on standard error: how each row says why
// it refused.
std::string last_line_said(std::string_view heard) {
  while (!heard.empty() && (heard.back() == '\n' || heard.back() == ' ')) heard.remove_suffix(1);
  const std::size_t cut = heard.rfind('\n');
  return std::string(cut == std::string_view::npos ? heard : heard.substr(cut + 1));
}

// A fix doctor offers run as the user would run it, but dry, with nothing
// to read: its refusal, in its own words, where it would fail. A command
// with no dry run of its own (git-hooks) or that asks its questions
// (setup) is taken at its word.
Result<void, std::string> rehearse_fix_command(const std::string& command) {
  std::vector<std::string> args;
  std::istringstream words(command);
  for (std::string word; words >> word;) args.push_back(std::move(word));
  auto parsed = parse_command_line(args);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    if (exit->status == 0) return {};
    return err(last_line_said(exit->err));
  }
  Cli& cli = std::get<Cli>(parsed);
  if (!cli.command) return {};
  Commands& run = *cli.command;
  std::vector<std::string> repair_failures;
  const bool rehearsable = std::visit(
      types::Overloaded{
          [](UpdateHooksArgs& a) { return a.dry_run = true; },
          [](UpdateRulesArgs& a) { return a.dry_run = true; },
          // Without a key it would change nothing, so it would mend nothing.
          [](UpdateConfigsArgs& a) { return a.dry_run = a.require_api_key = true; },
          [](MigrateRemoteArgs& a) { return a.dry_run = true; },
          [](DoctorArgs& a) { return a.repair && (a.dry_run = true); },
          [](auto&) { return false; },
      },
      run);
  if (!rehearsable) return {};
  int status = 0;
  std::string heard;
  (void)rehearse_heard(
      [&]() -> Result<void, std::string> {
        if (auto* doctor = std::get_if<DoctorArgs>(&run)) {
          setup::DoctorEnvironment environment;
          environment.repair_only = [&](const setup::RepairReport& repair) {
            repair_failures = repair.failures;
          };
          status = run_doctor_row(*doctor, std::move(environment));
        } else {
          auto done = dispatch(cli);
          status = done ? *done : 1;
          if (!done) print_failure("", render_entry_error(done.error()));
        }
        return {};
      },
      heard);
  if (status == 0) return {};
  if (!repair_failures.empty()) {
    std::string said;
    for (const std::string& failure : repair_failures) {
      said += (said.empty() ? "" : "; ") + failure;
    }
    return err(std::move(said));
  }
  std::string said = last_line_said(heard);
  if (said.empty()) said = "it ended with status " + std::to_string(status);
  return err(std::move(said));
}

int run_configure_row(const ConfigureArgs& args) {
  set_dry_run_mode(args.dry_run);
  auto editors = read_editors(args.editors, "", 1);
  if (!editors) return editors.error();
  if (!args.transcripts && !args.hook_transcripts && !args.list_options &&
      (!args.editors.empty() || args.only_configured || args.dry_run)) {
    print_failure("",
                  "--editors, --only-configured, and --dry-run on `configure` require "
                  "--transcripts or --hook-transcripts");
    return 1;
  }
  const ConfigureRequest request = configure_request(args, *editors);
  if (request.list_options || (!request.transcripts && !request.hook_transcripts)) {
    if (auto done = run_configure(request); !done) {
      print_failure("Configure failed: ", done.error());
      return 1;
    }
    if (args.list_options) {
      if (args.dry_run) print_dry_run_summary();
      return 0;
    }
    // The menu's actions judged their own files; the refresh after them
    // judges its own.
    if (auto refreshed = rehearse_then_run([&] {
          return setup::run_update_hooks(*editors, "global", true);
        });
        !refreshed) {
      print_failure("Warning: Could not validate hooks: ", refreshed.error());
    }
    return 0;
  }
  // The new defaults and the hooks they refresh are judged together before
  // either is written: a hook file it cannot change leaves the entries too.
  // Unlike setup, a dry run refreshes too: the hook changes join the plan.
  auto done = rehearse_then_run([&]() -> Result<void, std::string> {
    if (auto configured = run_configure(request); !configured) return configured;
    if (auto refreshed = setup::run_update_hooks(*editors, "global", true); !refreshed) {
      return err("Could not refresh hooks: " + refreshed.error());
    }
    return {};
  });
  if (!done) {
    print_failure("Configure failed: ", done.error());
    return 1;
  }
  if (args.dry_run) print_dry_run_summary();
  return 0;
}

int run_ingest_row(const IngestOptions& options, std::string_view prefix) {
  auto done = run_ingest(options, default_ingest_services(),
                         IngestConsole{nullptr, nullptr, types::styled_output(STDERR_FILENO)});
  if (!done) {
    print_failure(prefix, done.error());
    return 1;
  }
  return 0;
}

}  // namespace

std::string default_install_folder() {
  return std::filesystem::path(std::string(kManagedInstallLocation)).parent_path().string();
}

Result<int, CommandError> dispatch(const Cli& cli) {
  if (!cli.command) {
    auto served = run_stdio_server();
    if (!served) return err(std::move(served).error());
    return 0;
  }
  const Commands& command = *cli.command;
  spdlog::debug("running command {}", command_name(command));
  if (std::holds_alternative<AboutArgs>(command)) return run_about();
  if (const auto* verify = std::get_if<VerifyKeyArgs>(&command))
    return run_verify_key(verify->json);
  if (const auto* git_hooks = std::get_if<GitHooksArgs>(&command)) {
    return run_git_hooks_command(git_hooks->path, git_hooks->uninstall,
                                 git_hooks->allow_shared_hooks_path);
  }
  if (std::holds_alternative<DetectEditorsArgs>(command)) {
    // Only one form exists: --format is accepted for scripts that pass it.
    const std::string report = setup::build_detect_editors_report().dump(2) + "\n";
    std::fflush(stdout);
    (void)types::write_fully(STDOUT_FILENO, report);
    return 0;
  }
  if (const auto* generate = std::get_if<GenerateConfigsArgs>(&command)) {
    return run_generate_configs(*generate);
  }
  if (const auto* gateway = std::get_if<HttpArgs>(&command)) {
    auto served = run_http(*gateway);
    if (!served) return err(std::move(served).error());
    return 0;
  }
  if (failure_row(command).prefix == kEntryPrefix) {
    return err(CommandError{not_available(command_name(command)), {}});
  }
  return std::visit(types::Overloaded{
                        [&](const SetupArgs& a) { return run_setup(a); },
                        [&](const DoctorArgs& a) { return run_doctor_row(a); },
                        [&](const HookArgs& a) {
                          auto done = hooks::run_hook(a.name);
                          if (!done) {
                            print_failure("Hook error: ", done.error());
                            return 1;
                          }
                          return 0;
                        },
                        [&](const UpdateHooksArgs& a) {
                          return with_dry_run(a.dry_run, [&] {
                            auto editors = read_editors(a.editors, "", 1);
                            if (!editors) return editors.error();
                            // Every file judged before any is changed.
                            auto done = rehearse_then_run([&] {
                              return setup::run_update_hooks(
                                  *editors, a.scope, a.only_configured,
                                  setup::default_target_sources(),
                                  setup::default_hook_refresh_steps(true));
                            });
                            if (!done) {
                              print_failure("Failed to update hooks: ", done.error());
                              return 1;
                            }
                            return 0;
                          });
                        },
                        [&](const UpdateRulesArgs& a) {
                          return with_dry_run(a.dry_run, [&] {
                            auto editors = read_editors(a.editors, "", 1);
                            if (!editors) return editors.error();
                            auto done = rehearse_then_run([&] {
                              return setup::run_update_rules(a.workspace_id, a.workspace_name,
                                                             *editors, a.scope,
                                                             a.only_configured);
                            });
                            if (!done) {
                              print_failure("Failed to update rules: ", done.error());
                              return 1;
                            }
                            return 0;
                          });
                        },
                        [&](const UpdateConfigsArgs& a) {
                          return with_dry_run(a.dry_run, [&] {
                            auto editors = read_editors(a.editors, "", 1);
                            if (!editors) return editors.error();
                            // A menu only where someone can answer it.
                            auto done = setup::run_update_configs(
                                {*editors, a.scope, a.only_configured,
                                 ::isatty(STDIN_FILENO) == 1, a.require_api_key});
                            if (!done) {
                              print_failure("Failed to update configs: ", done.error());
                              return 1;
                            }
                            return 0;
                          });
                        },
                        [&](const MigrateRemoteArgs& a) {
                          return with_dry_run(a.dry_run, [&] {
                            auto editors = read_editors(a.editors, "", 1);
                            if (!editors) return editors.error();
                            // The entries, the marker and the hooks they refresh
                            // are judged before any of them is written.
                            auto done = rehearse_then_run([&] {
                              return run_migrate_remote({a.scope, *editors, a.only_configured});
                            });
                            if (!done) {
                              print_failure("Failed to migrate configs to hosted remote: ",
                                            done.error());
                              return 1;
                            }
                            return 0;
                          });
                        },
                        [&](const UninstallArgs& a) {
                          return with_dry_run(a.dry_run, [&] {
                            auto editors = read_editors(a.editors, "", 1);
                            if (!editors) return editors.error();
                            // An uninstall that cannot change one file changes none:
                            // no entry removed, no bridge stopped.
                            auto done = rehearse_then_run([&] {
                              return setup::run_uninstall(*editors, a.scope, a.git_hooks);
                            });
                            if (!done) {
                              print_failure("Uninstall failed: ", done.error());
                              return 1;
                            }
                            return 0;
                          });
                        },
                        [&](const ConfigureArgs& a) { return run_configure_row(a); },
                        [&](const IngestArgs& a) {
                          return run_ingest_row(ingest_options(a), "Ingest failed: ");
                        },
                        [&](const IndexArgs& a) {
                          return run_ingest_row(ingest_options(a), "Index failed: ");
                        },
                        [&](const ConnectArgs& a) {
                          auto done = run_connect(
                              a.token, a.path, {},
                              ConnectConsole{nullptr, types::styled_output(STDERR_FILENO)});
                          if (!done) {
                            print_failure("Connection failed: ", done.error());
                            return 1;
                          }
                          return 0;
                        },
                        [&](const ExcludeArgs& a) {
                          auto done = run_exclude(a);
                          if (!done) {
                            print_failure("Exclude command failed: ", done.error());
                            return 1;
                          }
                          return 0;
                        },
                        [&](const InstallArgs& a) {
                          auto done = run_install(a.path, std::cerr);
                          if (!done) {
                            print_failure("Install failed: ", done.error());
                            return 1;
                          }
                          return 0;
                        },
                        [&](const UpdateArgs& a) {
                          auto done = run_update({a.check, a.force, a.remote});
                          if (!done) {
                            print_failure("Update failed: ", done.error());
                            return 1;
                          }
                          return 0;
                        },
                        [&](const WatchArgs&) {
                          run_watch(default_watch_services());
                          return 0;
                        },
                        [&](const auto&) { return body_not_available(command); },
                    },
                    command);
}

}  // namespace qx::server
