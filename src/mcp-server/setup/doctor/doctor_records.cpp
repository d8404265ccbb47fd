/*
 * Turns the doctor's findings into fixed words, tallies and two JSON documents, and works out how
 * firmly a folder is bound to a project. A report's stored tallies are filled by
 * count_doctor_checks, which has to run before the failure test and both JSON writers, because
 * they read the numbers as they stand. The full report lists each check with its text. The support
 * report takes a second path: gather_support_facts first collects transport, installation, project
 * binding and bridge facts, then support_report_json joins them with one activation verdict per
 * editor. JSON keys appear in the order they are assigned, so moving an assignment changes the
 * output.
 */
#include "mcp-server/setup/doctor/doctor_records.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/checkout/checkout_binding_file.hpp"
#include "mcp-client/checkout/checkout_identity.hpp"
#include "mcp-client/checkout/checkout_locator.hpp"
#include "mcp-client/readiness/activation.hpp"
#include "mcp-server/setup/doctor/doctor_readiness.hpp"
#include "mcp-server/setup/project/project_config.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-session/binding_checks.hpp"
#include "mcp-session/binding_files.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;
using Ordered = nlohmann::ordered_json;

namespace {

// The enum's numeric value is the index, so each word list must stay in enumerator order and grow
// with its enum. N comes from the array itself. With the four check status words, value 2 gives
// "fail", while value 4 is past the end and gives an empty view instead of reading beyond the
// array.
template <std::size_t N>
std::string_view doctor_word_at(const std::string_view (&words)[N], std::size_t index) {
  return index < N ? words[index] : std::string_view{};
}

// Takes the words from the enum type's own description, so there is no list here to keep in step
// with it. A value beyond the described words gives an empty view, as in doctor_word_at.
template <class E>
std::string_view doctor_described_word(E value) {
  // The null pointer carries no object; its type alone selects the describe overload for E.
  const auto& words = describe(static_cast<const E*>(nullptr)).words;
  const auto index = static_cast<std::size_t>(value);
  return index < words.size() ? words[index] : std::string_view{};
}

}  // namespace

// The plain text is used only when the console lacks Unicode and the check has one; otherwise the
// normal detail serves both. The result refers into the check, so it must not outlive it.
const std::string& shown_detail(const DoctorCheck& check, bool unicode) {
  return !unicode && check.plain_locale_detail ? *check.plain_locale_detail : check.detail;
}

std::string_view check_status_word(CheckStatus status) {
  static constexpr std::string_view words[] = {"pass", "warn", "fail", "skipped"};
  return doctor_word_at(words, static_cast<std::size_t>(status));
}
std::string_view doctor_scope_word(DoctorScope scope) {
  static constexpr std::string_view words[] = {"global", "project", "all"};
  return doctor_word_at(words, static_cast<std::size_t>(scope));
}
// Serves a summary's overall state, for the local and the remote ladder alike. The status of a
// single stage has its own words, from evidence_status_word.
std::string_view readiness_state_word(ReadinessState state) {
  static constexpr std::string_view words[] = {"ready",          "partial", "stale",      "missing",
                                               "not_observable", "failed",  "unavailable"};
  return doctor_word_at(words, static_cast<std::size_t>(state));
}
std::string_view teaching_load_evidence_word(TeachingLoadEvidence evidence) {
  static constexpr std::string_view words[] = {"direct_hook", "behavioral_inference",
                                               "not_observable"};
  return doctor_word_at(words, static_cast<std::size_t>(evidence));
}
std::string_view activation_state_word(ActivationState state) {
  static constexpr std::string_view words[] = {"repair_required",     "rules_only",
                                               "restart_required",    "connection_unverified",
                                               "connection_observed", "grounding_observed"};
  return doctor_word_at(words, static_cast<std::size_t>(state));
}
std::string_view recommended_action_word(RecommendedAction action) {
  static constexpr std::string_view words[] = {"repair_managed_surfaces", "reload_rules",
                                               "reload_editor", "reload_and_retry_doctor",
                                               "verify_checkout_index"};
  return doctor_word_at(words, static_cast<std::size_t>(action));
}
std::string_view project_binding_state_word(ProjectBindingState state) {
  static constexpr std::string_view words[] = {"not_checked",      "missing", "unreadable",
                                               "binding_mismatch", "bound",   "exact_checkout"};
  return doctor_word_at(words, static_cast<std::size_t>(state));
}
std::string_view transport_state_word(TransportState state) {
  static constexpr std::string_view words[] = {"hosted_remote", "local_recovery", "legacy_unknown",
                                               "unreadable"};
  return doctor_word_at(words, static_cast<std::size_t>(state));
}
std::string_view repair_mode_word(RepairMode mode) {
  static constexpr std::string_view words[] = {"dry_run", "applied"};
  return doctor_word_at(words, static_cast<std::size_t>(mode));
}
std::string_view repair_action_word(PlannedChangeKind kind) {
  static constexpr std::string_view words[] = {"create", "modify", "unchanged", "delete", "start"};
  return doctor_word_at(words, static_cast<std::size_t>(kind));
}
std::string_view readiness_stage_word(client::ReadinessStage stage) {
  return doctor_described_word(stage);
}
std::string_view evidence_status_word(client::ReadinessStatus status) {
  return doctor_described_word(status);
}
std::string_view bridge_registration_word(SyncBridgeRegistration registration) {
  static constexpr std::string_view words[] = {"registered", "missing", "conflict", "unsupported"};
  return doctor_word_at(words, static_cast<std::size_t>(registration));
}
std::string_view bridge_activation_word(SyncBridgeActivation activation) {
  static constexpr std::string_view words[] = {"active", "deferred", "dry_run", "unsupported"};
  return doctor_word_at(words, static_cast<std::size_t>(activation));
}
std::string_view bridge_health_word(BridgeLevel level) {
  static constexpr std::string_view words[] = {"running", "degraded", "stopped", "disabled"};
  return doctor_word_at(words, static_cast<std::size_t>(level));
}

// The scope to put into a repair command. A report that carries a project_scope check is always
// given "global", whatever scope was targeted: targeting "all" with such a check gives "global",
// and without it "all".
std::string_view doctor_repair_scope_word(const DoctorReport& report) {
  if (report.project_scope) return doctor_scope_word(DoctorScope::Global);
  return doctor_scope_word(report.targeting.scope);
}

// Starts from zero, so counting again after checks were added or replaced does not double
// anything. Optional checks count only when present. For example, a passing installation, failing
// credentials and one editor with a pass and a warning give pass 2, warn 1, fail 1, skipped 0.
void count_doctor_checks(DoctorReport& report) {
  report.pass = report.warn = report.fail = report.skipped = 0;
  const auto add = [&](const DoctorCheck& check) {
    switch (check.status) {
      case CheckStatus::Pass:
        ++report.pass;
        break;
      case CheckStatus::Warn:
        ++report.warn;
        break;
      case CheckStatus::Fail:
        ++report.fail;
        break;
      case CheckStatus::Skipped:
        ++report.skipped;
        break;
    }
  };
  if (report.executable) add(*report.executable);
  add(report.installation);
  add(report.credentials);
  if (report.project_scope) add(*report.project_scope);
  if (report.git_hooks) add(*report.git_hooks);
  for (const EditorDoctorReport& editor : report.editors) {
    for (const DoctorCheck& check : editor.checks) add(check);
  }
}

// False both when no repair ran and when one ran without recording a failure.
bool repair_recorded_failure(const DoctorReport& report) {
  return report.repair && !report.repair->failures.empty();
}

// Repair failures are plain strings outside the check tallies, so a report with fail 0 can still
// count as failed. The tallies must be current when this is asked.
bool doctor_has_failures(const DoctorReport& report) {
  return report.fail > 0 || repair_recorded_failure(report);
}

// Aider is an editor kind but is left out here, so a report whose only editor is Aider never asks
// for the sync bridge in sync_bridge_required.
bool is_mcp_harness(types::ClientKind kind) {
  return types::is_editor_kind(kind) && kind != types::ClientKind::Aider;
}

namespace {

// Indents by two spaces and leaves non-ASCII characters unescaped. The replace handler matters
// because details and paths may hold bytes that are not valid UTF-8: they become the replacement
// character, where the default handler would throw and lose the whole report.
std::string dump_ordered(const Ordered& value) {
  return value.dump(2, ' ', false, Ordered::error_handler_t::replace);
}

// Absent optional values leave their key out instead of writing null, so readers must test for the
// key. The normal detail is written, never the plain-locale one, which keeps the JSON independent
// of the console.
Ordered check_json(const DoctorCheck& check) {
  Ordered out;
  out["surface"] = check.surface;
  out["status"] = check_status_word(check.status);
  out["detail"] = check.detail;
  if (check.path) out["path"] = *check.path;
  if (check.fix) out["fix"] = *check.fix;
  if (check.follows_from_executable) out["follows_from"] = "executable";
  return out;
}

Ordered targeting_json(const DoctorTargeting& targeting) {
  Ordered out;
  out["scope"] = doctor_scope_word(targeting.scope);
  out["source"] = targeting.source;
  // Set to an array first, because a JSON value that nothing is pushed to would be written as
  // null; with no editors this gives []. The other lists in these writers start the same way.
  out["editors"] = Ordered::array();
  for (const std::string& id : targeting.editors) out["editors"].push_back(id);
  out["detection_fallback_allowed"] = targeting.detection_fallback_allowed;
  return out;
}

Ordered summary_json(const ReadinessSummary& summary) {
  Ordered out;
  out["state"] = readiness_state_word(summary.state);
  // Left out when no stage is current, so a missing key means the ladder has not been climbed at
  // all.
  if (summary.highest_ready_stage) {
    out["highest_ready_stage"] = readiness_stage_word(*summary.highest_ready_stage);
  }
  out["stages"] = Ordered::array();
  for (const StageReadiness& stage : summary.stages) {
    Ordered row;
    row["stage"] = readiness_stage_word(stage.stage);
    row["status"] = evidence_status_word(stage.status);
    row["evidence"] = Ordered::array();
    // The ledger's own writer gives the members in the ledger's order.
    for (const auto& evidence : stage.evidence) {
      // Parsing the text nests the evidence as an object, not as a quoted string, and the ordered
      // type keeps the members in the order read.
      row["evidence"].push_back(Ordered::parse(types::json::to_text(evidence)));
    }
    out["stages"].push_back(std::move(row));
  }
  if (summary.detail) out["detail"] = *summary.detail;
  return out;
}

}  // namespace

// Writes the tallies without recounting, so they match the listed checks only if
// count_doctor_checks ran after the last change. The executable, project_scope, git_hooks and
// repair keys exist only when the report has those parts.
std::string doctor_report_json(const DoctorReport& report) {
  Ordered out;
  out["schema_version"] = DoctorReport::kSchemaVersion;
  out["targeting"] = targeting_json(report.targeting);
  out["editors"] = Ordered::array();
  for (const EditorDoctorReport& editor : report.editors) {
    Ordered row;
    row["editor"] = editor_id(editor.editor);
    row["editor_name"] = editor_display_name(editor.editor);
    row["checks"] = Ordered::array();
    for (const DoctorCheck& check : editor.checks) row["checks"].push_back(check_json(check));
    Ordered readiness;
    readiness["harness_id"] = types::client_kind_id(editor.readiness.harness_id);
    readiness["teaching_load_evidence"] =
        teaching_load_evidence_word(editor.readiness.teaching_load_evidence);
    readiness["local"] = summary_json(editor.readiness.local);
    readiness["remote"] = summary_json(editor.readiness.remote);
    row["readiness"] = std::move(readiness);
    out["editors"].push_back(std::move(row));
  }
  if (report.executable) out["executable"] = check_json(*report.executable);
  out["installation"] = check_json(report.installation);
  out["credentials"] = check_json(report.credentials);
  if (report.project_scope) out["project_scope"] = check_json(*report.project_scope);
  if (report.git_hooks) out["git_hooks"] = check_json(*report.git_hooks);
  if (report.repair) {
    Ordered repair;
    repair["mode"] = repair_mode_word(report.repair->mode);
    repair["operations"] = Ordered::array();
    for (const std::string& op : report.repair->operations) repair["operations"].push_back(op);
    repair["changes"] = Ordered::array();
    for (const RepairChange& change : report.repair->changes) {
      Ordered row;
      row["path"] = change.path;
      row["action"] = repair_action_word(change.action);
      repair["changes"].push_back(std::move(row));
    }
    repair["failures"] = Ordered::array();
    for (const std::string& failure : report.repair->failures) {
      repair["failures"].push_back(failure);
    }
    out["repair"] = std::move(repair);
  }
  out["pass"] = report.pass;
  out["warn"] = report.warn;
  out["fail"] = report.fail;
  out["skipped"] = report.skipped;
  return dump_ordered(out);
}

// ---- support facts ----

TransportState transport_state_from_marker() {
  // Two layers are unwrapped: a failed load is Unreadable, while a successful load that found no
  // marker is LegacyUnknown. Any recorded mode other than Remote counts as LocalRecovery.
  auto marker = load_transport_mode_marker();
  if (!marker) return TransportState::Unreadable;
  if (!*marker) return TransportState::LegacyUnknown;
  return **marker == TransportMode::Remote ? TransportState::HostedRemote
                                           : TransportState::LocalRecovery;
}

namespace {

// Folds absent, unparsable and nil ids into one empty result, so callers need a single test and a
// nil id can never match another nil id.
std::optional<types::Uuid> doctor_usable_uuid(const std::string* text) {
  if (text == nullptr) return std::nullopt;
  auto id = session::parse_trimmed_uuid(*text);
  if (!id || id->is_nil()) return std::nullopt;
  return id;
}

// The checks that make a bound folder the exact checkout; none as soon as
// one fails.
std::optional<SupportProject> exact_checkout(const fs::path& cwd, const types::Uuid& workspace,
                                             const types::Uuid& project,
                                             const std::optional<types::Uuid>& installation) {
  // The error_code overloads make a folder that has vanished or cannot be resolved end in "not
  // exact" instead of an exception. The later checks use the resolved path, so a symlinked
  // spelling of the folder is judged by its real location.
  std::error_code ec;
  const fs::path canonical = fs::canonical(cwd, ec);
  if (ec || !fs::is_directory(canonical, ec)) return std::nullopt;
  auto file = client::read_checkout_binding_file(client::checkout_binding_file_path(canonical));
  if (!file) return std::nullopt;
  using client::BindingMember;
  const std::string* root = file->string_member(BindingMember::CheckoutRoot);
  if (root == nullptr || !project_config_matches_folder(*root, canonical)) return std::nullopt;
  // An empty optional is unequal to every id, so a binding file with a missing or unusable id is
  // turned down here just like one that names another project.
  if (doctor_usable_uuid(file->string_member(BindingMember::WorkspaceId)) != workspace ||
      doctor_usable_uuid(file->string_member(BindingMember::ProjectId)) != project) {
    return std::nullopt;
  }
  auto kind =
      session::parse_checkout_identity_kind(file->member(BindingMember::CheckoutIdentityKind));
  const std::string* recorded_fingerprint =
      file->string_member(BindingMember::RepositoryFingerprint);
  if (!kind || recorded_fingerprint == nullptr) return std::nullopt;
  auto fingerprint = session::parse_repository_fingerprint(*recorded_fingerprint);
  if (!fingerprint) return std::nullopt;
  // Recomputed from the folder as it is now, using the recorded identity kind so that both
  // fingerprints are made the same way. A difference means the folder no longer holds the
  // repository that was bound.
  auto current = session::current_repository_fingerprint(canonical, *kind);
  if (!current || *current != *fingerprint) return std::nullopt;
  const nlohmann::json* remote = file->member(BindingMember::RepositoryRemoteIdentity);
  // A plain folder has no remote, so a recorded remote identity contradicts its kind. For the
  // other kinds the check runs even when none is recorded, with a null pointer passed on.
  if (*kind == session::CheckoutIdentityKind::Folder) {
    if (remote != nullptr) return std::nullopt;
  } else if (!session::check_repository_remote_identity(canonical, remote)) {
    return std::nullopt;
  }
  std::string checkout_id;
  // Only a missing id is derived from the folder and its fingerprint. A recorded id that is not a
  // string or does not parse ends the match, so a damaged record is not silently replaced by a
  // derived one.
  if (const nlohmann::json* recorded = file->member(BindingMember::CheckoutId)) {
    if (!recorded->is_string()) return std::nullopt;
    auto parsed = session::parse_checkout_id(recorded->get_ref<const std::string&>());
    if (!parsed) return std::nullopt;
    checkout_id = *parsed;
  } else {
    checkout_id = client::derive_checkout_id(canonical, *fingerprint);
  }
  SupportProject out;
  out.state = ProjectBindingState::ExactCheckout;
  out.workspace_id = workspace;
  out.project_id = project;
  out.checkout_id = std::move(checkout_id);
  out.repository_fingerprint = *fingerprint;
  // The locator is an extra: without an installation id, or with a path that is not valid UTF-8,
  // it stays empty and the checkout still counts as exact.
  if (installation) {
    if (types::valid_utf8(canonical.native())) {
      out.checkout_locator = client::compute_checkout_locator(*installation, canonical.native());
    }
  }
  return out;
}

}  // namespace

// Climbs from Unreadable or Missing through BindingMismatch and Bound to ExactCheckout, returning
// at the first step that fails with what was established so far. Without a folder the result stays
// as default-constructed.
SupportProject support_project_binding(const std::optional<fs::path>& cwd) {
  SupportProject out;
  if (!cwd) return out;
  auto config = load_checkout_config(*cwd);
  if (!config) {
    out.state = ProjectBindingState::Unreadable;
    return out;
  }
  if (!*config) {
    out.state = ProjectBindingState::Missing;
    return out;
  }
  // Turns the optional text into the pointer doctor_usable_uuid expects. It points into config,
  // which stays alive for the whole function.
  const auto workspace =
      doctor_usable_uuid((*config)->workspace_id ? &*(*config)->workspace_id : nullptr);
  const auto project =
      doctor_usable_uuid((*config)->project_id ? &*(*config)->project_id : nullptr);
  // Set before the tests so that each early return below reports a mismatch. With unusable ids the
  // result carries none; with good ids but another folder's root it carries both ids along with
  // the mismatch.
  out.state = ProjectBindingState::BindingMismatch;
  if (!workspace || !project) return out;
  out.workspace_id = workspace;
  out.project_id = project;
  if (!project_config_matches_folder((*config)->checkout_root, *cwd)) return out;
  out.state = ProjectBindingState::Bound;
  std::optional<types::Uuid> installation;
  // A failed read is treated like an absent id, since it costs only the checkout locator and not
  // the binding state.
  if (auto id = client::read_installation_id(); id && *id) installation = **id;
  // The exact result replaces out entirely and brings the ids along itself. If any of its checks
  // fails, the folder remains Bound.
  if (auto exact = exact_checkout(*cwd, *workspace, *project, installation)) return *exact;
  return out;
}

// Bound is enough here, so a folder whose binding file is absent or outdated still counts as
// linked when its project config matches. The call runs the full binding check, including file
// reads and the fingerprint, so it is not a cheap test for a loop.
bool is_linked_checkout(const fs::path& folder) {
  const ProjectBindingState state = support_project_binding(folder).state;
  return state == ProjectBindingState::Bound || state == ProjectBindingState::ExactCheckout;
}

// Both conditions are needed: hosted transport and at least one editor that is_mcp_harness
// accepts. An unreadable or missing transport marker therefore means no bridge is required.
bool sync_bridge_required(TransportState transport, const DoctorReport& report) {
  if (transport != TransportState::HostedRemote) return false;
  for (const EditorDoctorReport& editor : report.editors) {
    if (is_mcp_harness(editor.editor)) return true;
  }
  return false;
}

// Transport has to be settled before the bridge question, which depends on it. A bridge value in
// the result itself means "required"; support_report_json reads its presence that way, so do not
// fill it in for other cases.
SupportFacts gather_support_facts(const DoctorReport& report, const std::optional<fs::path>& cwd) {
  SupportFacts facts;
  facts.transport = transport_state_from_marker();
  if (auto id = client::read_installation_id(); id && *id) facts.installation_id = **id;
  facts.project = support_project_binding(cwd);
  if (sync_bridge_required(facts.transport, report)) {
    SupportBridgeFacts bridge;
    // A failed status read leaves status empty, which the support report shows as
    // registration_readable false. The heartbeat is checked regardless, so health is known even
    // then.
    if (auto status = sync_bridge_status_for_doctor()) bridge.status = *status;
    bridge.health = check_sync_bridge_heartbeat();
    facts.bridge = std::move(bridge);
  }
  return facts;
}

// Carries states, ids and counts, but no check's detail, path or fix text. Its schema version is
// its own and separate from that of the doctor report it was made from, which is written beside
// it; a change to this layout concerns the first one only.
std::string support_report_json(const DoctorReport& report, const SupportFacts& facts) {
  Ordered out;
  out["schema_version"] = 1;
  out["source_report_schema_version"] = DoctorReport::kSchemaVersion;
  out["mcp_version"] = types::kClientVersion;
  out["transport"] = transport_state_word(facts.transport);
  if (facts.installation_id) out["installation_id"] = facts.installation_id->to_string();
  out["targeting"] = targeting_json(report.targeting);
  out["editors"] = Ordered::array();
  const bool machine_failed = machine_checks_failed(report);
  for (const EditorDoctorReport& editor : report.editors) {
    const DoctorNextStep step = assess_editor_activation(editor, machine_failed, report.executable);
    Ordered row;
    row["editor"] = editor_id(editor.editor);
    row["activation_state"] = activation_state_word(step.state);
    // This default is what ConnectionObserved and GroundingObserved keep, as their cases only
    // break. The switch has no default branch, so a new activation state would also end up here
    // unless it gets a case.
    RecommendedAction action = RecommendedAction::VerifyCheckoutIndex;
    switch (step.state) {
      case ActivationState::RepairRequired:
        action = RecommendedAction::RepairManagedSurfaces;
        break;
      case ActivationState::RulesOnly:
        action = RecommendedAction::ReloadRules;
        break;
      case ActivationState::RestartRequired:
        action = RecommendedAction::ReloadEditor;
        break;
      case ActivationState::ConnectionUnverified:
        action = RecommendedAction::ReloadAndRetryDoctor;
        break;
      case ActivationState::ConnectionObserved:
      case ActivationState::GroundingObserved:
        break;
    }
    row["recommended_action"] = recommended_action_word(action);
    row["remote_readiness"] = readiness_state_word(editor.readiness.remote.state);
    if (editor.readiness.remote.highest_ready_stage) {
      row["highest_server_stage"] =
          readiness_stage_word(*editor.readiness.remote.highest_ready_stage);
    }
    // The command is limited to this one editor, so each row can be repaired by itself. With a
    // project_scope check in the report it reads "doctor --repair --scope global --editors"
    // followed by the editor's id.
    if (action == RecommendedAction::RepairManagedSurfaces) {
      row["repair_command"] = "quorvelantrix-mcp doctor --repair --scope " +
                              std::string(doctor_repair_scope_word(report)) + " --editors " +
                              std::string(editor_id(editor.editor));
    }
    out["editors"].push_back(std::move(row));
  }
  Ordered project;
  project["state"] = project_binding_state_word(facts.project.state);
  // Workspace and project ids are written as a pair or not at all. They can appear beside a
  // binding_mismatch state, so their presence does not prove that the folder is bound.
  if (facts.project.workspace_id && facts.project.project_id) {
    project["workspace_id"] = facts.project.workspace_id->to_string();
    project["project_id"] = facts.project.project_id->to_string();
  }
  if (facts.project.checkout_id) project["checkout_id"] = *facts.project.checkout_id;
  if (facts.project.checkout_locator) project["checkout_locator"] = *facts.project.checkout_locator;
  if (facts.project.repository_fingerprint) {
    project["repository_fingerprint"] = *facts.project.repository_fingerprint;
  }
  out["project"] = std::move(project);
  Ordered bridge;
  bridge["required"] = facts.bridge.has_value();
  // True when no bridge is required, because nothing failed to be read; it turns false only when a
  // required bridge's status could not be obtained. Read it together with "required".
  bridge["registration_readable"] = !facts.bridge || facts.bridge->status.has_value();
  if (facts.bridge) {
    if (facts.bridge->status) {
      bridge["registration_state"] = bridge_registration_word(facts.bridge->status->registration);
      bridge["activation_state"] = bridge_activation_word(facts.bridge->status->activation);
      bridge["platform"] = service_kind_label(facts.bridge->status->kind);
    }
    const SyncBridgeHealth& health = facts.bridge->health;
    bridge["health_state"] = bridge_health_word(health.level);
    bridge["heartbeat_fresh"] = health.heartbeat_fresh;
    bridge["target_count"] = health.target_count;
    if (health.version) bridge["version"] = *health.version;
  }
  out["sync_bridge"] = std::move(bridge);
  Ordered summary;
  summary["installation"] = check_status_word(report.installation.status);
  summary["credentials"] = check_status_word(report.credentials.status);
  summary["pass"] = report.pass;
  summary["warn"] = report.warn;
  summary["fail"] = report.fail;
  summary["skipped"] = report.skipped;
  // Narrower than doctor_has_failures: among the editor checks only failures outside the two
  // readiness surfaces count, and warnings do not. If the sole failure is an editor's
  // readiness_remote, fail is 1 and doctor_has_failures is true, yet setup_healthy stays true,
  // since the files are in place and only their use is unproven.
  bool healthy = !machine_failed && !repair_recorded_failure(report);
  for (const EditorDoctorReport& editor : report.editors) {
    for (const DoctorCheck& check : editor.checks) {
      if (check.status == CheckStatus::Fail && check.surface != "readiness_local" &&
          check.surface != "readiness_remote") {
        healthy = false;
      }
    }
  }
  summary["setup_healthy"] = healthy;
  summary["doctor_has_failures"] = doctor_has_failures(report);
  out["summary"] = std::move(summary);
  return dump_ordered(out);
}

}  // namespace qx::server::setup
