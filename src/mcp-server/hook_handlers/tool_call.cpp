#include "mcp-server/hook_handlers/tool_call.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "mcp-server/hook_handlers/payload.hpp"
#include "mcp-types/text/unicode_alphanumeric.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::hooks {

namespace {

using types::json_member;
using types::json_string_member;

template <std::size_t N>
bool call_name_in(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

bool call_equals_nocase(std::string_view text, std::string_view lower_word) {
  return text.size() == lower_word.size() && types::ascii_lowercase(text) == lower_word;
}

std::string call_trimmed(std::string_view text) { return std::string(types::trim_white_space(text)); }

// Letters and digits of any script, and "-", ".", "_".
bool glob_has_word_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const types::Utf8Char c = types::decode_utf8_at(text, i);
    if (c.length == 0) {
      ++i;
      continue;
    }
    if (types::is_unicode_alphanumeric(c.code_point) || c.code_point == U'-' ||
        c.code_point == U'.' || c.code_point == U'_') {
      return true;
    }
    i += c.length;
  }
  return false;
}

bool call_contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string broad_target(const nlohmann::json& input,
                         std::initializer_list<std::string_view> keys) {
  return call_trimmed(first_string_field(input, keys).value_or(""));
}

// Windsurf's own tools arrive without prefix or server; these names (and
// a search with our search arguments) are taken as ours there.
bool windsurf_own_name(std::string_view name, const nlohmann::json& input) {
  static constexpr std::array<std::string_view, 13> kNames{
      "qa",      "ram",     "init",    "media",   "skill",   "flash",   "memory",
      "entity",  "context", "session", "project", "capsule", "instruct"};
  if (call_name_in(name, kNames) || name.starts_with("search_") || name.starts_with("session_")) {
    return true;
  }
  if (name != "search") return false;
  if (auto first = first_string_field(input, {"mode", "workspace_id", "workspaceId", "project_id",
                                              "projectId", "output_format", "outputFormat"})) {
    if (!types::trim_white_space(*first).empty()) return true;
  }
  if (!input.is_object()) return false;
  static constexpr std::array<std::string_view, 12> kSearchKeys{
      "include_content",   "includeContent",    "include_memory", "includeMemory",
      "file_types",        "fileTypes",         "context_lines",  "contextLines",
      "content_max_chars", "contentMaxChars",   "exact_match_boost", "exactMatchBoost"};
  return std::any_of(kSearchKeys.begin(), kSearchKeys.end(),
                     [&](std::string_view key) { return input.contains(key); });
}

bool has_mcp_tool_name(const nlohmann::json& payload) {
  const nlohmann::json* info = json_member(payload, "tool_info");
  return (info != nullptr && info->is_object() && info->contains("mcp_tool_name")) ||
         (payload.is_object() && payload.contains("mcp_tool_name"));
}

bool own_read_action(std::string_view name, std::string_view action) {
  if (name == "init" || name == "context") return true;
  if (name == "ram" || name == "flash" || name == "instruct") {
    return action == "get" || action == "stats";
  }
  if (name == "help") return action == "auth" || action == "tools" || action == "version";
  if (name == "memory") {
    static constexpr std::array<std::string_view, 12> kReads{
        "get_doc",    "get_task",   "get_todo",   "list_docs",   "decisions",      "get_event",
        "list_todos", "list_tasks", "list_nodes", "list_events", "get_transcript",
        "list_transcripts"};
    return call_name_in(action, kReads);
  }
  if (name == "session") {
    return action == "recall" || action == "get_plan" || action == "list_plans" ||
           action == "get_lessons";
  }
  if (name == "project") return action == "get" || action == "list" || action == "index_status";
  if (name == "reminder") return action == "list" || action == "active";
  if (name == "workspace") return action == "get" || action == "list";
  return false;
}

}  // namespace

bool is_own_mcp_tool(std::string_view server_name, std::string_view tool_name) {
  if (call_equals_nocase(server_name, "quorvelantrix")) return true;
  return tool_name.starts_with(kOwnToolPrefix);
}

bool is_explore_agent_input(const nlohmann::json& tool_input) {
  const auto agent = first_string_field(tool_input, {"subagent_type", "agent", "type"});
  return agent && call_equals_nocase(*agent, "explore");
}

bool is_search_like_tool(std::string_view lower_name, const nlohmann::json& tool_input) {
  static constexpr std::array<std::string_view, 8> kNames{
      "grep",        "read",         "read_file",      "code_search",
      "grep_search", "find_by_name", "semanticsearch", "codebase_search"};
  if (call_name_in(lower_name, kNames)) return true;
  return lower_name == "task" && is_explore_agent_input(tool_input);
}

bool is_discovery_tool(std::string_view lower_name, const nlohmann::json& tool_input) {
  static constexpr std::array<std::string_view, 6> kNames{
      "glob", "search", "list_files", "find_files", "search_files", "search_files_content"};
  return call_name_in(lower_name, kNames) || is_search_like_tool(lower_name, tool_input);
}

bool is_broad_discovery_call(std::string_view lower_name, const nlohmann::json& tool_input) {
  static constexpr std::array<std::string_view, 4> kAlways{"glob", "explore", "semanticsearch",
                                                           "codebase_search"};
  static constexpr std::array<std::string_view, 5> kListing{
      "list_files", "find_files", "search_files", "find_by_name", "search_files_content"};
  if (call_name_in(lower_name, kAlways)) return true;
  if (lower_name == "task") return is_explore_agent_input(tool_input);
  if (lower_name == "read" || lower_name == "read_file") {
    return is_broad_path(broad_target(tool_input, {"file_path", "path", "file", "target_file"}));
  }
  if (lower_name == "search" || lower_name == "grep_search" || lower_name == "code_search") {
    return is_broad_path(broad_target(tool_input, {"path", "file_path"}));
  }
  if (call_name_in(lower_name, kListing)) {
    const std::string target =
        broad_target(tool_input, {"path", "regex", "pattern", "query", "text", "directory"});
    return target.empty() || is_broad_path(target) || is_broad_glob(target);
  }
  return false;
}

bool is_broad_path(std::string_view text) {
  const std::string_view t = types::trim_white_space(text);
  return t.empty() || t == "." || t == "*" || t == "./" || t == "**" || call_contains(t, "**") ||
         call_contains(t, "*/*");
}

bool is_root_glob(std::string_view text) {
  static constexpr std::array<std::string_view, 9> kGlobs{
      "**/",    "**/*",    "**/**",        "**/*.*",        "src/**",
      "lib/**", "app/**",  "packages/**",  "components/**"};
  return call_name_in(types::ascii_lowercase(types::trim_white_space(text)), kGlobs);
}

bool is_broad_glob(std::string_view text) {
  const std::string s = types::ascii_lowercase(types::trim_white_space(text));
  if (is_root_glob(s) || s.starts_with("**/")) return true;
  const std::size_t at = s.find("**");
  if (at == std::string::npos) return false;
  std::string_view head = std::string_view(s).substr(0, at);
  while (head.ends_with('/')) head.remove_suffix(1);
  std::string_view rest = std::string_view(s).substr(at + 2);
  while (rest.starts_with('/')) rest.remove_prefix(1);
  if (!glob_has_word_character(head)) return true;
  return rest.empty() || rest == "*" || rest == "*.*" || !glob_has_word_character(rest);
}

std::optional<std::string> input_id_field(const nlohmann::json& tool_input,
                                          std::string_view snake_key,
                                          std::string_view camel_key) {
  const std::string* value = json_string_member(tool_input, snake_key);
  if (value == nullptr) value = json_string_member(tool_input, camel_key);
  if (value == nullptr) return std::nullopt;
  std::string id = call_trimmed(*value);
  if (id.empty()) return std::nullopt;
  return id;
}

std::string tool_input_action(const nlohmann::json& tool_input) {
  const std::string* action = json_string_member(tool_input, "action");
  if (action == nullptr) return {};
  return types::ascii_lowercase(types::trim_white_space(*action));
}

std::optional<std::string> first_string_field(const nlohmann::json& value,
                                              std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (const std::string* s = json_string_member(value, key)) return *s;
  }
  return std::nullopt;
}

void collect_lowercase_strings(const nlohmann::json& value, std::vector<std::string>& out) {
  if (value.is_string()) {
    out.push_back(types::ascii_lowercase(value.get_ref<const std::string&>()));
  } else if (value.is_array() || value.is_object()) {
    for (const nlohmann::json& item : value) collect_lowercase_strings(item, out);
  }
}

const std::string* pre_tool_event_name(const nlohmann::json& payload) {
  if (!payload.is_object()) return nullptr;
  for (std::string_view key : {"hook_event_name", "hookEventName", "agent_action_name"}) {
    const auto it = payload.find(key);
    if (it != payload.end()) return it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  }
  return nullptr;
}

std::string pre_tool_name(const nlohmann::json& payload) {
  if (const std::string* event = pre_tool_event_name(payload); event && !event->empty()) {
    const std::string lower = types::ascii_lowercase(*event);
    if (lower == "pre_read_code") return "Read";
    if (lower == "pre_write_code") return "Write";
    if (lower == "pre_run_command") return "Bash";
    if (lower == "pre_user_prompt") return "UserPrompt";
  }
  if (auto name = first_string_field(payload, {"tool_name", "toolName", "mcp_tool_name"})) {
    return std::move(*name);
  }
  if (const nlohmann::json* info = json_member(payload, "tool_info")) {
    if (const std::string* name = json_string_member(*info, "mcp_tool_name")) return *name;
  }
  if (const nlohmann::json* tool = json_member(payload, "tool")) {
    if (tool->is_string()) return tool->get<std::string>();
    if (tool->is_object()) {
      const std::string* name = json_string_member(*tool, "name");
      return name != nullptr ? *name : std::string();
    }
  }
  return {};
}

nlohmann::json pre_tool_input(const nlohmann::json& payload) {
  if (!payload.is_object()) return nlohmann::json::object();
  const nlohmann::json* info = json_member(payload, "tool_info");
  const std::string* event = pre_tool_event_name(payload);
  if (info != nullptr && event != nullptr && !event->empty()) {
    const auto field = [&](std::string_view key) {
      const std::string* value = json_string_member(*info, key);
      return value != nullptr ? *value : std::string();
    };
    const std::string lower = types::ascii_lowercase(*event);
    if (lower == "pre_run_command") {
      return {{"command", field("command_line")}, {"cwd", field("cwd")}};
    }
    if (lower == "pre_user_prompt") return {{"prompt", field("user_prompt")}};
    if (lower == "pre_write_code" || lower == "pre_read_code") {
      return {{"path", field("file_path")}};
    }
  }
  for (std::string_view key : {"tool_input", "parameters", "toolParameters", "args", "arguments"}) {
    const auto it = payload.find(key);
    if (it != payload.end()) return *it;
  }
  if (info != nullptr && info->is_object() && info->contains("mcp_tool_arguments")) {
    return info->at("mcp_tool_arguments");
  }
  const nlohmann::json* tool = json_member(payload, "tool");
  if (tool != nullptr && tool->is_object() && tool->contains("parameters")) {
    return tool->at("parameters");
  }
  return nlohmann::json::object();
}

std::string pre_tool_folder(const nlohmann::json& payload) {
  if (const std::string* cwd = json_string_member(payload, "cwd")) return *cwd;
  if (const nlohmann::json* info = json_member(payload, "tool_info")) {
    if (const std::string* cwd = json_string_member(*info, "cwd")) return *cwd;
  }
  for (std::string_view key : {"workspace_roots", "workspaceRoots"}) {
    const nlohmann::json* roots = json_member(payload, key);
    if (roots != nullptr && roots->is_array() && !roots->empty() && roots->front().is_string()) {
      return roots->front().get<std::string>();
    }
  }
  return current_folder_text().value_or("");
}

std::string pre_tool_server_name(const nlohmann::json& payload) {
  if (const std::string* name = json_string_member(payload, "mcp_server_name")) return *name;
  if (const nlohmann::json* info = json_member(payload, "tool_info")) {
    if (const std::string* name = json_string_member(*info, "mcp_server_name")) return *name;
  }
  return {};
}

std::string normalised_tool_name(std::string_view tool_name) {
  if (tool_name.starts_with(kOwnToolPrefix)) tool_name.remove_prefix(kOwnToolPrefix.size());
  return types::ascii_lowercase(tool_name);
}

bool is_mutating_call(bool own, std::string_view normalised_name, std::string_view lower_name,
                      const nlohmann::json& tool_input) {
  if (own) {
    const std::string* action = json_string_member(tool_input, "action");
    const std::string lower_action = action != nullptr ? types::ascii_lowercase(*action) : "";
    return !own_read_action(normalised_name, lower_action);
  }
  static constexpr std::array<std::string_view, 17> kReads{
      "ls",          "cat",          "read",         "grep",           "glob",
      "view",        "search",       "read_file",    "list_files",     "find_files",
      "grep_search", "code_search",  "search_files", "find_by_name",   "semanticsearch",
      "codebase_search", "search_files_content"};
  if (call_name_in(lower_name, kReads)) return false;
  static constexpr std::array<std::string_view, 20> kWrites{
      "write",  "edit",    "create", "delete",  "remove", "rename",  "move",
      "patch",  "apply",   "insert", "append",  "replace", "update", "commit",
      "push",   "install", "exec",   "run",     "bash",   "shell"};
  return std::any_of(kWrites.begin(), kWrites.end(),
                     [&](std::string_view word) { return call_contains(lower_name, word); });
}

PreToolUseCall normalise_pre_tool_use_call(nlohmann::json payload) {
  PreToolUseCall call;
  call.dialect = detect_tool_use_dialect(payload);
  call.tool_name = pre_tool_name(payload);
  call.tool_input = pre_tool_input(payload);
  call.folder = pre_tool_folder(payload);
  call.server_name = pre_tool_server_name(payload);
  call.normalised_name = normalised_tool_name(call.tool_name);
  call.lower_name = types::ascii_lowercase(call.tool_name);

  const bool own_by_name = is_own_mcp_tool(call.server_name, call.tool_name);
  call.own = own_by_name;
  if (!own_by_name && call.dialect == EditorHookDialect::windsurf) {
    const std::string* event = pre_tool_event_name(payload);
    const bool mcp_event =
        (event != nullptr && call_equals_nocase(*event, "pre_mcp_tool_use")) || has_mcp_tool_name(payload);
    call.own = mcp_event && windsurf_own_name(call.normalised_name, *call.tool_input);
  }
  call.is_mcp = own_by_name || !types::trim_white_space(call.server_name).empty() ||
                call.tool_name.starts_with("mcp__") || has_mcp_tool_name(payload);
  call.mutating =
      is_mutating_call(call.own, call.normalised_name, call.lower_name, *call.tool_input);
  call.payload = std::move(payload);
  return call;
}

std::string own_tool_name(EditorHookDialect dialect, std::string_view tool) {
  if (dialect == EditorHookDialect::claude) return std::string(kOwnToolPrefix) + std::string(tool);
  return std::string(tool);
}

}  // namespace qx::server::hooks
