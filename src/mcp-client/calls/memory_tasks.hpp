// Tasks of the service: create, fetch, update, delete, list and reorder. Each
// call sends one request and hands back the decoded reply or the request's
// error unchanged; none reads or writes a reply cache.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// The body of POST /tasks. Members are declared in byte order of their names,
// so the record's text is the body with its absent members left out.
struct CreateTaskRequest {
  std::optional<std::string> content;
  std::optional<std::string> description;
  std::optional<bool> is_personal;
  std::optional<std::int64_t> order;  // sort position
  std::optional<types::Uuid> plan_id;
  std::optional<std::string> plan_step_id;  // free text, not a UUID
  std::optional<std::string> priority;
  std::optional<types::Uuid> project_id;
  std::optional<std::string> status;
  std::optional<std::vector<std::string>> tags;
  std::string title;  // sent also when empty
  std::optional<types::Uuid> workspace_id;
};
const types::json::Record& describe(const CreateTaskRequest*);

// The body of PATCH /tasks/{id}: only the members that are set, in this
// order, so an update can never null a member.
struct UpdateTaskRequest {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> content;
  std::optional<std::string> status;
  std::optional<std::string> priority;
  std::optional<types::Uuid> plan_id;
  std::optional<std::int64_t> order;
  std::optional<std::vector<types::JsonValue>> code_refs;  // each element as passed
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> blocked_reason;
};
const types::json::Record& describe(const UpdateTaskRequest*);

struct TaskListQuery {
  std::optional<types::Uuid> workspace_id;  // else the configured workspace
  std::optional<types::Uuid> project_id;    // else the configured project
  std::optional<types::Uuid> plan_id;
  std::optional<std::string> status;
  std::optional<std::int64_t> limit;  // sent as given, no clamping
  // Off for a listing of a whole workspace (the team view), which must not
  // be narrowed to the configured project.
  bool use_configured_project = true;
};

// With a workspace in the request the project is the request's own or none;
// without one the configured workspace, and the request's project else the
// configured one. Absent members are left out of the body.
Result<types::JsonValue, types::ClientError> client_create_task(const McpClient& client,
                                                                CreateTaskRequest request);
// GET /tasks/{id}
Result<types::JsonValue, types::ClientError> client_get_task(const McpClient& client,
                                                             const types::Uuid& task_id);
// PATCH /tasks/{id}
Result<types::JsonValue, types::ClientError> client_update_task(const McpClient& client,
                                                                const types::Uuid& task_id,
                                                                const UpdateTaskRequest& update);
// DELETE /tasks/{id}
Result<types::JsonValue, types::ClientError> client_delete_task(const McpClient& client,
                                                                const types::Uuid& task_id);
// GET /tasks?workspace_id=&project_id=&plan_id=&status=&limit=. A missing
// workspace or project is taken from the configuration (the project also
// when the workspace was given); with no workspace at all it fails
// (Validation) before anything is sent.
Result<types::JsonValue, types::ClientError> client_list_tasks(const McpClient& client,
                                                               const TaskListQuery& query);
// POST /tasks/reorder {"plan_id"?, "task_ids": [...]}.
Result<types::JsonValue, types::ClientError> client_reorder_tasks(
    const McpClient& client, std::span<const types::Uuid> task_ids,
    const std::optional<types::Uuid>& plan_id);

inline constexpr std::string_view TASK_LIST_WORKSPACE_REQUIRED =
    "workspace_id is required for listing tasks. Reuse the exact workspace_id returned by "
    "init/context and pass it explicitly on memory task calls.";

}  // namespace qx::client
