/*
 * Rewrites the MCP entries of the chosen editors so that they match the connection and project in
 * force. run_update_configs first settles what the entries depend on: scope, editors, key,
 * transport, binding and project choice. It then hands one body to services.judged, and that body
 * writes the checkout config, runs write_editor_entries per editor and registers the bridge. The
 * watcher starts only after judged has succeeded. Services and writers are replaceable function
 * members, and the defaults built here connect them to the real files and client.
 */
#include "mcp-server/setup/maintenance/update_configs.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "mcp-server/setup/account/setup_credentials.hpp"
#include "mcp-server/setup/editors/editor_list.hpp"
#include "mcp-server/setup/indexing/index_progress.hpp"
#include "mcp-server/setup/install/managed_binary.hpp"
#include "mcp-server/setup/maintenance/update_hooks.hpp"
#include "mcp-server/setup/mcp_config/codex_trust.hpp"
#include "mcp-server/setup/mcp_config/entry_uninstall.hpp"
#include "mcp-server/setup/mcp_config/mcp_config_writer.hpp"
#include "mcp-server/setup/project/checkout_config.hpp"
#include "mcp-server/setup/project/project_config.hpp"
#include "mcp-server/setup/project/project_selection.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-server/shared/rehearsal.hpp"
#include "mcp-server/watch/sync_bridge_service.hpp"
#include "mcp-server/watch/watch_lock.hpp"
#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;

namespace {

void update_configs_line(const std::string& line) {
  (void)types::write_fully(STDERR_FILENO, line + "\n");
}

// The project part of a run: what the folder's binding names, the project
// id replaced by the selection.
struct UpdateConfigsProject {
  fs::path folder;
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
};

}  // namespace

McpConfigWriters default_mcp_config_writers() {
  // Shared by both entry writers and captured by copy, since it is a local of this function.
  const auto inputs = [](const std::optional<std::string>& workspace_id,
                         const std::optional<std::string>& project_id, TransportMode mode) {
    McpConfigInputs in;
    in.workspace_id = workspace_id;
    in.project_id = project_id;
    // Names the transport outright and never passes Infer, the value under which an entry keeps
    // the connection it has.
    in.transport =
        mode == TransportMode::Local ? TransportPreference::Local : TransportPreference::Remote;
    return in;
  };
  McpConfigWriters w;
  w.user_entry = [inputs](Editor editor, const std::optional<std::string>& workspace_id,
                          TransportMode mode) {
    // The user-level entry is not tied to one project, so no project id is passed.
    return install_editor_mcp_config(editor, inputs(workspace_id, std::nullopt, mode));
  };
  w.project_entry = [inputs](Editor editor, const fs::path& folder,
                             const std::optional<std::string>& workspace_id,
                             const std::optional<std::string>& project_id, TransportMode mode) {
    return install_project_mcp_config(editor, folder, inputs(workspace_id, project_id, mode));
  };
  w.former_user_entry = remove_former_user_mcp_entry;
  w.codex_trust = [](const fs::path& folder) { return ensure_codex_project_trust(folder); };
  w.checkout_config = [](const fs::path& folder, const std::string& workspace_id,
                         const std::string& workspace_name, const std::string& project_label,
                         const std::optional<std::string>& project_id) {
    return write_checkout_local_config_from_setup(folder, workspace_id, workspace_name,
                                                  project_label, project_id);
  };
  return w;
}

UpdateConfigsServices default_update_configs_services() {
  UpdateConfigsServices s;
  s.api_key = [] { return resolve_setup_api_key(); };
  s.make_client = [](const std::string& api_key) {
    return client::new_mcp_client(setup_client_config(api_key));
  };
  s.managed_helper = ensure_managed_binary;
  // Hand-over between the two lambdas below: register_bridge stores how to start, launch_watcher
  // reads it. The shared pointer keeps one slot alive across copies of the services; it is empty
  // until a registration has succeeded.
  auto pending = std::make_shared<std::optional<SyncBridgeStart>>();
  s.register_bridge = [pending]() -> Result<void, std::string> {
    auto written = write_sync_bridge_registration();
    if (!written) return err(std::move(written).error());
    *pending = written->start;
    return {};
  };
  s.launch_watcher = [pending] { start_bridge_and_watcher(*pending); };
  s.watch_enabled = watch_env_enabled;
  s.judged = rehearse_then_run;
  s.current_dir = []() -> Result<fs::path, std::string> {
    std::error_code ec;
    fs::path here = fs::current_path(ec);
    if (ec) return err(ec.message());
    return here;
  };
  return s;
}

// Returns how many steps succeeded, 0 to 2, and adds one entry to the caller's list for each that
// failed. An entry that needed no change counts as a success.
std::size_t write_editor_entries(Editor editor, const std::optional<EntryWriteStep>& user,
                                 const std::optional<EntryWriteStep>& project,
                                 std::vector<std::string>& failures) {
  const std::string name(editor_display_name(editor));
  const bool styled = types::styled_output(STDERR_FILENO);
  const bool planned = is_dry_run();
  const std::string info = styled_info_prefix(styled);
  // A dry run must not show the success tick, so planned lines get the info prefix.
  const std::string mark = planned ? info : paint(success_mark(), "32", styled);
  std::size_t written = 0;
  const auto run_step = [&](const EntryWriteStep& step) {
    const std::uint64_t before = changes_so_far();
    if (auto w = step.write(editor); w) {
      // The counter, not the writer's result, tells whether anything differed, or would differ in
      // a dry run.
      if (changes_so_far() == before) {
        update_configs_line(info + " " + step.unchanged + " " + name);
      } else {
        update_configs_line(mark + " " + (planned ? step.planned : step.done) + " " + name);
      }
      ++written;
    } else {
      // The format text is only known at run time, so the compiler cannot check it: it may use no
      // more than two placeholders, the name first and then the error.
      spdlog::warn(fmt::runtime(step.warning), name, w.error());
      failures.push_back(name + " " + step.item + ": " + w.error());
    }
  };
  if (user) run_step(*user);
  // A run stops at its first failure (run_update_configs).
  if (!planned && !failures.empty()) return written;
  // An editor without project support is passed over with no line, no failure and no count.
  if (project && editor_capabilities(editor).supports_project_config) run_step(*project);
  return written;
}

// Two failures "a" and "b" with the phrase "x failed" give "2 x failed: a; b". Callers test for an
// empty list first, as that would still produce a message starting with 0.
std::string collected_failures_message(const std::vector<std::string>& failures,
                                       std::string_view phrase) {
  std::string message = std::to_string(failures.size()) + " " + std::string(phrase) + ": ";
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i > 0) message += "; ";
    message += failures[i];
  }
  return message;
}

Result<void, std::string> run_update_configs(const UpdateConfigsRequest& request,
                                             const UpdateConfigsServices& services) {
  if (auto ok = validate_scope_arg(request.scope, "update-configs"); !ok) return ok;
  const bool styled = types::styled_output(STDERR_FILENO);
  auto targets = resolve_target_editors(request.editors, request.only_configured, services.targets);
  if (!targets) return err(std::move(targets).error());
  if (targets->editors.empty()) {
    update_configs_line(no_target_editors_message(request.only_configured, styled));
    return {};
  }

  auto key = services.api_key();
  if (!key) return err(std::move(key).error());
  if (!*key) {
    // The request decides whether a missing key is a failure; otherwise the run ends as a success
    // with a hint and nothing changed.
    if (request.require_api_key) {
      return err(std::string(
          "No API key found. Run 'quorvelantrix-mcp setup' first; no MCP configs were changed."));
    }
    update_configs_line("No API key found. Run 'quorvelantrix-mcp setup' first.");
    return {};
  }
  const std::string api_key = std::move(**key);

  auto marker = load_transport_mode_marker();
  if (!marker) return err(std::move(marker).error());
  // No marker means remote, as does any value other than Local.
  const TransportMode connection =
      *marker && **marker == TransportMode::Local ? TransportMode::Local : TransportMode::Remote;
  const std::string connection_label =
      connection == TransportMode::Local ? "Local binary" : "Hosted remote";
  const std::string connection_words =
      connection == TransportMode::Local ? "local binary" : "hosted remote";
  const bool any_managed = std::any_of(targets->editors.begin(), targets->editors.end(),
                                       [](Editor e) { return editor_is_fully_managed(e); });
  // Local entries are written only once the helper step has succeeded; a list with no fully
  // managed editor skips it. In remote mode the helper is asked for later, together with the
  // bridge.
  if (any_managed && connection == TransportMode::Local) {
    if (auto helper = services.managed_helper(true); !helper) {
      return err("Could not install the managed helper; no MCP configs were changed: " +
                 helper.error());
    }
  }

  const bool project_scope = request.scope != "global";
  const bool global_scope = request.scope != "project";
  std::optional<UpdateConfigsProject> project;
  std::optional<ProjectConfig> binding;
  if (project_scope) {
    auto here = services.current_dir();
    if (!here) {
      return err("Could not resolve the project directory; no MCP configs were changed: " +
                 here.error());
    }
    auto loaded = load_checkout_config(*here);
    if (!loaded) return err(std::move(loaded).error());
    binding = std::move(loaded).value();
    // Set even when the folder has no binding: whether project holds a value decides later if
    // project entries are written, while its ids may be empty.
    project = UpdateConfigsProject{std::move(here).value(), std::nullopt, std::nullopt};
    if (binding) {
      project->workspace_id = binding->workspace_id;
      project->project_id = binding->project_id;
    }
  }

  auto made = services.make_client(api_key);
  if (!made) return err(std::move(made).error());
  const client::McpClient client = std::move(made).value();

  if (project) {
    const auto preselected =
        workspace_binding_from_config(binding ? binding->workspace_id : std::nullopt,
                                      binding ? binding->workspace_name : std::nullopt);
    // A run without prompts may not create a project either; skipping the choice is not allowed in
    // any mode.
    auto chosen = select_project_for_folder(project->folder, preselected, client,
                                            {.interactive = request.interactive,
                                             .allow_create = request.interactive,
                                             .allow_skip = false});
    if (!chosen) return err(std::move(chosen).error());
    if (*chosen) {
      project->project_id = (*chosen)->id;
    } else if (preselected) {
      // No project came back although the workspace is known, so the binding's old project id is
      // dropped and not written again; without a known workspace it stays. For a binding with
      // project p1, a choice of p2 gives p2 and no choice gives an empty id.
      project->project_id.reset();
    }
  }

  const std::string info = styled_info_prefix(styled);
  // Comes from the folder's binding, so with scope "all" the user-level entry gets it too; with
  // "global" no folder is read and it is empty.
  const std::optional<std::string> workspace_id =
      project ? project->workspace_id : std::optional<std::string>();
  std::optional<EntryWriteStep> user_step;
  if (global_scope) {
    // After the writer come the texts for done, planned, warning, item and unchanged, in that
    // order.
    user_step = EntryWriteStep{
        [&](Editor editor) -> Result<void, std::string> {
          // The new entry is written before the earlier one is taken out, so a failed write leaves
          // the earlier one in place.
          auto written = services.writers.user_entry(editor, workspace_id, connection);
          if (!written) return written;
          auto moved = services.writers.former_user_entry(editor);
          if (!moved) return err(std::move(moved).error());
          if (*moved) {
            const auto former = former_user_mcp_config_path(editor);
            update_configs_line((is_dry_run() ? info + " Would remove"
                                              : paint(success_mark(), "32", styled) + " Removed") +
                                " the earlier global MCP entry of " +
                                std::string(editor_display_name(editor)) + " from " +
                                (former ? former->string() : std::string()));
          }
          return {};
        },
        connection_label + " MCP config updated for",
        "Would update the " + connection_words + " MCP config for",
        "Could not update MCP config for {}: {}",
        "global MCP config",
        connection_label + " MCP config unchanged for"};
  }
  std::optional<EntryWriteStep> project_step;
  if (project) {
    // Captures by reference: project, workspace_id and connection must outlive the step, which
    // they do because it is used only inside this function.
    project_step = EntryWriteStep{[&](Editor editor) {
                                    return services.writers.project_entry(
                                        editor, project->folder, workspace_id,
                                        project->project_id, connection);
                                  },
                                  "Project " + connection_label + " MCP config updated for",
                                  "Would update the project " + connection_words +
                                      " MCP config for",
                                  "Could not update project MCP config for {}: {}",
                                  "project MCP config",
                                  "Project " + connection_label + " MCP config unchanged for"};
  }
  // Lives outside the body because it carries the result to the launch after judged returns.
  bool bridge_registered = false;
  // Every file is judged before the binding or the first entry is written:
  // one that cannot be changed stops the run before any change.
  auto applied = services.judged([&]() -> Result<void, std::string> {
    // The checkout config is rewritten only for a binding that has both a workspace id and a name,
    // and it takes the project id settled above. It goes first, and its failure returns before any
    // editor entry is touched.
    if (project && binding && binding->workspace_id && binding->workspace_name) {
      if (auto written = services.writers.checkout_config(
              project->folder, *binding->workspace_id, *binding->workspace_name,
              index_display_name(project->folder), project->project_id);
          !written) {
        return err("Could not update the local workspace config; no editor configs were changed: " +
                   written.error());
      }
    }
    update_configs_line(
        info + (is_dry_run() ? " Would update MCP configs for " : " Updating MCP configs for ") +
        std::to_string(targets->editors.size()) + " editor(s) (" + targets->source +
        "): " + format_editor_list(targets->editors));
    // Local to the body, so each pass starts with an empty list.
    std::vector<std::string> failures;
    for (Editor editor : targets->editors) {
      if (!editor_is_fully_managed(editor)) {
        update_configs_line(info + " " + std::string(editor_display_name(editor)) +
                            " is rules-only; no MCP config or sync bridge is required.");
        continue;
      }
      write_editor_entries(editor, user_step, project_step, failures);
      // Only Codex needs this step, and only with a project folder; a real run skips it once
      // something has failed.
      if (project && editor == Editor::Codex && (is_dry_run() || failures.empty())) {
        if (auto w = services.writers.codex_trust(project->folder); !w) {
          failures.push_back("Codex project trust: " + w.error());
        }
      }
      // A dry run names every file it could not change; a run stops at the
      // first, so that what it changed can be put back (rehearsal.hpp).
      if (!is_dry_run() && !failures.empty()) break;
    }
    // Reset on each pass, so a value left by an earlier pass, such as a rehearsal, cannot start
    // the watcher.
    bridge_registered = false;
    // All entries come first: in a real run a failed one leaves the bridge unregistered. Local
    // connections, rules-only lists and a disabled watcher never reach the registration.
    if (connection == TransportMode::Remote && any_managed && services.watch_enabled() &&
        (is_dry_run() || failures.empty())) {
      // The helper comes before the registration, which is not tried when the helper fails; either
      // failure adds one bridge entry to the list.
      if (auto helper = services.managed_helper(true); !helper) {
        failures.push_back("hosted sync bridge: " + helper.error());
      } else if (auto registered = services.register_bridge(); !registered) {
        failures.push_back("hosted sync bridge: " + registered.error());
      } else {
        bridge_registered = true;
      }
    }
    if (failures.empty()) return {};
    return err(collected_failures_message(failures, "MCP config refresh operation(s) failed"));
  });
  // An error returns here before the launch, even if the body had already registered the bridge.
  if (!applied) return applied;
  // A failed run starts nothing that would outlive it; a dry run's plan
  // names what a run would start.
  if (bridge_registered) services.launch_watcher();
  return {};
}

}  // namespace qx::server::setup
