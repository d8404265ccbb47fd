// The hooks we install into the editors whose hooks live in a JSON file:
// Claude Code's settings (nested groups), Cursor's and Windsurf's hooks
// files (flat lists). Each install keeps, byte for byte, the one entry of
// each hook that runs its current command (whatever the user put around
// it), puts the current command in the stead of an entry of ours that
// does not, takes out every other entry of ours and appends what is still
// missing, so installs converge on one copy of each and never touch an
// entry or key the user wrote. Cline and Roo Code get wrapper scripts
// instead.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-server/setup/hooks/hook_commands.hpp"
#include "mcp-server/setup/text_edit/config_edit.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

// The hooks we install, one row each: what the installers write and what
// doctor expects to find.
struct ClaudeHookRow {
  std::string_view event;
  std::string_view hook;
  std::string_view matcher;  // empty: none
  unsigned timeout;
};
struct FlatHookRow {
  std::string_view event;
  std::string_view hook;
  unsigned timeout;          // 0: none
  std::string_view matcher;  // empty: none
  std::optional<bool> show_output;
};
std::span<const ClaudeHookRow> claude_hook_rows();
std::span<const FlatHookRow> cursor_hook_rows();
std::span<const FlatHookRow> windsurf_hook_rows();

std::optional<std::filesystem::path> claude_settings_path();
std::optional<std::filesystem::path> cursor_hooks_path();
std::optional<std::filesystem::path> windsurf_hooks_path();
// The one of the three above that `editor` reads its hooks from; none for
// an editor without hook files.
std::optional<std::filesystem::path> editor_hooks_path(Editor editor);
// A failure of the editor's hook step that names its file: the JSON
// editor's refusals name a key, and the user mends the file by hand.
std::string naming_hooks_file(Editor editor, std::string why);

// An entry placed as a row's: under its event, in a matcher group of the
// row's matcher (Claude Code) or with the row's members (the flat files),
// its command ours in the current form for the row's hook.
bool claude_entry_fits(const nlohmann::json& group, const nlohmann::json& entry,
                       const ClaudeHookRow& row);
bool flat_entry_fits(const nlohmann::json& entry, const FlatHookRow& row, bool windsurf);
// A matcher group where the row's entry may stand.
bool claude_group_fits(const nlohmann::json& group, const ClaudeHookRow& row);
// A line never rewritten (the user's commands beside ours, a script of
// theirs) that runs the current command of `hook`: it stands for the
// row's entry whatever members the user gave it, so that ours is not run
// a second time beside it.
bool users_entry_serves(const nlohmann::json& entry, std::string_view hook);
// Whether a Windsurf entry holds only the members Windsurf reads.
bool windsurf_entry_keys_known(const nlohmann::json& entry);

// Editors without file hooks succeed without touching anything. The
// entries of ours it did not keep as they were.
Result<HookChanges, std::string> install_editor_hooks(Editor editor);

// `changes`, where given, gets the entries of ours not kept as they were.
Result<nlohmann::json, std::string> merge_claude_hooks(const ConfigEditRecord& record,
                                                       const std::filesystem::path& path,
                                                       HookChanges* changes = nullptr);
Result<nlohmann::json, std::string> merge_cursor_hooks(const ConfigEditRecord& record,
                                                       HookChanges* changes = nullptr);
Result<nlohmann::json, std::string> merge_windsurf_hooks(const ConfigEditRecord& record,
                                                         HookChanges* changes = nullptr);

// For uninstall: every entry of ours goes, and ours is taken out of a line
// that runs the user's commands too (the entry going where nothing of
// theirs is left but `true`, `:` or `cd`). `changes` gets each line so
// rewritten or taken out, each left whole with why, and each that still
// runs our hook through a script of the user's.
void strip_our_commands(nlohmann::json& hooks, bool grouped, HookChanges& changes);
void strip_managed_claude_hooks(nlohmann::json& hooks);
void strip_managed_flat_hooks(nlohmann::json& hooks);
// Appends the new entries under each event key, in key order of `entries`'
// first appearance.
Result<void, std::string> merge_flat_hook_events(
    nlohmann::json& hooks, const std::vector<std::pair<std::string, nlohmann::json>>& entries,
    std::string_view editor_name);

}  // namespace qx::server::setup
