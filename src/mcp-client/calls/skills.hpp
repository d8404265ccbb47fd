// Skills that match a free-text message: POST /skills/match.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/json_value.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/uuid.hpp"

namespace qx::client {

// {"limit": n or null, "message": ..., "workspace_id": ...}; the workspace
// member is left out when there is none.
nlohmann::json match_skills_body(std::string_view message, const std::optional<types::Uuid>& workspace_id,
                                 std::optional<std::int32_t> limit);

Result<types::JsonValue, types::ClientError> match_skills(const McpClient& client, std::string_view message,
                                                          const std::optional<types::Uuid>& workspace_id,
                                                          std::optional<std::int32_t> limit);

}  // namespace qx::client
