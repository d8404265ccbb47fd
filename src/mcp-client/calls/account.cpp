#include "mcp-client/calls/account.hpp"

#include <nlohmann/json.hpp>


namespace qx::client {

using types::ClientError;

Result<User, ClientError> get_auth_me(const McpClient& client) {
  return client.get<User>("/auth/me");
}

Result<OutgoingBody, ClientError> project_creation_body(const McpClient& client,
                                                        const ProjectCreation& input) {
  if (input.repository_url && !is_canonical_repository_url(*input.repository_url)) {
    return qx::err(
        ClientError::Validation{"repository_url must be a credential-free canonical HTTPS URL"});
  }
  std::optional<types::Uuid> workspace = input.workspace_id;
  if (!workspace) {
    const auto reader = request_scope_reader();
    if (reader.context) {
      if (auto context = reader.context()) workspace = context->workspace_id;
    }
  }
  if (!workspace) {
    if (auto configured = client.config().default_workspace_id) {
      if (auto parsed = types::Uuid::parse(*configured)) workspace = *parsed;
    }
  }
  if (!workspace) {
    return qx::err(ClientError::Validation{
        "workspace_id is required to create a project. Run init(folder_path=\"...\") or pass "
        "workspace_id explicitly so entity/memory APIs can use the project."});
  }
  nlohmann::json body = nlohmann::json::object();
  body["name"] = input.name;
  body["description"] = input.description ? nlohmann::json(*input.description) : nullptr;
  body["workspace_id"] = workspace->to_string();
  if (input.repository_url) body["repository_url"] = *input.repository_url;
  return OutgoingBody::from_json(body);
}

}  // namespace qx::client
