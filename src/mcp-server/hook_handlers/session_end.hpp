// The session-end hook: records the end of an agent session with the
// service (one summarising memory event, and first the conversation as a
// transcript when saving is on). The agent always gets the empty answer.
#pragma once

#include <optional>
#include <string>

#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::hooks {

struct SessionEndConfig : HookApiConfig {
  bool save_transcript = false;
};

// Five folders up for `.mcp.json` and binding ids, then the home
// `.mcp.json`; no project id from the environment, no saved credentials.
SessionEndConfig resolve_session_end_config(const std::filesystem::path& folder);

Result<void, std::string> handle_session_end();

}  // namespace qx::server::hooks
