#include "mcp-client/calls/skills.hpp"

#include <nlohmann/json.hpp>

namespace qx::client {

nlohmann::json match_skills_body(std::string_view message, const std::optional<types::Uuid>& workspace_id,
                                 std::optional<std::int32_t> limit) {
  nlohmann::json body = nlohmann::json::object();
  body["limit"] = limit ? nlohmann::json(*limit) : nlohmann::json(nullptr);
  body["message"] = message;
  if (workspace_id) body["workspace_id"] = workspace_id->to_string();
  return body;
}

Result<types::JsonValue, types::ClientError> match_skills(const McpClient& client, std::string_view message,
                                                          const std::optional<types::Uuid>& workspace_id,
                                                          std::optional<std::int32_t> limit) {
  const auto body = OutgoingBody::from_json(match_skills_body(message, workspace_id, limit));
  return client.request<types::JsonValue>("POST", "/skills/match", &body);
}

}  // namespace qx::client
