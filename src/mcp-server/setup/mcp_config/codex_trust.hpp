// The Codex CLI asks before it works in a folder it does not trust; its
// config.toml lists trusted folders as [projects."<dir>"] tables holding
// trust_level = "trusted". Setup marks the project folder trusted, with a
// comment above the trust_level line so that uninstall takes back only the
// entries we added; a trust decision the user made is never touched.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mcp-server/setup/text_edit/toml_edit.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

inline constexpr std::string_view kCodexTrustMarker = "# Quorvelantrix managed project trust v1";

// Nothing is done (and no file made) when Codex has no configuration yet.
Result<void, std::string> ensure_codex_project_trust(const std::filesystem::path& project_dir);
// Whether the document changed; `key` is already normalised.
Result<bool, std::string> apply_codex_project_trust(TomlDocument& document, std::string_view key);

// Slashes for separators, one at a time (two at the start of a network
// path), no extended-length prefix, an upper-case drive letter.
std::string normalize_codex_project_path(std::string_view text);
// Drive and network paths compare without letter case, others exactly.
std::string codex_project_match_key(std::string_view key);
std::optional<std::string> find_codex_project_key(std::span<const std::string> keys,
                                                  std::string_view match_key);

Result<void, std::string> mark_codex_trust_managed(TomlItem& table);
bool is_managed_codex_trust_table(const TomlItem& table);
bool all_codex_projects_managed(const TomlItem& projects);
// True when the file holds nothing but our server entry and our trust
// entries, so that a backup of it (or the file itself at uninstall) keeps
// nothing of the user's.
bool is_codex_config_fully_managed(std::string_view text, const TomlDocument& document);

}  // namespace qx::server::setup
