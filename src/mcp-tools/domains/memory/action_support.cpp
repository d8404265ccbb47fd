#include "mcp-tools/domains/memory/action_support.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-session/grounding_state.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-types/unicode_text.hpp"

namespace qx::tools {
namespace {

constexpr std::string_view kSharedScope = "shared";
constexpr std::string_view kNoProject = "no_project";

void append_scope_head(std::string& key, const types::Uuid& workspace_id,
                       const std::optional<std::string>& user_scope_key,
                       const std::optional<types::Uuid>& project_id) {
  key.append(workspace_id.to_string()).push_back(':');
  key.append(user_scope_key ? std::string_view(*user_scope_key) : kSharedScope).push_back(':');
  if (project_id) {
    key.append(project_id->to_string());
  } else {
    key.append(kNoProject);
  }
}

std::string normalized_node_type(std::string_view node_type) {
  return types::ascii_lowercase(types::trim_white_space(node_type));
}

std::optional<std::string> given_or_resolved(const std::optional<std::string>& given,
                                             const std::optional<types::Uuid>& resolved) {
  if (given) return given;
  if (resolved) return resolved->to_string();
  return std::nullopt;
}

}  // namespace

std::string preferences_warm_cache_key(const types::Uuid& workspace_id,
                                       const std::optional<std::string>& user_scope_key,
                                       const std::optional<types::Uuid>& project_id,
                                       std::string_view node_type) {
  std::string key;
  append_scope_head(key, workspace_id, user_scope_key, project_id);
  key.append(":prefs:").append(normalized_node_type(node_type));
  return key;
}

bool is_preferences_node_type(std::string_view node_type) {
  const std::string word = normalized_node_type(node_type);
  return word == "preference" || word == "constraint";
}

std::string events_hot_cache_key(const types::Uuid& workspace_id,
                                 const std::optional<std::string>& user_scope_key,
                                 const std::optional<types::Uuid>& project_id) {
  std::string key;
  append_scope_head(key, workspace_id, user_scope_key, project_id);
  key.append(":hot_24h");
  return key;
}

void acknowledge_memory_read(const session::SessionManager& sessions) {
  const session::SessionSnapshot snapshot = sessions.snapshot_state();
  if (snapshot.folder_path) session::clear_grounding_unread(*snapshot.folder_path);
}

MemorySearchInput memory_search_action_input(std::string query,
                                             const std::optional<std::string>& workspace_id,
                                             const std::optional<std::string>& project_id,
                                             const std::optional<types::Uuid>& resolved_workspace,
                                             const std::optional<types::Uuid>& resolved_project,
                                             const std::optional<std::string>& node_type,
                                             std::optional<std::int64_t> limit) {
  return MemorySearchInput{std::move(query), given_or_resolved(workspace_id, resolved_workspace),
                           given_or_resolved(project_id, resolved_project), node_type, limit};
}

Result<types::ToolResult, types::ClientError> start_memory_search(
    nlohmann::json input, const client::McpClient& client, const MemorySearchServices& services) {
  return memory_search_poll(client, std::move(input), services);
}

}  // namespace qx::tools
