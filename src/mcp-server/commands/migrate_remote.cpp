#include "mcp-server/commands/migrate_remote.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include "mcp-server/setup/editors/editor_list.hpp"
#include "mcp-server/setup/maintenance/update_configs.hpp"
#include "mcp-server/setup/maintenance/update_hooks.hpp"
#include "mcp-server/setup/mcp_config/mcp_config_writer.hpp"
#include "mcp-server/setup/project/project_config.hpp"
#include "mcp-server/setup/transport_mode.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-types/files/fd_io.hpp"

namespace qx::server {

namespace fs = std::filesystem;

namespace {

void migrate_line(const std::string& line) {
  (void)types::write_fully(STDERR_FILENO, line + "\n");
}

}  // namespace

MigrateRemoteServices default_migrate_remote_services() {
  setup::UpdateConfigsServices shared = setup::default_update_configs_services();
  MigrateRemoteServices s;
  s.api_key = std::move(shared.api_key);
  s.current_dir = std::move(shared.current_dir);
  s.refresh_hooks = [](const std::vector<setup::Editor>& editors, bool only_configured,
                       bool migrated) {
    return setup::run_update_hooks(
        editors, "global", only_configured, setup::default_target_sources(),
        setup::default_hook_refresh_steps(),
        migrated ? std::optional(setup::TransportMode::Remote) : std::nullopt);
  };
  return s;
}

Result<void, std::string> run_migrate_remote(const MigrateRemoteRequest& request,
                                             const MigrateRemoteServices& services) {
  if (auto ok = setup::validate_scope_arg(request.scope, "migrate-remote"); !ok) return ok;
  const bool styled = types::styled_output(STDERR_FILENO);
  auto targets =
      setup::resolve_target_editors(request.editors, request.only_configured, services.targets);
  if (!targets) return err(std::move(targets).error());
  if (targets->editors.empty()) {
    migrate_line(setup::no_target_editors_message(request.only_configured, styled));
    return {};
  }

  const bool global_scope = request.scope != "project";
  const bool project_scope = request.scope != "global";
  std::optional<fs::path> folder;
  setup::McpConfigInputs inputs;
  inputs.transport = setup::TransportPreference::Remote;
  if (project_scope) {
    auto here = services.current_dir();
    if (!here) {
      return err("Could not resolve the project directory; hosted migration changed no configs: " +
                 here.error());
    }
    auto binding = setup::load_checkout_config(*here);
    if (!binding) return err(std::move(binding).error());
    if (*binding) {
      inputs.workspace_id = (*binding)->workspace_id;
      inputs.project_id = (*binding)->project_id;
    }
    folder = std::move(here).value();
  }

  migrate_line(styled_info_prefix(styled) + (is_dry_run() ? " Would migrate " : " Migrating ") +
               std::to_string(targets->editors.size()) + " editor(s) (" + request.scope +
               "): " + setup::format_editor_list(targets->editors));

  // The key is only checked for: entries never carry one.
  auto key = services.api_key();
  if (!key) return err(std::move(key).error());
  if (!*key) {
    migrate_line("No API key found. Run 'quorvelantrix-mcp setup' first.");
    return {};
  }

  std::optional<setup::EntryWriteStep> user_step;
  if (global_scope) {
    user_step = setup::EntryWriteStep{
        [&](setup::Editor editor) { return setup::install_editor_mcp_config(editor, inputs); },
        "Hosted remote MCP configured for",
        "Would configure hosted remote MCP for",
        "Could not migrate MCP config for {} to hosted remote: {}",
        "global migration",
        "Hosted remote MCP already configured for"};
  }
  std::optional<setup::EntryWriteStep> project_step;
  if (folder) {
    project_step =
        setup::EntryWriteStep{[&](setup::Editor editor) {
                                return setup::install_project_mcp_config(editor, *folder, inputs);
                              },
                              "Project MCP migrated to hosted remote for",
                              "Would migrate the project MCP to hosted remote for",
                              "Could not migrate project MCP config for {} to hosted remote: {}",
                              "project migration",
                              "Project MCP already on hosted remote for"};
  }

  std::vector<std::string> failures;
  std::size_t migrated = 0;
  bool marked_remote = false;
  for (setup::Editor editor : targets->editors) {
    migrated += setup::write_editor_entries(editor, user_step, project_step, failures);
  }
  if (migrated == 0) {
    migrate_line("No MCP configs were migrated for scope '" + request.scope + "'.");
  } else if (auto marked = setup::write_transport_marker(setup::TransportMode::Remote); !marked) {
    // Doctor and update-configs go by the marker: left at "local", they
    // would call the entries just written stale and write them back.
    spdlog::warn("Could not record the hosted remote transport: {}", marked.error());
    failures.push_back("transport marker: " + marked.error());
  } else {
    marked_remote = true;
  }
  if (global_scope) {
    if (auto refreshed =
            services.refresh_hooks(targets->editors, request.only_configured, marked_remote);
        !refreshed) {
      spdlog::warn("Could not refresh hooks after hosted remote migration: {}", refreshed.error());
      failures.push_back("post-migration hook refresh: " + refreshed.error());
    }
  }
  if (failures.empty()) return {};
  return err(setup::collected_failures_message(failures, "hosted migration operation(s) failed"));
}

}  // namespace qx::server
