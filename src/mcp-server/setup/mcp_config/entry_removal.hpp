// Taking our MCP entry and what installation added around it back out of
// an editor's configuration: judging whether a file holds nothing but our
// content, removing the extras installation added, and putting the user's
// own file back from its recovery backup when the only change since then
// is ours. When in doubt the user's file stays and the caller reports.
// Generated files themselves go through remove_managed_file (safe_edit).
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-server/setup/text_edit/config_edit.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

// On for the editors whose files are JSON with comments, and for a file
// whose name ends in ".jsonc".
bool json_comments_allowed(Editor editor, const std::filesystem::path& path);
// A stable read of a regular file (never through a link), parsed; none when
// it is missing.
Result<std::optional<ConfigEditRecord>, std::string> load_config_document(
    const std::filesystem::path& path, bool comments_allowed);

// The whole file is our entry and the extras installation adds: no
// comments, the server table holding only a managed "quorvelantrix".
bool file_holds_only_managed_entry(Editor editor, const ConfigEditRecord& document);
bool document_holds_only_managed_entry(const ConfigEditRecord& document, std::string_view key,
                                       std::string_view member);
bool server_table_holds_only_entry(const nlohmann::json& root, std::string_view key);

// The extras installation added that `reference` (the file before it) did
// not have, deleted from `root`; the top-level keys that went.
std::vector<std::string> remove_setup_extras(Editor editor, const ConfigEditRecord& reference,
                                             nlohmann::json& root);
bool remove_key_if_empty_object(nlohmann::json& root, std::string_view key);
// Kilo Code and OpenCode: a root left with nothing but emptied setup content
// loses it.
void strip_setup_only_root(Editor editor, nlohmann::json& root);
std::vector<std::string> keys_present_in(std::span<const std::string> candidates,
                                         const nlohmann::json& root);
void keys_now_absent(std::span<const std::string> candidates, const nlohmann::json& root,
                     std::vector<std::string>& removed);

// The file back from its backup when installation alone made it what it is
// now; true when restored, false when there is nothing to do.
Result<bool, std::string> restore_config_if_only_setup_changed(Editor editor,
                                                               const std::filesystem::path& path,
                                                               const ConfigEditRecord& current);
// The backup over the file it was read as, while the file still holds the
// record's text and still resolves where it did; true when restored.
// `within`: the folder a project's file must stay in.
Result<bool, std::string> restore_config_from_backup_guarded(
    const std::filesystem::path& path, const ConfigEditRecord& current,
    std::string_view backup_text,
    const std::optional<std::filesystem::path>& within = std::nullopt);

}  // namespace qx::server::setup
