// Memory nodes of the service: fetch, list, update, delete, create, and the
// supersede chain (load the old node, create its successor, link the two).
// Node ids reach a path only as parsed UUIDs.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// The partial-update body of nodes and events: only the members set are
// written; a present JSON null metadata is sent as null.
struct MemoryItemUpdate {
  std::optional<std::string> title{};
  std::optional<std::string> content{};
  std::optional<types::JsonValue> metadata{};
};
// Sent by name; members unset are left out.
const types::json::Record& describe(const MemoryItemUpdate*);

// The writes nodes and events share, at the item's own path: PUT of the
// partial update, and DELETE. Success drops the cached memory reads of
// every caller.
Result<types::JsonValue, types::ClientError> put_memory_item_update(const McpClient& client,
                                                                    const std::string& path,
                                                                    const MemoryItemUpdate& update);
Result<types::JsonValue, types::ClientError> delete_memory_item(const McpClient& client,
                                                                const std::string& path);

struct NodeListFilter {
  std::optional<types::Uuid> workspace_id{};
  std::optional<types::Uuid> project_id{};
  std::optional<std::string> node_type{};
  std::optional<std::int64_t> limit{};
};

// What create_memory_node sends; `metadata` is carried, never sent.
struct CreateNodeRequest {
  std::string node_type;  // the service's word ("Fact", ...)
  std::string title;
  std::optional<std::string> content{};
  std::optional<types::JsonValue> metadata{};
  std::optional<types::Uuid> workspace_id{};
  std::optional<types::Uuid> project_id{};
};

// GET /memory/nodes/{id}.
Result<types::JsonValue, types::ClientError> client_get_node(const McpClient& client,
                                                             const types::Uuid& node_id);

// GET /memory/nodes/workspace/{ws}?project_id=&node_type=&limit=; the
// configured workspace and project fill what is not given.
Result<types::JsonValue, types::ClientError> client_list_nodes(const McpClient& client,
                                                               const NodeListFilter& filter);

// PUT /memory/nodes/{id}; on success the memory-search and session-recall
// answers are dropped.
Result<types::JsonValue, types::ClientError> client_update_node(const McpClient& client,
                                                                const types::Uuid& node_id,
                                                                const MemoryItemUpdate& update);

// DELETE /memory/nodes/{id}; the same invalidation on success.
Result<types::JsonValue, types::ClientError> client_delete_node(const McpClient& client,
                                                                const types::Uuid& node_id);

// POST /memory/nodes with all keys ("details" only with content), the
// workspace and project as UUID text or null; the same invalidation on
// success.
Result<types::JsonValue, types::ClientError> create_memory_node(const McpClient& client,
                                                                const CreateNodeRequest& request);

// POST /memory/nodes/{id}/supersede {"superseded_by": successor}. Nothing is
// invalidated here; callers decide.
Result<types::JsonValue, types::ClientError> link_superseded_node(const McpClient& client,
                                                                  const types::Uuid& old_node_id,
                                                                  const std::string& successor);

// Loads the old node, creates its successor in the old node's scope, links
// them; returns {"new_node_id", "old_node_id", "status": "superseded"}.
// `reason` is not sent (the service has no member for it).
Result<types::JsonValue, types::ClientError> client_supersede_node(
    const McpClient& client, const types::Uuid& old_node_id, const std::string& new_content,
    const std::optional<std::string>& reason);

}  // namespace qx::client
