// The eleven editors and agents that setup configures: their fixed order,
// capabilities and the places of their files, whether each is installed on
// this machine, and the transport setup chose for it. On Linux the VS Code
// user folder follows XDG_CONFIG_HOME and Kilo Code keeps its files under
// ~/.config/kilo; there are no application bundles to look for.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/agents/client_identity.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

// The editors are the first eleven client kinds, in the same order.
using Editor = types::ClientKind;

std::span<const Editor> all_editors();
std::string_view editor_id(Editor editor);
std::string_view editor_display_name(Editor editor);
bool editor_has_hooks(Editor editor);
bool editor_is_fully_managed(Editor editor);
// Whether the editor's own MCP file format switches a server entry off
// with `"disabled": true` (Windsurf, Cline, Roo Code, Antigravity). Kilo
// Code and OpenCode use `enabled` instead, and Codex its `enabled` key.
bool editor_reads_disabled_flag(Editor editor);

struct EditorCapabilities {
  char enforcement_tier;  // 'A', 'B' or 'C'
  bool supports_remote;
  bool supports_hooks;
  bool supports_project_config;
};
EditorCapabilities editor_capabilities(Editor editor);

// The home folder joined with `parts`; none without a home folder.
std::optional<std::filesystem::path> path_under_home(std::initializer_list<std::string_view> parts);

std::optional<std::filesystem::path> vscode_user_dir();
std::optional<std::filesystem::path> kilo_dir();
// XDG_CONFIG_HOME/opencode (when absolute), else ~/.config/opencode: where
// OpenCode reads its global configuration and rules.
std::optional<std::filesystem::path> opencode_config_dir();
// XDG_DATA_HOME/opencode (when absolute), else ~/.local/share/opencode:
// where OpenCode keeps its sessions, logs and sign-ins.
std::optional<std::filesystem::path> opencode_data_dir();

// The agents' own folders in the home folder beside the files setup
// writes: those the detection above looks for (~/.copilot, ~/.cursor, ...)
// and their data, session and cache folders (opencode_data_dir(),
// ~/.aider, ~/.continue); a place that follows an XDG variable also at its
// default (~/.local/share/opencode, ~/.config/opencode, ~/.config/Code/User).
std::vector<std::filesystem::path> agent_home_folders();

// The rules and prompts folders of the agents setup has no row for, in the
// home folder (~/.continue/rules, ~/.continue/prompts), which a checkout
// holds below the same names.
std::vector<std::filesystem::path> agent_home_rules_folders();

// What an agent writes into any folder it works in, by the beginnings of
// its names (Aider's ".aider." files and folders).
std::vector<std::string> agent_folder_state_prefixes();
// The one table of user-scope places, read by setup, doctor, update-configs,
// uninstall and detect-editors: Claude Code's servers live in the top-level
// `mcpServers` of ~/.claude.json (the file Claude Code keeps its own state
// in), OpenCode's in opencode_config_dir()/opencode.json.
std::optional<std::filesystem::path> user_mcp_config_path(Editor editor);
// Where earlier versions put the user-scope entry although the agent never
// read it (~/.claude/mcp.json, ~/.opencode/mcp.json): read only to take our
// entry out again. None for the other editors.
std::optional<std::filesystem::path> former_user_mcp_config_path(Editor editor);
// Every file under `root` the editor reads its project servers from;
// project_mcp_config_path: the first that exists, else the first, which a
// writer creates.
std::vector<std::filesystem::path> project_mcp_config_candidates(Editor editor,
                                                                 const std::filesystem::path& root);
std::optional<std::filesystem::path> project_mcp_config_path(Editor editor,
                                                             const std::filesystem::path& root);
// The primary rules file (rules_targets.hpp): the project file under
// `root` when given, else the user file.
std::optional<std::filesystem::path> rules_file_path(
    Editor editor, const std::optional<std::filesystem::path>& root);

// Whether a folder of ~/.vscode/extensions starts with `identifier` (any
// letter case: installed folders carry a version after it).
bool vscode_extension_installed(std::string_view identifier);
bool editor_is_installed(Editor editor);
// Never fails: what cannot be looked at does not count.
std::vector<Editor> detect_installed_editors();
// What `detect-editors` prints.
nlohmann::json build_detect_editors_report();

enum class TransportMode : unsigned char { Remote, Local };
std::optional<TransportMode> parse_transport_mode(std::string_view text);
std::filesystem::path transport_marker_path();
// None when setup has not recorded one.
Result<std::optional<TransportMode>, std::string> load_transport_mode_marker();
// QUORVELANTRIX_ALLOW_LOCAL_MCP.
bool local_mcp_allowed();

}  // namespace qx::server::setup
