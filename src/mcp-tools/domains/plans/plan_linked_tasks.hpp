// The tasks `capture_plan` creates after a plan is saved: one per step, or
// the agent's explicit tasks tied to their steps; created one at a time,
// each failure a line of the report, never a failure of the call.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/capture/tool_inputs.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {

struct PreparedLinkedTask {
  std::optional<std::int64_t> order;
  std::string title;  // trimmed
  std::string description;
  std::string priority;  // "medium" unless given
  std::string status;    // "pending" unless given
  std::optional<std::string> plan_step_id;
  std::optional<std::vector<std::string>> tags;  // absent and empty kept apart
};

struct LinkedTaskOutcome {
  std::vector<nlohmann::json> created;  // {id, plan_step_id, status, title}
  std::vector<std::string> errors;
};

// The input is validated: steps present, each with an id and description.
std::vector<PreparedLinkedTask> prepare_linked_tasks(const CapturePlanInput& input);

// Sends the tasks in order under the plan; the plan id text must be a UUID.
LinkedTaskOutcome create_linked_tasks(const client::McpClient& client,
                                      const std::string& plan_id_text,
                                      const std::vector<PreparedLinkedTask>& tasks,
                                      const std::optional<types::Uuid>& workspace_id,
                                      const std::optional<types::Uuid>& project_id,
                                      std::optional<bool> is_personal);

// {created_count, created_tasks, errors, policy, requested}.
nlohmann::json render_linked_task_creation(std::optional<bool> create_tasks,
                                           const LinkedTaskOutcome& outcome);

}  // namespace qx::tools
