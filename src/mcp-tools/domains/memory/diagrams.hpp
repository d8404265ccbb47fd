// Mermaid diagrams on the tool side: the create body, the listing text with
// its type guide, and the per-workspace listing of the team view.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/calls/memory_diagrams.hpp"
#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

extern const std::string_view DIAGRAM_TYPE_GUIDE;

// Presence only: an empty source passes.
Result<std::string, types::ClientError> require_mermaid_content(
    const std::optional<std::string>& content);

struct CreateDiagramRequest {
  std::string title;
  std::string content;  // the Mermaid source
  std::optional<std::string> diagram_type{};
  std::optional<types::JsonValue> metadata{};
  std::optional<types::Uuid> workspace_id{};
  std::optional<types::Uuid> project_id{};
  std::optional<bool> is_personal{};
};

// The POST /diagrams body: all seven members, absent ones as null.
client::OutgoingBody create_diagram_body(const client::McpClient& client,
                                         const CreateDiagramRequest& request);
Result<types::JsonValue, types::ClientError> memory_create_diagram_action(
    const client::McpClient& client, const CreateDiagramRequest& request);

// The listing text, the type guide and the two example calls.
std::string render_diagram_listing(const nlohmann::json& listing);

// One workspace's diagrams for the team listing: only workspace and limit.
Result<types::JsonValue, types::ClientError> team_list_diagrams_in_workspace(
    const client::McpClient& client, const types::Uuid& workspace_id,
    std::optional<std::int64_t> limit);

}  // namespace qx::tools
