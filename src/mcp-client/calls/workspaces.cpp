/*
 * Wraps the service's workspace endpoints: each function builds a path, adds a body or query where
 * needed and makes one request. Replies are decoded into typed records for listing, creation and
 * lookup, and passed on as generic JSON elsewhere. Bodies are small structs whose describe
 * overloads supply the field tables that OutgoingBody::from_record writes from. Only
 * get_workspace_cached uses the response cache, storing a workspace after it has been decoded
 * successfully.
 */
#include "mcp-client/calls/workspaces.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-client/percent_encoding.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-client/response_cache.hpp"

namespace qx::client {

using types::ClientError;
using types::Uuid;

Result<WorkspacePage, ClientError> list_workspaces_page(const McpClient& client,
                                                        std::optional<std::int64_t> page,
                                                        std::optional<std::int64_t> page_size) {
  // With only page 2 given the list holds just "page=2". The values are printed integers, so they
  // need no percent-encoding.
  std::vector<std::string> params;
  if (page) params.push_back("page=" + std::to_string(*page));
  if (page_size) params.push_back("page_size=" + std::to_string(*page_size));
  // Read from the reply text: a page of workspaces is decoded whole, so a
  // parsed tree in between would only be built to be taken apart.
  auto response = client.send("GET", path_with_query("/workspaces", params));
  if (!response) return qx::err(std::move(response).error());
  // A failed send has already returned above, so only a reply that arrived is decoded.
  return decode_record_text_first<WorkspacePage>(std::move(response).value());
}

namespace {

struct WorkspaceCreateBody {
  std::string name;
  // Unset goes out as null, because the field table marks it so; an empty text is still sent as an
  // empty text.
  std::optional<std::string> description;
};

// The unnamed pointer only selects the overload by type. The tables are static since a reference
// to the record is returned.
const types::json::Record& describe(const WorkspaceCreateBody*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&WorkspaceCreateBody::name>("name"),
      json::field<&WorkspaceCreateBody::description>("description").written_as_null(),
  };
  static constexpr json::Record record{"WorkspaceCreateBody", fields};
  return record;
}

struct WorkspaceFolderBody {
  std::string folder_path;
};

const types::json::Record& describe(const WorkspaceFolderBody*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&WorkspaceFolderBody::folder_path>("folder_path"),
  };
  static constexpr types::json::Record record{"WorkspaceFolderBody", fields};
  return record;
}

}  // namespace

// Defined outside the unnamed namespaces, unlike the two above, because the header declares it
// together with its request type.
const types::json::Record& describe(const WorkspaceBootstrapRequest*) {
  namespace json = types::json;
  using R = WorkspaceBootstrapRequest;
  // This order does not decide the order in the body: bootstrap_workspace writes by name, so
  // "auto_index" comes before "workspace_name" there.
  static constexpr json::Field fields[] = {
      json::field<&R::workspace_name>("workspace_name"),
      json::field<&R::description>("description"),
      json::field<&R::folder_path>("folder_path"),
      json::field<&R::context_hint>("context_hint"),
      json::field<&R::auto_index>("auto_index"),
      json::field<&R::generate_editor_rules>("generate_editor_rules"),
  };
  static constexpr json::Record record{"WorkspaceBootstrapRequest", fields};
  return record;
}

Result<Workspace, ClientError> create_workspace(const McpClient& client, const std::string& name,
                                                const std::optional<std::string>& description) {
  const WorkspaceCreateBody body{.name = name, .description = description};
  return client.post<Workspace>("/workspaces", OutgoingBody::from_record(body, BodyText::by_name));
}

// Tries the cache under a key made of the caller's user scope and the workspace id, so one user's
// entry is not served to another. On a miss it fetches, decodes, stores and returns the workspace.
Result<Workspace, ClientError> get_workspace_cached(const McpClient& client,
                                                    const Uuid& workspace_id) {
  // Stays empty when the request has no user scope; the lookup and the insert below both receive
  // it in that state.
  std::optional<std::string> key;
  if (auto scope = request_user_scope_key()) key = workspace_cache_key(*scope, workspace_id);
  if (auto cached = response_cache_get(client.cache(), key)) {
    auto workspace = types::json::from_value<Workspace>(std::move(*cached));
    if (!workspace) {
      return qx::err(ClientError::Validation{"Failed to parse cached workspace: " +
                                             workspace.error().to_string()});
    }
    return std::move(workspace).value();
  }
  auto response = client.send("GET", "/workspaces/" + workspace_id.to_string());
  if (!response) return qx::err(std::move(response).error());
  auto workspace = decode_record_text_first<Workspace>(std::move(response).value());
  // Returning before the insert keeps a reply that cannot be decoded out of the cache.
  if (!workspace) return workspace;
  // Stores the record written back to JSON, not the reply text, so the from_value call above reads
  // the same form on a later hit.
  response_cache_insert(client.cache(), key, workspace_to_value(*workspace),
                        cache_kind::WORKSPACE.lifetime);
  return workspace;
}

// Must stay readable by from_value<Workspace>, because get_workspace_cached reads its entries back
// that way.
nlohmann::json workspace_to_value(const Workspace& workspace) {
  nlohmann::json out;
  types::json::to_value(workspace, out);
  return out;
}

namespace {

// Shared prefix for the member, settings and folder paths below. A Uuid's text holds only hex
// digits and hyphens, so it is not percent-encoded.
std::string workspace_record_path(const Uuid& workspace_id) {
  return "/workspaces/" + workspace_id.to_string();
}

}  // namespace

Result<types::JsonValue, ClientError> delete_workspace(const McpClient& client,
                                                       const Uuid& workspace_id) {
  // Passes no body argument, unlike the PUT further down.
  return client.request<types::JsonValue>("DELETE", workspace_record_path(workspace_id));
}

Result<types::JsonValue, ClientError> list_workspace_members(
    const McpClient& client, const Uuid& workspace_id, std::optional<std::int64_t> page,
    std::optional<std::int64_t> page_size) {
  std::vector<std::string> params;
  if (page) params.push_back("page=" + std::to_string(*page));
  if (page_size) params.push_back("page_size=" + std::to_string(*page_size));
  return client.get<types::JsonValue>(
      path_with_query(workspace_record_path(workspace_id) + "/members", params));
}

Result<types::JsonValue, ClientError> get_workspace_index_settings(const McpClient& client,
                                                                   const Uuid& workspace_id) {
  return client.get<types::JsonValue>(workspace_record_path(workspace_id) + "/index-settings");
}

// Here the table order matters, since the update is written without BodyText::by_name. The
// optional members carry no written_as_null mark, so an unset one is left out and an update with
// nothing set has no members.
const types::json::Record& describe(const WorkspaceIndexSettingsUpdate*) {
  using U = WorkspaceIndexSettingsUpdate;
  static constexpr types::json::Field fields[] = {
      types::json::field<&U::auto_sync_enabled>("auto_sync_enabled"),
      types::json::field<&U::allowed_machines>("allowed_machines"),
      types::json::field<&U::max_machines>("max_machines"),
      types::json::field<&U::branch_policy>("branch_policy"),
      types::json::field<&U::conflict_resolution>("conflict_resolution"),
  };
  static constexpr types::json::Record record{"WorkspaceIndexSettingsUpdate", fields};
  return record;
}

Result<types::JsonValue, ClientError> update_workspace_index_settings(
    const McpClient& client, const Uuid& workspace_id,
    const WorkspaceIndexSettingsUpdate& update) {
  // A named variable because request takes the body by address; it has to live until the call
  // returns.
  const auto body = OutgoingBody::from_record(update);
  return client.request<types::JsonValue>("PUT", workspace_record_path(workspace_id) + "/index-settings",
                                          &body);
}

Result<types::JsonValue, ClientError> associate_workspace_folder(const McpClient& client,
                                                                 const Uuid& workspace_id,
                                                                 const std::string& folder_path) {
  // The body refers to no caller memory: the folder text is copied into it.
  const WorkspaceFolderBody body{.folder_path = folder_path};
  return client.post<types::JsonValue>(workspace_record_path(workspace_id) + "/associate",
                                       OutgoingBody::from_record(body, BodyText::by_name));
}

Result<types::JsonValue, ClientError> bootstrap_workspace(const McpClient& client,
                                                          const WorkspaceBootstrapRequest& request) {
  // Unset options are not filled with defaults here, so the service sees only what the caller
  // chose, and its reply comes back undecoded as generic JSON.
  return client.post<types::JsonValue>("/workspaces/bootstrap",
                                       OutgoingBody::from_record(request, BodyText::by_name));
}

}  // namespace qx::client
