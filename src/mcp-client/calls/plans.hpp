// Plans of the service: the two listings (a project's, a whole workspace's),
// one plan with or without its tasks, creation and update. Each call sends
// one request and hands back the decoded reply or the request's error
// unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

inline constexpr std::string_view PLAN_LIST_WORKSPACE_REQUIRED =
    "workspace_id is required to list plans. Run init(folder_path=\"...\") or pass "
    "workspace_id.";

struct PlanListQuery {
  std::optional<types::Uuid> workspace_id;  // else the configured workspace
  std::optional<types::Uuid> project_id;
  std::optional<std::string> query;   // sent trimmed, when not blank
  std::optional<std::string> status;  // sent trimmed, when not blank
  std::optional<std::int64_t> limit;  // sent only above 0
};

// "/plans?workspace_id=…[&project_id=…][&query=…][&status=…][&limit=…]":
// the workspace given or configured (Validation without either); with
// `default_project`, a missing project becomes the configured one and is
// written back; texts trimmed, encoded and left out when blank; a limit
// only above 0.
Result<std::string, types::ClientError> plan_list_path(const types::ClientConfig& config,
                                                       const std::optional<types::Uuid>& workspace_id,
                                                       std::optional<types::Uuid>& project_id,
                                                       const std::optional<std::string>& query,
                                                       const std::optional<std::string>& status,
                                                       std::optional<std::int64_t> limit,
                                                       bool default_project);

// GET /plans?workspace_id=&project_id=&query=&status=&limit=; a missing
// project is the configured default project.
Result<types::JsonValue, types::ClientError> list_plans_request(const McpClient& client,
                                                                const PlanListQuery& query);
// The same listing of the whole workspace: no project, never the configured one.
Result<types::JsonValue, types::ClientError> list_workspace_plans_request(
    const McpClient& client, const PlanListQuery& query);
// GET /plans/{id}, with "?include_tasks=true" when asked.
Result<types::JsonValue, types::ClientError> get_plan_request(const McpClient& client,
                                                              const types::Uuid& plan_id,
                                                              bool include_tasks);

// The body of POST /plans; every member is written, absent ones as null.
struct CreatePlanRequest {
  std::string title;
  std::optional<std::string> description;
  types::JsonValue goals;         // array or null
  types::JsonValue steps;         // array of step objects
  types::JsonValue tags;          // array or null
  types::JsonValue linked_items;  // array or null
  std::optional<types::Uuid> workspace_id;  // else the configured workspace
  std::optional<types::Uuid> project_id;    // else the configured project
  bool is_personal = false;
};
// Sent by name after the defaults, every member present.
const types::json::Record& describe(const CreatePlanRequest*);
Result<types::JsonValue, types::ClientError> client_create_plan(const McpClient& client,
                                                                CreatePlanRequest request);

// The body of PATCH /plans/{id}: only the members to change.
struct PlanUpdate {
  std::optional<std::string> title{};
  std::optional<std::string> description{};
  std::optional<std::string> status{};
  std::optional<std::vector<std::string>> goals{};
  std::optional<types::JsonValue> steps{};         // array of step objects
  std::optional<types::JsonValue> linked_items{};  // array
};
const types::json::Record& describe(const PlanUpdate*);
// Sent by name.
Result<types::JsonValue, types::ClientError> client_update_plan(const McpClient& client,
                                                                const types::Uuid& plan_id,
                                                                const PlanUpdate& update);

}  // namespace qx::client
