#include "mcp-client/calls/memory_todos.hpp"

#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-client/percent_encoding.hpp"

namespace qx::client {
namespace {

std::string todo_path(const types::Uuid& todo_id) {
  std::string path = "/todos/";
  percent_encode_component(path, todo_id.to_string());
  return path;
}

}  // namespace

const types::json::Record& describe(const UpdateTodoRequest*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&UpdateTodoRequest::title>("title"),
      types::json::field<&UpdateTodoRequest::description>("description"),
      types::json::field<&UpdateTodoRequest::priority>("priority"),
      types::json::field<&UpdateTodoRequest::due_at>("due_at"),
      types::json::field<&UpdateTodoRequest::clear_due_at>("clear_due_at"),
      types::json::field<&UpdateTodoRequest::status>("status"),
  };
  static constexpr types::json::Record record{"UpdateTodoRequest", fields};
  return record;
}

Result<types::JsonValue, types::ClientError> client_get_todo(const McpClient& client,
                                                             const types::Uuid& todo_id) {
  return client.request<types::JsonValue>("GET", todo_path(todo_id));
}

Result<types::JsonValue, types::ClientError> client_update_todo(const McpClient& client,
                                                                const types::Uuid& todo_id,
                                                                const UpdateTodoRequest& update) {
  const OutgoingBody body = OutgoingBody::from_record(update);
  return client.request<types::JsonValue>("PATCH", todo_path(todo_id), &body);
}

Result<types::JsonValue, types::ClientError> client_delete_todo(const McpClient& client,
                                                                const types::Uuid& todo_id) {
  return client.request<types::JsonValue>("DELETE", todo_path(todo_id));
}

Result<types::JsonValue, types::ClientError> client_complete_todo(const McpClient& client,
                                                                  const types::Uuid& todo_id) {
  const OutgoingBody body = OutgoingBody::empty_object();
  return client.request<types::JsonValue>("POST", todo_path(todo_id) + "/complete", &body);
}

Result<types::JsonValue, types::ClientError> client_list_todos(const McpClient& client,
                                                               const TodoListQuery& query) {
  std::optional<types::Uuid> workspace = query.workspace_id;
  std::optional<types::Uuid> project = query.project_id;
  if (!workspace) {
    const types::ClientConfig config = client.effective_config();
    workspace = types::Uuid::parse_optional(config.default_workspace_id);
    if (!project) project = types::Uuid::parse_optional(config.default_project_id);
  }
  std::vector<std::string> params;
  if (workspace) params.push_back("workspace_id=" + workspace->to_string());
  if (project) params.push_back("project_id=" + project->to_string());
  // Every text value is encoded, the free-form filters (status, priority,
  // scope) as much as the query and the dates: a raw "&" or "=" there would
  // add parameters of the caller's choosing.
  push_encoded_param(params, "status", query.status);
  push_encoded_param(params, "priority", query.priority);
  if (query.is_personal) params.push_back(*query.is_personal ? "is_personal=true" : "is_personal=false");
  push_encoded_param(params, "scope", query.scope);
  push_encoded_param(params, "query", query.query);
  push_encoded_param(params, "created_after", query.created_after);
  push_encoded_param(params, "created_before", query.created_before);
  push_encoded_param(params, "updated_after", query.updated_after);
  push_encoded_param(params, "updated_before", query.updated_before);
  push_encoded_param(params, "due_after", query.due_after);
  push_encoded_param(params, "due_before", query.due_before);
  push_encoded_param(params, "completed_after", query.completed_after);
  push_encoded_param(params, "completed_before", query.completed_before);
  if (query.page) params.push_back("page=" + std::to_string(*query.page));
  if (query.per_page) params.push_back("per_page=" + std::to_string(*query.per_page));
  return client.request<types::JsonValue>("GET", path_with_query("/todos", params));
}

}  // namespace qx::client
