// The configure menu: each action redoes one part of setup through the
// setup services and comes back to the menu. The editors flow keeps its
// choices only while it runs; what it saved stays on disk.
#include <unistd.h>

#include <array>
#include <string_view>

#include "mcp-client/credentials.hpp"
#include "mcp-server/commands/configure.hpp"
#include "mcp-server/setup/account/authentication.hpp"
#include "mcp-server/setup/account/credentials.hpp"
#include "mcp-server/setup/apply_editor.hpp"
#include "mcp-server/setup/editors/editor_list.hpp"
#include "mcp-server/setup/maintenance/update_configs.hpp"
#include "mcp-server/setup/maintenance/update_hooks.hpp"
#include "mcp-server/setup/maintenance/update_rules.hpp"
#include "mcp-server/setup/project/project_scope.hpp"
#include "mcp-server/setup/project/workspace_selection.hpp"
#include "mcp-server/setup/prompts/prompts.hpp"
#include "mcp-server/setup/rules/rules_install.hpp"
#include "mcp-server/setup/setup_telemetry.hpp"
#include "mcp-server/setup/transport_mode.hpp"
#include "mcp-server/shared/console.hpp"
#include "mcp-server/shared/rehearsal.hpp"
#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/settings/settings.hpp"

namespace qx::server {

namespace fs = std::filesystem;

namespace {

using setup::Editor;
using setup::SelectedProject;
using setup::SetupWorkspace;
using setup::TransportMode;

void menu_say(std::string_view text) { (void)types::write_fully(STDERR_FILENO, text); }

enum class MenuAction : unsigned char {
  Editors,
  Transcripts,
  ApiKey,
  Workspace,
  Hooks,
  Rules,
  McpConfigs,
  Exit,
};

// Our own menu lines, in the form the locale shows.
template <std::size_t N>
std::array<std::string, N> shown_items(const std::array<std::string_view, N>& items) {
  std::array<std::string, N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = console_text(items[i]);
  return out;
}

std::array<std::string, 8> main_menu_items() {
  static constexpr std::array<std::string_view, 8> items = {
      "Editors        — Configure editor integrations (hooks, rules, MCP configs)",
      "Transcripts    — Set default transcript capture policy (on/off)",
      "API Key        — Update authentication credentials",
      "Workspace      — Select or create a workspace",
      "Hooks          — Reinstall hooks for all editors",
      "Rules          — Regenerate AI rules for all editors",
      "MCP Configs    — Regenerate MCP server configs for all editors",
      "Exit           — Leave configure menu",
  };
  return shown_items(items);
}

std::string named_id(const std::string& name, const std::string& id) {
  return name + " (" + id + ")";
}

// Authentication, then the saved key; the key for the caller to use.
Result<std::string, std::string> sign_in_and_save(const ConfigureMenuServices& s) {
  auto signed_in = s.authenticate();
  if (!signed_in) return err(std::move(signed_in).error());
  if (auto saved = s.save_credentials(signed_in->api_key); !saved) {
    return err(std::move(saved).error());
  }
  menu_say("Credentials saved. Authenticated as " + signed_in->identity + ".\n");
  return std::move(signed_in->api_key);
}

Result<void, std::string> transcripts_action(const ConfigureMenuServices& s) {
  static constexpr std::array<std::string_view, 3> items = {
      "Off (recommended) — transcripts only when a chat opts in via save_exchange=true",
      "On                — transcripts saved by default for context + hook flows",
      "Back              — return to configure menu",
  };
  auto chosen = setup::prompt_select_or_leave("Default transcript behavior", shown_items(items));
  if (!chosen) return err(std::move(chosen).error());
  if (!*chosen || **chosen == 2) return {};
  const bool on = **chosen == 1;
  if (auto applied = s.transcript_defaults({std::nullopt, "all", on, on, false}); !applied) {
    return applied;
  }
  menu_say(on ? "Transcript defaults set to on.\n" : "Transcript defaults set to off.\n");
  return {};
}

Result<void, std::string> workspace_action(const ConfigureMenuServices& s) {
  auto config = s.credentials_config();
  if (!config) return err(std::move(config).error());
  auto client = s.make_client(std::move(config).value());
  if (!client) return err(std::move(client).error());
  auto workspace = s.select_workspace(*client);
  if (!workspace) return err(std::move(workspace).error());
  if (*workspace) {
    menu_say("Workspace set to: " + named_id((*workspace)->name, (*workspace)->id) + "\n");
  } else {
    menu_say("No workspace selected.\n");
  }
  return {};
}

// One run of the editors flow; nothing of it outlives the run.
class EditorsFlow {
 public:
  explicit EditorsFlow(const ConfigureMenuServices& s) : s_(s) {}

  Result<void, std::string> run() {
    const std::vector<Editor> detected = s_.detect_editors();
    if (detected.empty()) {
      menu_say("No editors auto-detected. You can still choose editors manually.\n");
    }
    auto loaded = s_.credentials_config();
    types::ClientConfig config = loaded ? std::move(loaded).value() : s_.environment_config();
    if (!config.api_key || config.api_key->empty()) {
      static const std::array<std::string, 2> choices = {"Configure API Key now",
                                                         "Back to configure menu"};
      auto chosen =
          setup::prompt_select("No API key configured. What would you like to do?", choices);
      if (!chosen) return err(std::move(chosen).error());
      if (*chosen == 1) return {};
      auto key = sign_in_and_save(s_);
      if (!key) return err(std::move(key).error());
      config.api_key = std::move(key).value();
    }
    auto made = s_.make_client(std::move(config));
    if (!made) return err(std::move(made).error());
    client_.emplace(std::move(made).value());

    auto here = s_.current_dir();
    if (!here) return err(std::move(here).error());
    if (s_.is_safe_project_folder(*here)) {
      folder_ = std::move(here).value();
    } else {
      menu_say(
          "Current directory is not a safely scoped project folder; configure will update "
          "editor-global surfaces only. HOME and filesystem roots require a narrower folder.\n");
    }

    if (auto picked = pick_editors(detected); !picked) return picked;
    if (auto ws = pick_workspace(); !ws) return ws;
    if (auto project = pick_project(); !project) return project;
    return review();
  }

 private:
  Result<void, std::string> pick_editors(const std::vector<Editor>& preselected) {
    auto chosen = s_.select_editors(preselected);
    if (!chosen) return err(std::move(chosen).error());
    editors_ = std::move(chosen).value();
    // An empty choice keeps the mode it had.
    if (editors_.empty()) return {};
    auto mode = s_.choose_transport();
    if (!mode) return err(std::move(mode).error());
    mode_ = *mode;
    return {};
  }

  Result<void, std::string> pick_workspace() {
    auto chosen = s_.select_workspace(*client_);
    if (!chosen) return err(std::move(chosen).error());
    workspace_ = std::move(chosen).value();
    return {};
  }

  Result<void, std::string> pick_project() {
    if (!folder_) {
      project_.reset();
      return {};
    }
    auto chosen = s_.select_project(*folder_, workspace_, *client_);
    if (!chosen) return err(std::move(chosen).error());
    project_ = std::move(chosen).value();
    return {};
  }

  void print_review() const {
    std::string text = "\n";
    text += "Editors:   " + setup::format_editor_list(editors_) + "\n";
    text += std::string("Connection: ") +
            (mode_ == TransportMode::Remote ? "Hosted remote gateway"
                                            : "Local binary (recovery override)") +
            "\n";
    text += "Workspace: " +
            (workspace_ ? named_id(workspace_->name, workspace_->id) : "None (skipped)") + "\n";
    text += "Project:   " + (project_ ? named_id(project_->name, project_->id) : "None (skipped)") +
            "\n";
    menu_say(text);
  }

  Result<void, std::string> review() {
    static const std::array<std::string, 5> choices = {"Apply configuration", "Change editors",
                                                       "Change workspace", "Change project",
                                                       "Back to configure menu"};
    for (;;) {
      print_review();
      auto chosen = setup::prompt_select("Review editor configuration:", choices);
      if (!chosen) return err(std::move(chosen).error());
      switch (*chosen) {
        case 0:
          return apply();
        case 1:
          if (auto picked = pick_editors(editors_); !picked) return picked;
          break;
        case 2:
          if (auto ws = pick_workspace(); !ws) return ws;
          if (auto project = pick_project(); !project) return project;
          break;
        case 3:
          if (auto project = pick_project(); !project) return project;
          break;
        default:
          return {};
      }
    }
  }

  Result<void, std::string> apply() {
    if (editors_.empty()) {
      if (auto saved = s_.save_selection(editors_); !saved) return saved;
      menu_say("Editor selection saved: none. Existing editor files were untouched.\n");
      return {};
    }
    // Every editor's files are judged before the selection or the first of
    // them is changed.
    auto applied = s_.judged([&]() -> Result<void, std::string> {
      if (auto saved = s_.save_selection(editors_); !saved) return saved;
      if (auto saved = s_.save_transport(mode_); !saved) return saved;
      // A rules file several editors share goes to the first of them.
      setup::RulesRunScope rules_run;
      for (Editor editor : editors_) {
        MenuEditorSetup one{editor, workspace_, std::nullopt, std::nullopt, mode_};
        // A project folder alone is not written to: only with a chosen project.
        if (project_) {
          one.project_id = project_->id;
          one.project_folder = folder_;
        }
        if (auto configured = s_.configure_editor(one, *client_); !configured) return configured;
      }
      return {};
    });
    if (!applied) return applied;
    s_.start_latency_probe(*client_, mode_);
    menu_say("\nEditors configured successfully.\n");
    return {};
  }

  const ConfigureMenuServices& s_;
  std::optional<client::McpClient> client_;
  std::optional<fs::path> folder_;
  std::vector<Editor> editors_;
  TransportMode mode_ = TransportMode::Remote;
  std::optional<SetupWorkspace> workspace_;
  std::optional<SelectedProject> project_;
};

Result<void, std::string> run_menu_action(MenuAction action, const ConfigureMenuServices& s) {
  switch (action) {
    case MenuAction::Editors:
      return EditorsFlow(s).run();
    case MenuAction::Transcripts:
      return transcripts_action(s);
    case MenuAction::ApiKey: {
      auto key = sign_in_and_save(s);
      if (!key) return err(std::move(key).error());
      return {};
    }
    case MenuAction::Workspace:
      return workspace_action(s);
    case MenuAction::Hooks:
      if (auto done = s.refresh_hooks(); !done) return done;
      menu_say("Hooks updated.\n");
      return {};
    case MenuAction::Rules:
      if (auto done = s.refresh_rules(); !done) return done;
      menu_say("Rules updated.\n");
      return {};
    case MenuAction::McpConfigs:
      if (auto done = s.refresh_configs(); !done) return done;
      menu_say("MCP configs updated.\n");
      return {};
    case MenuAction::Exit:
      break;
  }
  return {};
}

}  // namespace

Result<void, std::string> run_configure_menu(const ConfigureMenuServices& services) {
  for (;;) {
    menu_say("\n");
    auto chosen =
        setup::prompt_select_or_leave("What would you like to configure?", main_menu_items());
    if (!chosen) return err(std::move(chosen).error());
    const auto action = static_cast<MenuAction>(chosen->value_or(7));
    if (!*chosen || action == MenuAction::Exit) {
      menu_say("Done.\n");
      return {};
    }
    if (auto done = run_menu_action(action, services); !done) return done;
  }
}

ConfigureMenuServices default_configure_menu_services() {
  ConfigureMenuServices s;
  s.detect_editors = [] { return setup::detect_installed_editors(); };
  s.credentials_config = []() -> Result<types::ClientConfig, std::string> {
    auto loaded = client::load_api_credentials(types::process_environment());
    if (!loaded) return err(types::to_string(loaded.error()));
    return std::move(loaded).value();
  };
  s.environment_config = [] { return types::load_client_config(); };
  s.make_client = [](types::ClientConfig config) {
    return client::new_mcp_client(std::move(config));
  };
  s.authenticate = []() -> Result<MenuSignIn, std::string> {
    auto outcome = setup::authenticate_interactively();
    if (!outcome) return err(std::move(outcome).error());
    return MenuSignIn{std::move(outcome->api_key), std::move(outcome->email)};
  };
  s.save_credentials = [](const std::string& api_key) -> Result<void, std::string> {
    // Kept with the address it was checked at.
    auto saved = setup::save_checked_credentials(api_key);
    if (!saved) return err(std::move(saved).error());
    return {};
  };
  s.current_dir = setup::default_update_configs_services().current_dir;
  s.is_safe_project_folder = [](const fs::path& folder) {
    return setup::is_safe_project_folder(folder);
  };
  s.select_editors = [](const std::vector<Editor>& preselected) {
    return setup::prompt_select_editors(preselected);
  };
  s.choose_transport = []() -> Result<TransportMode, std::string> {
    return setup::resolve_setup_transport_mode();
  };
  s.select_workspace = [](const client::McpClient& client) {
    return setup::select_workspace_for_current_folder(client);
  };
  s.select_project = [](const fs::path& folder, const std::optional<SetupWorkspace>& workspace,
                        const client::McpClient& client) {
    return setup::select_project_for_folder(
        folder, workspace, client, {.interactive = true, .allow_create = true, .allow_skip = true});
  };
  s.save_selection = [](const std::vector<Editor>& editors) {
    return setup::save_editor_selection(editors);
  };
  s.save_transport = [](TransportMode mode) { return setup::write_transport_marker(mode); };
  s.configure_editor = [](const MenuEditorSetup& one, const client::McpClient& client) {
    return setup::apply_editor_setup(
        client, {one.editor, one.workspace, one.project_id, one.project_folder, one.mode});
  };
  s.start_latency_probe = [](const client::McpClient& client, TransportMode mode) {
    setup::spawn_setup_telemetry_task(client, mode);
  };
  // Each action judges every file it will change before changing any.
  s.judged = rehearse_then_run;
  s.transcript_defaults = [](const setup::TranscriptDefaultsRequest& request) {
    return rehearse_then_run([&] { return setup::apply_transcript_defaults(request); });
  };
  s.refresh_hooks = [] {
    return rehearse_then_run([] { return setup::run_update_hooks(std::nullopt, "all", false); });
  };
  s.refresh_rules = [] {
    return rehearse_then_run([] {
      return setup::run_update_rules(std::nullopt, std::nullopt, std::nullopt, "all", false);
    });
  };
  // The same terminal test as the update-configs command.
  s.refresh_configs = [] {
    return setup::run_update_configs(
        {std::nullopt, "all", false, ::isatty(STDIN_FILENO) == 1, false});
  };
  return s;
}

}  // namespace qx::server
