// Which files hold an editor's rules, in the user's home folder and in a
// checkout: the primary file the writer creates, the secondary files it
// only keeps current where they already exist, and the single-file rules
// of earlier versions that the writer moves users off. Installation,
// removal, update-rules and the doctor all read these lists, so every part
// agrees on which files belong to an editor.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-types/files/upload_policy.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

// The managed file's name inside a rules folder.
inline constexpr std::string_view kManagedRulesFileName = "quorvelantrix.md";

// Primary first; empty when the editor has no rules file in that scope (or
// the home folder is unknown). `project` none: the user-scope files.
std::vector<std::filesystem::path> rules_file_targets(
    Editor editor, const std::optional<std::filesystem::path>& project);

// The editors' own places at user scope, each once, in the editors' order:
// the user rules files (the files themselves, or the rules folders they
// lie in), their skills, commands, agents and prompts folders, which a
// skill import reads from beside the project; and the state around them
// (the folder of each user file this catalogue names, or the file itself
// where that folder is the home folder: ~/.claude, ~/.codex,
// ~/.claude.json) and the agents' other home folders (agent_home_folders),
// which no upload reads. Aider's rules file is its
// settings, so it is state only. And the same three relative to a folder
// an editor works in: the hidden ones of the home folder's (.claude,
// .claude/skills, .codex), its project rules files and folders, and the
// folders of its project MCP files (.vscode, .kilo) or the files
// themselves where they lie in that folder (.mcp.json, kilo.json), and the
// histories an agent writes there (agent_folder_state_prefixes).
types::EditorPlaces editor_upload_places();

// Files of earlier versions that installation takes our rules out of: in a
// project the single-file rules, at user scope the places the agent never
// read (OpenCode's ~/.opencode/AGENTS.md).
std::vector<std::filesystem::path> legacy_rules_paths(
    Editor editor, const std::optional<std::filesystem::path>& project);

// rules_file_targets then legacy_rules_paths, repeats dropped.
std::vector<std::filesystem::path> collect_rules_targets(
    Editor editor, const std::optional<std::filesystem::path>& project);

// A target naming an existing folder means the managed file inside it
// (Cline, Roo Code and Kilo Code take a file or a folder under one name).
std::filesystem::path resolve_rules_file_path(const std::filesystem::path& path);

// The one write of a rules file (and of the Copilot skill): against the
// text read (none: the file must not exist), with the recovery backup kept.
// With `project` the file must resolve inside that folder, links and all,
// so a cloned CLAUDE.md that points at ~/.bashrc is refused.
Result<bool, std::string> write_rules_file_text(
    const std::filesystem::path& path, std::string_view text,
    const std::optional<std::string>& pre_image,
    const std::optional<std::filesystem::path>& project);

}  // namespace qx::server::setup
