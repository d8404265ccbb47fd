// The interactive `setup`: six numbered steps that sign the user in, pick
// the editors, link the folder to a workspace and a project, let the user
// review and go back, write every editor's files, bind the checkout and
// offer the first index, then the checks after setup and the closing
// summary. The work inside each step belongs to the operation it names;
// this file keeps their order, the review loop and what is said between
// them.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-server/setup/project/project_selection.hpp"
#include "mcp-server/setup/setup_summary.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {
class RefreshIngest;
}

namespace qx::server::setup {

// What the command line hands to the wizard.
struct WizardRequest {
  std::optional<std::vector<Editor>> editors;  // --editors
  std::optional<std::string> project_path;     // --project-path
  bool account_only = false;                   // --account-only
};

// Everything the wizard learned or chose, filled as the steps run.
struct WizardState {
  std::string api_key;
  std::string account_identity;
  bool credentials_saved = false;  // the file changed
  bool team_account = false;
  std::vector<Editor> detected_editors;
  std::vector<Editor> selected_editors;
  TransportMode transport = TransportMode::Remote;
  bool editor_auth_note = false;
  std::filesystem::path current_dir;
  std::optional<std::filesystem::path> project_folder;
  bool project_skipped = false;
  std::optional<SetupWorkspace> workspace;
  std::optional<SelectedProject> project;
  bool binding_established = false;
  // Whether a save of this run changed (or, in a dry run, would change) the
  // editors' files or the folder's binding, and whether the index started
  // refreshes an earlier one: a run that finds them in place says so.
  bool editors_changed = false;
  bool binding_changed = false;
  bool indexed_before = false;
  FirstIndex first_index = FirstIndex::NotRun;
  bool awaiting_first_files = false;
};

// The review's rows, as printed (with styles when `styled`).
std::string render_setup_review(const WizardState& state, bool styled);

// The ingest the first index runs and the client's options; tests may
// hand their own.
struct WizardServices {
  std::shared_ptr<const tools::RefreshIngest> ingest;
  client::McpClientOptions client_options;
};
WizardServices default_wizard_services();

// Success also when the user chose "Exit setup".
Result<void, std::string> run_setup_wizard(const WizardRequest& request,
                                           const WizardServices& services = default_wizard_services());

}  // namespace qx::server::setup
