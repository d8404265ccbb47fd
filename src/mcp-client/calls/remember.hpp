// Quick notes into the session memory (POST /session/remember).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::client {

struct RememberRequest {
  std::string content{};
  std::optional<std::string> importance{};
  std::optional<types::Uuid> workspace_id{};
  std::optional<types::Uuid> project_id{};
  std::optional<bool> await_indexing{};
};
const types::json::Record& describe(const RememberRequest*);

// The body without null members, sent by name. A given workspace takes only
// the given project; without one, both come from the defaults where missing.
OutgoingBody session_remember_body(RememberRequest request, const types::ClientConfig& config);

// POST /session/remember; the reply unchanged. After a success the user's
// memory-search and session-recall answers are dropped.
Result<types::JsonValue, types::ClientError> post_session_remember(const McpClient& client,
                                                                   const RememberRequest& request);

}  // namespace qx::client
