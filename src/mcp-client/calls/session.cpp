#include "mcp-client/calls/session.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/checkout/checkout_locator.hpp"
#include "mcp-client/readiness/machine_identity.hpp"
#include "mcp-client/request_context.hpp"

namespace qx::client {

using types::Uuid;

std::string_view tool_surface_profile_word(const types::ClientConfig& config) {
  return config.tool_surface_profile == types::ToolSurfaceProfile::AdaptiveAgentic
             ? "openai_agentic"
             : "default";
}

BodyScope body_scope(const std::optional<Uuid>& workspace_id,
                     const std::optional<Uuid>& project_id, const types::ClientConfig& config) {
  BodyScope scope{workspace_id, project_id};
  // The operator's defaults: none for a remote caller.
  if (!scope.workspace_id) scope.workspace_id = caller_default_workspace(config);
  if (!scope.project_id && !workspace_id) scope.project_id = caller_default_project(config);
  return scope;
}

namespace {

nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json();
}

}  // namespace

nlohmann::json session_init_request_to_value(SessionInitRequestBody request,
                                             const types::ClientConfig& config) {
  if (activation_reporting_disabled()) {
    return session_init_request_to_value(std::move(request), config, nullptr);
  }
  const RuntimeMetadata runtime = runtime_metadata_snapshot();
  return session_init_request_to_value(std::move(request), config, &runtime);
}

nlohmann::json session_init_request_to_value(SessionInitRequestBody request,
                                             const types::ClientConfig& config,
                                             const RuntimeMetadata* runtime) {
  // The checkout is named to the service only by its locator, and the
  // installation with it.
  std::optional<types::Uuid> installation;
  std::optional<std::string> locator;
  if (request.folder_path) {
    installation = resolve_installation_id();
    if (installation) locator = compute_checkout_locator(*installation, *request.folder_path);
  }
  nlohmann::json body = nlohmann::json::object();
  const auto [workspace, project] = body_scope(request.workspace_id, request.project_id, config);
  body["workspace_id"] = workspace ? nlohmann::json(workspace->to_string()) : nlohmann::json();
  body["project_id"] = project ? nlohmann::json(project->to_string()) : nlohmann::json();
  body["folder_path"] = optional_text(request.folder_path);
  body["session_id"] = optional_text(request.session_id);
  body["context_hint"] = optional_text(request.context_hint);

  if (request.repository_url && is_canonical_repository_url(*request.repository_url)) {
    body["repository_url"] = *request.repository_url;
  }
  auto flag = [&](const char* name, const std::optional<bool>& value) {
    if (value) body[name] = *value;
  };
  if (locator) {
    body["installation_id"] = installation->to_string();
    body["checkout_locator"] = *locator;
  }
  flag("include_recent_memory", request.include_recent_memory);
  flag("include_decisions", request.include_decisions);
  flag("allow_no_workspace", request.allow_no_workspace);
  flag("skip_project_creation", request.skip_project_creation);
  if (request.client_name) body["client_name"] = *request.client_name;
  body["tool_surface_profile"] = request.tool_surface_profile
                                     ? *request.tool_surface_profile
                                     : std::string(tool_surface_profile_word(config));
  flag("auto_index", request.auto_index);
  if (request.scope_provenance) body["scope_provenance"] = *request.scope_provenance;
  if (runtime != nullptr) {
    body["runtime"] = "quorvelantrix_mcp";
    if (!body.contains("installation_id"))
      body["installation_id"] = runtime->installation_id.to_string();
    body["client_version"] = runtime->mcp_version;
    body["os_family"] = runtime->os_family;
    body["os_version"] = runtime->os_version;
    body["architecture"] = runtime->arch;
    body["onboarding_version"] = runtime->onboarding_version;
    body["connection_transport"] = "stdio";
    if (!runtime->configured_clients.empty())
      body["configured_clients"] = runtime->configured_clients;
  }
  return body;
}

Result<types::JsonValue, types::ClientError> session_init(const McpClient& client,
                                                          SessionInitRequestBody request,
                                                          const RequestOptions& options) {
  const OutgoingBody body =
      OutgoingBody::from_json(session_init_request_to_value(std::move(request), client.config()));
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

void clear_client_scope_ids(const McpClient& client, bool clear_workspace, bool clear_project) {
  if (current_request_context()) return;
  if (!clear_workspace && !clear_project) return;
  client.edit_config([&](types::ClientConfig& config) {
    if (clear_workspace) config.default_workspace_id.reset();
    if (clear_project) config.default_project_id.reset();
  });
}

}  // namespace qx::client
