// Session calls: POST /session/init, which the init tool, the context tool
// and the session refresh send, and the push of a session's bound workspace
// and project into the client's defaults.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-client/readiness/runtime_metadata.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::client {

struct SessionInitRequestBody {
  std::optional<std::string> folder_path;
  std::optional<std::string> repository_url;
  std::optional<std::string> session_id;
  std::optional<std::string> context_hint;
  std::optional<std::string> client_name;
  std::optional<std::string> tool_surface_profile;
  std::optional<std::string> scope_provenance;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::optional<bool> include_recent_memory;
  std::optional<bool> include_decisions;
  std::optional<bool> allow_no_workspace;
  std::optional<bool> skip_project_creation;
  std::optional<bool> auto_index;
};

// The five scope members always go out (null when unset); the workspace and
// project fall back to the configuration's defaults, the default project
// only when the request names no workspace.
OutgoingBody session_init_body(SessionInitRequestBody request, const types::ClientConfig& config);
// The same with the runtime members taken from `runtime` (none: left out,
// as QUORVELANTRIX_ACTIVATION_SCHEMA_VERSION "0" asks).
OutgoingBody session_init_body(SessionInitRequestBody request, const types::ClientConfig& config,
                               const RuntimeMetadata* runtime);

// The workspace and project a body names: the request's, else the
// configured defaults, but the default project only when the request names
// no workspace.
struct BodyScope {
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
};
BodyScope body_scope(const std::optional<types::Uuid>& workspace_id,
                     const std::optional<types::Uuid>& project_id,
                     const types::ClientConfig& config);

// "default", or "openai_agentic" on the adaptive agentic surface.
std::string_view tool_surface_profile_word(const types::ClientConfig& config);

Result<types::JsonValue, types::ClientError> session_init(const McpClient& client,
                                                          SessionInitRequestBody request,
                                                          const RequestOptions& options = {});

// Makes each given id the client's default. Inside a request context (the
// HTTP gateway) the shared defaults belong to no single caller, so nothing
// changes there; an absent id never clears a default.
void set_client_scope_ids(const McpClient& client, const std::optional<types::Uuid>& workspace_id,
                          const std::optional<types::Uuid>& project_id);

// Empties each default whose flag is set; inside a request context nothing
// changes, as for set_client_scope_ids.
void clear_client_scope_ids(const McpClient& client, bool clear_workspace, bool clear_project);

}  // namespace qx::client
