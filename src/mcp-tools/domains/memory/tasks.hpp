// Creation and listing of tasks and todos behind the memory tool's actions:
// the loaders of the warm-cached listings and their filter texts, the
// per-workspace listings of the team views, the todo creation request, and
// the check that answers a repeated status-only task update without writing.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/calls/memory_tasks.hpp"
#include "mcp-client/calls/memory_todos.hpp"
#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

// ---- tasks ----

// One POST /tasks with the request as built (scope already resolved).
Result<types::JsonValue, types::ClientError> memory_create_task_action(
    const client::McpClient& client, client::CreateTaskRequest request);

// The loader of `list_tasks`.
Result<types::JsonValue, types::ClientError> memory_list_tasks_action(
    const client::McpClient& client, const std::optional<types::Uuid>& workspace_id,
    const std::optional<types::Uuid>& project_id, const std::optional<types::Uuid>& plan_id,
    const std::optional<std::string>& status, std::optional<std::int64_t> limit);

// One workspace of `team_tasks`: no project, no plan.
Result<types::JsonValue, types::ClientError> team_list_tasks_in_workspace(
    const client::McpClient& client, const types::Uuid& workspace_id,
    const std::optional<std::string>& status, std::optional<std::int64_t> limit);

// "plan={};status={};limit={}" (empty plan and status, 0 limit when absent).
std::string task_list_filter_text(const std::optional<types::Uuid>& plan_id,
                                  const std::optional<std::string>& status,
                                  std::optional<std::int64_t> limit);

// The requested status when the update sets it and nothing else.
std::optional<std::string> status_only_task_update(const client::UpdateTaskRequest& update);
// The status of a fetched task: the first of `status`, `task.status`,
// `data.status`, `data.task.status` that exists decides; only a string
// counts.
std::optional<std::string> task_reply_status(const nlohmann::json& reply);
// False for an absent first text or different byte lengths; else equal after
// lower-casing ASCII letters only.
bool opt_eq_ignore_ascii_case(const std::optional<std::string>& a, std::string_view b);

// ---- todos ----

// What `create_todo` posts: every key goes out, absent values as null.
struct CreateTodoRequest {
  std::string title;
  std::optional<std::string> description;  // the input's `content`
  std::optional<std::string> priority;
  std::optional<std::string> due_at;  // passed as given
  bool is_personal = false;
  std::optional<types::Uuid> workspace_id;  // set from the resolved scope
  std::optional<types::Uuid> project_id;
};

// POST /todos. A request without a workspace takes the configured one, and
// its own project else the configured project; with a workspace the
// request's project or null.
Result<types::JsonValue, types::ClientError> memory_create_todo_action(
    const client::McpClient& client, const CreateTodoRequest& request);

// The loader of `list_todos`.
Result<types::JsonValue, types::ClientError> memory_list_todos_action(
    const client::McpClient& client, const client::TodoListQuery& query);

// One workspace of `team_todos`: the filters' status, priority, query, date
// bounds and per_page kept, scope "team", no project, no personal flag, no
// page.
Result<types::JsonValue, types::ClientError> team_list_todos_in_workspace(
    const client::McpClient& client, const types::Uuid& workspace_id,
    client::TodoListQuery filters);

// "status={};priority={};personal={};scope={};query={};limit={}".
std::string todo_list_filter_text(const std::optional<std::string>& status,
                                  const std::optional<std::string>& priority, bool is_personal,
                                  const std::optional<std::string>& scope,
                                  const std::optional<std::string>& query,
                                  std::optional<std::int64_t> limit);

}  // namespace qx::tools
