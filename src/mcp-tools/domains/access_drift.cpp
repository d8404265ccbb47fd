#include "mcp-tools/domains/access_drift.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/tool_reply.hpp"

namespace qx::tools {

std::string workspace_drift_hint(const std::optional<types::Uuid>&) { return {}; }

types::ToolResult empty_result_with_access_drift_notice(std::string_view,
                                                        const std::optional<types::Uuid>&,
                                                        const nlohmann::json*) {
  return tool_result_from_text_and_json({}, nlohmann::json::object());
}

types::ToolResult empty_result_with_access_drift_notice(std::string_view,
                                                        const std::optional<types::Uuid>&,
                                                        const nlohmann::json*, bool structured) {
  return tool_result_from_text_and_json({}, nlohmann::json::object(), structured);
}

bool is_access_drift_error(const types::ClientError&) { return false; }

}  // namespace qx::tools
