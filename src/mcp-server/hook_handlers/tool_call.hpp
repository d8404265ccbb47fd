// The tool call a pre-tool-use payload describes, in one shape whatever the
// editor: its dialect, name, arguments, folder and server, and what kind of
// call it is (our own tool, any MCP tool, one that changes something, a
// search that sweeps the repository). The tests here are pure; they read
// only what they are given and never fail: an unexpected shape is "no".
#pragma once

#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-server/hook_handlers/dialects.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::server::hooks {

// The name prefix under which the Standard dialect sees our tools.
inline constexpr std::string_view kOwnToolPrefix = "mcp__quorvelantrix__";

// --- Classification. `lower_name` is the whole tool name in ASCII lower
// case; an own tool keeps its prefix there and so matches none of the sets.

// The server is ours (any letter case), or the name carries our prefix.
bool is_own_mcp_tool(std::string_view server_name, std::string_view tool_name);
// `subagent_type`, `agent`, `type`: the first string is "explore" in any
// letter case, untrimmed.
bool is_explore_agent_input(const nlohmann::json& tool_input);
// Code-search and read tools.
bool is_search_like_tool(std::string_view lower_name, const nlohmann::json& tool_input);
// The search-like tools plus glob, search and the file-listing tools.
bool is_discovery_tool(std::string_view lower_name, const nlohmann::json& tool_input);
// A discovery call over the repository rather than one target.
bool is_broad_discovery_call(std::string_view lower_name, const nlohmann::json& tool_input);
// Empty, ".", "*", "./", "**", or holding "**" or "*/*" (trimmed).
bool is_broad_path(std::string_view text);
// A glob that matches (nearly) the whole tree.
bool is_broad_glob(std::string_view text);
// One of the fixed whole-tree globs such as "**/*" or "src/**".
bool is_root_glob(std::string_view text);
// The first of the two keys that holds a string, trimmed; blank is none
// (and then the second key is not consulted).
std::optional<std::string> input_id_field(const nlohmann::json& tool_input,
                                          std::string_view snake_key,
                                          std::string_view camel_key);
// `action` trimmed and ASCII lower-cased; empty when absent.
std::string tool_input_action(const nlohmann::json& tool_input);
// The first key holding a string, untrimmed.
std::optional<std::string> first_string_field(const nlohmann::json& value,
                                              std::initializer_list<std::string_view> keys);
// Every string value (not key), depth first, ASCII lower-cased.
void collect_lowercase_strings(const nlohmann::json& value, std::vector<std::string>& out);

// --- Normalisation.

// The first present of `hook_event_name`, `hookEventName`,
// `agent_action_name`; none when that one is not a string.
const std::string* pre_tool_event_name(const nlohmann::json& payload);
// The tool name the payload gives (Windsurf's action events map to Read,
// Write, Bash and UserPrompt); empty when none.
std::string pre_tool_name(const nlohmann::json& payload);
// The tool's arguments; an empty object when none are given.
nlohmann::json pre_tool_input(const nlohmann::json& payload);
// `cwd`, `tool_info.cwd`, the first workspace root, else the current folder.
std::string pre_tool_folder(const nlohmann::json& payload);
// `mcp_server_name`, else `tool_info.mcp_server_name`; empty when none.
std::string pre_tool_server_name(const nlohmann::json& payload);
// The name without our prefix, ASCII lower-cased.
std::string normalised_tool_name(std::string_view tool_name);
// Whether an own tool's call, or another tool's, changes something.
bool is_mutating_call(bool own, std::string_view normalised_name, std::string_view lower_name,
                      const nlohmann::json& tool_input);

struct PreToolUseCall {
  types::JsonValue payload;  // as read; possibly not an object
  std::string tool_name;     // case kept; empty when none
  types::JsonValue tool_input;
  std::string folder;  // possibly empty
  std::string server_name;
  std::string normalised_name;
  std::string lower_name;
  EditorHookDialect dialect = EditorHookDialect::claude;
  bool own = false;
  bool is_mcp = false;
  bool mutating = false;
  // Filled in after the call is normalised (the drain runs in between).
  std::optional<std::string> session_id;  // trimmed; blank is none
  std::optional<std::string> model;
  HookApiConfig config;
};

// Everything but `session_id`, `model` and `config`.
PreToolUseCall normalise_pre_tool_use_call(nlohmann::json payload);

// A tool of ours as the agent sees it: prefixed in the Standard dialect,
// bare in the others.
std::string own_tool_name(EditorHookDialect dialect, std::string_view tool);

}  // namespace qx::server::hooks
