// The successful empty answer of a listing (or of one record) the service
// refused with 401 or 403: the session is bound to a workspace the current
// credentials cannot read, and the agent is told how to rebind.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/protocol/tool.hpp"

namespace qx::tools {

// "Session is bound to workspace {id} which the current credentials can't
// access. ..." ("the bound workspace " without an id).
std::string workspace_drift_hint(const std::optional<types::Uuid>& workspace);

// "Loaded 0 {label} (workspace access drift). {hint}" with the object
// {items: [], kind, scope_status: "drift", workspace_id, hint} laid over the
// members of `base` when it is an object.
types::ToolResult empty_result_with_access_drift_notice(
    std::string_view label, const std::optional<types::Uuid>& workspace,
    const nlohmann::json* base = nullptr);
// The same with the structured-content switch given.
types::ToolResult empty_result_with_access_drift_notice(
    std::string_view label, const std::optional<types::Uuid>& workspace,
    const nlohmann::json* base, bool structured);

// "Could not load KB item (workspace access drift). {hint}" with the object
// {item: null, kind: "KB item", scope_status: "drift", workspace_id, hint}
// laid over the members of `base` when it is an object.
types::ToolResult kb_item_access_drift_result(const std::optional<types::Uuid>& workspace,
                                              const nlohmann::json* base = nullptr);
types::ToolResult kb_item_access_drift_result(const std::optional<types::Uuid>& workspace,
                                              const nlohmann::json* base, bool structured);

// True for an HTTP error coded Unauthorized or Forbidden: the listings
// answer it with the notice above instead of failing.
bool is_access_drift_error(const types::ClientError& error);

}  // namespace qx::tools
