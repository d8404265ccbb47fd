// Declared here until the hook client lands; its owner replaces this.
#pragma once

#include <string>

#include "mcp-client/client.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::hooks {

// An API client for the checkout-bound configuration.
Result<client::McpClient, std::string> client_from_hook_config(const HookConfig& config);

}  // namespace qx::server::hooks
