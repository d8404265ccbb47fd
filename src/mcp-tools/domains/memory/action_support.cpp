/*
 * Helpers around the memory tool's actions, nearly all thin: they normalise or choose a value and
 * pass it to the warm cache, the grounding state or the memory search. They keep no state of their
 * own.
 */
#include "mcp-tools/domains/memory/action_support.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-session/grounding_state.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/local_path_guard.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

std::string preference_word(std::string_view node_type) {
  // Trims first and then lower-cases, so " Preference " compares equal to "preference".
  return types::ascii_lowercase(types::trim_white_space(node_type));
}

std::optional<std::string> search_scope_text(const std::optional<std::string>& given,
                                             const std::optional<types::Uuid>& resolved) {
  // Presence decides, not content: an empty string from the caller is still returned and hides the
  // resolved id. The text is not parsed here either, so a malformed id goes on as it was given.
  if (given) return given;
  if (resolved) return resolved->to_string();
  return std::nullopt;
}

}  // namespace

bool is_preferences_node_type(std::string_view node_type) {
  const std::string word = preference_word(node_type);
  return word == "preference" || word == "constraint";
}

std::string events_hot_cache_key(const types::Uuid& workspace_id,
                                 const std::optional<std::string>& user_scope_key,
                                 const std::optional<types::Uuid>& project_id) {
  // The suffix sets this key apart from other entries built from the same workspace, user scope
  // and project. Changing it makes entries stored under the old key unreachable.
  return scoped_warm_cache_key(workspace_id, user_scope_key, project_id, "hot_24h");
}

void acknowledge_memory_read(const session::SessionManager& sessions) {
  // The folder comes from a snapshot of the session state. When folder_on_this_disk yields
  // nothing, no grounding state is touched.
  const auto folder = folder_on_this_disk(sessions.snapshot_state().folder_path);
  if (folder) session::clear_grounding_unread(*folder);
}

MemorySearchInput memory_search_action_input(std::string query,
                                             const std::optional<std::string>& workspace_id,
                                             const std::optional<std::string>& project_id,
                                             const std::optional<types::Uuid>& resolved_workspace,
                                             const std::optional<types::Uuid>& resolved_project,
                                             const std::optional<std::string>& node_type,
                                             std::optional<std::int64_t> limit) {
  return MemorySearchInput{std::move(query), search_scope_text(workspace_id, resolved_workspace),
                           search_scope_text(project_id, resolved_project), node_type, limit};
}

Result<types::ToolResult, types::ClientError> start_memory_search(
    nlohmann::json input, const client::McpClient& client, const MemorySearchServices& services) {
  return memory_search_poll(client, std::move(input), services);
}

}  // namespace qx::tools
