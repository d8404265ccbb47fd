#include "mcp-tools/domains/display/tool_reply.hpp"

#include <nlohmann/json.hpp>

namespace qx::tools {

types::ToolResult tool_result_from_text_and_json(std::string text, nlohmann::json value) {
  return tool_result_from_text_and_json(std::move(text), std::move(value),
                                        types::include_structured_content());
}

types::ToolResult tool_result_from_text_and_json(std::string text, nlohmann::json value,
                                                 bool structured) {
  types::ToolResult result;
  result.content.push_back(types::ContentItem::text(std::move(text)));
  if (structured) {
    result.structured_content = types::to_structured_object(std::move(value));
  }
  result.is_error = false;
  return result;
}

Result<std::optional<types::Uuid>, types::ClientError> parse_optional_workspace_uuid(
    const std::optional<std::string>& workspace_id) {
  if (!workspace_id) return std::optional<types::Uuid>{};
  auto parsed = types::Uuid::parse(*workspace_id);
  if (!parsed)
    return err(types::ClientError(types::ClientError::Validation{"Invalid workspace_id"}));
  return std::optional<types::Uuid>(*parsed);
}

}  // namespace qx::tools
