/*
 * Reads plan and task records straight from JSON and renders them as text. The small readers
 * replace a missing or wrongly typed value with a fixed fallback, so the renderers on top of them
 * can work on incomplete records without checking each key. Some readers trim and others return
 * the text as sent, which decides whether a blank value reaches the output.
 */
#include "mcp-tools/domains/plans/plan_records.hpp"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

constexpr std::size_t kPlanTaskDescriptionChars = 220;

// A missing key, a value that is not a string and a blank string all give the fallback.
std::string trimmed_text_or(const json& value, std::string_view key, std::string_view fallback) {
  if (const std::string* text = types::json_string_member(value, key)) {
    const std::string_view trimmed = types::trim_white_space(*text);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(fallback);
}

// Unlike trimmed_text_or, this keeps a blank string, so the fallback covers only a missing or
// non-string value.
std::string raw_text_or(const json& value, std::string_view key, std::string_view fallback) {
  if (const std::string* text = types::json_string_member(value, key)) return *text;
  return std::string(fallback);
}

// Once status is present it decides, whatever its type; task_status is read only when status is
// missing. A task with status 3 and task_status "completed" is shown as "pending".
std::string plan_task_status(const json& task) {
  const json* status = types::json_member(task, "status");
  if (status != nullptr) return status->is_string() ? status->get<std::string>() : "pending";
  return raw_text_or(task, "task_status", "pending");
}

// `description`, else `content` only when `description` is missing.
std::optional<std::string> plan_task_description(const json& task) {
  const json* description = types::json_member(task, "description");
  if (description == nullptr) description = types::json_member(task, "content");
  if (description == nullptr || !description->is_string()) return std::nullopt;
  const std::string_view trimmed =
      types::trim_white_space(description->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

// Both spellings of cancelled are listed because the comparison is exact after lowercasing. A
// status with spaces around it would not match, so pass it through plan_status_or_default first.
bool is_terminal_plan_status(std::string_view status) {
  const std::string lower = types::ascii_lowercase(status);
  return lower == "completed" || lower == "abandoned" || lower == "cancelled" ||
         lower == "archived" || lower == "canceled";
}

std::string plan_title_or_default(const json& plan) {
  return trimmed_text_or(plan, "title", "Untitled plan");
}

std::string plan_status_or_default(const json& plan) {
  return trimmed_text_or(plan, "status", "draft");
}

// The number is not clamped to a range, and a numeric string such as "40" gives 0.
double plan_progress(const json& plan) {
  const json* progress = types::json_member(plan, "progress");
  return progress != nullptr && progress->is_number() ? progress->get<double>() : 0.0;
}

std::string format_plan_progress(double progress) {
  char buffer[64];
  // snprintf never writes past the buffer; a number too long for it would be cut. 33.333 becomes
  // "33.3".
  std::snprintf(buffer, sizeof buffer, "%.1f", progress);
  return buffer;
}

std::string plan_id_or_unknown(const json& plan) { return raw_text_or(plan, "id", "unknown"); }

// A missing id stays null here so that JSON readers can tell it from a real one;
// render_plan_candidate_list prints it as "unknown".
json plan_summary(const json& plan) {
  const std::string* id = types::json_string_member(plan, "id");
  return json{{"id", id != nullptr ? json(*id) : json(nullptr)},
              {"title", plan_title_or_default(plan)},
              {"status", plan_status_or_default(plan)},
              {"progress", plan_progress(plan)}};
}

std::string render_plan_candidate_list(const json& summaries, std::size_t limit) {
  // A limit of 0 is raised to 1, so a non-empty list shows at least one entry.
  limit = std::max<std::size_t>(limit, 1);
  std::string out;
  if (!summaries.is_array()) return out;
  const std::size_t shown = std::min(limit, summaries.size());
  for (std::size_t i = 0; i < shown; ++i) {
    const json& s = summaries[i];
    out += std::to_string(i + 1) + ". " + raw_text_or(s, "title", "Untitled plan") + " [" +
           raw_text_or(s, "status", "draft") + "] (" + format_plan_progress(plan_progress(s)) +
           "%) \u2014 id: " + raw_text_or(s, "id", "unknown") + "\n";
  }
  // Seven summaries with a limit of 5 give five lines and then "... 2 more not shown."
  if (summaries.size() > shown) {
    out += "... " + std::to_string(summaries.size() - shown) + " more not shown.\n";
  }
  return out;
}

// Keeps two cases apart: without a tasks array nothing is known and the result is none, while an
// empty array gives a sentence saying that there are no tasks.
std::optional<std::string> render_plan_tasks(const json& plan, std::size_t limit) {
  limit = std::max<std::size_t>(limit, 1);
  const json* tasks = types::json_member(plan, "tasks");
  if (tasks == nullptr || !tasks->is_array()) return std::nullopt;
  if (tasks->empty()) return std::string("Tasks: none found for this plan.\n");
  std::string out = "Tasks (" + std::to_string(tasks->size()) + " total):\n";
  const std::size_t shown = std::min(limit, tasks->size());
  for (std::size_t i = 0; i < shown; ++i) {
    const json& task = (*tasks)[i];
    out += std::to_string(i + 1) + ". [" + plan_task_status(task) + "] " +
           trimmed_text_or(task, "title", "Untitled task") +
           " \u2014 id: " + raw_text_or(task, "id", "unknown");
    if (const std::string* step = types::json_string_member(task, "plan_step_id")) {
      out += " \u2014 step: " + *step;
    }
    out += "\n";
    if (auto description = plan_task_description(task)) {
      std::string line = types::take_first_chars(*description, kPlanTaskDescriptionChars);
      // Line feeds become spaces so that the description stays on its one indented line. The swap
      // is one for one, so the length set by the cut above does not change.
      std::replace(line.begin(), line.end(), '\n', ' ');
      out += "   " + line + "\n";
    }
  }
  if (tasks->size() > shown) {
    out += "... " + std::to_string(tasks->size() - shown) + " more tasks not shown.\n";
  }
  return out;
}

}  // namespace qx::tools
