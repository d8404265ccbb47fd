#include "mcp-tools/domains/integration/checks.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/calls/integrations.hpp"
#include "mcp-client/percent_encoding.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"

namespace qx::tools {

types::ClientError integration_refusal(std::string message) {
  return types::ClientError(types::ClientError::Validation{std::move(message)});
}

IntegrationChecked<std::string> require_integration_field(const std::optional<std::string>& value,
                                                          std::string_view message) {
  if (!value) return qx::err(integration_refusal(std::string(message)));
  return *value;
}

std::optional<std::vector<std::string_view>> connected_provider_names(
    const std::vector<nlohmann::json>* list) {
  if (list == nullptr) return std::nullopt;
  std::vector<std::string_view> names;
  for (const nlohmann::json& element : *list) {
    const std::string* status = types::json_string_member(element, "status");
    if (status == nullptr || (*status != "syncing" && *status != "connected")) continue;
    const std::string* provider = types::json_string_member(element, "provider");
    if (provider != nullptr) names.emplace_back(*provider);
  }
  return names;
}

std::size_t reply_array_length(const nlohmann::json& reply) {
  return reply.is_array() ? reply.size() : 0;
}

std::optional<types::Uuid> settle_integration_workspace(const IntegrationCall& call) {
  return client::settle_integration_workspace(call.workspace,
                                              call.handles.client.effective_config());
}

bool integration_team_mode(const IntegrationCall& call) {
  return call.handles.sessions != nullptr && call.handles.sessions->team_scope_active();
}

IntegrationQuery& IntegrationQuery::text(std::string_view key,
                                         const std::optional<std::string>& value) {
  client::push_encoded_param(pairs, key, value);
  return *this;
}

IntegrationQuery& IntegrationQuery::integer(std::string_view key,
                                            std::optional<std::int64_t> value) {
  if (value) pairs.push_back(std::string(key) + "=" + std::to_string(*value));
  return *this;
}

std::string IntegrationQuery::after(std::string_view path) const {
  return client::path_with_query(path, pairs);
}

IntegrationChecked<types::JsonValue> integration_get(const IntegrationCall& call,
                                                     const std::string& target) {
  return call.handles.client.get<types::JsonValue>(target);
}

IntegrationChecked<types::JsonValue> integration_send(const IntegrationCall& call,
                                                      std::string_view method,
                                                      const std::string& path,
                                                      const client::OutgoingBody& body) {
  return call.handles.client.request<types::JsonValue>(method, path, &body);
}

types::ToolResult integration_reply(std::string text, types::JsonValue reply) {
  return tool_result_from_text_and_json(std::move(text), reply.take());
}

}  // namespace qx::tools
