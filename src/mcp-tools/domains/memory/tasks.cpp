#include "mcp-tools/domains/memory/tasks.hpp"

#include <nlohmann/json.hpp>

namespace qx::tools {
namespace {
types::ClientError task_bodies_unbuilt() { return types::ClientError::Validation{"not built yet"}; }
}  // namespace

Result<types::JsonValue, types::ClientError> memory_create_task_action(const client::McpClient&,
                                                                       client::CreateTaskRequest) {
  return qx::err(task_bodies_unbuilt());
}
Result<types::JsonValue, types::ClientError> memory_list_tasks_action(
    const client::McpClient&, const std::optional<types::Uuid>&, const std::optional<types::Uuid>&,
    const std::optional<types::Uuid>&, const std::optional<std::string>&,
    std::optional<std::int64_t>) {
  return qx::err(task_bodies_unbuilt());
}
Result<types::JsonValue, types::ClientError> team_list_tasks_in_workspace(
    const client::McpClient&, const types::Uuid&, const std::optional<std::string>&,
    std::optional<std::int64_t>) {
  return qx::err(task_bodies_unbuilt());
}
std::string task_list_filter_text(const std::optional<types::Uuid>&,
                                  const std::optional<std::string>&, std::optional<std::int64_t>) {
  return {};
}
std::optional<std::string> status_only_task_update(const client::UpdateTaskRequest&) {
  return std::nullopt;
}
std::optional<std::string> task_reply_status(const nlohmann::json&) { return std::nullopt; }
bool opt_eq_ignore_ascii_case(const std::optional<std::string>&, std::string_view) { return false; }
Result<types::JsonValue, types::ClientError> memory_create_todo_action(const client::McpClient&,
                                                                       const CreateTodoRequest&) {
  return qx::err(task_bodies_unbuilt());
}
Result<types::JsonValue, types::ClientError> memory_list_todos_action(
    const client::McpClient&, const client::TodoListQuery&) {
  return qx::err(task_bodies_unbuilt());
}
Result<types::JsonValue, types::ClientError> team_list_todos_in_workspace(
    const client::McpClient&, const types::Uuid&, client::TodoListQuery) {
  return qx::err(task_bodies_unbuilt());
}
std::string todo_list_filter_text(const std::optional<std::string>&,
                                  const std::optional<std::string>&, bool,
                                  const std::optional<std::string>&,
                                  const std::optional<std::string>&, std::optional<std::int64_t>) {
  return {};
}

}  // namespace qx::tools
