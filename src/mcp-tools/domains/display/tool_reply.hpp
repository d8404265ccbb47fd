// How domain tools end a successful call (one text item plus, while the
// structured-content switch is on, the data the text was made from), and the
// check of the optional `workspace_id` argument several tools accept.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/protocol/tool.hpp"
#include "mcp-types/result.hpp"

namespace qx::session {
class SessionManager;
}

namespace qx::tools {

// The text goes out unchanged; the value is used up in every case.
types::ToolResult tool_result_from_text_and_json(std::string text, nlohmann::json value);
// The same with the switch given, so both settings can be exercised in one
// process.
types::ToolResult tool_result_from_text_and_json(std::string text, nlohmann::json value,
                                                 bool structured);

// Absent stays absent; otherwise the untrimmed text must be a UUID in one of
// its four standard forms, else Validation "Invalid workspace_id".
Result<std::optional<types::Uuid>, types::ClientError> parse_optional_workspace_uuid(
    const std::optional<std::string>& workspace_id);

// The workspace a trimmed text names (any of the four UUID forms), else the
// session's; an empty or unreadable text falls to the session. None when
// neither gives one.
std::optional<types::Uuid> workspace_from_text_or_session(
    const std::optional<std::string>& workspace_id, const session::SessionManager* sessions);

// Absent or blank stays absent; otherwise the trimmed text must be a UUID,
// else Validation "{tool}: invalid project_id `{text}`".
Result<std::optional<types::Uuid>, types::ClientError> parse_trimmed_project_uuid(
    const std::optional<std::string>& project_id, std::string_view tool);

}  // namespace qx::tools
