/*
 * Builds and sends the body that opens a session, and maintains the default workspace and project
 * in the client configuration. session_init builds the body from a configuration snapshot, with
 * body_scope settling the ids, and posts it. The set and clear functions edit the same defaults
 * that body_scope reads, so a change shows in the next body built from that configuration. Both
 * leave the configuration alone while a request context is current.
 */
#include "mcp-client/calls/session.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/checkout/checkout_locator.hpp"
#include "mcp-client/request_context.hpp"

namespace qx::client {

using types::Uuid;

// Any profile other than AdaptiveAgentic maps to "default".
std::string_view tool_surface_profile_word(const types::ClientConfig& config) {
  return config.tool_surface_profile == types::ToolSurfaceProfile::AdaptiveAgentic
             ? "openai_agentic"
             : "default";
}

// With W and P configured, a request without ids gives W and P; one naming only project Q gives W
// and Q; one naming only workspace A gives A and no project, since P need not belong to A.
BodyScope body_scope(const std::optional<Uuid>& workspace_id,
                     const std::optional<Uuid>& project_id, const types::ClientConfig& config) {
  BodyScope scope{workspace_id, project_id};
  // The configured defaults, which a remote caller's configuration lacks.
  if (!scope.workspace_id) scope.workspace_id = Uuid::parse_optional(config.default_workspace_id);
  // Tests the parameter, not `scope.workspace_id`, which the line above may just have filled.
  // Testing the latter would withhold the default project whenever a default workspace exists.
  if (!scope.project_id && !workspace_id)
    scope.project_id = Uuid::parse_optional(config.default_project_id);
  return scope;
}

namespace {

// The five scope members always go out, as null when unset; the rest only
// when they have a value. `installation_id` is the checkout's when its
// locator goes, else the runtime's; neither for a remote caller.
struct SessionInitBody {
  std::optional<Uuid> workspace_id;
  std::optional<Uuid> project_id;
  std::optional<std::string> folder_path;
  std::optional<std::string> session_id;
  std::optional<std::string> context_hint;
  std::optional<std::string> repository_url;
  // Text rather than a Uuid; it is filled from the checkout or, failing that, from the runtime.
  std::optional<std::string> installation_id;
  std::optional<std::string> checkout_locator;
  std::optional<bool> include_recent_memory;
  std::optional<bool> include_decisions;
  std::optional<bool> allow_no_workspace;
  std::optional<bool> skip_project_creation;
  std::optional<std::string> client_name;
  // Not optional: the request's word or the one derived from the configuration is sent each time.
  std::string tool_surface_profile;
  std::optional<bool> auto_index;
  std::optional<std::string> scope_provenance;
  std::optional<std::string> runtime;
  std::optional<std::string> client_version;
  std::optional<std::string> os_family;
  std::optional<std::string> os_version;
  std::optional<std::string> architecture;
  std::optional<std::string> onboarding_version;
  std::optional<std::string> connection_transport;
  std::vector<std::string> configured_clients;
};

// written_as_null() marks the five scope members, so the service sees an explicit null for them.
// omitted_when_empty() does the reverse for the client list, which as a plain vector has no unset
// state.
const types::json::Record& describe(const SessionInitBody*) {
  namespace json = types::json;
  using R = SessionInitBody;
  static constexpr json::Field fields[] = {
      json::field<&R::workspace_id>("workspace_id").written_as_null(),
      json::field<&R::project_id>("project_id").written_as_null(),
      json::field<&R::folder_path>("folder_path").written_as_null(),
      json::field<&R::session_id>("session_id").written_as_null(),
      json::field<&R::context_hint>("context_hint").written_as_null(),
      json::field<&R::repository_url>("repository_url"),
      json::field<&R::installation_id>("installation_id"),
      json::field<&R::checkout_locator>("checkout_locator"),
      json::field<&R::include_recent_memory>("include_recent_memory"),
      json::field<&R::include_decisions>("include_decisions"),
      json::field<&R::allow_no_workspace>("allow_no_workspace"),
      json::field<&R::skip_project_creation>("skip_project_creation"),
      json::field<&R::client_name>("client_name"),
      json::field<&R::tool_surface_profile>("tool_surface_profile"),
      json::field<&R::auto_index>("auto_index"),
      json::field<&R::scope_provenance>("scope_provenance"),
      json::field<&R::runtime>("runtime"),
      json::field<&R::client_version>("client_version"),
      json::field<&R::os_family>("os_family"),
      json::field<&R::os_version>("os_version"),
      json::field<&R::architecture>("architecture"),
      json::field<&R::onboarding_version>("onboarding_version"),
      json::field<&R::connection_transport>("connection_transport"),
      json::field<&R::configured_clients>("configured_clients").omitted_when_empty(),
  };
  static constexpr json::Record record{"SessionInitBody", fields};
  return record;
}

}  // namespace

// Chooses whether runtime details go out. With reporting disabled the other overload gets a null
// pointer; otherwise it gets a snapshot that lives on this stack frame until the body is built.
OutgoingBody session_init_body(SessionInitRequestBody request, const types::ClientConfig& config) {
  if (activation_reporting_disabled()) {
    return session_init_body(std::move(request), config, nullptr);
  }
  const RuntimeMetadata runtime = runtime_metadata_snapshot();
  return session_init_body(std::move(request), config, &runtime);
}

// A null `runtime` leaves out the runtime, system and client list members, but a checkout found
// for the folder still supplies its installation id and locator.
OutgoingBody session_init_body(SessionInitRequestBody request, const types::ClientConfig& config,
                               const RuntimeMetadata* runtime) {
  // The checkout is named to the service only by its locator, and the
  // installation with it; a remote caller's folder by neither.
  std::optional<RequestCheckoutScope> checkout;
  // Must run before the body is built, because `folder_path` is moved out of the request there.
  if (request.folder_path) checkout = checkout_locator_for_path(*request.folder_path);
  const auto [workspace, project] = body_scope(request.workspace_id, request.project_id, config);
  SessionInitBody body{.workspace_id = workspace,
                       .project_id = project,
                       .folder_path = std::move(request.folder_path),
                       .session_id = std::move(request.session_id),
                       .context_hint = std::move(request.context_hint),
                       .repository_url = std::nullopt,
                       .installation_id = std::nullopt,
                       .checkout_locator = std::nullopt,
                       .include_recent_memory = request.include_recent_memory,
                       .include_decisions = request.include_decisions,
                       .allow_no_workspace = request.allow_no_workspace,
                       .skip_project_creation = request.skip_project_creation,
                       .client_name = std::move(request.client_name),
                       .tool_surface_profile = request.tool_surface_profile
                                                   ? *request.tool_surface_profile
                                                   : std::string(tool_surface_profile_word(config)),
                       .auto_index = request.auto_index,
                       .scope_provenance = std::move(request.scope_provenance),
                       .runtime = std::nullopt,
                       .client_version = std::nullopt,
                       .os_family = std::nullopt,
                       .os_version = std::nullopt,
                       .architecture = std::nullopt,
                       .onboarding_version = std::nullopt,
                       .connection_transport = std::nullopt,
                       .configured_clients = {}};
  // The URL was not moved with the other members so that it can be tested here. One that is not
  // canonical is left out, and the session request still goes ahead.
  if (request.repository_url && is_canonical_repository_url(*request.repository_url)) {
    body.repository_url = std::move(request.repository_url);
  }
  // Id and locator are set together from one scope, so the locator is never sent without its
  // installation.
  if (checkout) {
    body.installation_id = checkout->installation_id.to_string();
    body.checkout_locator = std::move(checkout->checkout_locator);
  }
  // Follows the checkout step on purpose: the runtime's id fills the member only if the checkout
  // left it empty. In the other order the two sources would compete.
  if (runtime != nullptr) {
    body.runtime = "quorvelantrix_mcp";
    // The runtime's id is the same installation's.
    if (const auto own = installation_for_caller(runtime->installation_id);
        own && !body.installation_id) {
      body.installation_id = own->to_string();
    }
    body.client_version = runtime->mcp_version;
    body.os_family = runtime->os_family;
    body.os_version = runtime->os_version;
    body.architecture = runtime->arch;
    body.onboarding_version = runtime->onboarding_version;
    body.connection_transport = "stdio";
    // An empty list here means the member is not written at all.
    body.configured_clients = runtime->configured_clients;
  }
  return OutgoingBody::from_record(body, BodyText::by_name);
}

Result<types::JsonValue, types::ClientError> session_init(const McpClient& client,
                                                          SessionInitRequestBody request,
                                                          const RequestOptions& options) {
  // The request is consumed by building the body.
  const OutgoingBody body = session_init_body(std::move(request), client.config());
  return client.request<types::JsonValue>("POST", "/session/init", &body, options);
}

// Stores the given ids as defaults for later calls. An absent id leaves the old default in place:
// passing only a workspace keeps the stored project, and removing one takes
// clear_client_scope_ids.
void set_client_scope_ids(const McpClient& client, const std::optional<Uuid>& workspace_id,
                          const std::optional<Uuid>& project_id) {
  // The configuration belongs to the client, not to one request; writing here would turn one
  // caller's ids into defaults for others.
  if (current_request_context()) return;
  // With nothing to store, the configuration is not opened for editing.
  if (!workspace_id && !project_id) return;
  client.edit_config([&](types::ClientConfig& config) {
    if (workspace_id) config.default_workspace_id = workspace_id->to_string();
    if (project_id) config.default_project_id = project_id->to_string();
  });
}

// The flags are independent: clearing the project alone keeps the workspace default. After a
// reset, body_scope has no default to fall back on for that id.
void clear_client_scope_ids(const McpClient& client, bool clear_workspace, bool clear_project) {
  // Same rule as for setting: one request must not remove defaults that others rely on.
  if (current_request_context()) return;
  if (!clear_workspace && !clear_project) return;
  client.edit_config([&](types::ClientConfig& config) {
    if (clear_workspace) config.default_workspace_id.reset();
    if (clear_project) config.default_project_id.reset();
  });
}

}  // namespace qx::client
