// The quick session initialisation a `context` turn makes itself when its
// folder has no usable binding, or when a timed-out fetch asks for a
// self-heal: the folder's repository address, POST /session/init, and what
// the turn reads from the answer.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/calls/session.hpp"
#include "mcp-client/client.hpp"
#include "mcp-session/checkout_identity.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

// "https://{host}/{path}.git" of the folder's checkout's remote identity;
// none for a checkout without a usable remote; the checkout errors as they
// come (no checkout at all, say).
session::CheckoutResult<std::optional<std::string>> folder_repository_url(std::string_view folder);

// The body comes from the built session-init shaper under the
// configuration's read lock.
Result<types::JsonValue, types::ClientError> context_session_init(
    const client::McpClient& client, client::SessionInitRequestBody request);

// The member as a UUID when the answer is an object and it is a string that
// parses; else none.
std::optional<types::Uuid> json_uuid_field(const nlohmann::json& answer, std::string_view key);

// "[VERSION_NOTICE] MCP update recommended ({current} -> {latest}). Run
// `{command}`." when the answer's version notice says "behind": true.
std::optional<std::string> version_notice_line(const nlohmann::json& answer);

}  // namespace qx::tools
