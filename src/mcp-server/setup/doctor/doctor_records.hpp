// What `doctor` finds, kept in one record (`DoctorReport`) and shown in one
// of three forms: text, the complete local JSON report (it holds local
// paths), or the support report derived from it, which is meant to be
// pasted into a support request and so carries only words, identifiers,
// counts and booleans: no key, no path, no detail text.
#pragma once

#include <chrono>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/readiness/harness_readiness.hpp"
#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-server/watch/sync_bridge_service.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::server::setup {

// Each enumerator's value is the index of its wire word.
enum class CheckStatus : std::uint8_t { Pass, Warn, Fail, Skipped };
enum class DoctorScope : std::uint8_t { Global, Project, All };
// The overall readiness of one harness seen from one side.
enum class ReadinessState : std::uint8_t {
  Ready,
  Partial,
  Stale,
  Missing,
  NotObservable,
  Failed,
  Unavailable,
};
enum class TeachingLoadEvidence : std::uint8_t { DirectHook, BehavioralInference, NotObservable };
enum class ActivationState : std::uint8_t {
  RepairRequired,
  RulesOnly,
  RestartRequired,
  ConnectionUnverified,
  ConnectionObserved,
  GroundingObserved,
};
enum class RecommendedAction : std::uint8_t {
  RepairManagedSurfaces,
  ReloadRules,
  ReloadEditor,
  ReloadAndRetryDoctor,
  VerifyCheckoutIndex,
};
enum class ProjectBindingState : std::uint8_t {
  NotChecked,
  Missing,
  Unreadable,
  BindingMismatch,
  Bound,
  ExactCheckout,
};
enum class TransportState : std::uint8_t { HostedRemote, LocalRecovery, LegacyUnknown, Unreadable };
enum class RepairMode : std::uint8_t { DryRun, Applied };

std::string_view check_status_word(CheckStatus status);
std::string_view doctor_scope_word(DoctorScope scope);
std::string_view readiness_state_word(ReadinessState state);
std::string_view teaching_load_evidence_word(TeachingLoadEvidence evidence);
std::string_view activation_state_word(ActivationState state);
std::string_view recommended_action_word(RecommendedAction action);
std::string_view project_binding_state_word(ProjectBindingState state);
std::string_view transport_state_word(TransportState state);
std::string_view repair_mode_word(RepairMode mode);
// create, modify, unchanged, delete: a repair change is a planned change.
std::string_view repair_action_word(PlannedChangeKind kind);
std::string_view readiness_stage_word(client::ReadinessStage stage);
std::string_view evidence_status_word(client::ReadinessStatus status);
// registered, missing, conflict, unsupported.
std::string_view bridge_registration_word(SyncBridgeRegistration registration);
// active, deferred, dry_run, unsupported.
std::string_view bridge_activation_word(SyncBridgeActivation activation);
// running, degraded, stopped, disabled.
std::string_view bridge_health_word(BridgeLevel level);

// One verified surface.
struct DoctorCheck {
  std::string surface;  // "mcp_global", "hooks", "readiness_local", ...
  CheckStatus status = CheckStatus::Pass;
  std::string detail;               // the one-line verdict
  std::optional<std::string> path;  // the file concerned, as displayed
  std::optional<std::string> fix;   // what repairs it
  // The detail as a locale without the symbols shows it, where our words in
  // it carry one; the URLs and paths in it as they are. The JSON report
  // carries `detail` alone, the same bytes under every locale.
  std::optional<std::string> plain_locale_detail = std::nullopt;
  // The program that failed the check by not starting, as the check
  // found it named; how the report finds what one cause explains.
  std::optional<std::string> unrunnable = std::nullopt;
  // Explained by the report's leading cause, the managed executable.
  bool follows_from_executable = false;

  friend bool operator==(const DoctorCheck&, const DoctorCheck&) = default;
};

// The detail a person reads at a console that shows the symbols or not.
const std::string& shown_detail(const DoctorCheck& check, bool unicode);

struct DoctorTargeting {
  DoctorScope scope = DoctorScope::All;
  std::string source;  // "requested", "configured by setup" or "detected"
  std::vector<std::string> editors;
  bool detection_fallback_allowed = false;
};

struct StageReadiness {
  client::ReadinessStage stage = client::ReadinessStage::Configured;
  client::ReadinessStatus status = client::ReadinessStatus::Pending;
  std::vector<client::HarnessReadinessEvidence> evidence;
};

struct ReadinessSummary {
  ReadinessState state = ReadinessState::Missing;
  std::optional<client::ReadinessStage> highest_ready_stage;
  std::vector<StageReadiness> stages;  // the six, in ladder order
  std::optional<std::string> detail;   // why it failed or is unavailable
};

struct EditorReadiness {
  types::ClientKind harness_id = types::ClientKind::Claude;
  TeachingLoadEvidence teaching_load_evidence = TeachingLoadEvidence::BehavioralInference;
  ReadinessSummary local;
  ReadinessSummary remote;
};

struct EditorDoctorReport {
  Editor editor = Editor::Claude;
  std::vector<DoctorCheck> checks;
  EditorReadiness readiness;
};

struct RepairChange {
  std::string path;
  PlannedChangeKind action = PlannedChangeKind::Modify;
};

struct RepairReport {
  RepairMode mode = RepairMode::Applied;
  std::vector<std::string> operations;
  // What the run changed and started (or, in a dry run, would).
  std::vector<RepairChange> changes;
  std::vector<std::string> failures;  // "configs: {}", "rules: {}", "hooks: {}"
  // When a run that started a watcher or service began its changes.
  std::optional<std::chrono::steady_clock::time_point> started_at;
};

struct DoctorReport {
  static constexpr unsigned kSchemaVersion = 2;
  DoctorTargeting targeting;
  std::vector<EditorDoctorReport> editors;
  // Set when the managed executable that entries and hooks start does not
  // run and that explains failed checks: the one cause, said first.
  std::optional<DoctorCheck> executable;
  DoctorCheck installation;
  DoctorCheck credentials;
  // Set when the project checks were skipped, the folder being no
  // checkout that setup linked.
  std::optional<DoctorCheck> project_scope;
  // The checkout's managed git hooks, checked in a linked checkout with
  // git capture on.
  std::optional<DoctorCheck> git_hooks;
  std::optional<RepairReport> repair;
  unsigned pass = 0;
  unsigned warn = 0;
  unsigned fail = 0;
  unsigned skipped = 0;
};

// The scope a repair of the report's surfaces is offered with: the
// report's own, but global where the project checks were skipped, so that
// no fix writes into a folder setup did not link.
std::string_view doctor_repair_scope_word(const DoctorReport& report);

// Sets the four counts over the machine checks and every editor check.
void count_doctor_checks(DoctorReport& report);
bool repair_recorded_failure(const DoctorReport& report);
// A fail count above zero, or a repair that recorded a failure.
bool doctor_has_failures(const DoctorReport& report);
// Claude Code to OpenCode but Aider: the editors that speak MCP.
bool is_mcp_harness(types::ClientKind kind);

// Indented two spaces, members in the record's order, no final line feed.
std::string doctor_report_json(const DoctorReport& report);

// ---- the support report ----

struct SupportProject {
  ProjectBindingState state = ProjectBindingState::NotChecked;
  std::optional<types::Uuid> workspace_id;  // with project_id, or neither
  std::optional<types::Uuid> project_id;
  std::optional<std::string> checkout_id;
  std::optional<std::string> checkout_locator;
  std::optional<std::string> repository_fingerprint;
};

// What the sync-bridge status operations said, gathered only when the
// bridge is required.
struct SupportBridgeFacts {
  std::optional<SyncBridgeServiceState> status;  // none: unreadable
  SyncBridgeHealth health;
};

// The local facts beyond the report that the support report needs.
struct SupportFacts {
  TransportState transport = TransportState::LegacyUnknown;
  std::optional<types::Uuid> installation_id;
  SupportProject project;
  // Asked for only when the bridge is required; none otherwise.
  std::optional<SupportBridgeFacts> bridge;
};

TransportState transport_state_from_marker();
// The binding of the working folder, without reading past the checkout.
SupportProject support_project_binding(const std::optional<std::filesystem::path>& cwd);
// Whether setup linked `folder`: its binding names a workspace and a
// project and records this folder as the checkout's root.
bool is_linked_checkout(const std::filesystem::path& folder);
bool sync_bridge_required(TransportState transport, const DoctorReport& report);
// Reads the marker, the installation record, the checkout binding and,
// when the bridge is required, its status.
SupportFacts gather_support_facts(const DoctorReport& report,
                                  const std::optional<std::filesystem::path>& cwd);

// The support report's JSON text, in the same layout as the local one.
std::string support_report_json(const DoctorReport& report, const SupportFacts& facts);

}  // namespace qx::server::setup
