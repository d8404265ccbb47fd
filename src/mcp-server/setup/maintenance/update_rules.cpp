#include "mcp-server/setup/maintenance/update_rules.hpp"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <system_error>

#include "mcp-client/calls/projects.hpp"
#include "mcp-client/calls/workspaces.hpp"
#include "mcp-client/client.hpp"
#include "mcp-server/setup/account/setup_credentials.hpp"
#include "mcp-server/setup/editors/editor_list.hpp"
#include "mcp-server/setup/editors/rules_targets.hpp"
#include "mcp-server/setup/project/project_config.hpp"
#include "mcp-server/setup/rules/rules_blocks.hpp"
#include "mcp-server/setup/rules/rules_install.hpp"
#include "mcp-server/setup/rules/rules_text.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-server/shared/safe_edit.hpp"
#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRulesNilId = "00000000-0000-0000-0000-000000000000";
constexpr std::string_view kRulesNamePlaceholder = "Workspace";
constexpr std::string_view kGlobalWorkspacePrefix = ".quorvelantrix-global";

void print_rules_line(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void push_rules_candidate(std::vector<fs::path>& list, fs::path path) {
  if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(std::move(path));
}

// The trimmed rest of the first line of `block` that starts with `head`.
std::optional<std::string> rules_header_value(std::string_view block, std::string_view head) {
  std::size_t at = 0;
  while (at < block.size()) {
    const std::size_t nl = block.find('\n', at);
    const std::string_view line = types::trim_white_space(
        block.substr(at, nl == std::string_view::npos ? block.npos : nl - at));
    if (line.starts_with(head)) {
      const std::string_view value = types::trim_white_space(line.substr(head.size()));
      if (!value.empty()) return std::string(value);
      return std::nullopt;
    }
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return std::nullopt;
}

bool rules_workspace_complete(const RulesWorkspace& w) {
  return w.id && *w.id != kRulesNilId && w.name && *w.name != kRulesNamePlaceholder;
}

Result<std::optional<RulesWorkspace>, std::string> read_rules_checkout_workspace(
    const fs::path& folder) {
  auto config = load_checkout_config(folder);
  if (!config) return err(std::move(config).error());
  if (!*config) return std::optional<RulesWorkspace>();
  return std::optional<RulesWorkspace>(
      RulesWorkspace{(*config)->workspace_id, (*config)->workspace_name});
}

std::optional<RulesWorkspace> ask_service_for_workspace(
    const std::string& key, const std::optional<std::string>& folder_name) {
  auto client = client::new_mcp_client(setup_client_config(key));
  if (!client) return std::nullopt;
  auto page = client::list_workspaces_page(*client, 1, 100);
  if (!page || page->items.empty()) return std::nullopt;
  auto chosen = [](const client::Workspace& w) { return RulesWorkspace{w.id.to_string(), w.name}; };
  if (folder_name) {
    const std::string wanted = types::ascii_lowercase(*folder_name);
    for (const client::Workspace& workspace : page->items) {
      auto projects = client::list_projects_page(*client, workspace.id, 1, 200);
      if (!projects) continue;
      for (const client::Project& project : projects->items) {
        if (types::ascii_lowercase(project.name) == wanted) return chosen(workspace);
      }
    }
  }
  for (const client::Workspace& workspace : page->items) {
    if (!workspace.name.starts_with(kGlobalWorkspacePrefix)) return chosen(workspace);
  }
  return chosen(page->items.front());
}

}  // namespace

UpdateRulesServices default_update_rules_services() {
  return {default_target_sources(), read_rules_checkout_workspace,
          [] { return resolve_setup_api_key(); }, ask_service_for_workspace};
}

std::optional<std::string> rules_folder_name(const fs::path& folder) {
  const fs::path name = folder.filename();
  const std::string text = name.native();
  if (text.empty() || text == "." || text == ".." || !types::valid_utf8(text)) {
    return std::nullopt;
  }
  return text;
}

RulesWorkspace read_recorded_rules_workspace(const std::vector<Editor>& editors,
                                             const fs::path& folder, bool global, bool project) {
  std::vector<fs::path> candidates;
  if (global) {
    for (Editor editor : editors) {
      for (fs::path& path : rules_file_targets(editor, std::nullopt)) {
        push_rules_candidate(candidates, std::move(path));
      }
    }
    if (auto shared = path_under_home({".quorvelantrix", "rules.md"})) {
      push_rules_candidate(candidates, std::move(*shared));
    }
  }
  if (project) {
    for (Editor editor : editors) {
      for (fs::path& path : collect_rules_targets(editor, folder)) {
        push_rules_candidate(candidates, std::move(path));
      }
    }
    push_rules_candidate(candidates, folder / kSharedProjectRulesPath);
  }
  RulesWorkspace out;
  for (const fs::path& candidate : candidates) {
    auto text = read_file_if_exists(resolve_rules_file_path(candidate));
    if (!text || !*text) continue;
    auto range = find_managed_block(**text);
    if (!range) continue;
    const std::string_view block =
        std::string_view(**text).substr(range->start, range->end - range->start);
    if (!block_is_closed(block) || !is_owned_rules_block(block)) continue;
    auto name = rules_header_value(block, "# Workspace: ");
    auto id = rules_header_value(block, "# Workspace ID: ");
    if (id && (!out.id || (*out.id == kRulesNilId && *id != kRulesNilId))) out.id = id;
    if (name &&
        (!out.name || (*out.name == kRulesNamePlaceholder && *name != kRulesNamePlaceholder))) {
      out.name = name;
    }
    if (rules_workspace_complete(out)) break;
  }
  return out;
}

Result<void, std::string> run_update_rules(const std::optional<std::string>& workspace_id,
                                           const std::optional<std::string>& workspace_name,
                                           const std::optional<std::vector<Editor>>& editors,
                                           std::string_view scope, bool only_configured,
                                           const UpdateRulesServices& services) {
  if (auto ok = validate_scope_arg(scope, "update-rules"); !ok) return ok;
  std::error_code ec;
  const fs::path folder = fs::current_path(ec);
  if (ec) return err(ec.message());
  const std::optional<std::string> folder_name = rules_folder_name(folder);
  const bool global = scope == "all" || scope == "global";
  const bool project = scope == "all" || scope == "project";
  const bool styled = types::styled_output(2);

  auto targets = resolve_target_editors(editors, only_configured, services.targets);
  if (!targets) return err(std::move(targets).error());
  if (targets->editors.empty()) {
    print_rules_line(no_target_editors_message(only_configured, styled));
    return {};
  }

  RulesWorkspace workspace;
  bool settled = false;
  if (workspace_id) {
    workspace = {workspace_id, workspace_name};
    settled = true;
  }
  if (!settled) {
    auto configured = services.checkout_workspace(folder);
    if (!configured) return err(std::move(configured).error());
    if (*configured) {
      workspace = std::move(**configured);
      settled = true;
    }
  }
  if (!settled) {
    auto key = services.api_key();
    if (!key) return err(std::move(key).error());
    if (*key) {
      if (auto found = services.discover_workspace(**key, folder_name)) {
        workspace = std::move(*found);
        settled = true;
      }
    }
  }
  if (!settled)
    workspace = read_recorded_rules_workspace(targets->editors, folder, global, project);

  const std::string project_label = folder_name.value_or("project");
  std::vector<std::string> failures;
  const RulesRunScope one_run;
  const bool planned = is_dry_run();
  const std::string info = styled_info_prefix(styled);
  for (Editor editor : targets->editors) {
    const std::string display(editor_display_name(editor));
    // Each part by whether it changed (or would change) a file.
    std::vector<std::string> done;
    std::vector<std::string> unchanged;
    const auto settled_part = [&](std::string label, std::uint64_t before) {
      (changes_so_far() == before ? unchanged : done).push_back(std::move(label));
    };
    if (global) {
      const std::uint64_t before = changes_so_far();
      auto installed = install_rules_files(editor, workspace.id, workspace.name);
      if (installed) {
        settled_part("global rules", before);
      } else if (installed.error().find("Could not determine rules path") == std::string::npos) {
        spdlog::warn("global rules for {}: {}", display, installed.error());
        failures.push_back(display + " global rules: " + installed.error());
      }
    }
    if (project) {
      const std::uint64_t before = changes_so_far();
      auto written =
          write_rules_file_for_editor(editor, folder, workspace.id, workspace.name, project_label);
      if (written) {
        settled_part("project rules", before);
      } else {
        spdlog::warn("project rules for {}: {}", display, written.error());
        failures.push_back(display + " project rules: " + written.error());
      }
    }
    const auto joined = [](const std::vector<std::string>& labels) {
      std::string out;
      for (const std::string& label : labels) out += (out.empty() ? "" : ", ") + label;
      return out;
    };
    if (!done.empty()) {
      print_rules_line((planned ? info + " Would update " : std::string(success_mark()) + " ") +
                       display + " (" + joined(done) + ")");
    }
    if (!unchanged.empty()) {
      print_rules_line(info + " " + display + " (" + joined(unchanged) + ") unchanged");
    }
  }
  if (failures.empty()) return {};
  std::string message = std::to_string(failures.size()) + " rules refresh operation(s) failed: ";
  for (std::size_t i = 0; i < failures.size(); ++i) message += (i ? "; " : "") + failures[i];
  return err(std::move(message));
}

}  // namespace qx::server::setup
