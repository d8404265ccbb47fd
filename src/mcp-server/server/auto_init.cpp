/*
 * Runs the registered `init` tool ahead of another tool's call, with arguments derived from that
 * call. Failure is logged at debug level and otherwise dropped, so the caller carries on either
 * way.
 */
#include "mcp-server/server/auto_init.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "mcp-server/server/auto_index.hpp"
#include "mcp-server/server/execute.hpp"
#include "mcp-session/manager.hpp"

namespace qx::server {

using nlohmann::json;

json auto_init_arguments(const json& arguments) {
  const json* chosen = nullptr;
  if (arguments.is_object()) {
    if (auto it = arguments.find("folder_path"); it != arguments.end()) {
      chosen = &*it;
    } else if (auto p = arguments.find("path"); p != arguments.end()) {
      chosen = &*p;
    }
  }
  // Kept apart from `folder`, since the current directory also fills that but must not be indexed
  // unasked. {"folder_path": 5, "path": "/a"} picks the 5, which is no string, so the current
  // directory is used with auto_index false.
  const bool named = chosen != nullptr && chosen->is_string();
  const std::optional<std::string> folder = folder_path_or_current_dir(
      named ? std::optional<std::string>(chosen->get<std::string>()) : std::nullopt);
  // Without any folder the key is still sent, as JSON null.
  return {{"folder_path", folder ? json(*folder) : json()},
          {"auto_index", is_auto_index_root(folder, named)}};
}

void auto_initialize(std::string_view name, const json& arguments, const McpServer& server) {
  if (name == "context" || name == "init" || !server.sessions) return;
  if (server.sessions->is_initialized()) return;
  spdlog::debug("Auto-init: session not initialized, triggering init before '{}'", name);
  // Only a visible `init` is used; if the registry does not show one, the call proceeds
  // uninitialised.
  const tools::RegisteredTool* init = server.registry->lookup("init").visible;
  if (init == nullptr) return;
  auto outcome = init->tool->call(auto_init_arguments(arguments));
  if (!outcome) {
    spdlog::debug("Auto-init failed (non-fatal): {}", types::to_string(outcome.error()));
  } else {
    spdlog::debug("Auto-init completed successfully");
  }
}

}  // namespace qx::server
