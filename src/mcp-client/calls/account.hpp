// Calls that sit directly on the request core: who the credentials belong
// to, and project creation.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/checkout/checkout_locator.hpp"
#include "mcp-client/client.hpp"
#include "mcp-client/records/account.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// The reply of /auth/me.

Result<User, types::ClientError> get_auth_me(const McpClient& client);

struct ProjectCreation {
  std::string name;
  std::optional<std::string> description;
  std::optional<types::Uuid> workspace_id;
  std::optional<std::string> repository_url;
};

// Checks the input, resolves the workspace (the argument, the running
// request's context, the configured default) and builds the body of POST
// /projects. Refuses bad input before anything is read or sent.
Result<OutgoingBody, types::ClientError> project_creation_body(const McpClient& client,
                                                               const ProjectCreation& input);

// The reply is decoded as the caller's project record.
template <class ProjectRecord>
Result<ProjectRecord, types::ClientError> create_project(const McpClient& client,
                                                         const ProjectCreation& input) {
  auto body = project_creation_body(client, input);
  if (!body) return qx::err(std::move(body).error());
  return client.post<ProjectRecord>("/projects", *body);
}

}  // namespace qx::client
