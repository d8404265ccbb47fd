#include "mcp-client/calls/session.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/calls/account.hpp"
#include "mcp-client/request_context.hpp"

namespace qx::client {

using types::ClientError;
using types::Uuid;

const types::json::Record& describe(const SessionInitRequestBody*) {
  namespace json = types::json;
  using R = SessionInitRequestBody;
  static constexpr json::Field fields[] = {
      json::field<&R::workspace_id>("workspace_id"),
      json::field<&R::project_id>("project_id"),
      json::field<&R::folder_path>("folder_path"),
      json::field<&R::repository_url>("repository_url"),
      json::field<&R::session_id>("session_id"),
      json::field<&R::context_hint>("context_hint"),
  };
  static constexpr json::Record record{"SessionInitRequestBody", fields};
  return record;
}

namespace {

std::optional<Uuid> configured_id(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = Uuid::parse(*text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

}  // namespace

OutgoingBody session_init_request_to_value(SessionInitRequestBody request,
                                           const types::ClientConfig& config) {
  if (!request.workspace_id) {
    request.workspace_id = configured_id(config.default_workspace_id);
    if (!request.project_id) request.project_id = configured_id(config.default_project_id);
  }
  if (request.repository_url && !is_canonical_repository_url(*request.repository_url)) {
    request.repository_url.reset();
  }
  return OutgoingBody::from_record(request);
}

Result<types::JsonValue, ClientError> session_init(const McpClient& client,
                                                   const SessionInitRequestBody& request,
                                                   const RequestOptions& options) {
  const OutgoingBody body = session_init_request_to_value(request, client.config());
  return client.request<types::JsonValue>("POST", "/session/init", &body, options);
}

void set_client_scope_ids(const McpClient& client, const std::optional<Uuid>& workspace_id,
                          const std::optional<Uuid>& project_id) {
  if (current_request_context()) return;
  if (!workspace_id && !project_id) return;
  client.edit_config([&](types::ClientConfig& config) {
    if (workspace_id) config.default_workspace_id = workspace_id->to_string();
    if (project_id) config.default_project_id = project_id->to_string();
  });
}

}  // namespace qx::client
