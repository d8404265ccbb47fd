// The records of a plan's input that the plan tools and the `session` tool
// share: a structured step and an explicit task, each decoded from an
// object or a positional array, and the published shape of a linked item.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-tools/schema.hpp"
#include "mcp-types/json/json_record.hpp"

namespace qx::tools {

// Written with `id`, `title` and `order` always, the other two only when
// present.
struct PlanStep {
  std::string id;
  std::string title;
  std::int32_t order = 0;
  std::optional<std::string> description;
  std::optional<std::string> estimated_effort;
  friend bool operator==(const PlanStep&, const PlanStep&) = default;
};
const types::json::Record& describe(const PlanStep*);
// The steps as the plan endpoints take them.
nlohmann::json plan_steps_json(const std::vector<PlanStep>& steps);

// Written with all seven keys, absent ones as null.
struct CapturePlanTaskInput {
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> priority;
  std::optional<std::string> task_status;
  std::optional<std::string> plan_step_id;
  ListOrJsonString<std::string> tags;
  std::optional<std::int64_t> order;
  friend bool operator==(const CapturePlanTaskInput&, const CapturePlanTaskInput&) = default;
};
const types::json::Record& describe(const CapturePlanTaskInput*);

// Lists of steps and tasks, each an array or a string holding one.
using PlanStepList = ListOrJsonString<PlanStep>;
using PlanTaskList = ListOrJsonString<CapturePlanTaskInput>;

// The "items" schema of a plan's linked items (free JSON values): an object
// with `kind` (doc, diagram, runbook, handoff) and `id` required.
inline constexpr std::string_view LINKED_ITEM_SCHEMA_JSON =
    R"({"type":"object","properties":{"kind":{"type":"string","enum":["doc","diagram",)"
    R"("runbook","handoff"]},"id":{"type":"string"},"title_snapshot":{"type":"string"},)"
    R"("status_snapshot":{"type":"string"},"updated_at":{"type":"string"}},)"
    R"("required":["kind","id"]})";

// The "items" schemas of `capture_plan`'s steps and explicit tasks.
inline constexpr std::string_view CAPTURE_PLAN_STEP_SCHEMA_JSON =
    R"({"type":"object","properties":{"id":{"type":"string","description":"Stable step id such )"
    R"(as plan-step-1"},"title":{"type":"string","description":"Actionable step title"},)"
    R"("order":{"type":"integer","description":"Sort order"},"description":{"type":"string",)"
    R"("description":"Detailed step scope, concrete work, acceptance criteria, and )"
    R"(verification"},"estimated_effort":{"type":"string"}},)"
    R"("required":["id","title","order","description"]})";
inline constexpr std::string_view CAPTURE_PLAN_TASK_SCHEMA_JSON =
    R"({"type":"object","properties":{"title":{"type":"string"},"description":{"type":)"
    R"("string","description":"Concrete task work, acceptance criteria, and verification"},)"
    R"("priority":{"type":"string","description":"Task priority; defaults to medium"},)"
    R"("task_status":{"type":"string","description":"Task status; defaults to pending"},)"
    R"("plan_step_id":{"type":"string","description":"Step id this task implements"},)"
    R"("tags":{"type":"array","items":{"type":"string"}},"order":{"type":"integer"}},)"
    R"("required":["title"]})";

}  // namespace qx::tools
