#include "mcp-tools/domains/memory/task_actions.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/calls/memory_tasks.hpp"
#include "mcp-client/calls/memory_todos.hpp"
#include "mcp-tools/domains/display/access_drift.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/memory/action_support.hpp"
#include "mcp-tools/domains/memory/dispatch.hpp"
#include "mcp-tools/domains/memory/listing.hpp"
#include "mcp-tools/domains/memory/lookup.hpp"
#include "mcp-tools/domains/memory/records.hpp"
#include "mcp-tools/domains/memory/reply.hpp"
#include "mcp-tools/domains/memory/scoped_write.hpp"
#include "mcp-tools/domains/memory/tasks.hpp"
#include "mcp-tools/domains/warm_cache/hot_list_key.hpp"
#include "mcp-tools/domains/warm_cache/warm_cache.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using TaskJson = nlohmann::json;
using ArmResult = Result<types::ToolResult, types::ClientError>;

constexpr std::uint64_t kItemListingCostMs = 150;
// Page size of the listings fetched to resolve a reference; the listing actions use the caller's
// limit instead.
constexpr std::int64_t kLookupPageSize = 100;

ScopeServices item_scope_services(const MemoryCall& call) {
  return ScopeServices{call.client, call.sessions};
}

// "{note}{gap}{text}", or the text alone.
std::string item_text_with_note(const std::optional<std::string>& note, std::string_view gap,
                                std::string text) {
  // With note "N", gap "\n" and text "T" the result is "N\nT"; without a note the gap is dropped
  // too, so the text never starts with blank lines.
  if (!note) return text;
  std::string out = *note;
  out += gap;
  out += text;
  return out;
}

// Returns a copy, so the caller may go on to change or move the reply. A reply without a string
// "id" reads as "unknown" rather than failing, because the item has been written by then.
std::string reply_id_text(const TaskJson& reply) {
  const std::string* id = types::json_string_member(reply, "id");
  return id != nullptr ? *id : std::string("unknown");
}

// Does nothing when the call carries no sessions. The get arms call it only after the item was
// fetched, so a failed read is not acknowledged.
void acknowledge_item_read(const MemoryCall& call) {
  if (call.sessions) acknowledge_memory_read(*call.sessions);
}

// The create reply: annotated with the scope's repairs, marked completed,
// and "{Kind} created: {title} (ID: {id}).\nProgress: completed." behind the
// scope's note.
ArmResult item_created_reply(std::string_view kind, std::string_view action,
                             const std::string& title, ScopedWrite<types::JsonValue> written) {
  // Takes the JSON out of the write result; only written.scope is used from here on.
  TaskJson reply = written.value.take();
  annotate_result_with_scope_recovery(reply, written.scope);
  // The id is copied before the markers are added and before the reply is moved into the result.
  const std::string id = reply_id_text(reply);
  add_completion_markers(reply, action);
  // Title "Fix login" and id "42" give "Task created: Fix login (ID: 42)." followed by the
  // progress line.
  std::string text = std::string(kind) + " created: " + title + " (ID: " + id + ")." +
                     std::string(PROGRESS_COMPLETED_LINE);
  return tool_result_from_text_and_json(with_leading_note(written.scope.note, std::move(text)),
                                        std::move(reply));
}

// The warm-cached listing of tasks or todos; a refusal of the workspace is
// the access-drift notice, not an error.
ArmResult warm_item_listing(const MemoryCall& call, std::string_view label, WarmCacheKind kind,
                            const std::string& filter, const WarmCachePrimary& loader) {
  // The effective workspace and project are used here, not the raw input ids, and they must match
  // the scope the loader queries, or a listing would be stored under another scope.
  MemoryWarmRead read;
  read.product = call.product;
  read.kind = kind;
  read.user_scope = user_scope_key_or_default();
  read.workspace_id = call.effective_workspace;
  read.project_id = call.effective_project;
  read.baseline_ms = kItemListingCostMs;
  // The key is built from the workspace, so without one cache_key keeps its default. User scope,
  // project, label and filter also go into the key, to keep listings that differ in them apart.
  if (call.effective_workspace) {
    read.cache_key = build_hot_list_cache_key(*call.effective_workspace, read.user_scope,
                                              call.effective_project, label, filter);
  }
  auto listing = memory_warm_cache_read_through(read, loader);
  if (!listing) {
    // Only errors recognised as access drift become an empty, successful result; other errors go
    // back to the caller unchanged.
    if (is_access_drift_error(listing.error()))
      return empty_result_with_access_drift_notice(label, call.effective_workspace);
    return qx::err(std::move(listing).error());
  }
  // Rendered in its own statement because the next one moves the listing away; inside a single
  // call the order of the two arguments would not be fixed.
  std::string text = render_item_listing(label, *listing);
  return tool_result_from_text_and_json(std::move(text), std::move(listing).value());
}

// Adapts a client call that yields JsonValue to the plain JSON loader the warm cache takes. The
// callable is owned by the returned loader, but whatever it captured by reference is not and must
// outlive every run.
WarmCachePrimary json_loader(std::function<Result<types::JsonValue, types::ClientError>()> load) {
  return [load = std::move(load)]() -> Result<TaskJson, types::ClientError> {
    auto loaded = load();
    if (!loaded) return qx::err(std::move(loaded).error());
    return loaded->take();
  };
}

// ---- tasks ----

Result<std::string, types::ClientError> require_task_reference(const MemoryCall& call) {
  // The task id is checked first, so when both it and the workspace are missing the caller hears
  // about the id. The workspace check looks at the raw input, while the lookup that follows uses
  // the effective workspace.
  auto task_id = require_task_id(call.input.task_id);
  if (!task_id) return task_id;
  auto workspace = require_task_workspace(call.input.workspace_id);
  if (!workspace) return qx::err(std::move(workspace).error());
  return task_id;
}

// Fetches a listing before the reference is resolved, so a failed listing fails the whole action.
// The status is a parameter because its meaning depends on the arm: delete_task passes the input
// status as a filter, get_task and update_task pass none.
Result<ResolvedReference, types::ClientError> lookup_task(
    const MemoryCall& call, const std::string& raw, const std::optional<std::string>& status) {
  // " Fix login " is looked up as "Fix login".
  const std::string text(types::trim_white_space(raw));
  auto listing = memory_list_tasks_action(call.client, call.effective_workspace,
                                          call.effective_project,
                                          types::Uuid::parse_optional(call.input.plan_id), status,
                                          kLookupPageSize);
  if (!listing) return qx::err(std::move(listing).error());
  return resolve_item_reference("tasks", text, listing->get(), TASK_TITLE_MEMBERS);
}

// Both checks come before the write, so a missing title or workspace sends nothing. The ops are
// passed on to the scope validation and are not used here directly.
ArmResult create_task(const MemoryCall& call, const ScopeRecoveryOps& ops) {
  auto title = require_title(call.input.title);
  if (!title) return qx::err(std::move(title).error());
  auto workspace = require_task_workspace(call.input.workspace_id);
  if (!workspace) return qx::err(std::move(workspace).error());
  // The request is filled without workspace or project; the raw ids go to run_with_validated_scope
  // as separate arguments, since settling the scope is its job.
  client::CreateTaskRequest request;
  request.title = *title;
  request.description = call.input.description;
  request.content = call.input.content;
  request.priority = call.input.priority;
  request.status = call.input.task_status;
  request.plan_id = types::Uuid::parse_optional(call.input.plan_id);
  request.plan_step_id = call.input.plan_step_id;
  request.tags = call.input.tags.items;
  request.order = call.input.order;
  request.is_personal = call.is_personal;
  auto written =
      run_with_validated_scope(request, item_scope_services(call), call.input.workspace_id,
                               call.input.project_id, memory_create_task_action, ops);
  if (!written) return qx::err(std::move(written).error());
  return item_created_reply("Task", "create_task", *title, std::move(written).value());
}

ArmResult get_task(const MemoryCall& call) {
  auto raw = require_task_reference(call);
  if (!raw) return qx::err(std::move(raw).error());
  auto ref = lookup_task(call, *raw, std::nullopt);
  if (!ref) return qx::err(std::move(ref).error());
  // The listing served only to find the id and the note; the task shown is fetched anew by that
  // id.
  auto task = client::client_get_task(call.client, ref->id);
  if (!task) return qx::err(std::move(task).error());
  acknowledge_item_read(call);
  // The text must be built before task->take() empties the result, hence the separate statement.
  std::string text = item_text_with_note(ref->note, "\n\n", render_task(task->get()));
  return tool_result_from_text_and_json(std::move(text), task->take());
}

// A status-only update to the status the task already has: answered from
// the fetched task, nothing written.
ArmResult unchanged_task_status(const std::optional<std::string>& note, const std::string& status,
                                TaskJson task) {
  // Adding a named member to a JSON array or scalar throws, so a task that isn't an object is
  // returned without the two extra members; the text reply is the same either way.
  if (task.is_object()) {
    task["operation_status"] = {{"operation", "update_task"},
                                {"state", "completed"},
                                {"changed", false},
                                {"reason", "already_in_target_status"},
                                {"status", status}};
    task["user_visibility_hint"] = {
        {"announce_now", "Task is already " + status + ". No changes were needed."},
        {"note", "A repeated status-only update is a successful no-op."}};
  }
  std::string text = "Task already has status '" + status + "'; no changes were needed." +
                     std::string(PROGRESS_COMPLETED_LINE);
  return tool_result_from_text_and_json(item_text_with_note(note, "\n", std::move(text)),
                                        std::move(task));
}

ArmResult update_task(const MemoryCall& call) {
  auto raw = require_task_reference(call);
  if (!raw) return qx::err(std::move(raw).error());
  // No status filter here: task_status holds the new value, and filtering by it would hide a task
  // that is still in its old status.
  auto ref = lookup_task(call, *raw, std::nullopt);
  if (!ref) return qx::err(std::move(ref).error());
  client::UpdateTaskRequest update;
  update.title = call.input.title;
  update.description = call.input.description;
  update.content = call.input.content;
  update.status = call.input.task_status;
  update.priority = call.input.priority;
  update.plan_id = types::Uuid::parse_optional(call.input.plan_id);
  update.order = call.input.order;
  update.code_refs = call.input.code_refs.items;
  update.tags = call.input.tags.items;
  update.blocked_reason = call.input.blocked_reason;

  // Costs one extra read, and only when the update changes nothing but the status. If that read
  // fails, the update is not attempted.
  if (auto status = status_only_task_update(update)) {
    auto current = client::client_get_task(call.client, ref->id);
    if (!current) return qx::err(std::move(current).error());
    // ASCII case is ignored, so asking for "Completed" on a task that is "completed" writes
    // nothing. A different status falls through to the ordinary update.
    if (opt_eq_ignore_ascii_case(task_reply_status(current->get()), *status))
      return unchanged_task_status(ref->note, *status, current->take());
  }
  auto reply = client::client_update_task(call.client, ref->id, update);
  if (!reply) return qx::err(std::move(reply).error());
  TaskJson value = reply->take();
  // Markers are added to the taken value, before it is moved into the result.
  add_completion_markers(value, "update_task");
  std::string text =
      "Task updated: " + ref->id.to_string() + "." + std::string(PROGRESS_COMPLETED_LINE);
  return tool_result_from_text_and_json(item_text_with_note(ref->note, "\n", std::move(text)),
                                        std::move(value));
}

// Here task_status narrows the lookup, as a delete sets no new status: with "done" given, the
// reference is resolved against a listing requested for that status only.
ArmResult delete_task(const MemoryCall& call) {
  auto raw = require_task_reference(call);
  if (!raw) return qx::err(std::move(raw).error());
  auto ref = lookup_task(call, *raw, call.input.task_status);
  if (!ref) return qx::err(std::move(ref).error());
  auto reply = client::client_delete_task(call.client, ref->id);
  if (!reply) return qx::err(std::move(reply).error());
  return tool_result_from_text_and_json(
      item_text_with_note(ref->note, "\n", "Task deleted successfully."), reply->take());
}

ArmResult list_tasks(const MemoryCall& call) {
  auto workspace = require_task_workspace(call.input.workspace_id);
  if (!workspace) return qx::err(std::move(workspace).error());
  const auto plan = types::Uuid::parse_optional(call.input.plan_id);
  // The filter text becomes part of the cache key, so it has to cover the same plan, status and
  // limit that the loader sends below; a new filter belongs in both places.
  const std::string filter =
      task_list_filter_text(plan, call.input.task_status, call.input.limit);
  // The loader refers to call and plan by reference, so it must not run after this function has
  // returned.
  return warm_item_listing(call, "tasks", WarmCacheKind::MemoryTasksHot, filter,
                           json_loader([&call, &plan] {
                             return memory_list_tasks_action(
                                 call.client, call.effective_workspace, call.effective_project,
                                 plan, call.input.task_status, call.input.limit);
                           }));
}

ArmResult reorder_tasks(const MemoryCall& call) {
  auto texts = require_task_ids_array(call.input.task_ids);
  if (!texts) return qx::err(std::move(texts).error());
  // Only the parsed ids are sent on, in the order parse_uuid_list returns them. An empty result is
  // refused locally, before the workspace check and before any request.
  const std::vector<types::Uuid> ids = parse_uuid_list(*texts);
  if (ids.empty()) return qx::err(types::ClientError::Validation{"No valid UUIDs in task_ids"});
  auto workspace = require_task_workspace(call.input.workspace_id);
  if (!workspace) return qx::err(std::move(workspace).error());
  auto reply = client::client_reorder_tasks(call.client, ids,
                                            types::Uuid::parse_optional(call.input.plan_id));
  if (!reply) return qx::err(std::move(reply).error());
  return tool_result_from_text_and_json("Tasks reordered successfully.", reply->take());
}

// ---- todos ----

Result<ResolvedReference, types::ClientError> lookup_todo(const MemoryCall& call,
                                                          const std::string& raw,
                                                          bool filter_by_status) {
  // The trimmed text serves twice: as the search query that narrows the listing, and as the
  // reference matched against the titles.
  const std::string text(types::trim_white_space(raw));
  client::TodoListQuery query;
  query.workspace_id = call.effective_workspace;
  query.project_id = call.effective_project;
  query.is_personal = call.is_personal;
  query.scope = call.input.scope;
  query.query = text;
  query.per_page = kLookupPageSize;
  // In an update these two are the new values, not filters.
  if (filter_by_status) {
    query.status = call.input.todo_status;
    query.priority = call.input.todo_priority;
  }
  auto listing = client::client_list_todos(call.client, query);
  if (!listing) return qx::err(std::move(listing).error());
  return resolve_item_reference("todos", text, listing->get(), TODO_TITLE_MEMBERS);
}

// Unlike create_task, this arm checks only the title itself; the raw workspace id goes straight to
// run_with_validated_scope.
ArmResult create_todo(const MemoryCall& call, const ScopeRecoveryOps& ops) {
  auto title = require_title(call.input.title);
  if (!title) return qx::err(std::move(title).error());
  CreateTodoRequest request;
  request.title = *title;
  request.description = call.input.content;
  request.priority = call.input.todo_priority;
  request.due_at = call.input.due_at;
  request.is_personal = call.is_personal;
  auto written =
      run_with_validated_scope(request, item_scope_services(call), call.input.workspace_id,
                               call.input.project_id, memory_create_todo_action, ops);
  if (!written) return qx::err(std::move(written).error());
  return item_created_reply("Todo", "create_todo", *title, std::move(written).value());
}

ArmResult get_todo(const MemoryCall& call) {
  auto raw = require_todo_id(call.input.todo_id);
  if (!raw) return qx::err(std::move(raw).error());
  // True makes the input's status and priority filters of the lookup, which suits get, delete and
  // complete, since none of them writes those members.
  auto ref = lookup_todo(call, *raw, true);
  if (!ref) return qx::err(std::move(ref).error());
  auto todo = client::client_get_todo(call.client, ref->id);
  if (!todo) return qx::err(std::move(todo).error());
  acknowledge_item_read(call);
  std::string text = item_text_with_note(ref->note, "\n\n", render_todo(todo->get()));
  return tool_result_from_text_and_json(std::move(text), todo->take());
}

ArmResult update_todo(const MemoryCall& call) {
  auto raw = require_todo_id(call.input.todo_id);
  if (!raw) return qx::err(std::move(raw).error());
  auto ref = lookup_todo(call, *raw, false);
  if (!ref) return qx::err(std::move(ref).error());
  client::UpdateTodoRequest update;
  update.title = call.input.title;
  update.description = call.input.content;
  update.priority = call.input.todo_priority;
  update.due_at = call.input.due_at;
  // Travels beside due_at as its own flag, which lets a caller ask for the date's removal without
  // supplying a date.
  update.clear_due_at = call.input.clear_due_at;
  update.status = call.input.todo_status;
  auto reply = client::client_update_todo(call.client, ref->id, update);
  if (!reply) return qx::err(std::move(reply).error());
  TaskJson value = reply->take();
  add_completion_markers(value, "update_todo");
  std::string text =
      "Todo updated: " + ref->id.to_string() + "." + std::string(PROGRESS_COMPLETED_LINE);
  return tool_result_from_text_and_json(item_text_with_note(ref->note, "\n", std::move(text)),
                                        std::move(value));
}

ArmResult delete_todo(const MemoryCall& call) {
  auto raw = require_todo_id(call.input.todo_id);
  if (!raw) return qx::err(std::move(raw).error());
  auto ref = lookup_todo(call, *raw, true);
  if (!ref) return qx::err(std::move(ref).error());
  auto reply = client::client_delete_todo(call.client, ref->id);
  if (!reply) return qx::err(std::move(reply).error());
  return tool_result_from_text_and_json(
      item_text_with_note(ref->note, "\n", "Todo deleted successfully."), reply->take());
}

// Uses the dedicated complete call rather than an update with a status. The reply is passed
// through as received, without the completion markers that update_todo adds.
ArmResult complete_todo(const MemoryCall& call) {
  auto raw = require_todo_id(call.input.todo_id);
  if (!raw) return qx::err(std::move(raw).error());
  auto ref = lookup_todo(call, *raw, true);
  if (!ref) return qx::err(std::move(ref).error());
  auto reply = client::client_complete_todo(call.client, ref->id);
  if (!reply) return qx::err(std::move(reply).error());
  return tool_result_from_text_and_json(
      item_text_with_note(ref->note, "\n", "Todo completed successfully."), reply->take());
}

// There is no workspace check here, unlike list_tasks; without an effective workspace the shared
// listing path simply sets no cache key.
ArmResult list_todos(const MemoryCall& call) {
  const MemoryInput& in = call.input;
  const std::string filter = todo_list_filter_text(in.todo_status, in.todo_priority,
                                                   call.is_personal, in.scope, in.query, in.limit);
  client::TodoListQuery query;
  query.workspace_id = call.effective_workspace;
  query.project_id = call.effective_project;
  query.status = in.todo_status;
  query.priority = in.todo_priority;
  query.is_personal = call.is_personal;
  query.scope = in.scope;
  query.query = in.query;
  query.created_after = in.created_after;
  query.created_before = in.created_before;
  query.updated_after = in.updated_after;
  query.updated_before = in.updated_before;
  query.due_after = in.due_after;
  query.due_before = in.due_before;
  query.completed_after = in.completed_after;
  query.completed_before = in.completed_before;
  query.per_page = in.limit;
  // The query is captured by reference and has to stay alive and unchanged until the read-through
  // returns.
  return warm_item_listing(call, "todos", WarmCacheKind::MemoryTodosHot, filter,
                           json_loader([&call, &query] {
                             return memory_list_todos_action(call.client, query);
                           }));
}

// Quotes the action as the caller wrote it, whereas the runners compare action_key.
types::ClientError unrouted_item_action(const MemoryCall& call) {
  return types::ClientError::Validation{unknown_memory_action_message(call.input.action)};
}

}  // namespace

// Runs with the default recovery ops; the two-argument overload lets a caller supply its own.
ArmResult run_memory_task_action(const MemoryCall& call) {
  return run_memory_task_action(call, default_scope_recovery_ops());
}

ArmResult run_memory_todo_action(const MemoryCall& call) {
  return run_memory_todo_action(call, default_scope_recovery_ops());
}

ArmResult run_memory_task_action(const MemoryCall& call, const ScopeRecoveryOps& ops) {
  const std::string_view action = call.action_key;
  if (action == "create_task") return create_task(call, ops);
  if (action == "get_task") return get_task(call);
  if (action == "update_task") return update_task(call);
  if (action == "delete_task") return delete_task(call);
  if (action == "list_tasks") return list_tasks(call);
  if (action == "reorder_tasks") return reorder_tasks(call);
  return qx::err(unrouted_item_action(call));
}

ArmResult run_memory_todo_action(const MemoryCall& call, const ScopeRecoveryOps& ops) {
  const std::string_view action = call.action_key;
  if (action == "create_todo") return create_todo(call, ops);
  if (action == "get_todo") return get_todo(call);
  if (action == "update_todo") return update_todo(call);
  if (action == "delete_todo") return delete_todo(call);
  if (action == "complete_todo") return complete_todo(call);
  if (action == "list_todos") return list_todos(call);
  return qx::err(unrouted_item_action(call));
}

}  // namespace qx::tools
