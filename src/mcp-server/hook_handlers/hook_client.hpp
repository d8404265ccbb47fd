// The API client a hook builds for a folder's checkout-bound configuration:
// the environment's client configuration with the key, the address and the
// default workspace and project of the binding. Its requests go through the
// process's one hook HTTP client and end at the caller's cut, and so do the
// waits between retries.
#pragma once

#include <optional>

#include "mcp-client/client.hpp"
#include "mcp-server/hook_handlers/hook_api.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::server::hooks {

struct HookConfig;

// `load_client_config` with the binding's key, address, workspace and project.
types::ClientConfig hook_client_config(const HookConfig& config,
                                       const types::Environment& env = types::process_environment());

// None only when the client cannot be constructed. libcurl is loaded by the
// first request, not here.
std::optional<client::McpClient> client_from_hook_config(const HookConfig& config,
                                                         const HookRequestCut& cut = {});

}  // namespace qx::server::hooks
