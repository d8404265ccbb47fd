// Workspaces of the service: one page of the caller's workspaces, creation,
// the lookup by id through the caller's response cache, deletion, members,
// index settings, and the service-side folder association and bootstrap.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-client/records/paging.hpp"
#include "mcp-client/records/project_workspace.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// GET /workspaces?page=&page_size=, each parameter only when given, sent as
// written (the service judges zero or negative values).
Result<WorkspacePage, types::ClientError> list_workspaces_page(
    const McpClient& client, std::optional<std::int64_t> page,
    std::optional<std::int64_t> page_size);

// POST /workspaces {"description": text or null, "name": text}; nothing is
// checked here, the service decides about empty or repeated names.
Result<Workspace, types::ClientError> create_workspace(
    const McpClient& client, const std::string& name,
    const std::optional<std::string>& description);

// The caller's live "workspace:" entry when there is one, else GET
// /workspaces/{id}, stored for 300 seconds for a caller with a user scope
// key. An entry that no longer reads as a workspace fails (Validation)
// without asking the service.
Result<Workspace, types::ClientError> get_workspace_cached(const McpClient& client,
                                                           const types::Uuid& workspace_id);

// The cached form: optional members only when set.
nlohmann::json workspace_to_value(const Workspace& workspace);

// DELETE /workspaces/{id}, no body; the reply as it came.
Result<types::JsonValue, types::ClientError> delete_workspace(const McpClient& client,
                                                              const types::Uuid& workspace_id);

// GET /workspaces/{id}/members?page=&page_size=, each parameter only when
// given, sent as written.
Result<types::JsonValue, types::ClientError> list_workspace_members(
    const McpClient& client, const types::Uuid& workspace_id, std::optional<std::int64_t> page,
    std::optional<std::int64_t> page_size);

// GET /workspaces/{id}/index-settings.
Result<types::JsonValue, types::ClientError> get_workspace_index_settings(
    const McpClient& client, const types::Uuid& workspace_id);

// The body of an index-settings change: members in this order, each written
// only when set (never as null).
struct WorkspaceIndexSettingsUpdate {
  std::optional<bool> auto_sync_enabled;
  std::optional<std::vector<std::string>> allowed_machines;
  std::optional<std::int64_t> max_machines;
  std::optional<std::string> branch_policy;
  std::optional<std::string> conflict_resolution;
};
const types::json::Record& describe(const WorkspaceIndexSettingsUpdate*);

// PUT /workspaces/{id}/index-settings with the update, written compactly.
Result<types::JsonValue, types::ClientError> update_workspace_index_settings(
    const McpClient& client, const types::Uuid& workspace_id,
    const WorkspaceIndexSettingsUpdate& update);

// POST /workspaces/{id}/associate {"folder_path": text}; the folder goes out
// as given, it is neither resolved nor read here.
Result<types::JsonValue, types::ClientError> associate_workspace_folder(
    const McpClient& client, const types::Uuid& workspace_id, const std::string& folder_path);

// What a bootstrap asks for; absent members are left out of the body.
struct WorkspaceBootstrapRequest {
  std::string workspace_name;
  std::optional<std::string> description;
  std::optional<std::string> folder_path;
  std::optional<std::string> context_hint;
  std::optional<bool> auto_index;
  std::optional<bool> generate_editor_rules;
};
const types::json::Record& describe(const WorkspaceBootstrapRequest*);

// POST /workspaces/bootstrap with the request's present members, in byte
// order of their names.
Result<types::JsonValue, types::ClientError> bootstrap_workspace(
    const McpClient& client, const WorkspaceBootstrapRequest& request);

}  // namespace qx::client
