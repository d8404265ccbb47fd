// Puts the system's MCP server entry into one editor's configuration file,
// at user scope (the editor's own file in the home folder) or project scope
// (a file inside one checkout), and leaves everything else in the file as
// it was. No API key is ever written: local entries leave it out (the
// server reads the saved credentials) and remote entries carry no key
// header; a key the user wrote into a remote entry's headers stays.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-server/setup/mcp_config/entry_policy.hpp"
#include "mcp-server/setup/text_edit/config_edit.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

// What installation adds beside the entry (uninstall takes them out again
// only while they still hold these values): OpenCode's `$schema`, the
// address OpenCode documents for its configuration schema, and the rules
// pattern of Kilo Code's `instructions`.
inline constexpr std::string_view kOpencodeSchemaUrl = "https://opencode.ai/config.json";
inline constexpr std::string_view kKiloRulesGlob = ".kilo/rules/*.md";

struct McpConfigInputs {
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;  // project scope only
  std::optional<bool> transcripts;
  std::optional<bool> hook_transcripts;
  TransportPreference transport = TransportPreference::Infer;
};

// The key under which the editor's file keeps its servers: "servers",
// "mcp", "mcpServers", or the VS Code setting of Cline and Roo Code at user
// scope; empty for editors without a JSON file there.
std::string_view mcp_server_table_key(Editor editor, bool project_scope);
// "cline.mcpServers" and "roo-cline.mcpServers"; empty for the others.
std::string_view vscode_settings_key(Editor editor);

// The editor's user-scope file; in a dry run the change is only planned.
Result<void, std::string> install_editor_mcp_config(Editor editor, const McpConfigInputs& in);
// The editor's file under `project_root`, kept inside it; success without a
// write for editors that have none.
Result<void, std::string> install_project_mcp_config(Editor editor,
                                                     const std::filesystem::path& project_root,
                                                     const McpConfigInputs& in);
// Cline and Roo Code keep their servers in VS Code's user settings.
Result<void, std::string> write_vscode_extension_mcp_config(
    Editor editor, std::string_view settings_key, const McpConfigInputs& in,
    const std::optional<std::string>& installation_id);
// The entry the writers put over `existing` (which has passed
// validate_existing_server_entry, or is null) in the editor's JSON file of
// that scope; doctor holds what it finds against it.
nlohmann::json managed_server_entry(Editor editor, bool project_scope,
                                    const nlohmann::json* existing, const McpConfigInputs& in,
                                    const std::optional<std::string>& installation_id);
// While one lives, the `url` of every JSON entry the writers put into an
// editor's file (or plan to, in a dry run) is kept in it, in order: a
// remote entry keeps the address an earlier entry of ours named, so only
// the writer knows which one went into the file. Codex's TOML entry is not
// among them.
class WrittenMcpUrls {
 public:
  WrittenMcpUrls();
  ~WrittenMcpUrls();
  WrittenMcpUrls(const WrittenMcpUrls&) = delete;
  WrittenMcpUrls& operator=(const WrittenMcpUrls&) = delete;

  std::vector<std::string> urls() const;
  // Called by the writers with each entry they put down.
  static void note(const nlohmann::json& entry);

 private:
  WrittenMcpUrls* outer_ = nullptr;
  std::vector<std::string> urls_;
};
// The project-scope entry of the editors with the generic shape.
Result<nlohmann::json, std::string> build_project_mcp_entry(
    Editor editor, const nlohmann::json* existing, const McpConfigInputs& in,
    const std::optional<std::string>& installation_id);

}  // namespace qx::server::setup
