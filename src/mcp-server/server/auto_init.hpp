// The session's automatic initialisation before a tool call: when nothing
// is bound yet, `init` runs for the folder the call names (or the current
// directory) before the call itself.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-server/server/server.hpp"

namespace qx::server {

// The arguments auto-init hands to `init`: the call's "folder_path" when the
// key exists (a non-string value does not fall back to "path"), else its
// "path"; a string counts as naming the folder, anything else gives the
// current directory.
nlohmann::json auto_init_arguments(const nlohmann::json& arguments);

// Runs `init` first when the session is not initialised and `name` is
// neither "context" nor "init"; its outcome only reaches the log.
void auto_initialize(std::string_view name, const nlohmann::json& arguments,
                     const McpServer& server);

}  // namespace qx::server
