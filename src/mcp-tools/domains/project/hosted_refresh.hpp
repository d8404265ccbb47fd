// For a checkout this process cannot read: ask the service to wake the sync
// bridge registered for that exact checkout, read what the service already
// holds for the project, and tell the agent both in one reply. Nothing
// local is read or uploaded; request failures become part of the reply.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/project/index_services.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/protocol/tool.hpp"

namespace qx::tools {

// What a refresh receipt's state says.
struct RefreshReceiptClass {
  std::string_view status_code;  // "refresh_completed", ... "refresh_state_unknown"
  bool refresh_requested = false;
};

// The receipt's `status` (when it has that key; empty unless a string),
// else its string `state`, trimmed and ASCII lower-cased, looked up.
RefreshReceiptClass classify_refresh_receipt(const nlohmann::json& receipt);

// `invoked_action` is "index" or "ingest_local"; without a workspace no
// refresh is requested.
types::ToolResult request_hosted_index_refresh(const client::McpClient& client,
                                               const types::Uuid& project_id,
                                               const std::optional<std::string>& folder_path,
                                               std::string_view invoked_action,
                                               const std::optional<types::Uuid>& workspace_id,
                                               bool force, const ProjectIndexServices& services);

}  // namespace qx::tools
