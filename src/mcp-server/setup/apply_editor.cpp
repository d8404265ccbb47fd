#include "mcp-server/setup/apply_editor.hpp"

#include <spdlog/spdlog.h>

#include <vector>

#include "mcp-client/calls/projects.hpp"
#include "mcp-client/readiness/activation_events.hpp"
#include "mcp-server/setup/hooks/hook_files.hpp"
#include "mcp-server/setup/editors/editor_list.hpp"
#include "mcp-server/setup/project/project_ownership.hpp"
#include "mcp-server/setup/rules/rules_install.hpp"
#include "mcp-server/shared/console.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;

namespace {

// What one editor ended with, in the order the steps added it.
struct EditorSetupSummary {
  std::vector<std::string> mcp_scopes;
  std::vector<std::string> rules_scopes;
  std::vector<std::string> saved;
  std::vector<std::string> failures;
};

std::string apply_joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

std::string render_editor_summary(Editor editor, const EditorSetupSummary& summary, bool changed,
                                  bool styled) {
  const std::string name = paint(editor_display_name(editor), sgr::bold, styled);
  std::string out = "  ";
  if (summary.failures.empty() && !changed) {
    out += styled_info_prefix(styled) + " " + name + " already current\n";
  } else if (summary.failures.empty() && is_dry_run()) {
    out += styled_info_prefix(styled) + " Would configure " + name + "\n";
  } else if (summary.failures.empty()) {
    out += std::string(success_mark()) + " " + name + "\n";
  } else {
    out += mark(Mark::WarningNotice, ConsoleStyle{styled, console_shows_symbols()}) + name + "\n";
  }
  if (!summary.mcp_scopes.empty()) {
    out += render_summary_row("MCP", apply_joined(summary.mcp_scopes), styled);
  }
  if (!summary.rules_scopes.empty()) {
    out += render_summary_row("Rules", apply_joined(summary.rules_scopes), styled);
  }
  if (!summary.saved.empty()) {
    out += render_summary_row("Saved", apply_joined(summary.saved), styled);
  }
  for (const std::string& failure : summary.failures) {
    out += "      " + std::string(failure_mark()) + failure + "\n";
  }
  return out;
}

// The project the request names, proven to be the chosen workspace's;
// its name when it was fetched.
Result<std::optional<std::string>, std::string> apply_checked_project(
    const client::McpClient& client, const EditorSetupRequest& request) {
  if (!request.project_id || !request.project_folder) return std::optional<std::string>{};
  auto project_id = types::Uuid::parse(*request.project_id);
  if (!project_id) return err("Invalid selected project ID: " + *request.project_id);
  auto project = client::get_project(client, *project_id);
  if (!project) return err(types::to_string(project.error()));
  if (request.workspace) {
    auto workspace_id = types::Uuid::parse(request.workspace->id);
    if (!workspace_id) return err("Invalid selected workspace ID: " + request.workspace->id);
    if (auto owned =
            confirm_project_in_workspace(*project_id, *workspace_id, project->workspace_id, client);
        !owned) {
      return err(std::move(owned).error());
    }
  }
  return std::optional<std::string>(project->name);
}

void report_incomplete_editor(const client::McpClient& client, const EditorSetupRequest& request) {
  if (is_dry_run()) return;
  const auto workspace_id = request.workspace ? types::Uuid::parse_optional(request.workspace->id)
                                              : std::optional<types::Uuid>{};
  client::record_mcp_connection_failed(
      client, workspace_id, types::Uuid::parse_optional(request.project_id), std::nullopt,
      "config_write", types::ClientError::Config{"editor configuration was incomplete"});
}

}  // namespace

std::string setup_project_label(const std::optional<std::string>& fetched_name,
                                const std::optional<fs::path>& folder) {
  if (fetched_name) return *fetched_name;
  if (folder) {
    // "/work/app/" names "app" too; the root names nothing.
    const fs::path normal = folder->lexically_normal();
    const fs::path name =
        normal.has_filename() ? normal.filename() : normal.parent_path().filename();
    const std::string text = name.string();
    if (!text.empty() && text != "." && text != ".." && types::valid_utf8(text)) return text;
  }
  return "project";
}

Result<void, std::string> apply_editor_setup(const client::McpClient& client,
                                             const EditorSetupRequest& request,
                                             const ApplyEditorServices& services) {
  const Editor editor = request.editor;
  const std::string display(editor_display_name(editor));
  const bool local = request.transport == TransportMode::Local;
  const bool aider = !editor_is_fully_managed(editor);

  if (request.project_id && !request.project_folder) {
    return err(std::string(
        "Internal setup scope mismatch: a project id was supplied while project writes were "
        "disabled"));
  }
  auto fetched_name = apply_checked_project(client, request);
  if (!fetched_name) return err(std::move(fetched_name).error());

  // Whether the steps below change (or, in a dry run, would change) a file.
  const std::uint64_t changes_before = changes_so_far();
  EditorSetupSummary summary;
  const auto failed = [&summary](std::string_view label, const std::string& message) {
    summary.failures.push_back(std::string(label) + ": " + message);
  };

  bool helper_ready = true;
  if (!aider) {
    if (auto helper = services.steps.install_helper(); !helper) {
      if (local) {
        return err("Could not install the managed helper before configuring " + display +
                   "; no editor configs were changed");
      }
      spdlog::warn("Could not install the managed sync helper before configuring {}: {}", display,
                   helper.error());
      failed("hosted sync helper", helper.error());
      helper_ready = false;
    }
  }

  const std::optional<std::string> workspace_id =
      request.workspace ? std::optional<std::string>(request.workspace->id) : std::nullopt;
  const std::optional<std::string> workspace_name =
      request.workspace ? std::optional<std::string>(request.workspace->name) : std::nullopt;

  if (!aider) {
    if (auto written = services.writers.user_entry(editor, workspace_id, request.transport);
        written) {
      summary.mcp_scopes.emplace_back("global");
    } else {
      failed("MCP global config", written.error());
    }
  }

  const std::optional<fs::path>& folder = request.project_folder;
  if (folder && editor == Editor::Codex) {
    if (auto trusted = services.writers.codex_trust(*folder); !trusted) {
      spdlog::warn("Could not add project trust for Codex: {}", trusted.error());
      failed("Codex project trust", trusted.error());
    }
  }

  if (folder && editor_capabilities(editor).supports_project_config) {
    if (auto written = services.writers.project_entry(editor, *folder, workspace_id,
                                                      request.project_id, request.transport);
        written) {
      summary.mcp_scopes.emplace_back("project");
      if (editor == Editor::Copilot) summary.saved.emplace_back("Copilot bridge");
    } else {
      spdlog::warn("Could not write project MCP config for {}: {}", display, written.error());
      failed("MCP project config", written.error());
    }
  }

  if (auto rules = install_rules_files(editor, workspace_id, workspace_name); rules) {
    summary.rules_scopes.emplace_back("global");
  } else if (rules.error().find("Could not determine rules path") == std::string::npos) {
    spdlog::warn("Could not write global rules for {}: {}", display, rules.error());
    failed("global rules", rules.error());
  }

  const std::string label = setup_project_label(*fetched_name, folder);
  if (folder) {
    if (auto rules =
            write_rules_file_for_editor(editor, *folder, workspace_id, workspace_name, label);
        rules) {
      summary.rules_scopes.emplace_back("project");
    } else {
      spdlog::warn("Could not write project rules for {}: {}", display, rules.error());
      failed("project rules", rules.error());
    }
  }

  if (folder && request.workspace) {
    if (auto linked = services.writers.checkout_config(
            *folder, request.workspace->id, request.workspace->name, label, request.project_id);
        linked) {
      summary.saved.emplace_back("workspace link");
    } else {
      spdlog::warn("Could not write workspace config: {}", linked.error());
      failed("workspace link", linked.error());
    }
  }

  if (helper_ready && editor_has_hooks(editor)) {
    if (auto hooked = services.steps.install_hooks(editor); hooked) {
      summary.saved.emplace_back("hooks");
    } else {
      spdlog::warn("Could not install hooks for {}: {}", display, hooked.error());
      failed("hooks", naming_hooks_file(editor, hooked.error()));
    }
  }

  bool bridge_registered = false;
  if (!local && helper_ready && !aider && services.watch_enabled()) {
    if (auto registered = services.steps.register_bridge(); registered) {
      bridge_registered = true;
      summary.saved.emplace_back("hosted sync bridge");
    } else {
      spdlog::warn("Could not register the managed hosted sync bridge for {}: {}", display,
                   registered.error());
      failed("hosted sync bridge", registered.error());
    }
  }

  write_console(render_editor_summary(editor, summary, changes_so_far() != changes_before,
                                      stdout_console_style().styled));
  if (summary.failures.empty()) {
    if (bridge_registered) services.steps.launch_watcher();
    return {};
  }
  report_incomplete_editor(client, request);
  // Said in full: setup judges every file in a quiet dry run first, whose
  // summary above no one saw.
  std::string why;
  for (const std::string& failure : summary.failures) {
    if (!why.empty()) why += "; ";
    why += failure;
  }
  return err(display + " could not be configured completely: " + why);
}

EditorSetupRun::EditorSetupRun(ApplyEditorServices services)
    : helper_ready_(std::make_shared<bool>(false)),
      bridge_wanted_(std::make_shared<bool>(false)),
      services_(std::move(services)) {
  start_bridge_ = std::move(services_.steps.launch_watcher);
  services_.steps.launch_watcher = [wanted = bridge_wanted_] { *wanted = true; };
  services_.steps.install_helper = [ready = helper_ready_,
                                    install = std::move(services_.steps.install_helper)]() {
    if (*ready) return Result<void, std::string>{};
    auto installed = install();
    if (installed) *ready = true;
    return installed;
  };
}

Result<void, std::string> EditorSetupRun::apply(const client::McpClient& client,
                                                const EditorSetupRequest& request) {
  const std::uint64_t before = changes_so_far();
  auto applied = apply_editor_setup(client, request, services_);
  if (changes_so_far() != before) changed_files_ = true;
  return applied;
}

std::optional<std::chrono::steady_clock::time_point> EditorSetupRun::start_bridge() {
  if (!*bridge_wanted_ || !start_bridge_) return std::nullopt;
  *bridge_wanted_ = false;
  const auto started = std::chrono::steady_clock::now();
  // A dry run plans the start; there is nothing to wait for.
  start_bridge_();
  if (is_dry_run()) return std::nullopt;
  return started;
}

}  // namespace qx::server::setup
