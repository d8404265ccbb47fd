// How a setup run ended, decided once for every road: the wizard, `--yes`
// and the profile road hand the same facts to `classify_installer_state`,
// and the outcome is the one `SetupOutcome` the closing summary renders.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-server/setup/setup_summary.hpp"

namespace qx::server::setup {

// The service knows the outcome by these eight wire words.
using InstallerState = SetupOutcome;

// dry_run_preview to restart_required, in enumerator order.
std::string_view installer_state_word(InstallerState state);

// The facts of one run that the outcome is computed from.
struct InstallerEvidence {
  bool dry_run = false;
  unsigned configured_editor_count = 0;
  unsigned mcp_editor_count = 0;  // configured editors that speak MCP (all but Aider)
  bool project_path_selected = false;
  bool project_selected = false;
  bool binding_established = false;
  bool index_started = false;
  bool awaiting_first_files = false;  // the bound folder has nothing to index yet
  // `readiness_warning_present` of the checks after setup: the two
  // readiness checks only say what the service has not observed yet.
  bool doctor_has_failures = false;
  bool account_only_requested = false;
};

// First matching rule wins: preview, no editor, a doctor failure, no MCP
// editor, account-only, an unbound or missing project, then restart once an
// index started (or the folder waits for files), else index required.
InstallerState classify_installer_state(const InstallerEvidence& evidence);

// The evidence as the service receives it: `state` plus every fact, and
// `runtime_connected` always false because only the service can observe an
// editor's MCP handshake.
nlohmann::json installer_evidence_json(const InstallerEvidence& evidence, InstallerState state);

// The record the closing summary of the wizard and `--yes` renders.
SetupCompletion setup_completion_for(const InstallerEvidence& evidence);

struct DoctorReport;

// Where the wizard or `--yes` stands when its work is done.
struct SetupRoadEnd {
  std::string account_label;
  bool team_account = false;
  std::vector<types::ClientKind> editors;
  std::optional<std::string> workspace_name;
  std::optional<std::filesystem::path> project_folder;
  bool project_selected = false;
  bool binding_established = false;
  FirstIndex first_index = FirstIndex::NotRun;
  bool awaiting_first_files = false;
  bool account_only_requested = false;
  bool credentials_saved = false;  // the credentials file changed
  bool connections_https = false;  // remote_connections_use_https
  // As in SetupSummaryInput.
  bool editors_changed = true;
  bool binding_changed = true;
  bool indexed_before = false;
};

// Whether every address the run sends to or writes down is https: the one
// the key goes to, the gateway's when an editor gets a hosted entry (the
// remote transport and an editor that speaks MCP), and every address the
// entry writers put down (WrittenMcpUrls), asked after they wrote.
bool remote_connections_use_https(std::string_view api_url, TransportMode transport,
                                  const std::vector<types::ClientKind>& editors,
                                  const std::vector<std::string>& written_urls);

// The global hooks of the editors a setup road configured (`requested`:
// its --editors, else the saved selection), refreshed once the road has
// succeeded and before its closing summary, so that what the refresh says
// comes before the next steps; a file it cannot change leaves every hook
// file as it was, and only warns. Nothing in a dry run.
void refresh_hooks_after_setup(const std::optional<std::vector<types::ClientKind>>& requested);

// That end judged with the checks after setup (and the process's dry-run
// switch), and the closing summary of its outcome.
InstallerEvidence road_end_evidence(const SetupRoadEnd& end, const DoctorReport& report);
// Whether the required configuration checks it reports passed.
bool print_road_end_summary(const SetupRoadEnd& end, const DoctorReport& report);

}  // namespace qx::server::setup
