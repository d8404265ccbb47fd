// The agent's task, team and notification events: task-created and
// task-completed mirror its task list into the service, teammate-idle keeps
// an idle teammate working while tasks are pending, notification and
// permission-request are recorded and get short guidance.
#pragma once

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/http.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::hooks {

struct HookApiConfig;

extern const std::string_view kIdlePromptText;
extern const std::string_view kPermissionPromptText;
extern const std::string_view kHighRiskCommandText;

// A GET or PUT of the hooks (POSTs go through `post_hook_json`): X-API-Key,
// and Content-Type with a body; the response of any status, or none when
// nothing came back. Sends nothing without a key.
std::optional<client::HttpResponse> send_hook_request(const HookApiConfig& config,
                                                      std::string_view method,
                                                      std::string_view path_and_query,
                                                      const nlohmann::json* body,
                                                      std::chrono::milliseconds limit);

// `title`, `subject` or `name` of a task record, the first present one, when
// text; else "pending task".
std::string pending_task_title(const nlohmann::json& task);

Result<void, std::string> handle_task_created();
Result<void, std::string> handle_task_completed();
Result<void, std::string> handle_teammate_idle();
Result<void, std::string> handle_notification();
Result<void, std::string> handle_permission_request();

}  // namespace qx::server::hooks
