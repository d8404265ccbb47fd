#include "mcp-client/calls/memory_tasks.hpp"

namespace qx::client {
namespace {
types::ClientError tasks_unbuilt() { return types::ClientError::Validation{"not built yet"}; }
}  // namespace

const types::json::Record& describe(const CreateTaskRequest*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&CreateTaskRequest::content>("content"),
      types::json::field<&CreateTaskRequest::description>("description"),
      types::json::field<&CreateTaskRequest::is_personal>("is_personal"),
      types::json::field<&CreateTaskRequest::order>("order"),
      types::json::field<&CreateTaskRequest::plan_id>("plan_id"),
      types::json::field<&CreateTaskRequest::plan_step_id>("plan_step_id"),
      types::json::field<&CreateTaskRequest::priority>("priority"),
      types::json::field<&CreateTaskRequest::project_id>("project_id"),
      types::json::field<&CreateTaskRequest::status>("status"),
      types::json::field<&CreateTaskRequest::tags>("tags"),
      types::json::field<&CreateTaskRequest::title>("title"),
      types::json::field<&CreateTaskRequest::workspace_id>("workspace_id"),
  };
  static constexpr types::json::Record record{"CreateTaskRequest", fields};
  return record;
}

const types::json::Record& describe(const UpdateTaskRequest*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&UpdateTaskRequest::title>("title"),
      types::json::field<&UpdateTaskRequest::description>("description"),
      types::json::field<&UpdateTaskRequest::content>("content"),
      types::json::field<&UpdateTaskRequest::status>("status"),
      types::json::field<&UpdateTaskRequest::priority>("priority"),
      types::json::field<&UpdateTaskRequest::plan_id>("plan_id"),
      types::json::field<&UpdateTaskRequest::order>("order"),
      types::json::field<&UpdateTaskRequest::code_refs>("code_refs"),
      types::json::field<&UpdateTaskRequest::tags>("tags"),
      types::json::field<&UpdateTaskRequest::blocked_reason>("blocked_reason"),
  };
  static constexpr types::json::Record record{"UpdateTaskRequest", fields};
  return record;
}

Result<types::JsonValue, types::ClientError> client_create_task(const McpClient&,
                                                                CreateTaskRequest) {
  return qx::err(tasks_unbuilt());
}
Result<types::JsonValue, types::ClientError> client_get_task(const McpClient&, const types::Uuid&) {
  return qx::err(tasks_unbuilt());
}
Result<types::JsonValue, types::ClientError> client_update_task(const McpClient&,
                                                                const types::Uuid&,
                                                                const UpdateTaskRequest&) {
  return qx::err(tasks_unbuilt());
}
Result<types::JsonValue, types::ClientError> client_delete_task(const McpClient&,
                                                                const types::Uuid&) {
  return qx::err(tasks_unbuilt());
}
Result<types::JsonValue, types::ClientError> client_list_tasks(const McpClient&,
                                                               const TaskListQuery&) {
  return qx::err(tasks_unbuilt());
}
Result<types::JsonValue, types::ClientError> client_reorder_tasks(
    const McpClient&, std::span<const types::Uuid>, const std::optional<types::Uuid>&) {
  return qx::err(tasks_unbuilt());
}

}  // namespace qx::client
