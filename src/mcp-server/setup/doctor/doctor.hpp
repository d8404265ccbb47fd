// `doctor`: checks that what setup manages for each selected editor is in
// place, current and working; with --repair it first runs the maintenance
// writers (dry when asked), then checks. Prints text, the local JSON
// report or the support report, and says whether anything failed.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-server/setup/doctor/doctor_checks.hpp"
#include "mcp-server/setup/doctor/doctor_records.hpp"
#include "mcp-server/setup/maintenance/targets.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

struct DoctorOptions {
  std::optional<std::filesystem::path> project_dir;  // the working folder at start
  std::optional<std::vector<Editor>> editors;
  bool only_configured = false;
  bool scope_given = false;
  DoctorScope scope = DoctorScope::All;
  bool repair = false;
  bool dry_run = false;
  bool json = false;
  bool support = false;
};

struct DoctorError {
  std::string message;
  std::optional<std::string> cause;
};

// The writers a repair runs, each given the targets and the scope word.
using RepairOperation =
    std::function<Result<void, std::string>(const std::vector<Editor>&, std::string_view scope)>;
struct RepairOperations {
  RepairOperation configs;
  RepairOperation rules;
  RepairOperation hooks;
};
RepairOperations default_repair_operations();

// What run_doctor reads besides its options; tests replace parts.
struct DoctorEnvironment {
  TargetSources targets = default_target_sources();
  RepairOperations repair = default_repair_operations();
  // The API key a repair needs (setup's: the environment, then the saved
  // credentials); empty: resolve_setup_api_key.
  std::function<Result<std::optional<std::string>, std::string>()> setup_api_key;
  // Applied to the check request before the checks run.
  std::function<void(DoctorRequest&)> adjust_request;
  // Where the chosen form is written; standard output when empty.
  std::function<void(const std::string&)> write;
  // Whether a command of ours that a check offers as its fix would go
  // through as things stand (its refusal where not), judged by running it
  // as a dry run; empty: every fix is offered as it is.
  std::function<Result<void, std::string>(const std::string& command)> rehearse_fix;
  // Where set, the repair's report is handed to it and no check runs: a
  // rehearsal of the repair alone, as a fix that names it.
  std::function<void(const RepairReport&)> repair_only;
};

// Each distinct command of ours offered as a fix of a check that did not
// pass, rehearsed once: where it refuses, the fix says what stops it, to
// be mended by hand, and then the command.
void rehearse_doctor_fixes(
    DoctorReport& report,
    const std::function<Result<void, std::string>(const std::string& command)>& rehearse_fix);

// Whether the report (or the repair) recorded a failure, or an error that
// ended the command before or instead of the report.
Result<bool, DoctorError> run_doctor(const DoctorOptions& options,
                                     const DoctorEnvironment& environment = {});

// The checks after setup: the editors setup configured, no repair, scope
// all with a project folder and global without; `bridge_started` is what
// EditorSetupRun::start_bridge answered.
DoctorReport doctor_after_setup(
    const std::vector<Editor>& editors, const std::optional<std::filesystem::path>& project_dir,
    std::optional<std::chrono::steady_clock::time_point> bridge_started = std::nullopt);

}  // namespace qx::server::setup
