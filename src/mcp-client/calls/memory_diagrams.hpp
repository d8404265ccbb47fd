// Mermaid diagrams of the project memory: read one, list with filters,
// update, delete. Nothing here is cached.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// PATCH body: only the members that are set, in this order; "{}" when none.
struct UpdateDiagramRequest {
  std::optional<std::string> title{};
  std::optional<std::string> content{};
  std::optional<std::string> diagram_type{};
  std::optional<types::JsonValue> metadata{};
};
const types::json::Record& describe(const UpdateDiagramRequest*);

struct DiagramListFilter {
  std::optional<types::Uuid> workspace_id{};  // else the configured workspace
  // Else the configured project, but only together with the configured
  // workspace.
  std::optional<types::Uuid> project_id{};
  std::optional<bool> is_personal{};
  std::optional<std::int64_t> limit{};  // sent as given, sign included
  std::optional<std::string> diagram_type{};
};

Result<types::JsonValue, types::ClientError> client_get_diagram(const McpClient& client,
                                                                const types::Uuid& diagram_id);
Result<types::JsonValue, types::ClientError> client_list_diagrams(const McpClient& client,
                                                                  const DiagramListFilter& filter);
Result<types::JsonValue, types::ClientError> client_update_diagram(
    const McpClient& client, const types::Uuid& diagram_id, const UpdateDiagramRequest& update);
Result<types::JsonValue, types::ClientError> client_delete_diagram(const McpClient& client,
                                                                   const types::Uuid& diagram_id);

}  // namespace qx::client
