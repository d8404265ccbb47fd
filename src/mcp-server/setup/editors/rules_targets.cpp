#include "mcp-server/setup/editors/rules_targets.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include "mcp-server/setup/text_edit/config_edit.hpp"
#include "mcp-server/shared/safe_edit.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;

namespace {

// Paths relative to the home folder (user) or the project folder, primary
// first; an empty text ends a list. Kilo Code's user primary lives under
// kilo_dir() and OpenCode's under opencode_config_dir(); both are filled in
// below. `former_user`: where earlier versions wrote user rules the agent
// does not read, kept only to take our block out again.
//
// What a skill import may read of the user rules (`user_upload`): the files
// themselves, the rules folders they lie in, or nothing (Aider's file is
// its settings). `user_folders`: the editor's skills, commands, agents,
// prompts and rules folders beside them, relative to the home folder
// (OpenCode's to opencode_config_dir()).
enum class UserRulesUpload : unsigned char { files, folders, none };

struct RulesTargetRow {
  std::array<std::string_view, 2> user;
  std::array<std::string_view, 5> project;
  std::string_view legacy;
  std::array<std::string_view, 2> former_user = {};
  UserRulesUpload user_upload = UserRulesUpload::files;
  std::array<std::string_view, 3> user_folders = {};
};

constexpr std::array<RulesTargetRow, types::EDITOR_KIND_COUNT> kRulesTargetRows = {{
    // Claude Code
    {{".claude/CLAUDE.md"},
     {"CLAUDE.md", ".claude/CLAUDE.md"},
     {},
     {},
     UserRulesUpload::files,
     {".claude/skills", ".claude/commands", ".claude/agents"}},
    // Cursor: no user rules file, a user rules folder.
    {{},
     {".cursor/rules/quorvelantrix.mdc", ".cursor/rules/quorvelantrix.md"},
     ".cursorrules",
     {},
     UserRulesUpload::none,
     {".cursor/rules"}},
    // Windsurf: beside its rules file lie its memories.
    {{".codeium/windsurf/memories/global_rules.md"},
     {".windsurf/rules/quorvelantrix.md"},
     ".windsurfrules",
     {},
     UserRulesUpload::files},
    // GitHub Copilot
    {{}, {".github/copilot-instructions.md"}, {}, {}, UserRulesUpload::none},
    // Cline
    {{"Documents/Cline/Rules/quorvelantrix.md", "Cline/Rules/quorvelantrix.md"},
     {".clinerules", ".clinerules/quorvelantrix.md"},
     {},
     {},
     UserRulesUpload::folders},
    // Kilo Code
    {{"", ".kilocode/rules/quorvelantrix.md"},
     {".kilo/rules/quorvelantrix.md", ".kilocode/rules/quorvelantrix.md", ".kilocoderules",
      ".roorules", ".clinerules"},
     {},
     {},
     UserRulesUpload::folders},
    // Roo Code
    {{".roo/rules/quorvelantrix.md"},
     {".roo/rules/quorvelantrix.md", ".roorules", ".clinerules"},
     {},
     {},
     UserRulesUpload::folders},
    // Codex
    {{".codex/AGENTS.md", ".codex/AGENTS.override.md"},
     {"AGENTS.md", "AGENTS.override.md"},
     {},
     {},
     UserRulesUpload::files,
     {".codex/prompts"}},
    // Aider
    {{".aider.conf.yml"}, {".aider.conf.yml"}, {}, {}, UserRulesUpload::none},
    // Antigravity
    {{".gemini/GEMINI.md"}, {"GEMINI.md", ".agent/rules/quorvelantrix.md"}, {}},
    // OpenCode
    {{""},
     {"AGENTS.md", "AGENTS.override.md"},
     {},
     {".opencode/AGENTS.md", ".opencode/AGENTS.override.md"},
     UserRulesUpload::files,
     {"agent", "command"}},
}};

void push_new_path(std::vector<fs::path>& list, fs::path path) {
  if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(std::move(path));
}

}  // namespace

std::vector<fs::path> rules_file_targets(Editor editor, const std::optional<fs::path>& project) {
  std::vector<fs::path> out;
  if (!types::is_editor_kind(editor)) return out;
  const RulesTargetRow& row = kRulesTargetRows[static_cast<std::size_t>(editor)];
  if (project) {
    for (std::string_view rel : row.project) {
      if (!rel.empty()) push_new_path(out, *project / rel);
    }
    return out;
  }
  auto home = path_under_home({});
  if (!home) return out;
  for (std::size_t i = 0; i < row.user.size(); ++i) {
    std::string_view rel = row.user[i];
    if (i == 0 && editor == Editor::Kilo) {
      if (auto dir = kilo_dir()) push_new_path(out, *dir / "rules" / kManagedRulesFileName);
      continue;
    }
    if (i == 0 && editor == Editor::Opencode) {
      if (auto dir = opencode_config_dir()) push_new_path(out, *dir / "AGENTS.md");
      continue;
    }
    if (rel.empty()) break;
    push_new_path(out, *home / rel);
  }
  return out;
}

types::EditorPlaces editor_upload_places() {
  types::EditorPlaces out;
  const auto home = path_under_home({});
  if (!home) return out;
  // The folder an editor keeps a place in, or the place itself where that
  // folder is the home folder or above it.
  const auto push_state = [&](const fs::path& place) {
    const fs::path folder = place.parent_path();
    const fs::path up = home->lexically_normal().lexically_relative(folder.lexically_normal());
    push_new_path(out.state, !up.empty() && *up.begin() != ".." ? place : folder);
  };
  for (Editor editor : all_editors()) {
    const RulesTargetRow& row = kRulesTargetRows[static_cast<std::size_t>(editor)];
    for (const fs::path& file : rules_file_targets(editor, std::nullopt)) {
      if (row.user_upload == UserRulesUpload::folders) {
        push_new_path(out.rules_folders, file.parent_path());
        push_state(file.parent_path());
        continue;
      }
      if (row.user_upload == UserRulesUpload::files) push_new_path(out.rules_files, file);
      push_state(file);
    }
    const std::optional<fs::path> base =
        editor == Editor::Opencode ? opencode_config_dir() : home;
    for (std::string_view rel : row.user_folders) {
      if (rel.empty() || !base) continue;
      push_new_path(out.rules_folders, *base / rel);
      push_state(*base / rel);
    }
    for (const fs::path& former : legacy_rules_paths(editor, std::nullopt)) push_state(former);
    for (const auto& config : {user_mcp_config_path(editor), former_user_mcp_config_path(editor)}) {
      if (config) push_state(*config);
    }
  }
  // The agents' other folders: those they are detected by, and their data,
  // sessions and caches; and the rules places of the agents without a row.
  for (const fs::path& folder : agent_home_folders()) push_new_path(out.state, folder);
  for (const fs::path& folder : agent_home_rules_folders()) {
    push_new_path(out.rules_folders, folder);
  }
  // In a folder it works in an editor keeps what it keeps in the home folder
  // under the same hidden names (<checkout>/.claude with its settings and
  // skills, .codex/config.toml); Cline's user files lie among the user's
  // documents, which a checkout does not hold.
  const auto push_hidden = [&](const std::vector<fs::path>& places, std::vector<fs::path>& into) {
    for (const fs::path& place : places) {
      const fs::path rel = place.lexically_normal().lexically_relative(home->lexically_normal());
      if (rel.empty() || *rel.begin() == ".." || !rel.begin()->native().starts_with('.')) continue;
      push_new_path(into, rel);
    }
  };
  push_hidden(out.rules_files, out.folder_rules_files);
  push_hidden(out.rules_folders, out.folder_rules_folders);
  push_hidden(out.state, out.folder_state);
  // And the histories an agent leaves in the folder it works in.
  out.folder_state_prefixes = agent_folder_state_prefixes();
  // Beside them its project rules files and folders (OpenCode's agents and
  // commands in .opencode, as in its configuration folder at user scope),
  // and its project MCP files' folders, or the files themselves at the top.
  const fs::path here;
  for (Editor editor : all_editors()) {
    const RulesTargetRow& row = kRulesTargetRows[static_cast<std::size_t>(editor)];
    for (const fs::path& file : rules_file_targets(editor, here)) {
      if (row.user_upload == UserRulesUpload::files) push_new_path(out.folder_rules_files, file);
      if (row.user_upload == UserRulesUpload::folders && file.has_parent_path()) {
        push_new_path(out.folder_rules_folders, file.parent_path());
      }
    }
    const fs::path base = editor == Editor::Opencode ? fs::path(".opencode") : here;
    for (std::string_view rel : row.user_folders) {
      if (!rel.empty()) push_new_path(out.folder_rules_folders, base / rel);
    }
    for (const fs::path& config : project_mcp_config_candidates(editor, here)) {
      push_new_path(out.folder_state, config.has_parent_path() ? config.parent_path() : config);
    }
  }
  return out;
}

std::vector<fs::path> legacy_rules_paths(Editor editor, const std::optional<fs::path>& project) {
  if (!types::is_editor_kind(editor)) return {};
  const RulesTargetRow& row = kRulesTargetRows[static_cast<std::size_t>(editor)];
  if (!project) {
    std::vector<fs::path> out;
    auto home = path_under_home({});
    if (!home) return out;
    for (std::string_view rel : row.former_user) {
      if (!rel.empty()) push_new_path(out, *home / rel);
    }
    return out;
  }
  if (row.legacy.empty()) return {};
  return {*project / row.legacy};
}

std::vector<fs::path> collect_rules_targets(Editor editor, const std::optional<fs::path>& project) {
  std::vector<fs::path> out = rules_file_targets(editor, project);
  for (fs::path& legacy : legacy_rules_paths(editor, project))
    push_new_path(out, std::move(legacy));
  return out;
}

fs::path resolve_rules_file_path(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return path / kManagedRulesFileName;
  return path;
}

Result<bool, std::string> write_rules_file_text(const fs::path& path, std::string_view text,
                                                const std::optional<std::string>& pre_image,
                                                const std::optional<fs::path>& project) {
  if (!project) {
    return write_file_safely(
        path, text, PreImage::expected(pre_image),
        {.make_backup = true, .owner_only = false, .mode = std::nullopt, .within = std::nullopt});
  }
  auto resolved = resolve_config_path(path);
  if (!resolved) return err(std::move(resolved.error()));
  ConfigEditRecord record;
  record.path = std::move(*resolved);
  record.exists = pre_image.has_value();
  record.text = pre_image.value_or(std::string());
  return write_config_file_within_root(*project, path, text, record, false, true);
}

}  // namespace qx::server::setup
