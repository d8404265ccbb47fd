// update-configs: rewrites the product's MCP server entry in each target
// editor's user configuration and, in project scope, in the current
// folder's project configuration, after a key rotation, a workspace change
// or an upgrade. In project scope it first confirms which cloud project the
// folder belongs to and refreshes the folder's binding. Everything that can
// fail while preparing fails before the first entry is written.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-server/setup/maintenance/targets.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

// The files update-configs writes, each through the guarded writers. No
// API key reaches them: the entries never carry one.
struct McpConfigWriters {
  // The editor's user-level entry; no workspace in scope "global".
  std::function<Result<void, std::string>(Editor, const std::optional<std::string>& workspace_id,
                                          TransportMode)>
      user_entry;
  // The entry of the folder's project configuration.
  std::function<Result<void, std::string>(
      Editor, const std::filesystem::path& folder, const std::optional<std::string>& workspace_id,
      const std::optional<std::string>& project_id, TransportMode)>
      project_entry;
  // Our entry out of the place earlier versions wrote the editor's
  // user-scope entry to, once the entry is where the editor reads it; true
  // when something was taken out.
  std::function<Result<bool, std::string>(Editor)> former_user_entry;
  // Codex's trust of the folder.
  std::function<Result<void, std::string>(const std::filesystem::path& folder)> codex_trust;
  // The folder's binding file and folder mapping.
  std::function<Result<void, std::string>(
      const std::filesystem::path& folder, const std::string& workspace_id,
      const std::string& workspace_name, const std::string& project_label,
      const std::optional<std::string>& project_id)>
      checkout_config;
};
McpConfigWriters default_mcp_config_writers();

// What the command reads and starts besides the writers; tests put in
// their own.
struct UpdateConfigsServices {
  TargetSources targets = default_target_sources();
  McpConfigWriters writers = default_mcp_config_writers();
  std::function<Result<std::optional<std::string>, std::string>()> api_key;
  std::function<Result<client::McpClient, std::string>(const std::string& api_key)> make_client;
  std::function<Result<std::filesystem::path, std::string>(bool verbose)> managed_helper;
  // Writes the bridge's registration; launch_watcher starts it and the
  // watcher, only once the run has succeeded.
  std::function<Result<void, std::string>()> register_bridge;
  std::function<void()> launch_watcher;
  std::function<bool()> watch_enabled;
  // Runs the writes: as they are, or first as a dry run of themselves that
  // must succeed (rehearsal.hpp), as the command's own run does.
  std::function<Result<void, std::string>(const std::function<Result<void, std::string>()>&)>
      judged = [](const std::function<Result<void, std::string>()>& writes) { return writes(); };
  std::function<Result<std::filesystem::path, std::string>()> current_dir;
};
UpdateConfigsServices default_update_configs_services();

// One of the per-editor entry writes that update-configs, the transcript
// defaults and migrate-remote make, with the texts that report it: the
// result line "{✓} {done} {name}" ("{ℹ} {planned} {name}" in a dry run,
// which writes nothing; "{ℹ} {unchanged} {name}" when the write changed,
// or would change, no file), the warning event `warning` (filled with the
// display name and the error) and the failure item "{name} {item}:
// {error}".
struct EntryWriteStep {
  std::function<Result<void, std::string>(Editor)> write;
  std::string done;
  std::string planned;
  std::string warning;
  std::string item;
  std::string unchanged;
};

// The user-level step when given, then the project step when given and the
// editor has a project-scope configuration. Returns how many writes
// succeeded; every failure is appended to `failures`.
std::size_t write_editor_entries(Editor editor, const std::optional<EntryWriteStep>& user,
                                 const std::optional<EntryWriteStep>& project,
                                 std::vector<std::string>& failures);

// "{count} {phrase}: {items joined with "; "}".
std::string collected_failures_message(const std::vector<std::string>& failures,
                                       std::string_view phrase);

struct UpdateConfigsRequest {
  std::optional<std::vector<Editor>> editors;  // --editors
  std::string scope = "global";                // "global", "project" or "all"
  bool only_configured = false;
  bool interactive = false;  // the project may be chosen in a menu
  bool require_api_key = false;
};

// Progress and result lines go to standard error. Fails at once while
// preparing; the per-editor writes and the sync bridge are collected into
// one "MCP config refresh operation(s) failed" error, which the default
// services find in their dry run, before any file is written.
Result<void, std::string> run_update_configs(
    const UpdateConfigsRequest& request,
    const UpdateConfigsServices& services = default_update_configs_services());

}  // namespace qx::server::setup
