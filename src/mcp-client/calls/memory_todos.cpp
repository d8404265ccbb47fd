#include "mcp-client/calls/memory_todos.hpp"

namespace qx::client {
namespace {
types::ClientError todos_unbuilt() { return types::ClientError::Validation{"not built yet"}; }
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

Result<types::JsonValue, types::ClientError> client_get_todo(const McpClient&, const types::Uuid&) {
  return qx::err(todos_unbuilt());
}
Result<types::JsonValue, types::ClientError> client_update_todo(const McpClient&,
                                                                const types::Uuid&,
                                                                const UpdateTodoRequest&) {
  return qx::err(todos_unbuilt());
}
Result<types::JsonValue, types::ClientError> client_delete_todo(const McpClient&,
                                                                const types::Uuid&) {
  return qx::err(todos_unbuilt());
}
Result<types::JsonValue, types::ClientError> client_complete_todo(const McpClient&,
                                                                  const types::Uuid&) {
  return qx::err(todos_unbuilt());
}
Result<types::JsonValue, types::ClientError> client_list_todos(const McpClient&,
                                                               const TodoListQuery&) {
  return qx::err(todos_unbuilt());
}

}  // namespace qx::client
