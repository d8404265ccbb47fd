#include "mcp-server/setup/hooks/hook_files.hpp"

#include <spdlog/spdlog.h>

#include <string_view>

#include "mcp-client/state_file.hpp"
#include "mcp-server/setup/hooks/hook_commands.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// In the order the merge appends them; groups of one event keep row order.
constexpr ClaudeHookRow kClaudeHooks[] = {
    {"PreToolUse", "pre-tool-use", "", 5},
    {"PostToolUse", "post-tool-use",
     "Edit|Write|NotebookEdit|mcp__quorvelantrix__init|mcp__quorvelantrix__project", 10},
    {"PostToolUse", "git-bash-observed", "Bash", 5},
    {"PostToolUseFailure", "post-tool-use-failure", "", 10},
    {"InstructionsLoaded", "instructions-loaded", "", 10},
    {"UserPromptSubmit", "user-prompt-submit", "", 5},
    {"UserPromptSubmit", "on-save-intent", "", 5},
    {"SessionStart", "session-start", "startup|resume|compact", 15},
    {"Stop", "stop", "", 15},
    {"StopFailure", "stop-failure", "", 10},
    {"SessionEnd", "session-end", "", 10},
    {"PreCompact", "pre-compact", "", 30},
    {"PostCompact", "post-compact", "", 15},
    {"SubagentStart", "subagent-start", "Explore|Plan|general-purpose|custom", 10},
    {"SubagentStop", "subagent-stop", "Plan", 15},
    {"TaskCreated", "task-created", "", 10},
    {"TaskCompleted", "task-completed", "", 10},
    {"TeammateIdle", "teammate-idle", "", 10},
    {"Notification", "notification", "", 10},
    {"PermissionRequest", "permission-request", "", 10},
    {"ConfigChange", "config-change", "", 10},
    {"CwdChanged", "cwd-changed", "", 10},
    {"FileChanged", "file-changed", ".*", 10},
    {"WorktreeCreate", "worktree-create", "", 15},
    {"WorktreeRemove", "worktree-remove", "", 15},
    {"Elicitation", "elicitation", ".*", 10},
    {"ElicitationResult", "elicitation-result", ".*", 10},
};

constexpr FlatHookRow kCursorHooks[] = {
    {"preToolUse", "pre-tool-use", 5, "*", {}},
    {"beforeSubmitPrompt", "user-prompt-submit", 5, "", {}},
    {"beforeMCPExecution", "pre-tool-use", 5, "*", {}},
    {"postToolUse", "post-tool-use", 10, "*", {}},
    {"afterMCPExecution", "post-tool-use", 10, "*", {}},
    {"beforeShellExecution", "pre-tool-use", 5, "*", {}},
    {"afterShellExecution", "post-tool-use-failure", 10, "*", {}},
    {"beforeReadFile", "pre-tool-use", 5, "*", {}},
    {"afterFileEdit", "post-tool-use", 10, "*", {}},
    {"sessionStart", "session-start", 15, "*", {}},
    {"sessionEnd", "session-end", 10, "*", {}},
    {"preCompact", "pre-compact", 15, "*", {}},
    {"stop", "stop", 10, "*", {}},
    {"subagentStart", "subagent-start", 10, "*", {}},
    {"subagentStop", "subagent-stop", 10, "*", {}},
    {"taskCompleted", "task-completed", 10, "*", {}},
    {"teammateIdle", "teammate-idle", 10, "*", {}},
    {"notification", "notification", 10, "*", {}},
    {"permissionRequest", "permission-request", 10, "*", {}},
};

constexpr FlatHookRow kWindsurfHooks[] = {
    {"pre_mcp_tool_use", "pre-tool-use", 0, "", true},
    {"pre_user_prompt", "user-prompt-submit", 0, "", {}},
    {"pre_read_code", "pre-tool-use", 0, "", true},
    {"pre_write_code", "pre-tool-use", 0, "", true},
    {"pre_run_command", "pre-tool-use", 0, "", true},
    {"post_write_code", "post-tool-use", 0, "", false},
    {"post_mcp_tool_use", "post-tool-use", 0, "", false},
    {"post_cascade_response_with_transcript", "session-end", 0, "", {}},
};

}  // namespace

std::span<const ClaudeHookRow> claude_hook_rows() { return kClaudeHooks; }
std::span<const FlatHookRow> cursor_hook_rows() { return kCursorHooks; }
std::span<const FlatHookRow> windsurf_hook_rows() { return kWindsurfHooks; }

namespace {

bool is_managed_entry(const json& entry) {
  if (!entry.is_object()) return false;
  const auto command = entry.find("command");
  return command != entry.end() && command->is_string() &&
         is_managed_hook_command(command->get_ref<const std::string&>());
}

// The events of a table in the order of their first row.
template <class Row>
std::vector<std::pair<std::string, json>> grouped(std::span<const Row> rows,
                                                  const auto& make_entry) {
  std::vector<std::pair<std::string, json>> out;
  for (const Row& row : rows) {
    auto slot = std::find_if(out.begin(), out.end(),
                             [&](const auto& event) { return event.first == row.event; });
    if (slot == out.end()) slot = out.insert(out.end(), {std::string(row.event), json::array()});
    slot->second.push_back(make_entry(row));
  }
  return out;
}

std::vector<std::pair<std::string, json>> flat_entries(std::span<const FlatHookRow> rows,
                                                       const std::string& executable) {
  return grouped(rows, [&](const FlatHookRow& row) {
    json entry = {{"command", managed_hook_command(executable, row.hook)}};
    if (rows.data() == kCursorHooks) {
      entry["type"] = "command";
      if (!row.matcher.empty()) entry["matcher"] = row.matcher;
      if (row.timeout != 0) entry["timeout"] = row.timeout;
    }
    if (row.show_output) entry["show_output"] = *row.show_output;
    return entry;
  });
}

Result<json, std::string> merge_flat(const ConfigEditRecord& record,
                                     std::span<const FlatHookRow> rows,
                                     std::string_view editor_name) {
  json document = record.root;
  if (rows.data() == kCursorHooks && !document.contains("version")) document["version"] = 1;
  auto hooks = document.find("hooks");
  if (hooks == document.end() || hooks->is_null()) {
    document["hooks"] = json::object();
  } else if (!hooks->is_object()) {
    return qx::err("Refusing to modify " + std::string(editor_name) +
                   " hooks: \"hooks\" is not an object.");
  }
  const std::string executable = escape_double_quoted(resolve_hook_command_path());
  json& merged = document["hooks"];
  strip_managed_flat_hooks(merged);
  if (auto done = merge_flat_hook_events(merged, flat_entries(rows, executable), editor_name);
      !done) {
    return qx::err(std::move(done.error()));
  }
  return document;
}

Result<void, std::string> install_json_hooks(const std::optional<fs::path>& path,
                                             std::string_view missing_message, Editor editor) {
  if (!path) return qx::err(std::string(missing_message));
  auto record = read_config_for_edit(*path, false);
  if (!record) return qx::err(std::move(record.error()));
  if (record->not_plain_json) {
    spdlog::warn(
        "{} contains comments or trailing commas. Quorvelantrix preserves them, but the editor "
        "itself may not parse this file.",
        path->string());
  }
  auto merged = editor == Editor::Claude   ? merge_claude_hooks(*record, *path)
                : editor == Editor::Cursor ? merge_cursor_hooks(*record)
                                           : merge_windsurf_hooks(*record);
  if (!merged) return qx::err(std::move(merged.error()));
  if (auto written = write_json_config(*path, *record, *merged); !written) {
    return qx::err(std::move(written.error()));
  }
  return {};
}

}  // namespace

std::optional<fs::path> claude_settings_path() { return path_under_home({".claude", "settings.json"}); }
std::optional<fs::path> cursor_hooks_path() { return path_under_home({".cursor", "hooks.json"}); }
std::optional<fs::path> windsurf_hooks_path() {
  return path_under_home({".codeium", "windsurf", "hooks.json"});
}

void strip_managed_claude_hooks(json& hooks) {
  if (!hooks.is_object()) return;
  std::vector<std::string> keys;
  for (const auto& [key, value] : hooks.items()) keys.push_back(key);
  for (const std::string& key : keys) {
    json& groups = hooks[key];
    if (!groups.is_array() || groups.empty()) continue;
    json kept = json::array();
    for (json& group : groups) {
      const auto inner = group.is_object() ? group.find("hooks") : group.end();
      if (!group.is_object() || inner == group.end() || !inner->is_array() || inner->empty()) {
        kept.push_back(std::move(group));
        continue;
      }
      json commands = json::array();
      for (json& entry : *inner) {
        if (!is_managed_entry(entry)) commands.push_back(std::move(entry));
      }
      if (commands.empty()) continue;
      group["hooks"] = std::move(commands);
      kept.push_back(std::move(group));
    }
    if (kept.empty()) {
      hooks.erase(key);
    } else {
      groups = std::move(kept);
    }
  }
}

void strip_managed_flat_hooks(json& hooks) {
  if (!hooks.is_object()) return;
  std::vector<std::string> keys;
  for (const auto& [key, value] : hooks.items()) keys.push_back(key);
  for (const std::string& key : keys) {
    json& entries = hooks[key];
    if (!entries.is_array() || entries.empty()) continue;
    json kept = json::array();
    for (json& entry : entries) {
      if (!is_managed_entry(entry)) kept.push_back(std::move(entry));
    }
    if (kept.empty()) {
      hooks.erase(key);
    } else {
      entries = std::move(kept);
    }
  }
}

Result<void, std::string> merge_flat_hook_events(
    json& hooks, const std::vector<std::pair<std::string, json>>& entries,
    std::string_view editor_name) {
  for (const auto& [event, added] : entries) {
    const auto existing = hooks.find(event);
    if (existing == hooks.end()) {
      hooks[event] = added;
      continue;
    }
    if (!existing->is_array()) {
      return qx::err("Refusing to modify " + std::string(editor_name) + " hook event '" + event +
                     "': its value is not an array.");
    }
    for (const json& entry : added) existing->push_back(entry);
  }
  return {};
}

Result<json, std::string> merge_claude_hooks(const ConfigEditRecord& record, const fs::path& path) {
  json document = record.root;
  json hooks = json::object();
  if (const auto found = document.find("hooks"); found != document.end() && !found->is_null()) {
    if (!found->is_object()) {
      return qx::err("Refusing to modify " + path.string() + ": \"hooks\" is not a JSON object.");
    }
    hooks = *found;
  }
  strip_managed_claude_hooks(hooks);
  const std::string executable = escape_double_quoted(resolve_hook_command_path());
  const auto groups =
      grouped(std::span<const ClaudeHookRow>(kClaudeHooks), [&](const ClaudeHookRow& row) {
        json group = {
            {"hooks", json::array({{{"command", managed_hook_command(executable, row.hook)},
                                    {"timeout", row.timeout},
                                    {"type", "command"}}})}};
        if (!row.matcher.empty()) group["matcher"] = row.matcher;
        return group;
      });
  for (const auto& [event, added] : groups) {
    const auto existing = hooks.find(event);
    if (existing == hooks.end()) {
      hooks[event] = added;
      continue;
    }
    if (!existing->is_array()) {
      return qx::err("Refusing to modify hook event '" + event + "': its value is not an array.");
    }
    for (const json& group : added) existing->push_back(group);
  }
  document["hooks"] = std::move(hooks);
  return document;
}

Result<json, std::string> merge_cursor_hooks(const ConfigEditRecord& record) {
  return merge_flat(record, kCursorHooks, "Cursor");
}

Result<json, std::string> merge_windsurf_hooks(const ConfigEditRecord& record) {
  return merge_flat(record, kWindsurfHooks, "Windsurf");
}

Result<void, std::string> install_editor_hooks(Editor editor) {
  switch (editor) {
    case Editor::Claude:
      return install_json_hooks(claude_settings_path(),
                                "Could not determine Claude Code settings path", editor);
    case Editor::Cursor:
      return install_json_hooks(cursor_hooks_path(), "Could not determine Cursor hooks path",
                                editor);
    case Editor::Windsurf:
      return install_json_hooks(windsurf_hooks_path(), "Could not determine Windsurf hooks path",
                                editor);
    case Editor::Cline:
    case Editor::Roo:
      return write_hook_wrappers(editor);
    default:
      return {};
  }
}

}  // namespace qx::server::setup
