/*
 * Holds the shared ends of a tool call: wrapping a text and its data into a successful result, and
 * reading optional workspace and project ids from arguments. The id readers differ in strictness:
 * one refuses any text that is not a UUID, one falls back to the session, and one treats blank as
 * absent.
 */
#include "mcp-tools/domains/display/tool_reply.hpp"

#include <nlohmann/json.hpp>

#include "mcp-session/manager.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

types::ToolResult tool_result_from_text_and_json(std::string text, nlohmann::json value) {
  return tool_result_from_text_and_json(std::move(text), std::move(value),
                                        types::include_structured_content());
}

types::ToolResult tool_result_from_text_and_json(std::string text, nlohmann::json value,
                                                 bool structured) {
  types::ToolResult result;
  result.content.push_back(types::ContentItem::text(std::move(text)));
  // With the switch off the value is simply dropped, so the text must make sense without it.
  if (structured) {
    result.structured_content = types::to_structured_object(std::move(value));
  }
  result.is_error = false;
  return result;
}

Result<std::optional<types::Uuid>, types::ClientError> parse_optional_workspace_uuid(
    const std::optional<std::string>& workspace_id) {
  // Only a missing argument counts as absent here; a blank text goes on to the parser as it is.
  if (!workspace_id) return std::optional<types::Uuid>{};
  auto parsed = types::Uuid::parse(*workspace_id);
  if (!parsed)
    return err(types::ClientError(types::ClientError::Validation{"Invalid workspace_id"}));
  return std::optional<types::Uuid>(*parsed);
}

std::optional<types::Uuid> workspace_from_text_or_session(
    const std::optional<std::string>& workspace_id, const session::SessionManager* sessions) {
  if (workspace_id) {
    const std::string_view trimmed = types::trim_white_space(*workspace_id);
    if (!trimmed.empty()) {
      // A failed parse is not reported; control falls through to the session's workspace.
      if (auto parsed = types::Uuid::parse(trimmed)) return *parsed;
    }
  }
  if (sessions == nullptr) return std::nullopt;
  // The session may have no workspace either, and its empty optional is then passed on.
  return sessions->snapshot_state().workspace_id;
}

Result<std::optional<types::Uuid>, types::ClientError> parse_trimmed_project_uuid(
    const std::optional<std::string>& project_id, std::string_view tool) {
  if (!project_id) return std::optional<types::Uuid>();
  const std::string_view trimmed = types::trim_white_space(*project_id);
  if (trimmed.empty()) return std::optional<types::Uuid>();
  auto parsed = types::Uuid::parse(trimmed);
  if (!parsed) {
    // The tool name leads the message and the text is quoted trimmed: tool "search" with " abc "
    // gives "search: invalid project_id `abc`".
    return err(types::ClientError(types::ClientError::Validation{
        std::string(tool) + ": invalid project_id `" + std::string(trimmed) + "`"}));
  }
  return std::optional<types::Uuid>(*parsed);
}

}  // namespace qx::tools
