// Stand-ins for neighbours of the post-tool-use hook that land with other
// work: delete this file when they do.
#include <nlohmann/json.hpp>

#include "mcp-server/hook_handlers/dialects.hpp"
#include "mcp-server/hook_handlers/payload.hpp"
#include "mcp-server/hook_handlers/post_write_ingest.hpp"
#include "mcp-server/hook_handlers/tool_call.hpp"
#include "mcp-types/json_value.hpp"
#include "mcp-types/unicode_text.hpp"

namespace qx::server::hooks {

bool is_own_mcp_tool(std::string_view server_name, std::string_view tool_name) {
  if (types::ascii_lowercase(server_name) == "quorvelantrix") return true;
  return tool_name.size() >= kOwnToolPrefix.size() && tool_name.starts_with(kOwnToolPrefix);
}

std::string tool_input_action(const nlohmann::json& tool_input) {
  const std::string* action = types::json_string_member(tool_input, "action");
  if (action == nullptr) return {};
  return types::ascii_lowercase(types::trim_white_space(*action));
}

Result<void, std::string> post_write_ingest(const nlohmann::json&, const std::string&) {
  return emit_empty_hook_output();
}

}  // namespace qx::server::hooks
