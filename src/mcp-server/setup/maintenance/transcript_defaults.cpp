/*
 * Rewrites the transcript flags in the MCP entries of the chosen editors.
 * apply_transcript_defaults runs its checks in order (request, scope, editors, key, folder and
 * binding) and only then builds up to two write steps, one per level, which write_editor_entries
 * runs for each editor. Failed writes are gathered and returned together, while a failed check
 * returns at once.
 */
#include "mcp-server/setup/maintenance/transcript_defaults.hpp"

#include <unistd.h>

#include "mcp-server/setup/maintenance/update_configs.hpp"
#include "mcp-server/setup/mcp_config/mcp_config_writer.hpp"
#include "mcp-server/setup/project/project_config.hpp"
#include "mcp-types/files/fd_io.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;

namespace {

void transcript_defaults_line(const std::string& line) {
  (void)types::write_fully(STDERR_FILENO, line + "\n");
}

}  // namespace

TranscriptDefaultsServices default_transcript_defaults_services() {
  // Borrows the key and folder lookups of update-configs; targets keeps the default from its own
  // initializer.
  UpdateConfigsServices shared = default_update_configs_services();
  TranscriptDefaultsServices s;
  s.api_key = std::move(shared.api_key);
  s.current_dir = std::move(shared.current_dir);
  return s;
}

Result<void, std::string> apply_transcript_defaults(const TranscriptDefaultsRequest& request,
                                                    const TranscriptDefaultsServices& services) {
  // With both flags absent there is nothing to change, so not even the scope is checked. A flag
  // set to false still counts as a request.
  if (!request.transcripts && !request.hook_transcripts) return {};
  if (auto ok = validate_scope_arg(request.scope, "transcript-default update"); !ok) return ok;
  auto targets = resolve_target_editors(request.editors, request.only_configured, services.targets);
  if (!targets) return err(std::move(targets).error());
  if (targets->editors.empty()) {
    transcript_defaults_line(
        no_target_editors_message(request.only_configured, types::styled_output(STDERR_FILENO)));
    return {};
  }
  auto key = services.api_key();
  if (!key) return err(std::move(key).error());
  // The key is only tested for presence here; it is not put into the entry inputs below. A missing
  // one ends the run as a success with a hint.
  if (!*key) {
    transcript_defaults_line("No API key found. Run 'quorvelantrix-mcp setup' first.");
    return {};
  }

  // The scope is already validated, so "all" is the one value that turns both on.
  const bool global_scope = request.scope != "project";
  const bool project_scope = request.scope != "global";
  std::optional<fs::path> folder;
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
  if (project_scope) {
    auto here = services.current_dir();
    if (!here) {
      return err("Could not resolve the project directory; transcript defaults were not changed: " +
                 here.error());
    }
    // A folder without a binding is no error: both ids stay empty and the project step still runs.
    auto binding = load_checkout_config(*here);
    if (!binding) return err(std::move(binding).error());
    if (*binding) {
      workspace_id = (*binding)->workspace_id;
      project_id = (*binding)->project_id;
    }
    folder = std::move(here).value();
  }

  // The connection stays as each entry has it.
  McpConfigInputs user_inputs;
  user_inputs.workspace_id = workspace_id;
  user_inputs.transcripts = request.transcripts;
  user_inputs.hook_transcripts = request.hook_transcripts;
  user_inputs.transport = TransportPreference::Infer;
  // Copied before the project id is set, so the user-level inputs never carry one; the workspace
  // id goes to both.
  McpConfigInputs project_inputs = user_inputs;
  project_inputs.project_id = project_id;

  std::optional<EntryWriteStep> user_step;
  if (global_scope) {
    user_step = EntryWriteStep{
        [&](Editor editor) { return install_editor_mcp_config(editor, user_inputs); },
        "Transcript defaults updated for",
        "Would update transcript defaults for",
        "Could not update transcript defaults for {}: {}",
        "global transcript defaults",
        "Transcript defaults unchanged for"};
  }
  std::optional<EntryWriteStep> project_step;
  if (folder) {
    project_step = EntryWriteStep{
        [&](Editor editor) { return install_project_mcp_config(editor, *folder, project_inputs); },
        "Project transcript defaults updated for",
        "Would update project transcript defaults for",
        "Could not update project transcript defaults for {}: {}",
        "project transcript defaults",
        "Project transcript defaults unchanged for"};
  }

  std::vector<std::string> failures;
  std::size_t updated = 0;
  for (Editor editor : targets->editors) {
    // Counts the steps that succeeded, including those that found the entry unchanged. For two
    // editors at scope "all", one of them without project support, the most it can reach is 3.
    updated += write_editor_entries(editor, user_step, project_step, failures);
  }
  if (updated == 0) {
    transcript_defaults_line("No MCP config targets were updated for scope '" + request.scope +
                             "'.");
  }
  if (failures.empty()) return {};
  return err(collected_failures_message(failures, "transcript-default update operation(s) failed"));
}

}  // namespace qx::server::setup
