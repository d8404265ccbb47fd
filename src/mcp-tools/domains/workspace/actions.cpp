#include "mcp-tools/domains/workspace/actions.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "mcp-client/calls/workspaces.hpp"
#include "mcp-client/response_cache.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/workspace/legacy_tools.hpp"

namespace qx::tools {
namespace {

// The listing a not-found `get` shows: one page, no page number.
constexpr std::int64_t kWorkspaceNotFoundListSize = 50;

Result<types::Uuid, types::ClientError> ws_required_uuid(const WorkspaceInput& input,
                                                        std::string_view action) {
  auto text = require_workspace_id_for(input.workspace_id, action);
  if (!text) return err(std::move(text).error());
  return parse_workspace_id(*text);
}

ToolOutcome ws_value_reply(Result<types::JsonValue, types::ClientError> reply, std::string text) {
  if (!reply) return err(std::move(reply).error());
  return tool_result_from_text_and_json(std::move(text), reply->take());
}

ToolOutcome ws_get_not_found(const client::McpClient& client, const std::string& requested) {
  auto page = client::list_workspaces_page(client, std::nullopt, kWorkspaceNotFoundListSize);
  // A listing that fails too reads as an account without workspaces.
  std::vector<client::Workspace> listed;
  if (page) listed = std::move(page->items);
  std::string text = "Workspace " + requested +
                     " was not found (404). It may have been deleted or the ID is stale.";
  nlohmann::json available = nlohmann::json::array();
  if (listed.empty()) {
    text += "\nNo workspaces exist. Create one with workspace(action=\"create\", name=\"...\").";
  } else {
    text += "\n\nAvailable workspaces (" + std::to_string(listed.size()) + "):";
    for (const auto& workspace : listed) {
      const std::string id = workspace.id.to_string();
      text += "\n  - " + workspace.name + " (" + id + ")";
      available.push_back({{"id", id}, {"name", workspace.name}});
    }
    text +=
        "\n\nTo fix: call init(folder_path=\"...\") with the correct workspace, or run "
        "`quorvelantrix-mcp setup` to reconfigure.";
  }
  nlohmann::json value = {{"error", "not_found"},
                          {"requested_workspace_id", requested},
                          {"available_workspaces", std::move(available)}};
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

}  // namespace

bool is_workspace_not_found(const types::ClientError& error) {
  if (error.get<types::ClientError::IntegrationNotConnected>() != nullptr) return true;
  const auto* http = error.get<types::ClientError::Http>();
  return http != nullptr && http->code == types::ApiErrorCode::NotFound;
}

ToolOutcome run_workspace_list(const client::McpClient& client, const WorkspaceInput& input) {
  return run_workspaces_list(client, WorkspacesListInput{input.page, input.page_size});
}

ToolOutcome run_workspace_create(const client::McpClient& client, const WorkspaceInput& input) {
  auto name = require_create_name(input.name);
  if (!name) return err(std::move(name).error());
  return run_workspaces_create(client, WorkspacesCreateInput{*name, input.description});
}

ToolOutcome run_workspace_get(const client::McpClient& client, const WorkspaceInput& input) {
  auto id = ws_required_uuid(input, "get");
  if (!id) return err(std::move(id).error());
  auto workspace = client::get_workspace_cached(client, *id);
  if (!workspace) {
    if (is_workspace_not_found(workspace.error())) {
      return ws_get_not_found(client, *input.workspace_id);
    }
    return err(std::move(workspace).error());
  }
  std::string text = "Workspace: " + workspace->name + " (" + workspace->id.to_string() + ")";
  return tool_result_from_text_and_json(std::move(text), client::workspace_to_value(*workspace));
}

ToolOutcome run_workspace_delete(const client::McpClient& client, const WorkspaceInput& input) {
  auto id = ws_required_uuid(input, "delete");
  if (!id) return err(std::move(id).error());
  client::invalidate_user_scope_cache(client.cache(), client::cache_kind::AFTER_WORKSPACE_WRITE);
  return ws_value_reply(client::delete_workspace(client, *id),
                        "Deleted workspace: " + *input.workspace_id);
}

ToolOutcome run_workspace_team_members(const client::McpClient& client,
                                       const WorkspaceInput& input) {
  auto id = ws_required_uuid(input, "team_members");
  if (!id) return err(std::move(id).error());
  auto reply = client::list_workspace_members(client, *id, input.page, input.page_size);
  if (!reply) return err(std::move(reply).error());
  const std::size_t count = reply->get().is_array() ? reply->get().size() : 0;
  return tool_result_from_text_and_json("Found " + std::to_string(count) + " team members.",
                                        reply->take());
}

ToolOutcome run_workspace_index_settings(const client::McpClient& client,
                                         const WorkspaceInput& input) {
  auto id = ws_required_uuid(input, "index_settings");
  if (!id) return err(std::move(id).error());
  const client::WorkspaceIndexSettingsUpdate update{
      input.auto_sync_enabled, input.allowed_machines, input.max_machines, input.branch_policy,
      input.conflict_resolution};
  const bool changes = update.auto_sync_enabled || update.allowed_machines ||
                       update.max_machines || update.branch_policy || update.conflict_resolution;
  if (!changes) {
    return ws_value_reply(client::get_workspace_index_settings(client, *id),
                          "Index settings retrieved.");
  }
  return ws_value_reply(client::update_workspace_index_settings(client, *id, update),
                        "Index settings updated.");
}

ToolOutcome run_workspace_associate(const client::McpClient& client,
                                    const WorkspaceInput& input) {
  auto text = require_workspace_id_for(input.workspace_id, "associate");
  if (!text) return err(std::move(text).error());
  if (!input.folder_path) {
    return err(types::ClientError(
        types::ClientError::Validation{"folder_path is required for associate"}));
  }
  auto id = parse_workspace_id(*text);
  if (!id) return err(std::move(id).error());
  auto reply = client::associate_workspace_folder(client, *id, *input.folder_path);
  if (!reply) {
    if (!is_workspace_not_found(reply.error())) return err(std::move(reply).error());
    std::string message =
        "Workspace " + *text +
        " not found (404). The workspace may have been deleted or the ID is stale.\nRun "
        "`quorvelantrix-mcp setup` to reconfigure, or use workspace(action=\"list\") to find "
        "valid workspaces.";
    nlohmann::json value = {{"error", "not_found"},
                            {"requested_workspace_id", *text},
                            {"folder_path", *input.folder_path}};
    return tool_result_from_text_and_json(std::move(message), std::move(value));
  }
  return tool_result_from_text_and_json(
      "Associated folder '" + *input.folder_path + "' with workspace " + *text, reply->take());
}

ToolOutcome run_workspace_bootstrap(const client::McpClient& client,
                                    const WorkspaceInput& input) {
  const auto& name = input.workspace_name ? input.workspace_name : input.name;
  if (!name) {
    return err(types::ClientError(
        types::ClientError::Validation{"workspace_name is required for bootstrap"}));
  }
  const client::WorkspaceBootstrapRequest request{*name,
                                                  input.description,
                                                  input.folder_path,
                                                  input.context_hint,
                                                  input.auto_index,
                                                  input.generate_editor_rules};
  return ws_value_reply(client::bootstrap_workspace(client, request),
                        "Workspace bootstrapped successfully.");
}

}  // namespace qx::tools
