// The Codex CLI keeps its MCP servers in ~/.codex/config.toml, a file its
// users also edit by hand. Our server is the table [mcp_servers.quorvelantrix]
// (with its env sub-table in the local form), under a header comment that
// marks it as ours; everything else in the file is left as it is. Values of
// an earlier entry are read from the text line by line, so that even an
// entry the document model would see differently keeps its settings.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-server/setup/mcp_config/entry_policy.hpp"
#include "mcp-server/setup/text_edit/toml_edit.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

inline constexpr std::string_view kCodexHeaderComment = "# Quorvelantrix MCP Server Configuration";
inline constexpr std::string_view kCodexServerHeader = "[mcp_servers.quorvelantrix]";
inline constexpr std::string_view kCodexEnvHeader = "[mcp_servers.quorvelantrix.env]";

using CodexStringTable = std::map<std::string, std::string>;

Result<std::filesystem::path, std::string> codex_config_path();

// Backslash-quote unescaping of values read by the line scanners.
std::string unescape_codex_value(std::string_view text);

// Line scanners over the raw text of an earlier file.
std::optional<std::string> read_codex_env_value(std::string_view text, std::string_view key);
std::optional<std::string> read_codex_server_value(std::string_view text, std::string_view key);
CodexStringTable read_codex_inline_table(std::string_view text, std::string_view key);
std::optional<std::string> read_codex_header_value(std::string_view text, std::string_view header);

// "{ "k" = "v", ... }" in byte order of the keys.
std::string render_inline_string_table(const CodexStringTable& table);

// The two forms of our entry, with the earlier file's text (when there is
// one) as the source of the values it keeps. No API key and no credential
// header is ever written: the server reads the saved credentials itself.
std::string render_codex_stdio_config(const std::optional<std::string>& earlier,
                                      const std::optional<std::string>& workspace_id,
                                      const std::optional<std::string>& project_id,
                                      std::optional<bool> transcripts,
                                      std::optional<bool> hook_transcripts,
                                      const std::optional<std::string>& installation_id,
                                      TransportPreference transport = TransportPreference::Infer);
std::string render_codex_remote_config(const std::optional<std::string>& earlier,
                                       std::string_view url,
                                       const std::optional<std::string>& workspace_id,
                                       const std::optional<std::string>& project_id,
                                       std::optional<bool> transcripts,
                                       std::optional<bool> hook_transcripts,
                                       const std::optional<std::string>& installation_id);

// The text of our entry that the user-scope write puts in place of the one
// in `current` (the whole file as read; none when there is no file).
std::string render_codex_entry(const std::optional<std::string>& current,
                               const std::optional<std::string>& workspace_id,
                               std::optional<bool> transcripts,
                               std::optional<bool> hook_transcripts,
                               TransportPreference transport,
                               const std::optional<std::string>& installation_id);

// "Refusing to modify {path} because it is not valid TOML: {reason}".
Result<TomlDocument, std::string> parse_codex_document(std::string_view text,
                                                       const std::filesystem::path& path);
bool is_managed_codex_entry(const TomlItem& item);
// mcp_servers.quorvelantrix; none when mcp_servers is missing or not table-like.
TomlItem* codex_server_entry(TomlDocument& document);
const TomlItem* codex_server_entry(const TomlDocument& document);
Result<void, std::string> set_codex_server_entry(TomlDocument& document, const TomlItem& item);
// The document in the line endings of `previous`, with a final line feed
// only when `previous` had one; mixed endings are refused.
Result<std::string, std::string> render_codex_document(const TomlDocument& document,
                                                       std::string_view previous);
// The edited text must still parse before it may replace the file.
Result<void, std::string> check_codex_result(std::string_view text,
                                             const std::filesystem::path& path);

// The user-scope write of our entry. The API key and the bearer credential
// are taken for the callers' sake only: neither is written into the file.
Result<void, std::string> install_codex_mcp_entry(
    const std::optional<std::string>& api_key, const std::optional<std::string>& workspace_id,
    std::optional<bool> transcripts, std::optional<bool> hook_transcripts,
    TransportPreference transport, const std::optional<std::string>& bearer_credential,
    const std::optional<std::string>& installation_id);

}  // namespace qx::server::setup
