/*
 * Turns the tasks and steps of a captured plan into task requests, sends them and reports the
 * outcome. Preparation is pure and runs first, filling each gap from the matching step, the plan
 * or a fixed default. Creation needs the saved plan's id, so it can run only after the plan
 * exists; it collects successes and failures side by side. The report is then rendered from that
 * outcome.
 */
#include "mcp-tools/domains/plans/plan_linked_tasks.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/calls/memory_tasks.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Gives none for blank text as well as for absent text, so a value_or after it also replaces a
// field of spaces.
std::optional<std::string> linked_task_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = types::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string plan_step_text(const PlanStep& step) {
  return "Plan step `" + step.id + "`: " + std::string(types::trim_white_space(step.title)) +
         "\n\nScope and work:\n" +
         linked_task_text(step.description)
             .value_or("Complete the work described by this plan step.") +
         "\n\nAcceptance criteria:\n- Complete the concrete work described for this step.\n- "
         "Record verification results before marking the task complete.\n- Update this task "
         "status as work moves from pending to in_progress to completed.";
}

// Tries the step id, then the order number, then the task's position in the list; an id that
// matches nothing falls through to the next try. With steps of order 1, 2 and 3, the first task
// gets the third step if its order is 3, and the first step if it has neither id nor order. The
// result points into steps, and is null when the position lies past the end.
const PlanStep* linked_step_of(const CapturePlanTaskInput& task, std::size_t position,
                               const std::vector<PlanStep>& steps) {
  if (task.plan_step_id) {
    const std::string_view wanted = types::trim_white_space(*task.plan_step_id);
    for (const PlanStep& step : steps) {
      if (step.id == wanted) return &step;
    }
  }
  if (task.order) {
    for (const PlanStep& step : steps) {
      if (static_cast<std::int64_t>(step.order) == *task.order) return &step;
    }
  }
  return position < steps.size() ? &steps[position] : nullptr;
}

}  // namespace

std::vector<PreparedLinkedTask> prepare_linked_tasks(const CapturePlanInput& input) {
  // Gives the reference below something to bind to when no steps were sent; being static, it
  // outlives every use.
  static const std::vector<PlanStep> kNoSteps;
  const std::vector<PlanStep>& steps = input.steps.items ? *input.steps.items : kNoSteps;
  std::vector<PreparedLinkedTask> out;
  // An empty task list is treated like an absent one, so the tasks are then derived from the
  // steps.
  if (input.tasks.items && !input.tasks.items->empty()) {
    const auto& tasks = *input.tasks.items;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      const CapturePlanTaskInput& task = tasks[i];
      const PlanStep* step = linked_step_of(task, i, steps);
      PreparedLinkedTask prepared;
      prepared.title = std::string(types::trim_white_space(task.title));
      // The task's own description comes first, then the text built from its step, and last a
      // general sentence naming the plan.
      if (auto own = linked_task_text(task.description)) {
        prepared.description = std::move(*own);
      } else if (step != nullptr) {
        prepared.description = plan_step_text(*step);
      } else {
        prepared.description = "Linked task for plan '" +
                               std::string(types::trim_white_space(input.title)) +
                               "'. Add concrete acceptance criteria and verification before "
                               "marking complete.";
      }
      prepared.priority = linked_task_text(task.priority).value_or("medium");
      prepared.status = linked_task_text(task.task_status).value_or("pending");
      // An id the caller gave is passed on as written, even when the step was found by order or
      // position. The step's id is used only when the caller gave none.
      prepared.plan_step_id =
          task.plan_step_id ? task.plan_step_id
                            : (step != nullptr ? std::optional(step->id) : std::nullopt);
      // Tests presence, not size: a task with an explicit empty tag list keeps it, and only a task
      // without a list inherits the plan's tags.
      prepared.tags = task.tags.items ? task.tags.items : input.tags.items;
      prepared.order = task.order ? task.order
                                  : (step != nullptr ? std::optional<std::int64_t>(step->order)
                                                     : std::nullopt);
      out.push_back(std::move(prepared));
    }
    return out;
  }
  // One task per step, in step order. Three steps and no explicit tasks give three pending tasks
  // of medium priority.
  for (const PlanStep& step : steps) {
    out.push_back(PreparedLinkedTask{.order = step.order,
                                     .title = std::string(types::trim_white_space(step.title)),
                                     .description = plan_step_text(step),
                                     .priority = "medium",
                                     .status = "pending",
                                     .plan_step_id = step.id,
                                     .tags = input.tags.items});
  }
  return out;
}

LinkedTaskOutcome create_linked_tasks(const client::McpClient& client,
                                      const std::string& plan_id_text,
                                      const std::vector<PreparedLinkedTask>& tasks,
                                      const std::optional<types::Uuid>& workspace_id,
                                      const std::optional<types::Uuid>& project_id,
                                      std::optional<bool> is_personal) {
  LinkedTaskOutcome outcome;
  // Comes before the id check, so a plan without tasks reports no error about its id.
  if (tasks.empty()) return outcome;
  auto plan_id = types::Uuid::parse(plan_id_text);
  // One error stands for all tasks here, since no request can be built without the plan's id.
  if (!plan_id) {
    outcome.errors.push_back(
        "Plan response did not include a valid UUID, so linked tasks were not created.");
    return outcome;
  }
  for (const PreparedLinkedTask& task : tasks) {
    client::CreateTaskRequest request;
    request.title = task.title;
    request.description = task.description;
    request.priority = task.priority;
    request.status = task.status;
    request.plan_step_id = task.plan_step_id;
    request.tags = task.tags;
    request.order = task.order;
    request.plan_id = *plan_id;
    request.is_personal = is_personal;
    request.workspace_id = workspace_id;
    request.project_id = project_id;
    auto created = client::client_create_task(client, std::move(request));
    if (!created) {
      outcome.errors.push_back(task.title + ": " + types::to_string(created.error()));
      // A failed task does not stop the ones after it, and tasks already created are not undone.
      continue;
    }
    const json& reply = created->get();
    std::string id = "unknown";
    // The id is read from the top of the reply, or else from an object under data. The task counts
    // as created even when neither has one, and is then listed as "unknown".
    if (const std::string* own = types::json_string_member(reply, "id")) {
      id = *own;
    } else if (const json* data = types::json_member(reply, "data");
               data != nullptr && data->is_object()) {
      if (const std::string* inner = types::json_string_member(*data, "id")) id = *inner;
    }
    outcome.created.push_back(
        json{{"id", id},
             {"title", task.title},
             {"status", task.status},
             {"plan_step_id", task.plan_step_id ? json(*task.plan_step_id) : json(nullptr)}});
  }
  return outcome;
}

// Only reports. The flag is echoed, with absent meaning true, and has no influence on what was
// created.
json render_linked_task_creation(std::optional<bool> create_tasks,
                                 const LinkedTaskOutcome& outcome) {
  return json{{"requested", create_tasks.value_or(true)},
              {"created_count", outcome.created.size()},
              {"created_tasks", outcome.created},
              {"errors", outcome.errors},
              {"policy",
               "capture_plan creates one linked task per step by default. Explicit tasks "
               "override the derived step tasks."}};
}

}  // namespace qx::tools
