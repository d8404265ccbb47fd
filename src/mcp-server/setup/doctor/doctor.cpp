/*
 * Takes one doctor command from its options to its output and a flag that says whether something
 * failed. run_doctor turns away contradictory options, resolves the target editors, repairs when
 * asked, runs the checks and writes one of three output forms. A real repair goes through its
 * steps twice, first inside rehearse and then for good if that pass recorded no failure; a dry
 * repair goes through them once and collects the planned changes. Dry-run mode is shared state,
 * set before the repair and still in force during the checks. doctor_after_setup reaches the same
 * checks without repair or output.
 */
#include "mcp-server/setup/doctor/doctor.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

#include "mcp-client/credentials.hpp"
#include "mcp-client/readiness/activation.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-server/setup/account/setup_credentials.hpp"
#include "mcp-server/setup/doctor/doctor_text.hpp"
#include "mcp-server/setup/doctor/dry_run_scope.hpp"
#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-server/setup/maintenance/update_configs.hpp"
#include "mcp-server/setup/maintenance/update_hooks.hpp"
#include "mcp-server/setup/maintenance/update_rules.hpp"
#include "mcp-server/shared/rehearsal.hpp"
#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;

namespace {

DoctorError refusal(std::string message, std::optional<std::string> cause = std::nullopt) {
  return {std::move(message), std::move(cause)};
}

std::string doctor_shown(const fs::path& path) { return types::utf8_lossy(path.native()); }

// Project repair acts only on the folder the command runs in, and never on
// a filesystem root or the home folder.
Result<void, DoctorError> check_project_repair_target(const std::optional<fs::path>& project_dir) {
  if (!project_dir) {
    return qx::err(
        refusal("Doctor could not resolve a project directory; project repair changed no files."));
  }
  constexpr std::string_view kWorkingDir =
      "Doctor could not resolve the working directory; project repair changed no files";
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return qx::err(refusal(std::string(kWorkingDir), ec.message()));
  // Both folders are made canonical before they are compared, so a symlink or a dot segment in one
  // of them does not count as a different folder. A project folder that does not exist fails here
  // and ends as a refusal.
  const fs::path target = fs::canonical(*project_dir, ec);
  if (ec) {
    return qx::err(refusal("Doctor could not resolve project directory " +
                               doctor_shown(*project_dir) + "; project repair changed no files",
                           ec.message()));
  }
  const fs::path here = fs::canonical(cwd, ec);
  if (ec) return qx::err(refusal(std::string(kWorkingDir), ec.message()));
  if (target != here) {
    return qx::err(refusal("Doctor project repair target " + doctor_shown(target) +
                           " is not the current working directory " + doctor_shown(here) +
                           "; no files were changed."));
  }
  // For "/" the path equals its own root and has no file name, so it is refused; "/srv/app" passes
  // both tests.
  bool refused = target == target.root_path() || target.filename().empty();
  if (auto home = client::user_home_folder()) {
    // A home folder that cannot be resolved sets ec, and the comparison is then left out instead
    // of refusing the target.
    const fs::path canonical_home = fs::canonical(*home, ec);
    refused = refused || (!ec && canonical_home == target);
  }
  if (refused) {
    return qx::err(refusal("Doctor refuses project repair in " + doctor_shown(target) +
                           "; run it from the intended project directory or use --scope global. No "
                           "files were changed."));
  }
  return {};
}

// Gate that a repair passes before dry-run mode is set or a writer runs. The tests go from the
// options to the folder, the identity, the transport marker and the key, and the first one to fail
// decides the message.
Result<void, DoctorError> check_repair_preconditions(const DoctorOptions& options,
                                                     const DoctorEnvironment& environment) {
  if (!options.scope_given) {
    return qx::err(refusal(
        "Doctor repair requires an explicit --scope global|project|all; no files were changed."));
  }
  if (options.scope != DoctorScope::Global) {
    if (auto target = check_project_repair_target(options.project_dir); !target) return target;
  }
  // Tests the read, not what it found: a read that succeeds without finding an identity passes
  // here. The transport marker below is treated the same way.
  if (auto id = client::read_installation_id(); !id) {
    return qx::err(refusal(
        "installation identity is unreadable; repair was refused before any editor file changed",
        id.error().message));
  }
  if (auto marker = load_transport_mode_marker(); !marker) {
    return qx::err(
        refusal("transport state is unreadable; repair was refused before any editor file changed",
                marker.error()));
  }
  // The answer has two layers. The outer result says whether the credentials could be read, the
  // inner optional whether they hold a key, and each has its own refusal below.
  auto key = environment.setup_api_key ? environment.setup_api_key() : resolve_setup_api_key();
  if (!key) {
    return qx::err(
        refusal("credentials are unreadable; repair was refused before any editor file changed",
                key.error()));
  }
  if (!*key) {
    return qx::err(refusal(
        "No API key found. Run 'quorvelantrix-mcp setup' first; repair changed no editor files."));
  }
  return {};
}

// The scope the repair writes in: the checks' own. The checks skip the
// project files of a folder setup did not link, so the repair writes none
// there either; none when nothing else is left to repair.
std::optional<DoctorScope> repair_scope(const DoctorOptions& options) {
  if (options.scope == DoctorScope::Global) return DoctorScope::Global;
  if (options.project_dir && is_linked_checkout(*options.project_dir)) return options.scope;
  // With no folder, or one that setup did not link, All shrinks to Global so that the user files
  // are still repaired, while Project falls through to none.
  if (options.scope == DoctorScope::All) return DoctorScope::Global;
  return std::nullopt;
}

// Runs the writers and reports their names, the changes and the failures. A step that fails does
// not stop the steps after it, so one pass can record up to three failures.
RepairReport run_repair(const DoctorOptions& options, const std::vector<Editor>& targets,
                        const RepairOperations& operations) {
  RepairReport repair;
  repair.mode = options.dry_run ? RepairMode::DryRun : RepairMode::Applied;
  const std::optional<DoctorScope> writes_in = repair_scope(options);
  if (!writes_in) return repair;
  const std::string scope(doctor_scope_word(*writes_in));
  // A real repair calls this twice. The list of operations is cleared on entry so that each name
  // appears once, and the failures go to the caller's list so that rehearsed and real ones stay
  // apart.
  const auto steps = [&](std::vector<std::string>& failures) {
    repair.operations.clear();
    const auto step = [&](std::string_view name, const RepairOperation& operation,
                          std::string_view scope_word) {
      repair.operations.emplace_back(name);
      // Calling an empty std::function would throw, so a writer that is not set becomes an
      // ordinary failure, such as "rules: no writer".
      auto done = operation ? operation(targets, scope_word)
                            : Result<void, std::string>(qx::err(std::string("no writer")));
      if (!done) failures.push_back(std::string(name) + ": " + done.error());
    };
    step("configs", operations.configs, scope);
    step("rules", operations.rules, scope);
    // Hooks live in user files only, whatever the scope.
    if (*writes_in != DoctorScope::Project) step("hooks", operations.hooks, "global");
  };
  const auto keep_plan = [&](std::vector<PlannedFileChange> plan) {
    for (PlannedFileChange& change : plan) {
      if (change.kind != PlannedChangeKind::Unchanged) {
        repair.changes.push_back({std::move(change.path), change.kind});
      }
    }
  };
  if (options.dry_run) {
    steps(repair.failures);
    // The plan is taken after the steps have run, since they are what fills it while dry-run mode
    // is on.
    keep_plan(take_dry_run_changes());
    return repair;
  }
  // Every file is judged before any is changed, and the report names what
  // the run changed and started, which its steps' own lines do not.
  std::vector<std::string> rehearsed_failures;
  // The "failed" error only tells rehearse that the pass did not succeed. The messages themselves
  // are gathered in rehearsed_failures, which is what the code below tests.
  Rehearsal rehearsed = rehearse([&]() -> Result<void, std::string> {
    steps(rehearsed_failures);
    if (rehearsed_failures.empty()) return {};
    return qx::err(std::string("failed"));
  });
  if (!rehearsed_failures.empty()) {
    for (const std::string& failure : rehearsed_failures) {
      repair.failures.push_back(failure + " (nothing was changed)");
    }
    // On this way out the report still names the rehearsed steps as operations, but it holds no
    // changes and no start time.
    return repair;
  }
  const bool starts = std::any_of(rehearsed.plan.begin(), rehearsed.plan.end(),
                                  [](const PlannedFileChange& change) {
                                    return change.kind == PlannedChangeKind::Start;
                                  });
  // Taken before the real steps, so that whatever they start comes after this moment. run_doctor
  // hands it to the checks as bridge_started.
  if (starts) repair.started_at = std::chrono::steady_clock::now();
  steps(repair.failures);
  // The changes reported are those the rehearsal planned; the second pass is not asked for its own
  // list.
  keep_plan(std::move(rehearsed.plan));
  return repair;
}

// The write goes straight to the descriptor, past the stdio buffer. Without the flush, text
// printed earlier could still be in that buffer and come out after this.
void write_stdout(const std::string& text) {
  std::fflush(stdout);
  (void)types::write_fully(STDOUT_FILENO, text);
}

}  // namespace

void rehearse_doctor_fixes(
    DoctorReport& report,
    const std::function<Result<void, std::string>(const std::string& command)>& rehearse_fix) {
  constexpr std::string_view kOurs = "quorvelantrix-mcp ";
  // Keyed by the whole command text. An entry without a value means that the command would go
  // through, and an entry with one holds its refusal.
  std::map<std::string, std::optional<std::string>, std::less<>> refusals;
  const auto judge = [&](DoctorCheck& check) {
    if (check.status == CheckStatus::Pass || check.status == CheckStatus::Skipped) return;
    // Fixes written as advice, such as "run doctor from the project directory" or "by hand, move",
    // do not start with our command and stay as they are.
    if (!check.fix || !check.fix->starts_with(kOurs)) return;
    // Copied because check.fix is assigned anew below while the command is still needed for the
    // new text.
    const std::string command = *check.fix;
    auto known = refusals.find(command);
    if (known == refusals.end()) {
      auto rehearsed = rehearse_fix(command);
      known = refusals
                  .emplace(command, rehearsed ? std::nullopt
                                              : std::optional<std::string>(rehearsed.error()))
                  .first;
    }
    if (!known->second) return;
    // A refusal may name the file by what it is to the agent alone; one
    // that sends the user to setup first is of the installation, not the
    // file.
    const bool names_file = !check.path ||
                            known->second->find(*check.path) != std::string::npos ||
                            known->second->find("'quorvelantrix-mcp setup' first") !=
                                std::string::npos;
    // The path is read only when names_file is false, which implies that there is one. A command
    // refused with "X" for a check on file F becomes "by hand, mend what stops it in F: X; then
    // run" and the command.
    check.fix = "by hand, mend what stops it" + (names_file ? "" : " in " + *check.path) + ": " +
                *known->second + "; then run " + command;
  };
  for (std::optional<DoctorCheck>* held : {&report.executable, &report.project_scope,
                                           &report.git_hooks}) {
    if (*held) judge(**held);
  }
  judge(report.installation);
  judge(report.credentials);
  for (EditorDoctorReport& editor : report.editors) {
    for (DoctorCheck& check : editor.checks) judge(check);
  }
}

// Fits the three maintenance writers to one signature, so that run_repair can treat them alike.
RepairOperations default_repair_operations() {
  RepairOperations operations;
  operations.configs = [](const std::vector<Editor>& editors, std::string_view scope) {
    UpdateConfigsRequest request;
    request.editors = editors;
    request.scope = std::string(scope);
    request.only_configured = true;
    request.require_api_key = true;
    return run_update_configs(request);
  };
  operations.rules = [](const std::vector<Editor>& editors, std::string_view scope) {
    return run_update_rules(std::nullopt, std::nullopt, editors, scope, true);
  };
  operations.hooks = [](const std::vector<Editor>& editors, std::string_view scope) {
    return run_update_hooks(editors, scope, true);
  };
  return operations;
}

// A true answer means that something failed. The error returns all come before dry-run mode is
// set; after that point the outcome is the flag alone.
Result<bool, DoctorError> run_doctor(const DoctorOptions& options,
                                     const DoctorEnvironment& environment) {
  if (options.dry_run && !options.repair) {
    return qx::err(refusal("--dry-run requires --repair; no files were changed"));
  }
  if (options.json && options.support) {
    return qx::err(refusal("--json and --support are mutually exclusive"));
  }
  // A repair resolves its targets as if only configured editors had been asked for, even when that
  // option was not given.
  auto targets = resolve_target_editors(options.editors, options.only_configured || options.repair,
                                        environment.targets);
  if (!targets) return qx::err(refusal(targets.error()));
  if (options.repair && targets->editors.empty()) {
    return qx::err(refusal(
        "Doctor repair has no authorized targets. Run setup first or pass --editors explicitly; "
        "no editor files were changed."));
  }
  DoctorRequest request;
  request.editors = targets->editors;
  request.source = targets->source;
  request.scope = options.scope;
  request.project_dir = options.project_dir;
  request.project_must_be_linked = true;
  request.detection_fallback_allowed =
      !options.only_configured && !options.editors && !options.repair;
  if (options.repair) {
    if (auto ready = check_repair_preconditions(options, environment); !ready) {
      return qx::err(std::move(ready).error());
    }
  }
  // Set after the last refusal, so that no early return can leave the mode on before the scope
  // object that ends it exists.
  set_dry_run_mode(options.dry_run);
  // Whatever happens from here on, dry-run mode ends with the command.
  const DryRunScope dry_run_scope;
  if (options.repair) {
    request.repair = run_repair(options, request.editors, environment.repair);
    // The checks read the state the repair left: a watcher it started is
    // awaited as after setup.
    if (request.repair->started_at) request.bridge_started = request.repair->started_at;
    if (environment.repair_only) {
      environment.repair_only(*request.repair);
      // There is no report to count on this way out, so the repair's own failures decide the
      // answer.
      return !request.repair->failures.empty();
    }
  }
  // Applied after the request is complete, so it can override each field set above, the repair's
  // results included.
  if (environment.adjust_request) environment.adjust_request(request);
  // The lambda limits the read-only identity to the checks: the earlier setting is back before
  // fixes are rehearsed below.
  DoctorReport report = [&] {
    // The checks read the installation's identity and never make one: a
    // call to the service that found none would keep a new one, which the
    // editors' entries do not carry, and the missing identity would go
    // unreported.
    struct ReadOnlyIdentity {
      // Members are initialized before the constructor's body runs, so this holds the setting as
      // it was before the body turns it off.
      const bool persisted = client::installation_persistence_enabled();
      ReadOnlyIdentity() { client::set_installation_persistence_enabled(false); }
      ~ReadOnlyIdentity() { client::set_installation_persistence_enabled(persisted); }
    } const read_only;
    return run_doctor_checks(request);
  }();
  // After the checks, which in a dry repair read what it would leave: a
  // fix is run on the files as they stand.
  if (environment.rehearse_fix) rehearse_doctor_fixes(report, environment.rehearse_fix);
  // Both arms become a std::function value, and the reference keeps that value alive until the
  // function returns.
  const auto& write = environment.write ? environment.write : write_stdout;
  if (options.json) {
    write(doctor_report_json(report) + "\n");
  } else if (options.support) {
    write(support_report_json(report, gather_support_facts(report, options.project_dir)) + "\n");
  } else if (environment.write) {
    write(render_doctor_text(report, options.project_dir, false));
  } else {
    print_doctor_text(report, options.project_dir);
  }
  return doctor_has_failures(report);
}

// Unlike run_doctor, this leaves identity persistence as it stands, rehearses no fixes and keeps
// project_must_be_linked at its default.
DoctorReport doctor_after_setup(
    const std::vector<Editor>& editors, const std::optional<fs::path>& project_dir,
    std::optional<std::chrono::steady_clock::time_point> bridge_started) {
  DoctorRequest request;
  request.editors = editors;
  request.source = "configured by setup";
  request.scope = project_dir ? DoctorScope::All : DoctorScope::Global;
  request.project_dir = project_dir;
  request.detection_fallback_allowed = false;
  request.bridge_started = bridge_started;
  return run_doctor_checks(request);
}

}  // namespace qx::server::setup
