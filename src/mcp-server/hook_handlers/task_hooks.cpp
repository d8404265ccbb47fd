#include "mcp-server/hook_handlers/task_hooks.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/percent_encoding.hpp"
#include "mcp-server/hook_handlers/common.hpp"
#include "mcp-server/hook_handlers/dialects.hpp"
#include "mcp-server/hook_handlers/hook_api.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-server/hook_handlers/index_staleness.hpp"
#include "mcp-server/hook_handlers/invocation.hpp"
#include "mcp-server/hook_handlers/payload.hpp"
#include "mcp-server/hook_handlers/shell_commands.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::server::hooks {

const std::string_view kIdlePromptText =
    "An idle prompt was triggered. Before stopping, summarize next steps or persist important "
    "state if work is still in progress.";
const std::string_view kPermissionPromptText =
    "A permission prompt was triggered. Prefer least-privilege commands and explain why elevated "
    "access is needed before retrying.";
const std::string_view kHighRiskCommandText =
    "High-risk command detected. Confirm scope and prefer least-privilege execution.";

namespace {

constexpr std::chrono::milliseconds kTaskUpdateLimit{8000};
constexpr std::chrono::milliseconds kPendingTasksLimit{5000};
constexpr std::size_t kPendingTasksShown = 5;
constexpr std::string_view kRecoveryLesson =
    "Recovered from an execution issue; consider codifying this into tests/guards.";

// The task as the agent's payload describes it.
struct TaskFields {
  std::string task_id;
  std::string subject;
  std::optional<std::string> description;
  std::optional<std::string> plan_id;
  std::optional<std::string> teammate_name;
  std::optional<std::string> team_name;
  std::optional<std::string> agent_id;
};

std::optional<std::string> trimmed_or_absent(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = types::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> owned_text(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

TaskFields read_task_fields(const nlohmann::json& payload, std::string_view default_subject) {
  TaskFields task;
  task.task_id = std::string(payload_string_field(payload, {"task_id", "taskId"}).value_or(""));
  const auto subject = payload_string_field(
      payload, {"task_subject", "task_title", "title", "subject", "description"});
  task.subject = std::string(types::trim_white_space(subject.value_or(default_subject)));
  task.description =
      trimmed_or_absent(payload_string_field(payload, {"task_description", "details", "content"}));
  task.plan_id = trimmed_or_absent(payload_string_field(payload, {"plan_id", "planId"}));
  task.teammate_name = owned_text(payload_string_field(payload, {"teammate_name", "teammateName"}));
  task.team_name = owned_text(payload_string_field(payload, {"team_name", "teamName"}));
  task.agent_id = owned_text(payload_string_field(payload, {"agent_id", "agentId"}));
  return task;
}

namespace j = types::json;

// The memory event's report of one task. The task's texts left open are
// written as null; the time goes under the name of what happened (one of
// the two is set). The agent is reported for a completion only, and then
// as null when unknown: present-as-null while absent elsewhere is a free
// value the record holds as given.
struct TaskEventReport {
  std::optional<std::string> task_id;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> plan_id;
  std::optional<std::string> teammate_name;
  std::optional<std::string> team_name;
  std::optional<std::string> created_at;
  std::optional<std::string> completed_at;
  std::string source;
  std::optional<types::JsonValue> agent_id;
};

const j::Record& describe(const TaskEventReport*) {
  using R = TaskEventReport;
  static constexpr j::Field fields[] = {
      j::field<&R::task_id>("task_id").written_as_null(),
      j::field<&R::title>("title"),
      j::field<&R::description>("description").written_as_null(),
      j::field<&R::plan_id>("plan_id").written_as_null(),
      j::field<&R::teammate_name>("teammate_name").written_as_null(),
      j::field<&R::team_name>("team_name").written_as_null(),
      j::field<&R::created_at>("created_at"),
      j::field<&R::completed_at>("completed_at"),
      j::field<&R::source>("source"),
      j::field<&R::agent_id>("agent_id"),
  };
  static constexpr j::Record record{"TaskEventReport", fields};
  return record;
}

struct TaskLessonReport {
  std::string task;
  std::optional<std::string> description;
  std::string lesson;
};

const j::Record& describe(const TaskLessonReport*) {
  static constexpr j::Field fields[] = {
      j::field<&TaskLessonReport::task>("task"),
      j::field<&TaskLessonReport::description>("description").written_as_null(),
      j::field<&TaskLessonReport::lesson>("lesson"),
  };
  static constexpr j::Record record{"TaskLessonReport", fields};
  return record;
}

struct TaskCompletionUpdateBody {
  std::string status;
  std::string title;
  std::optional<std::string> description;
};

const j::Record& describe(const TaskCompletionUpdateBody*) {
  static constexpr j::Field fields[] = {
      j::field<&TaskCompletionUpdateBody::status>("status"),
      j::field<&TaskCompletionUpdateBody::title>("title"),
      j::field<&TaskCompletionUpdateBody::description>("description"),
  };
  static constexpr j::Record record{"TaskCompletionUpdateBody", fields};
  return record;
}

template <class T>
nlohmann::json task_record_value(const T& record) {
  nlohmann::json value;
  j::to_value(record, value);
  return value;
}

enum class TaskMoment : std::uint8_t { created, completed };

TaskEventReport task_event_report(const TaskFields& task, TaskMoment moment, const char* source) {
  TaskEventReport report;
  if (!task.task_id.empty()) report.task_id = task.task_id;
  report.title = task.subject;
  report.description = task.description;
  report.plan_id = task.plan_id;
  report.teammate_name = task.teammate_name;
  report.team_name = task.team_name;
  std::string now = types::Timestamp::now_for_state_files();
  if (moment == TaskMoment::created) {
    report.created_at = std::move(now);
  } else {
    report.completed_at = std::move(now);
  }
  report.source = source;
  return report;
}

// Status 2 with the message on standard error: the agent is told to go on.
Result<void, std::string> block_with(std::string message) {
  return emit(HookAnswer{"", std::move(message), 2});
}

// The first of `keys` holding a string at the payload's top level (an empty
// one counts).
std::optional<std::string> first_top_level_string_field(
    const nlohmann::json& payload, std::initializer_list<std::string_view> keys) {
  if (!payload.is_object()) return std::nullopt;
  for (std::string_view key : keys) {
    const auto it = payload.find(key);
    if (it != payload.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

bool subject_required(std::string_view name) { return hook_text_variable(name) == "true"; }

bool success_status(const std::optional<client::HttpResponse>& response) {
  return response && response->status >= 200 && response->status <= 299;
}

std::vector<nlohmann::json> fetch_pending_tasks(const HookApiConfig& config) {
  std::string path = "/api/v1/tasks?status=pending&limit=5";
  if (config.workspace_id) {
    path += "&workspace_id=";
    client::percent_encode_component(path, *config.workspace_id);
  }
  if (config.project_id) {
    path += "&project_id=";
    client::percent_encode_component(path, *config.project_id);
  }
  const auto response = send_hook_request(config, "GET", path, nullptr, kPendingTasksLimit);
  if (!success_status(response)) return {};
  auto reply = types::parse_json(response->body);
  if (!reply) return {};
  return response_task_items(*reply);
}

}  // namespace

std::optional<client::HttpResponse> send_hook_request(const HookApiConfig& config,
                                                      std::string_view method,
                                                      std::string_view path_and_query,
                                                      const nlohmann::json* body,
                                                      std::chrono::milliseconds limit) {
  if (config.api_key.empty()) return std::nullopt;
  auto response = hook_request(config, method, path_and_query, body, limit);
  if (!response) return std::nullopt;
  return std::move(response).value();
}

std::string pending_task_title(const nlohmann::json& task) {
  if (task.is_object()) {
    for (const char* key : {"title", "subject", "name"}) {
      const auto it = task.find(key);
      if (it == task.end()) continue;
      if (it->is_string()) return it->get<std::string>();
      break;
    }
  }
  return "pending task";
}

Result<void, std::string> handle_task_created() {
  const types::JsonValue payload_box = read_hook_payload();
  const nlohmann::json& payload = *payload_box;
  const std::string folder = hook_working_folder(payload);
  const TaskFields task = read_task_fields(payload, "New task");
  if (subject_required("QUORVELANTRIX_TASK_CREATED_REQUIRE_SUBJECT") && task.subject.empty()) {
    return block_with("TaskCreated requires a non-empty task subject\n");
  }
  const HookApiConfig config = resolve_hook_context_config(folder);
  if (config.api_key.empty()) return emit_empty_hook_output();
  (void)create_hook_tasks(config, task.subject, task.description, task.plan_id, "pending");
  post_hook_memory_event(
      config, "Task created",
      task_record_value(task_event_report(task, TaskMoment::created, "task_created_hook")),
      {"hook", "task", "created"});
  return emit_empty_hook_output();
}

Result<void, std::string> handle_task_completed() {
  const types::JsonValue payload_box = read_hook_payload();
  const nlohmann::json& payload = *payload_box;
  const std::string folder = hook_working_folder(payload);
  const TaskFields task = read_task_fields(payload, "Completed task");
  if (subject_required("QUORVELANTRIX_TASK_COMPLETED_REQUIRE_SUBJECT") && task.subject.empty()) {
    return block_with("TaskCompleted requires a non-empty task subject\n");
  }
  const HookApiConfig config = resolve_hook_context_config(folder);
  if (config.api_key.empty()) return emit_empty_hook_output();
  bool updated = false;
  if (!task.task_id.empty()) {
    const nlohmann::json body =
        task_record_value(TaskCompletionUpdateBody{"completed", task.subject, task.description});
    // The agent's id is one path segment, whatever it holds.
    const std::string path = "/api/v1/tasks/" + client::percent_encode_component(task.task_id);
    updated = success_status(send_hook_request(config, "PUT", path, &body, kTaskUpdateLimit));
  }
  if (!updated) {
    (void)create_hook_tasks(config, task.subject, task.description, task.plan_id, "completed");
  }
  TaskEventReport report = task_event_report(task, TaskMoment::completed, "task_completed_hook");
  report.agent_id = task.agent_id ? types::JsonValue(nlohmann::json(*task.agent_id))
                                  : types::JsonValue(nlohmann::json(nullptr));
  post_hook_memory_event(config, "Task completed", task_record_value(report),
                         {"hook", "task", "completed"});
  if (mentions_failure_words(task.description.value_or(""))) {
    const TaskLessonReport lesson{task.subject, task.description, std::string(kRecoveryLesson)};
    post_hook_memory_event(config, "Lesson from task completion", task_record_value(lesson),
                           {"hook", "lesson", "task_completed"});
  }
  return emit_empty_hook_output();
}

Result<void, std::string> handle_teammate_idle() {
  const types::JsonValue payload_box = read_hook_payload();
  const nlohmann::json& payload = *payload_box;
  const std::string folder = hook_working_folder(payload);
  const std::string teammate =
      first_top_level_string_field(payload, {"teammate_name", "teammateName", "agent_name"})
          .value_or("teammate");
  const std::string team =
      first_top_level_string_field(payload, {"team_name", "teamName"}).value_or("team");
  const HookApiConfig config = resolve_hook_context_config(folder);
  if (config.api_key.empty()) return emit_empty_hook_output();
  std::vector<nlohmann::json> pending = fetch_pending_tasks(config);
  if (pending.size() > kPendingTasksShown) pending.resize(kPendingTasksShown);
  nlohmann::json content = nlohmann::json::object();
  content["teammate_name"] = teammate;
  content["team_name"] = team;
  content["pending_tasks"] = pending;
  content["timestamp"] = types::Timestamp::now_for_state_files();
  post_hook_memory_event(config, "Teammate idle", content, {"hook", "teammate", "idle"});
  if (hook_switch_on("QUORVELANTRIX_TEAMMATE_IDLE_REDIRECT") && !pending.empty()) {
    return block_with(
        "Pending Quorvelantrix task available: " + pending_task_title(pending.front()) +
        ". Continue and complete this task before idling.\n");
  }
  return emit_empty_hook_output();
}

Result<void, std::string> handle_notification() {
  const types::JsonValue payload_box = read_hook_payload();
  const nlohmann::json& payload = *payload_box;
  const std::string folder = hook_working_folder(payload);
  const HookApiConfig config = resolve_hook_context_config(folder);
  if (!config.api_key.empty()) {
    std::string title = "Notification event";
    for (const char* key : {"title", "message"}) {
      if (!payload.is_object()) break;
      const auto it = payload.find(key);
      if (it == payload.end()) continue;
      if (it->is_string()) title = "Notification: " + it->get<std::string>();
      break;
    }
    nlohmann::json content = nlohmann::json::object();
    content["notification"] = payload;
    content["captured_at"] = types::Timestamp::now_for_state_files();
    post_hook_memory_event(config, title, content, {"hook", "notification"});
  }
  const auto type = first_top_level_string_field(payload, {"notification_type"});
  if (type == "idle_prompt") {
    return serialize_hook_output(hook_output_with_context(std::string(kIdlePromptText)));
  }
  if (type == "permission_prompt") {
    return serialize_hook_output(hook_output_with_context(std::string(kPermissionPromptText)));
  }
  return emit_empty_hook_output();
}

Result<void, std::string> handle_permission_request() {
  const types::JsonValue payload_box = read_hook_payload();
  const nlohmann::json& payload = *payload_box;
  const std::string folder = hook_working_folder(payload);
  // Claude Code sends the command inside `tool_input`.
  std::string command = first_top_level_string_field(payload, {"command", "cmd"}).value_or("");
  if (command.empty()) command = tool_input_command(payload);
  const HookApiConfig config = resolve_hook_context_config(folder);
  if (!config.api_key.empty()) {
    nlohmann::json content = nlohmann::json::object();
    content["request"] = payload;
    content["captured_at"] = types::Timestamp::now_for_state_files();
    post_hook_memory_event(config, "Permission request", content, {"hook", "permission_request"});
  }
  if (is_dangerous_command(command)) {
    HookOutput out;
    out.system_message = std::string(kHighRiskCommandText);
    return serialize_hook_output(out);
  }
  return emit_empty_hook_output();
}

}  // namespace qx::server::hooks
