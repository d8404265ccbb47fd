#include "mcp-tools/domains/memory/tasks.hpp"

#include <nlohmann/json.hpp>

namespace qx::tools {
namespace {

namespace j = types::json;

struct TodoCreateBody {
  std::optional<std::string> description;
  std::optional<std::string> due_at;
  bool is_personal = false;
  std::optional<std::string> priority;
  std::optional<types::Uuid> project_id;
  std::string title;
  std::optional<types::Uuid> workspace_id;
};

// The pointer only selects this overload by type and is never read. The field table and the record
// are static, so the returned reference stays valid after the call.
const j::Record& describe(const TodoCreateBody*) {
  using R = TodoCreateBody;
  static constexpr j::Field fields[] = {
      j::field<&R::description>("description"),   j::field<&R::due_at>("due_at"),
      j::field<&R::is_personal>("is_personal"),   j::field<&R::priority>("priority"),
      j::field<&R::project_id>("project_id"),     j::field<&R::title>("title"),
      j::field<&R::workspace_id>("workspace_id"),
  };
  static constexpr j::Record record{
      .name = "TodoCreateBody", .fields = fields, .absent_written_as_null = true};
  return record;
}

// The view points into the caller's string and must not outlive it. An absent value and an empty
// string both give an empty part.
std::string_view filter_part(const std::optional<std::string>& text) {
  return text ? std::string_view(*text) : std::string_view{};
}

// Shifts only A to Z, whatever the locale; other bytes, including those of multi-byte UTF-8
// characters, pass through unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// ---- tasks ----

Result<types::JsonValue, types::ClientError> memory_create_task_action(
    const client::McpClient& client, client::CreateTaskRequest request) {
  return client::client_create_task(client, std::move(request));
}

Result<types::JsonValue, types::ClientError> memory_list_tasks_action(
    const client::McpClient& client, const std::optional<types::Uuid>& workspace_id,
    const std::optional<types::Uuid>& project_id, const std::optional<types::Uuid>& plan_id,
    const std::optional<std::string>& status, std::optional<std::int64_t> limit) {
  client::TaskListQuery query;
  query.workspace_id = workspace_id;
  query.project_id = project_id;
  query.plan_id = plan_id;
  query.status = status;
  query.limit = limit;
  return client::client_list_tasks(client, query);
}

Result<types::JsonValue, types::ClientError> team_list_tasks_in_workspace(
    const client::McpClient& client, const types::Uuid& workspace_id,
    const std::optional<std::string>& status, std::optional<std::int64_t> limit) {
  client::TaskListQuery query;
  query.workspace_id = workspace_id;
  query.status = status;
  query.limit = limit;
  // The project stays unset in this query, and this flag is cleared along with it;
  // memory_list_tasks_action leaves the flag at its default.
  query.use_configured_project = false;
  return client::client_list_tasks(client, query);
}

// With no plan, status "done" and limit 5 the text is "plan=;status=done;limit=5". An absent limit
// and a limit of 0 give the same text.
std::string task_list_filter_text(const std::optional<types::Uuid>& plan_id,
                                  const std::optional<std::string>& status,
                                  std::optional<std::int64_t> limit) {
  std::string text = "plan=";
  if (plan_id) text += plan_id->to_string();
  text += ";status=";
  text += filter_part(status);
  text += ";limit=";
  text += std::to_string(limit.value_or(0));
  return text;
}

// An update that sets status and also blocked_reason gives nullopt, as does one without a status.
// A field added to the request has to join the list below, or an update carrying it would pass for
// status-only.
std::optional<std::string> status_only_task_update(const client::UpdateTaskRequest& update) {
  if (!update.status) return std::nullopt;
  const bool others = update.title || update.description || update.content || update.priority ||
                      update.plan_id || update.order || update.code_refs || update.tags ||
                      update.blocked_reason;
  if (others) return std::nullopt;
  return update.status;
}

std::optional<std::string> task_reply_status(const nlohmann::json& reply) {
  if (!reply.is_object()) return std::nullopt;
  // Where the status may sit, outermost first; the first place that exists
  // decides, even when it holds no string.
  struct StatusPlace {
    std::string_view outer;
    std::string_view inner;
  };
  // For {"task": {}, "data": {"status": "done"}} the top level has no status, the empty task is
  // passed over, and data yields "done". For {"status": null, "task": {"status": "done"}} the null
  // at the top decides and the result is nullopt.
  static constexpr StatusPlace kPlaces[] = {{"", ""}, {"task", ""}, {"data", ""}, {"data", "task"}};
  for (const StatusPlace& place : kPlaces) {
    const nlohmann::json* holder = &reply;
    bool reachable = true;
    for (std::string_view step : {place.outer, place.inner}) {
      // An empty step ends the path, so the first place reads the reply itself, and "task" or
      // "data" alone goes one level down.
      if (step.empty()) break;
      auto it = holder->find(step);
      // A missing, non-object or empty holder only rules out this place; the search goes on with
      // the next one.
      if (it == holder->end() || !it->is_object() || it->empty()) {
        reachable = false;
        break;
      }
      holder = &*it;
    }
    if (!reachable) continue;
    auto status = holder->find("status");
    if (status == holder->end()) continue;
    if (!status->is_string()) return std::nullopt;
    return status->get<std::string>();
  }
  return std::nullopt;
}

// The length check comes first and keeps both indexes in range in the loop. "Done" equals "DONE",
// while an absent text does not even equal an empty one.
bool opt_eq_ignore_ascii_case(const std::optional<std::string>& a, std::string_view b) {
  if (!a || a->size() != b.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (ascii_lower((*a)[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// ---- todos ----

Result<types::JsonValue, types::ClientError> memory_create_todo_action(
    const client::McpClient& client, const CreateTodoRequest& request) {
  std::optional<types::Uuid> workspace = request.workspace_id;
  std::optional<types::Uuid> project = request.project_id;
  // The configured project is used only together with the configured workspace. A request that
  // names its workspace but no project posts a null project, so a project configured for another
  // workspace is not attached to it.
  if (!workspace) {
    const types::ClientConfig config = client.effective_config();
    workspace = types::Uuid::parse_optional(config.default_workspace_id);
    if (!project) project = types::Uuid::parse_optional(config.default_project_id);
  }
  // Every key goes out; members land in byte order of their names.
  const TodoCreateBody body{
      request.description, request.due_at, request.is_personal, request.priority, project,
      request.title,       workspace};
  const client::OutgoingBody outgoing =
      client::OutgoingBody::from_record(body, client::BodyText::by_name);
  return client.request<types::JsonValue>("POST", "/todos", &outgoing);
}

Result<types::JsonValue, types::ClientError> memory_list_todos_action(
    const client::McpClient& client, const client::TodoListQuery& query) {
  return client::client_list_todos(client, query);
}

// The filters come by value, so the changes below stay in this copy and a caller can pass the same
// filters for the next workspace. Any project, personal flag, scope or page the caller had set is
// overridden.
Result<types::JsonValue, types::ClientError> team_list_todos_in_workspace(
    const client::McpClient& client, const types::Uuid& workspace_id,
    client::TodoListQuery filters) {
  filters.workspace_id = workspace_id;
  filters.project_id.reset();
  filters.is_personal.reset();
  filters.scope = "team";
  filters.page.reset();
  return client::client_list_todos(client, filters);
}

// With only status "open" and limit 20 given, the text is
// "status=open;priority=;personal=false;scope=;query=;limit=20". Values are inserted as they are,
// without escaping.
std::string todo_list_filter_text(const std::optional<std::string>& status,
                                  const std::optional<std::string>& priority, bool is_personal,
                                  const std::optional<std::string>& scope,
                                  const std::optional<std::string>& query,
                                  std::optional<std::int64_t> limit) {
  std::string text = "status=";
  text += filter_part(status);
  text += ";priority=";
  text += filter_part(priority);
  text += is_personal ? ";personal=true" : ";personal=false";
  text += ";scope=";
  text += filter_part(scope);
  text += ";query=";
  text += filter_part(query);
  text += ";limit=";
  text += std::to_string(limit.value_or(0));
  return text;
}

}  // namespace qx::tools
