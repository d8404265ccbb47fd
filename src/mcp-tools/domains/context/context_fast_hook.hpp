// The fast route's one request, POST /context/hook, and what the turn reads
// from its answer: the context text, whether the answer belongs to the
// checkout the agent works in, and the search hints rewritten to "auto".
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::tools {

struct FastContextHookRequest {
  std::optional<std::string> session_id;
  std::optional<std::string> user_message;
  std::optional<std::string> folder_path;
  std::optional<types::Uuid> workspace_id;  // explicit for this call
  std::optional<types::Uuid> project_id;
};

// The body: the call's workspace wins (and then never takes the default
// project); the configured defaults fill in what the call leaves open. The
// installation and the folder's checkout locator go with a folder only,
// never for a remote caller.
client::OutgoingBody fast_context_hook_body(const FastContextHookRequest& request,
                                            const types::ClientConfig& config,
                                            const std::optional<types::Uuid>& installation_id);

Result<types::JsonValue, types::ClientError> fetch_fast_context_hook(
    const client::McpClient& client, const FastContextHookRequest& request);

// "context" at the top when it is a string, else "data"."context".
std::optional<std::string> fast_context_text(const nlohmann::json& answer);

// The installation and locator the turn sent for its folder.
struct ExpectedCheckout {
  types::Uuid installation_id;
  std::string checkout_locator;
};

// True when no confirmation is required; else only a readable
// "checkout_scope" (top level first, then under "data") that matched this
// installation and locator byte for byte.
bool fast_context_checkout_confirmed(bool required, const std::optional<ExpectedCheckout>& expected,
                                     const nlohmann::json& answer);

// search(mode="hybrid") hints, prefixed or not, become mode="auto".
std::string normalize_search_mode_hints(std::string_view text);

}  // namespace qx::tools
