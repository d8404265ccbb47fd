// `configure`: changes an installation that setup made. With
// --list-options it prints what can be configured; with --transcripts or
// --hook-transcripts it sets the transcript capture defaults without
// asking; with neither it opens a menu that redoes one part of setup at a
// time. Everything it prints goes to standard error.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-server/cli.hpp"
#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-server/setup/maintenance/transcript_defaults.hpp"
#include "mcp-server/setup/project/project_selection.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::server {

struct ConfigureRequest {
  bool list_options = false;
  std::optional<bool> transcripts;
  std::optional<bool> hook_transcripts;
  std::string scope = "all";
  std::optional<std::vector<types::ClientKind>> editors;  // without repeats
  bool only_configured = false;
};

// The request of the command line, its --editors already read.
ConfigureRequest configure_request(const ConfigureArgs& args,
                                   std::optional<std::vector<types::ClientKind>> editors);

// A sign-in's outcome: the key to save and who it belongs to.
struct MenuSignIn {
  std::string api_key;
  std::string identity;
};

// What one editor is configured with when the editors flow applies. The
// key stays out: editor files never carry one.
struct MenuEditorSetup {
  setup::Editor editor;
  std::optional<setup::SetupWorkspace> workspace;
  // Both present or both absent.
  std::optional<std::string> project_id;
  std::optional<std::filesystem::path> project_folder;
  setup::TransportMode mode = setup::TransportMode::Remote;
};

// The setup services the menu's actions call; tests put in their own.
struct ConfigureMenuServices {
  std::function<std::vector<setup::Editor>()> detect_editors;
  // The saved credentials over the environment, else an error.
  std::function<Result<types::ClientConfig, std::string>()> credentials_config;
  // The environment alone.
  std::function<types::ClientConfig()> environment_config;
  std::function<Result<client::McpClient, std::string>(types::ClientConfig)> make_client;
  std::function<Result<MenuSignIn, std::string>()> authenticate;
  std::function<Result<void, std::string>(const std::string& api_key)> save_credentials;
  std::function<Result<std::filesystem::path, std::string>()> current_dir;
  std::function<bool(const std::filesystem::path&)> is_safe_project_folder;
  std::function<Result<std::vector<setup::Editor>, std::string>(
      const std::vector<setup::Editor>& preselected)>
      select_editors;
  std::function<Result<setup::TransportMode, std::string>()> choose_transport;
  std::function<Result<std::optional<setup::SetupWorkspace>, std::string>(
      const client::McpClient&)>
      select_workspace;
  std::function<Result<std::optional<setup::SelectedProject>, std::string>(
      const std::filesystem::path&, const std::optional<setup::SetupWorkspace>&,
      const client::McpClient&)>
      select_project;
  std::function<Result<void, std::string>(const std::vector<setup::Editor>&)> save_selection;
  std::function<Result<void, std::string>(setup::TransportMode)> save_transport;
  std::function<Result<void, std::string>(const MenuEditorSetup&, const client::McpClient&)>
      configure_editor;
  // Starts the latency probe beside the menu; nothing waits for it.
  std::function<void(const client::McpClient&, setup::TransportMode)> start_latency_probe;
  std::function<Result<void, std::string>(const setup::TranscriptDefaultsRequest&)>
      transcript_defaults;
  std::function<Result<void, std::string>()> refresh_hooks;
  std::function<Result<void, std::string>()> refresh_rules;
  std::function<Result<void, std::string>()> refresh_configs;
  // Runs the editors flow's writes: as they are, or first as a dry run of
  // themselves that must succeed (rehearsal.hpp).
  std::function<Result<void, std::string>(const std::function<Result<void, std::string>()>&)>
      judged = [](const std::function<Result<void, std::string>()>& writes) { return writes(); };
};
ConfigureMenuServices default_configure_menu_services();

// Loops until Exit or the menu is left; an error ends the command.
Result<void, std::string> run_configure_menu(
    const ConfigureMenuServices& services = default_configure_menu_services());

struct ConfigureServices {
  std::function<Result<void, std::string>(const setup::TranscriptDefaultsRequest&)>
      transcript_defaults;
  std::function<Result<void, std::string>()> menu;
};
ConfigureServices default_configure_services();

// The body of the command: the listing, the transcript defaults or the
// menu. Success, or the message printed after "Configure failed: ".
Result<void, std::string> run_configure(
    const ConfigureRequest& request,
    const ConfigureServices& services = default_configure_services());

}  // namespace qx::server
