/*
 * Maps each task operation to one HTTP request under /tasks, with bodies written from the field
 * tables that the describe overloads return. Creation and listing first fill missing ids from the
 * configuration, each by its own rule. The other calls use just what they are given.
 */
#include "mcp-client/calls/memory_tasks.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/percent_encoding.hpp"

namespace qx::client {
namespace {

// Taking a parsed Uuid rather than text keeps slashes and query characters out of the path.
std::string task_path(const types::Uuid& task_id) {
  std::string path = "/tasks/";
  percent_encode_component(path, task_id.to_string());
  return path;
}

// The plan only when given.
struct TaskReorderBody {
  // Left out of the body when unset, unlike the search body's members, which are marked to be
  // written as null.
  std::optional<types::Uuid> plan_id;
  std::vector<types::Uuid> task_ids;
};

const types::json::Record& describe(const TaskReorderBody*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&TaskReorderBody::plan_id>("plan_id"),
      json::field<&TaskReorderBody::task_ids>("task_ids"),
  };
  static constexpr json::Record record{"TaskReorderBody", fields};
  return record;
}

}  // namespace

// A new member of the struct is not sent until it is also listed here. Keep the table in byte
// order of the names, as the struct is.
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

// This order follows the struct, not the alphabet, and is the order in which the members are sent.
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

// The request is taken by value because the defaults are written into it; an lvalue passed by the
// caller stays unchanged.
Result<types::JsonValue, types::ClientError> client_create_task(const McpClient& client,
                                                                CreateTaskRequest request) {
  {
    const types::ClientConfig config = client.effective_config();
    // The configured project is tried only inside this branch. A request with workspace A and no
    // project goes out with no project, even if one is configured. If no workspace can be found
    // either, the task is still sent, without that member.
    if (!request.workspace_id) {
      request.workspace_id = types::Uuid::parse_optional(config.default_workspace_id);
      if (!request.project_id)
        request.project_id = types::Uuid::parse_optional(config.default_project_id);
    }
  }
  const OutgoingBody body = OutgoingBody::from_record(request);
  return client.request<types::JsonValue>("POST", "/tasks", &body);
}

Result<types::JsonValue, types::ClientError> client_get_task(const McpClient& client,
                                                             const types::Uuid& task_id) {
  return client.request<types::JsonValue>("GET", task_path(task_id));
}

Result<types::JsonValue, types::ClientError> client_update_task(const McpClient& client,
                                                                const types::Uuid& task_id,
                                                                const UpdateTaskRequest& update) {
  // There is no check for an empty update; with no member set, the PATCH is still sent.
  const OutgoingBody body = OutgoingBody::from_record(update);
  return client.request<types::JsonValue>("PATCH", task_path(task_id), &body);
}

Result<types::JsonValue, types::ClientError> client_delete_task(const McpClient& client,
                                                                const types::Uuid& task_id) {
  return client.request<types::JsonValue>("DELETE", task_path(task_id));
}

Result<types::JsonValue, types::ClientError> client_list_tasks(const McpClient& client,
                                                               const TaskListQuery& query) {
  std::optional<types::Uuid> workspace = query.workspace_id;
  std::optional<types::Uuid> project = query.project_id;
  {
    const types::ClientConfig config = client.effective_config();
    // Configured ids that do not parse count as absent. The block ends the life of the
    // configuration copy before the request starts.
    if (!workspace) workspace = types::Uuid::parse_optional(config.default_workspace_id);
    // Unlike creation, the configured project also fills in beside a given
    // workspace.
    if (!project && query.use_configured_project)
      project = types::Uuid::parse_optional(config.default_project_id);
  }
  // Creation goes ahead without a workspace, but a listing stops here.
  if (!workspace)
    return qx::err(types::ClientError::Validation{std::string(TASK_LIST_WORKSPACE_REQUIRED)});
  // The order of these pushes is the order of the query parameters, and unset filters add nothing.
  std::vector<std::string> params;
  params.push_back("workspace_id=" + workspace->to_string());
  if (project) params.push_back("project_id=" + project->to_string());
  if (query.plan_id) params.push_back("plan_id=" + query.plan_id->to_string());
  // Status is free text, so it is encoded; a raw "&" in it would start another parameter. The
  // UUIDs and the number contain no characters that need this.
  if (query.status) params.push_back("status=" + percent_encode_component(*query.status));
  if (query.limit) params.push_back("limit=" + std::to_string(*query.limit));
  return client.request<types::JsonValue>("GET", path_with_query("/tasks", params));
}

Result<types::JsonValue, types::ClientError> client_reorder_tasks(
    const McpClient& client, std::span<const types::Uuid> task_ids,
    const std::optional<types::Uuid>& plan_id) {
  // The ids are copied in the caller's order, which carries the meaning of the call. Repeats and
  // an empty list are passed on without a check.
  const TaskReorderBody body{.plan_id = plan_id, .task_ids = {task_ids.begin(), task_ids.end()}};
  const OutgoingBody outgoing = OutgoingBody::from_record(body, BodyText::by_name);
  return client.request<types::JsonValue>("POST", "/tasks/reorder", &outgoing);
}

}  // namespace qx::client
