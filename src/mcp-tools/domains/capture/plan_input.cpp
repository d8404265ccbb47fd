/*
 * Maps the plan step and plan task structs to their JSON member names, and writes a list of steps
 * as a JSON array through that mapping.
 */
#include "mcp-tools/domains/capture/plan_input.hpp"

#include <nlohmann/json.hpp>

namespace qx::tools {

namespace j = types::json;

// The unnamed pointer is never read; its type alone selects the overload. Fields and record are
// static, so the returned reference stays valid.
const j::Record& describe(const PlanStep*) {
  static constexpr j::Field fields[] = {
      j::field<&PlanStep::id>("id"),
      j::field<&PlanStep::title>("title"),
      j::field<&PlanStep::order>("order"),
      j::field<&PlanStep::description>("description"),
      j::field<&PlanStep::estimated_effort>("estimated_effort"),
  };
  static constexpr j::Record record{"PlanStep", fields};
  return record;
}

const j::Record& describe(const CapturePlanTaskInput*) {
  using T = CapturePlanTaskInput;
  static constexpr j::Field fields[] = {
      j::field<&T::title>("title"),
      j::field<&T::description>("description"),
      j::field<&T::priority>("priority"),
      j::field<&T::task_status>("task_status"),
      j::field<&T::plan_step_id>("plan_step_id"),
      // A positional array may end before the list (none), not before `order`.
      j::defaulted<&T::tags>("tags"),
      j::field<&T::order>("order"),
  };
  static constexpr j::Record record{"CapturePlanTaskInput", fields, nullptr, true};
  return record;
}

nlohmann::json plan_steps_json(const std::vector<PlanStep>& steps) {
  // Starts as an array because a default json value is null; an empty list of steps therefore
  // gives [].
  nlohmann::json out = nlohmann::json::array();
  for (const PlanStep& step : steps) {
    nlohmann::json written;
    types::json::to_value(step, written);
    out.push_back(std::move(written));
  }
  return out;
}

}  // namespace qx::tools
