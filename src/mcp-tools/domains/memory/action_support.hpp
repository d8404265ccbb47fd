// Small steps the `memory` tool runs around its actions: the warm-cache keys
// of the preference lists and of the recent events, marking grounding hits
// as read after an item was read, and the input the `search` action hands
// to the memory search.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/memory/search.hpp"
#include "mcp-tools/domains/warm_cache/warm_cache.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/protocol/tool.hpp"
#include "mcp-types/result.hpp"

namespace qx::session {
class SessionManager;
}

namespace qx::tools {

// Whether `list_nodes` with this node type (trimmed, ASCII-lower-cased)
// reads the preferences key (preferences_warm_cache_key).
bool is_preferences_node_type(std::string_view node_type);

// "{workspace}:{scope}:{project}:hot_24h": the scope "shared" without a user
// scope key, "no_project" without a project. The caller's scope is part of
// the key so that one user's recent events never answer another's.
std::string events_hot_cache_key(const types::Uuid& workspace_id,
                                 const std::optional<std::string>& user_scope_key,
                                 const std::optional<types::Uuid>& project_id);

// After an item was read: clears the unread grounding hits of the session's
// bound folder. Never fails; a session without a folder is left alone.
void acknowledge_memory_read(const session::SessionManager& sessions);

// The `search` action's input: the query; the input's workspace text, else
// the resolved workspace, else none; the same for the project; node type
// and limit as given.
MemorySearchInput memory_search_action_input(std::string query,
                                             const std::optional<std::string>& workspace_id,
                                             const std::optional<std::string>& project_id,
                                             const std::optional<types::Uuid>& resolved_workspace,
                                             const std::optional<types::Uuid>& resolved_project,
                                             const std::optional<std::string>& node_type,
                                             std::optional<std::int64_t> limit);

// The memory search on `input` (a JSON value as memory_search_input_to_json
// writes it); the `memory_search` tool's call and the `search` action's.
Result<types::ToolResult, types::ClientError> start_memory_search(
    nlohmann::json input, const client::McpClient& client,
    const MemorySearchServices& services = {});

}  // namespace qx::tools
