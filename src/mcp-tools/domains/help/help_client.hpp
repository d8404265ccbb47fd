// The help tool's access to the cloud API through the shared client.
#pragma once

#include <memory>

#include "mcp-tools/domains/help/help.hpp"

namespace qx::client {
class McpClient;
}

namespace qx::tools {

std::shared_ptr<HelpService> client_help_service(const client::McpClient& client);

}  // namespace qx::tools
