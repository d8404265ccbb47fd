/*
 * Turns the text of a plan subagent into records behind the hook API: a plan, the tasks under it
 * and a memory event that reports the outcome. capture_plan_subagent drives the steps in a fixed
 * order: titles are worked out from the text and payload, a plan id is taken from the payload or
 * obtained by creating a plan, tasks are created under that id, and the event goes last because it
 * carries the counts. A refused plan or task request does not stop the later steps; it shows only
 * as a null id or a lower count. Nothing is remembered between calls.
 */
#include "mcp-server/hook_handlers/plan_capture.hpp"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "mcp-server/hook_handlers/common.hpp"
#include "mcp-server/hook_handlers/hook_api.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::server::hooks {

namespace {

// This and the next three limits count bytes, not characters, and leave out the "..." that
// cut_with_ellipsis appends: a cut task title can be 223 bytes long.
constexpr std::size_t kTaskTitleLimit = 220;
constexpr std::size_t kPlanTitleLimit = 120;
constexpr std::size_t kPlanDescriptionLimit = 12000;
constexpr std::size_t kSummaryPreviewLimit = 2000;
// Each task costs a create_hook_tasks call of its own, so this bounds the calls made for one plan.
constexpr std::size_t kTasksCreatedAtMost = 20;
constexpr std::chrono::milliseconds kPlanRequestLimit{8000};

// Calls `visit` with each line of `text`, one trailing "\r" removed, trimmed.
template <class Visit>
void for_each_trimmed_line(std::string_view text, Visit&& visit) {
  std::size_t start = 0;
  // The bound includes text.size(), where substr still gives an empty view: "a\n" yields "a" and
  // then an empty line. After the last line, start becomes size + 1 and the loop ends.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // A visitor returns true to stop the walk early.
    if (visit(types::trim_white_space(line))) return;
    start = end + 1;
  }
}

// Keeps the order of first appearance, which decides the titles that fit under
// kTasksCreatedAtMost. Titles are compared after cutting, so two long items alike in their first
// 220 bytes count as one.
void add_unique(std::vector<std::string>& titles, std::string title) {
  if (title.empty()) return;
  if (std::find(titles.begin(), titles.end(), title) != titles.end()) return;
  titles.push_back(std::move(title));
}

// The pointer leads into `value` and lasts only as long as it does. A member holding JSON null is
// still returned, so callers test the type themselves.
const nlohmann::json* plan_member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::optional<std::string> supplied_plan_id(const nlohmann::json& payload) {
  for (const char* key : {"plan_id", "planId"}) {
    const nlohmann::json* value = plan_member(payload, key);
    if (value == nullptr || !value->is_string()) continue;
    std::string trimmed(types::trim_white_space(value->get_ref<const std::string&>()));
    // A blank string ends the search, while a value that is not a string lets the next key be
    // tried: {"plan_id": " ", "planId": "p1"} gives none, {"plan_id": 7, "planId": "p1"} gives
    // "p1".
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
  }
  return std::nullopt;
}

// The scope is the configuration's, each id left out when not configured.
struct PlanRecordBody {
  std::string title;
  std::string description;
  std::vector<std::string> tags;
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
};

// The pointer only selects the overload and is never read. The table is static, so the returned
// reference outlives the call.
const types::json::Record& describe(const PlanRecordBody*) {
  namespace j = types::json;
  using R = PlanRecordBody;
  static constexpr j::Field fields[] = {
      j::field<&R::title>("title"),
      j::field<&R::description>("description"),
      j::field<&R::tags>("tags"),
      j::field<&R::workspace_id>("workspace_id"),
      j::field<&R::project_id>("project_id"),
  };
  static constexpr j::Record record{"PlanRecordBody", fields};
  return record;
}

std::optional<std::string> create_plan_record(const HookApiConfig& config, const std::string& title,
                                              const std::string& description) {
  // Filled by position: the two ids have the same type, so swapping them or reordering the members
  // would still compile.
  const PlanRecordBody plan{
      title, description, {"hook", "subagent_plan"}, config.workspace_id, config.project_id};
  nlohmann::json body;
  types::json::to_value(plan, body);
  const auto response = post_hook_json(config, "/api/v1/plans", body, kPlanRequestLimit);
  // No reply, a status outside 200 to 299 and a body that is not JSON all end the same way, with
  // no id.
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  auto reply = types::parse_json(response->body);
  if (!reply) return std::nullopt;
  return response_record_id(*reply);
}

// The memory event's report of one captured plan; the ids left open are
// written as null.
struct PlanCaptureReport {
  std::string agent_type;
  std::string agent_id;
  std::string plan_title;
  // The plan the tasks went to, whether supplied or created. Set while supplied_plan_id is null,
  // it means that the plan was created during this capture.
  std::optional<std::string> plan_id;
  std::optional<std::string> supplied_plan_id;
  // Counts the distinct titles found, before the cap: 30 titles give 30 here and at most 20 in
  // created_task_count.
  std::uint64_t extracted_task_count = 0;
  std::uint64_t created_task_count = 0;
  std::uint64_t assistant_message_count = 0;
  std::uint64_t tool_call_count = 0;
  std::string summary_preview;
  std::string timestamp;
};

const types::json::Record& describe(const PlanCaptureReport*) {
  namespace j = types::json;
  using R = PlanCaptureReport;
  static constexpr j::Field fields[] = {
      j::field<&R::agent_type>("agent_type"),
      j::field<&R::agent_id>("agent_id"),
      j::field<&R::plan_title>("plan_title"),
      j::field<&R::plan_id>("plan_id").written_as_null(),
      j::field<&R::supplied_plan_id>("supplied_plan_id").written_as_null(),
      j::field<&R::extracted_task_count>("extracted_task_count"),
      j::field<&R::created_task_count>("created_task_count"),
      j::field<&R::assistant_message_count>("assistant_message_count"),
      j::field<&R::tool_call_count>("tool_call_count"),
      j::field<&R::summary_preview>("summary_preview"),
      j::field<&R::timestamp>("timestamp"),
  };
  static constexpr j::Record record{"PlanCaptureReport", fields};
  return record;
}

}  // namespace

std::string cut_with_ellipsis(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string out(text.substr(0, end));
  out += "...";
  return out;
}

// Gives a title only for a line that opens with a checkbox, a bullet or a number and dot; other
// lines give an empty string, which add_unique drops.
std::string plan_line_task_title(std::string_view line) {
  std::string_view rest = types::trim_white_space(line);
  // Tested before the plain dash, which would otherwise turn "- [ ] Add tests" into "[ ] Add
  // tests".
  if (rest.starts_with("- [ ]") || rest.starts_with("- [x]")) {
    rest.remove_prefix(5);
  } else if (rest.starts_with('*') || rest.starts_with('-')) {
    rest.remove_prefix(1);
  } else if (rest.starts_with("\u2022")) {
    rest.remove_prefix(std::string_view("\u2022").size());
  } else {
    // In "12. Add tests" the dot is at 2 and only digits precede it, leaving "Add tests". Prose
    // such as "See a.b" is turned away because "See a" is not a number.
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return {};
    if (!std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(dot),
                     [](char c) { return c >= '0' && c <= '9'; })) {
      return {};
    }
    rest.remove_prefix(dot + 1);
  }
  return cut_with_ellipsis(types::trim_white_space(rest), kTaskTitleLimit);
}

std::string plan_title(std::string_view plan_text, std::string_view agent_id) {
  // Both views point into plan_text; the text is copied only when the title is cut at the end.
  std::optional<std::string_view> heading;
  std::optional<std::string_view> first_line;
  for_each_trimmed_line(plan_text, [&](std::string_view line) {
    if (line.empty()) return false;
    // The walk goes on after this, since a later heading outranks the first line: "Intro\n## Build
    // it" is titled "Build it".
    if (!first_line) first_line = line;
    if (line.starts_with('#')) {
      // A line of hashes alone gives npos, which substr would reject by throwing. Such a line is
      // no heading, and the search continues.
      const std::size_t hashes = line.find_first_not_of('#');
      const std::string_view text = hashes == std::string_view::npos
                                        ? std::string_view()
                                        : types::trim_white_space(line.substr(hashes));
      if (!text.empty()) {
        heading = text;
        return true;
      }
    }
    return false;
  });
  if (heading) return cut_with_ellipsis(*heading, kPlanTitleLimit);
  if (first_line) return cut_with_ellipsis(*first_line, kPlanTitleLimit);
  return "Plan generated by " + std::string(agent_id);
}

// Lines of the text come first, then `tasks`, then `plan.steps`, so the text's own items take the
// places under the cap first.
std::vector<std::string> plan_task_titles(std::string_view plan_text,
                                          const nlohmann::json& payload) {
  std::vector<std::string> titles;
  for_each_trimmed_line(plan_text, [&](std::string_view line) {
    if (!line.empty()) add_unique(titles, plan_line_task_title(line));
    return false;
  });
  // The payload's own items are the agent's text too, judged before a
  // title is cut from them.
  const auto item_text = [](const nlohmann::json& item) {
    // get throws on a value that is not a string; each use below checks is_string before calling.
    return private_keys_marked(item.get<std::string>());
  };
  if (const nlohmann::json* tasks = plan_member(payload, "tasks"); tasks && tasks->is_array()) {
    for (const nlohmann::json& task : *tasks) {
      if (task.is_string()) {
        add_unique(titles, plan_line_task_title(item_text(task)));
      } else if (task.is_object()) {
        for (const char* key : {"title", "task", "name"}) {
          const nlohmann::json* value = plan_member(task, key);
          if (value == nullptr) continue;
          if (value->is_string()) {
            // Text from an object is the title as it stands, while plain strings go through
            // plan_line_task_title and need a list marker.
            add_unique(titles, cut_with_ellipsis(types::trim_white_space(item_text(*value)),
                                                 kTaskTitleLimit));
          }
          // The first key present settles the item even when its value is not text: {"title": 7,
          // "name": "x"} adds nothing.
          break;
        }
      }
    }
  }
  if (const nlohmann::json* plan = plan_member(payload, "plan")) {
    if (const nlohmann::json* steps = plan_member(*plan, "steps"); steps && steps->is_array()) {
      for (const nlohmann::json& step : *steps) {
        if (step.is_string()) add_unique(titles, plan_line_task_title(item_text(step)));
      }
    }
  }
  return titles;
}

void capture_plan_subagent(const HookApiConfig& config, const nlohmann::json& payload,
                           std::string_view agent_id, const std::string& plan_text,
                           std::size_t assistant_message_count, std::size_t tool_call_count) {
  const std::string title = plan_title(plan_text, agent_id);
  const std::vector<std::string> titles = plan_task_titles(plan_text, payload);
  // Kept apart from plan_id, which may be filled by a created plan below; the report needs both.
  const std::optional<std::string> supplied = supplied_plan_id(payload);
  std::optional<std::string> plan_id = supplied;
  // With a supplied id no plan request is made, so the title and text worked out here reach only
  // the memory event.
  if (!plan_id) {
    plan_id =
        create_plan_record(config, title, cut_with_ellipsis(plan_text, kPlanDescriptionLimit));
  }
  std::size_t created = 0;
  if (plan_id) {
    const std::size_t count = std::min(titles.size(), kTasksCreatedAtMost);
    for (std::size_t i = 0; i < count; ++i) {
      // A task that fails is left out of the count and the loop moves on to the next title.
      if (create_hook_tasks(config, titles[i], std::nullopt, *plan_id, "pending")) ++created;
    }
  }
  // Filled by position: the four counts stand side by side with one type, so a change of member
  // order must be repeated here.
  const PlanCaptureReport report{"Plan",
                                 std::string(agent_id),
                                 title,
                                 plan_id,
                                 supplied,
                                 titles.size(),
                                 created,
                                 assistant_message_count,
                                 tool_call_count,
                                 cut_with_ellipsis(plan_text, kSummaryPreviewLimit),
                                 types::Timestamp::now_for_state_files()};
  nlohmann::json content;
  types::json::to_value(report, content);
  post_hook_memory_event(config, "Plan subagent captured", content,
                         {"hook", "subagent_stop", "plan"});
}

}  // namespace qx::server::hooks
