// Applies what a setup road chose to one editor: the managed helper, the
// editor's MCP entries at user and project level, Codex's trust of the
// folder, its rules files, the folder's workspace link, its hooks and the
// hosted sync bridge, then a short summary of that editor. The checks that
// can refuse the whole editor run before its first file is written; after
// that a failing writer never stops the next one, and the editor fails
// once, under its summary, with every failure listed there.
//
// Entries carry no API key: an editor signs in on its first connection.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-server/setup/maintenance/update_configs.hpp"
#include "mcp-server/setup/maintenance/update_hooks.hpp"
#include "mcp-server/setup/project/project_selection.hpp"
#include "mcp-server/setup/rules/rules_install.hpp"
#include "mcp-server/watch/watch_lock.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

struct EditorSetupRequest {
  Editor editor = Editor::Claude;
  std::optional<SetupWorkspace> workspace;
  std::optional<std::string> project_id;
  // None for an account-only setup: nothing is written into a checkout.
  std::optional<std::filesystem::path> project_folder;
  TransportMode transport = TransportMode::Remote;
};

// The writers and the steps outside the editor's files; tests replace
// what they must make fail or must not start.
struct ApplyEditorServices {
  McpConfigWriters writers = default_mcp_config_writers();
  // Its `install_helper`, `install_hooks`, `register_bridge` and
  // `launch_watcher`.
  HookRefreshSteps steps = default_hook_refresh_steps();
  std::function<bool()> watch_enabled = watch_env_enabled;
};

// The name rules files and the folder's binding receive: the fetched
// project's name, else the folder's last component when it is a plain
// UTF-8 name, else "project".
std::string setup_project_label(const std::optional<std::string>& fetched_name,
                                const std::optional<std::filesystem::path>& folder);

// Success when the editor was configured completely; only then are the
// bridge and its watcher started (`launch_watcher`).
Result<void, std::string> apply_editor_setup(const client::McpClient& client,
                                             const EditorSetupRequest& request,
                                             const ApplyEditorServices& services = {});

// One road's pass over the editors it chose: a rules file that several
// editors share goes to the first of them (so a second run finds it
// current), and the managed helper is proved (its --version run) once for
// the pass instead of once an editor; a failed proof is tried again by the
// next editor. The bridge and its watcher wait for start_bridge, which the
// road calls once it has succeeded as a whole.
class EditorSetupRun {
 public:
  explicit EditorSetupRun(ApplyEditorServices services = {});
  EditorSetupRun(const EditorSetupRun&) = delete;
  EditorSetupRun& operator=(const EditorSetupRun&) = delete;

  Result<void, std::string> apply(const client::McpClient& client,
                                  const EditorSetupRequest& request);
  // Starts the bridge an applied editor registered, at most once; the
  // moment it did, or none when nothing was started.
  std::optional<std::chrono::steady_clock::time_point> start_bridge();
  // Whether an editor's files changed (or, in a dry run, would) so far.
  bool changed_files() const { return changed_files_; }

 private:
  RulesRunScope rules_run_;
  std::shared_ptr<bool> helper_ready_;
  std::shared_ptr<bool> bridge_wanted_;
  bool changed_files_ = false;
  std::function<void()> start_bridge_;
  ApplyEditorServices services_;
};

}  // namespace qx::server::setup
