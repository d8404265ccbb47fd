// Todos of the service: fetch, update, delete, complete and list. Each call
// sends one request and hands back the decoded reply or the request's error
// unchanged; none reads or writes a reply cache. Creating a todo is a memory
// action of its own (domains/memory/tasks.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// The body of PATCH /todos/{id}: only the members that are set, in this
// order; `clear_due_at` goes out as passed, false included.
struct UpdateTodoRequest {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> priority;
  std::optional<std::string> due_at;
  std::optional<bool> clear_due_at;
  std::optional<std::string> status;
};
const types::json::Record& describe(const UpdateTodoRequest*);

// The filters of GET /todos, in the order they are sent.
struct TodoListQuery {
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::optional<std::string> status;
  std::optional<std::string> priority;
  std::optional<bool> is_personal;
  std::optional<std::string> scope;
  std::optional<std::string> query;
  std::optional<std::string> created_after;
  std::optional<std::string> created_before;
  std::optional<std::string> updated_after;
  std::optional<std::string> updated_before;
  std::optional<std::string> due_after;
  std::optional<std::string> due_before;
  std::optional<std::string> completed_after;
  std::optional<std::string> completed_before;
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> per_page;
};

// GET /todos/{id}
Result<types::JsonValue, types::ClientError> client_get_todo(const McpClient& client,
                                                             const types::Uuid& todo_id);
// PATCH /todos/{id}
Result<types::JsonValue, types::ClientError> client_update_todo(const McpClient& client,
                                                                const types::Uuid& todo_id,
                                                                const UpdateTodoRequest& update);
// DELETE /todos/{id}
Result<types::JsonValue, types::ClientError> client_delete_todo(const McpClient& client,
                                                                const types::Uuid& todo_id);
// POST /todos/{id}/complete with "{}".
Result<types::JsonValue, types::ClientError> client_complete_todo(const McpClient& client,
                                                                  const types::Uuid& todo_id);
// GET /todos?... with every present filter, each text value percent-encoded.
// With a workspace given the project is the given one or none; without one
// the configured workspace, and the given project else the configured one.
// No workspace anywhere is no error: the parameter is left out.
Result<types::JsonValue, types::ClientError> client_list_todos(const McpClient& client,
                                                               const TodoListQuery& query);

}  // namespace qx::client
