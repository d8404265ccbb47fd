/*
 * Turns the facts of a finished setup run into one outcome, and that outcome into a wire word, a
 * JSON record and the closing summary. The facts flow from the road's end and the doctor report
 * into the evidence, through the classifier into the completion record, and from there to the
 * printer. Refreshing the hooks and judging the addresses are separate steps that a road takes
 * before it prints.
 */
#include "mcp-server/setup/setup_outcome.hpp"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "mcp-client/http.hpp"
#include "mcp-server/setup/doctor/doctor_readiness.hpp"
#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-server/setup/maintenance/update_hooks.hpp"
#include "mcp-server/setup/mcp_config/entry_settings.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-server/shared/rehearsal.hpp"

namespace qx::server::setup {

// The words are a wire format and differ from the enumerator names: `Verified` is sent as
// "restart_required". Without a default branch, compilers that check enum switches can point out a
// new enumerator; a value outside the enum gives an empty word.
std::string_view installer_state_word(InstallerState state) {
  switch (state) {
    case SetupOutcome::Preview:
      return "dry_run_preview";
    case SetupOutcome::NoHarness:
      return "no_client_configured";
    case SetupOutcome::RulesOnly:
      return "rules_only_ready";
    case SetupOutcome::Repair:
      return "repair_required";
    case SetupOutcome::AccountOnly:
      return "account_only";
    case SetupOutcome::ProjectIncomplete:
      return "project_required";
    case SetupOutcome::IndexRequired:
      return "index_required";
    case SetupOutcome::Verified:
      return "restart_required";
  }
  return "";
}

// For example, two configured editors of which one speaks MCP, healthy checks, a linked project
// and a started index pass every early return and end in `Verified`. With the index not started
// and files present, the same run ends in `IndexRequired`.
InstallerState classify_installer_state(const InstallerEvidence& evidence) {
  if (evidence.dry_run) return SetupOutcome::Preview;
  if (evidence.configured_editor_count == 0) return SetupOutcome::NoHarness;
  // Tested before the rules-only case, so a run that configured only Aider still asks for repair
  // when a check failed.
  if (evidence.doctor_has_failures) return SetupOutcome::Repair;
  if (evidence.mcp_editor_count == 0) return SetupOutcome::RulesOnly;
  if (evidence.account_only_requested) return SetupOutcome::AccountOnly;
  if (!evidence.binding_established || !evidence.project_selected ||
      !evidence.project_path_selected) {
    return SetupOutcome::ProjectIncomplete;
  }
  // An empty folder has nothing to index, so waiting for its first files counts as done.
  if (evidence.index_started || evidence.awaiting_first_files) return SetupOutcome::Verified;
  return SetupOutcome::IndexRequired;
}

// `state` is taken as given and not computed again, so the caller must pass the one classified
// from this same evidence.
nlohmann::json installer_evidence_json(const InstallerEvidence& evidence, InstallerState state) {
  // nlohmann::json keeps object keys sorted, which is the order the service
  // expects them in.
  nlohmann::json out = nlohmann::json::object();
  out["state"] = installer_state_word(state);
  out["configured_editor_count"] = evidence.configured_editor_count;
  out["mcp_editor_count"] = evidence.mcp_editor_count;
  out["project_path_selected"] = evidence.project_path_selected;
  out["project_selected"] = evidence.project_selected;
  out["binding_established"] = evidence.binding_established;
  out["index_started"] = evidence.index_started;
  out["awaiting_first_files"] = evidence.awaiting_first_files;
  // The sense is turned round here: the evidence records failures, the service reads health.
  out["doctor_healthy"] = !evidence.doctor_has_failures;
  out["account_only_requested"] = evidence.account_only_requested;
  out["runtime_connected"] = false;
  return out;
}

// Leaves `first_index` at its default, because the evidence does not carry it;
// `print_road_end_summary` fills it in afterwards.
SetupCompletion setup_completion_for(const InstallerEvidence& evidence) {
  SetupCompletion out;
  out.configured_editor_count = evidence.configured_editor_count;
  out.managed_editor_count = evidence.mcp_editor_count;
  out.outcome = classify_installer_state(evidence);
  out.project_path_present = evidence.project_path_selected;
  out.project_chosen = evidence.project_selected;
  out.project_linked = evidence.binding_established;
  out.indexing_started = evidence.index_started;
  out.empty_project = evidence.awaiting_first_files;
  out.checks_passed = !evidence.doctor_has_failures;
  out.account_only = evidence.account_only_requested;
  return out;
}

InstallerEvidence road_end_evidence(const SetupRoadEnd& end, const DoctorReport& report) {
  InstallerEvidence evidence;
  evidence.dry_run = is_dry_run();
  evidence.configured_editor_count = static_cast<unsigned>(end.editors.size());
  // Aider counts as configured but not as managed, so Aider plus one MCP editor gives counts of 2
  // and 1.
  for (const types::ClientKind editor : end.editors) {
    if (editor_is_fully_managed(editor)) ++evidence.mcp_editor_count;
  }
  evidence.project_path_selected = end.project_folder.has_value();
  evidence.project_selected = end.project_selected;
  evidence.binding_established = end.binding_established;
  // A first index that failed or never ran leaves this false, which sends an otherwise complete
  // run to `IndexRequired` unless the folder waits for files.
  evidence.index_started =
      end.first_index == FirstIndex::Started || end.first_index == FirstIndex::Finished;
  evidence.awaiting_first_files = end.awaiting_first_files;
  evidence.doctor_has_failures = readiness_warning_present(report);
  evidence.account_only_requested = end.account_only_requested;
  return evidence;
}

void refresh_hooks_after_setup(const std::optional<std::vector<types::ClientKind>>& requested) {
  if (is_dry_run()) return;
  // A hook file it cannot change leaves the others as they are.
  if (auto refreshed =
          rehearse_then_run([&] { return run_update_hooks(requested, "global", true); });
      !refreshed) {
    const std::string line = "Warning: Could not validate hooks: " + refreshed.error() + "\n";
    // Output still buffered for stdout goes out first, so the warning appears after the text that
    // led up to it.
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

bool remote_connections_use_https(std::string_view api_url, TransportMode transport,
                                  const std::vector<types::ClientKind>& editors,
                                  const std::vector<std::string>& written_urls) {
  // The gateway address matters only when some editor gets a hosted entry. With another transport,
  // or with Aider alone, it is not judged.
  const bool hosted_entries = transport == TransportMode::Remote &&
                              std::any_of(editors.begin(), editors.end(), editor_is_fully_managed);
  const auto https = [](const std::string& url) { return client::is_https_url(url); };
  // An empty `written_urls` passes, since `all_of` is true for an empty range.
  return client::is_https_url(api_url) &&
         (!hosted_entries || https(resolve_remote_mcp_url(nullptr))) &&
         std::all_of(written_urls.begin(), written_urls.end(), https);
}

bool print_road_end_summary(const SetupRoadEnd& end, const DoctorReport& report) {
  SetupSummaryInput summary;
  summary.account_label = end.account_label;
  summary.team_account = end.team_account;
  summary.editors = end.editors;
  summary.workspace_name = end.workspace_name;
  summary.project_path = end.project_folder;
  summary.credentials_saved = end.credentials_saved;
  summary.connections_https = end.connections_https;
  summary.editors_changed = end.editors_changed;
  summary.binding_changed = end.binding_changed;
  summary.indexed_before = end.indexed_before;
  summary.completion = setup_completion_for(road_end_evidence(end, report));
  // Started and finished share one flag in the evidence, so the exact value is copied for the
  // summary to tell them apart.
  summary.completion.first_index = end.first_index;
  print_setup_summary(summary);
  // This reports the checks, not the outcome: a run that still needs an index returns true when
  // its checks passed.
  return summary.completion.checks_passed;
}

}  // namespace qx::server::setup
