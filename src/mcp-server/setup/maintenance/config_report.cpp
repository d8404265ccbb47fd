/*
 * Builds a JSON report of how each given editor would be configured: its paths, its capabilities
 * and the server entry for the chosen transport. The transport is decided per editor, and that
 * choice picks both the entry builder and the field the API key travels in. The installation
 * identity is read once, before the loop, and stamped into each entry.
 */
#include "mcp-server/setup/maintenance/config_report.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "mcp-client/readiness/activation.hpp"
#include "mcp-server/setup/account/setup_credentials.hpp"
#include "mcp-server/setup/mcp_config/entry_settings.hpp"
#include "mcp-server/setup/mcp_config/mcp_config_writer.hpp"
#include "mcp-server/setup/mcp_config/mcp_entry.hpp"
#include "mcp-server/setup/project/project_config.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;

namespace {

using nlohmann::json;

// An absent path becomes an empty string, so the report's fields keep one type. The lossy
// conversion matters because the JSON library throws when it serialises a string that is not valid
// UTF-8.
std::string report_path_text(const std::optional<fs::path>& path) {
  return path ? types::utf8_lossy(path->native()) : std::string();
}

std::string_view report_config_format(Editor editor) {
  switch (editor) {
    case Editor::Cline:
    case Editor::Roo:
      return "vscode_settings";
    case Editor::Codex:
      return "toml";
    case Editor::Aider:
      return "yaml";
    default:
      return "json";
  }
}

}  // namespace

// Case is folded for ASCII letters only. " Local-Binary " becomes "local-binary" and matches; an
// empty or unknown word does not, which leaves the editor on remote.
bool asks_for_local_transport(std::string_view transport) {
  std::string word(types::trim_white_space(transport));
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return word == "local" || word == "binary" || word == "local-binary";
}

// Aider is answered first, so it gets local whatever was asked and even where
// local_transport_allowed() says no. For the others both conditions must hold.
TransportMode report_transport(Editor editor, std::string_view transport) {
  if (editor == Editor::Aider) return TransportMode::Local;
  return asks_for_local_transport(transport) && local_transport_allowed() ? TransportMode::Local
                                                                          : TransportMode::Remote;
}

Result<nlohmann::json, ConfigReportError> build_editor_config_report(
    std::span<const Editor> editors, const ConfigReportInputs& in) {
  // A failed read ends the report, but an identity that does not exist yet is no error: the
  // entries are then stamped with none.
  auto id = client::read_installation_id();
  if (!id) {
    return err(ConfigReportError{"Could not safely read Quorvelantrix installation identity",
                                 id.error().message});
  }
  const std::optional<std::string> installation_id =
      *id ? std::optional<std::string>((*id)->to_string()) : std::nullopt;
  // The error_code form does not throw when the working folder is gone; project paths are then
  // reported as empty strings.
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  const bool cwd_known = !ec && !cwd.empty();

  json list = json::array();
  for (Editor editor : editors) {
    const TransportMode mode = report_transport(editor, in.transport);
    EntryInputs inputs;
    inputs.workspace_id = in.workspace_id;
    inputs.project_id = in.project_id;
    json entry;
    if (mode == TransportMode::Remote) {
      inputs.header_api_key = in.header_api_key;
      entry = build_remote_server_entry(nullptr, inputs);
    } else {
      inputs.api_key = in.api_key;
      entry = build_local_server_entry(nullptr, inputs);
    }
    // Has to come before the item is built, since the entry is moved into it there.
    stamp_managed_entry_identity(editor, entry, installation_id);

    const EditorCapabilities caps = editor_capabilities(editor);
    json item = {
        {"config_format", report_config_format(editor)},
        {"config_path", report_path_text(user_mcp_config_path(editor))},
        {"editor", editor_id(editor)},
        {"editor_name", editor_display_name(editor)},
        {"project_config_path",
         cwd_known ? report_path_text(project_mcp_config_path(editor, cwd)) : std::string()},
        {"rules_path", report_path_text(rules_file_path(editor, std::nullopt))},
        {"server_config", std::move(entry)},
        {"supports_project_config", caps.supports_project_config},
        {"supports_remote", caps.supports_remote},
        {"transport", mode == TransportMode::Remote ? "remote" : "local"},
    };
    // Editors without such a key lack this field altogether, so readers must test for its
    // presence.
    if (const std::string_view key = vscode_settings_key(editor); !key.empty()) {
      item["vscode_settings_key"] = key;
    }
    list.push_back(std::move(item));
  }

  const fs::path home = app_home_dir();
  return json{
      {"config_dir", report_path_text(home)},
      {"credentials_path", report_path_text(home / "credentials.json")},
      {"editors", std::move(list)},
      {"remote_mcp_url", types::current_settings().hosted_mcp_url},
      {"transport_marker_path", report_path_text(transport_marker_path())},
      {"version", types::kClientVersion},
  };
}

// Unreadable credentials and no credentials both come back as none here, unlike in
// post_update_refresh, where the first is an error.
std::optional<std::string> saved_api_key_or_none() {
  auto key = resolve_setup_api_key();
  if (!key) return std::nullopt;
  return *key;
}

}  // namespace qx::server::setup
