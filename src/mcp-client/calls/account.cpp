/*
 * Fetches the user behind the credentials and prepares the body for creating a project.
 */
#include "mcp-client/calls/account.hpp"

#include <nlohmann/json.hpp>


namespace qx::client {
namespace {

// The description null when unset; the repository only when given.
struct ProjectCreationBody {
  std::string name;
  std::optional<std::string> description;
  types::Uuid workspace_id;
  std::optional<std::string> repository_url;
};

const types::json::Record& describe(const ProjectCreationBody*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&ProjectCreationBody::name>("name"),
      json::field<&ProjectCreationBody::description>("description").written_as_null(),
      json::field<&ProjectCreationBody::workspace_id>("workspace_id"),
      json::field<&ProjectCreationBody::repository_url>("repository_url"),
  };
  static constexpr json::Record record{"ProjectCreationBody", fields};
  return record;
}

}  // namespace

using types::ClientError;

Result<User, ClientError> get_auth_me(const McpClient& client) {
  return client.get<User>("/auth/me");
}

// The workspace comes from the first source that has one, tried in the order input, request
// context, configured default. If none has one, the call fails and no body is built.
Result<OutgoingBody, ClientError> project_creation_body(const McpClient& client,
                                                        const ProjectCreation& input) {
  // Checked first, so a bad address is refused before the request context is read. An absent one
  // passes.
  if (input.repository_url && !is_canonical_repository_url(*input.repository_url)) {
    return qx::err(
        ClientError::Validation{"repository_url must be a credential-free canonical HTTPS URL"});
  }
  std::optional<types::Uuid> workspace = input.workspace_id;
  if (!workspace) {
    const auto reader = request_scope_reader();
    // Both the reader's function and the context it returns may be missing, and a context may
    // itself carry no workspace. Each case leaves workspace unset and moves on to the configured
    // default.
    if (reader.context) {
      if (auto context = reader.context()) workspace = context->workspace_id;
    }
  }
  if (!workspace) {
    if (auto configured = client.config().default_workspace_id) {
      // A configured default that is not a valid UUID counts as none and leads to the error below.
      if (auto parsed = types::Uuid::parse(*configured)) workspace = *parsed;
    }
  }
  if (!workspace) {
    return qx::err(ClientError::Validation{
        "workspace_id is required to create a project. Run init(folder_path=\"...\") or pass "
        "workspace_id explicitly so entity/memory APIs can use the project."});
  }
  const ProjectCreationBody body{.name = input.name,
                                 .description = input.description,
                                 .workspace_id = *workspace,
                                 .repository_url = input.repository_url};
  return OutgoingBody::from_record(body, BodyText::by_name);
}

}  // namespace qx::client
