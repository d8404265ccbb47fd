// Session calls: POST /session/init, and the push of a session's bound
// workspace and project into the client's defaults.
#pragma once

#include <optional>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-types/client_config.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/json_record.hpp"
#include "mcp-types/json_value.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/uuid.hpp"

namespace qx::client {

// What a caller asks /session/init for; absent members are left out of the
// body.
struct SessionInitRequestBody {
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::optional<std::string> folder_path;
  std::optional<std::string> repository_url;
  std::optional<std::string> session_id;
  std::optional<std::string> context_hint;

  friend bool operator==(const SessionInitRequestBody&, const SessionInitRequestBody&) = default;
};
const types::json::Record& describe(const SessionInitRequestBody*);

// The body as sent: the request's workspace, else the configured default;
// the request's project, else the configured default when the request
// names no workspace (a default project may belong to another workspace);
// the repository URL only when it is a credential-free https address.
OutgoingBody session_init_request_to_value(SessionInitRequestBody request,
                                           const types::ClientConfig& config);

// POST /session/init; the reply as a JSON value.
Result<types::JsonValue, types::ClientError> session_init(const McpClient& client,
                                                          const SessionInitRequestBody& request,
                                                          const RequestOptions& options = {});

// Makes each given id the client's default. Inside a request context (the
// HTTP gateway) the shared defaults belong to no single caller, so nothing
// changes there; an absent id never clears a default.
void set_client_scope_ids(const McpClient& client, const std::optional<types::Uuid>& workspace_id,
                          const std::optional<types::Uuid>& project_id);

}  // namespace qx::client
