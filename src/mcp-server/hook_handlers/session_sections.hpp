// The service's part of a new session's context: the restored session state
// and the project's lessons, plans, pending tasks and recent decisions, as
// Markdown for the agent. A request that fails in any way gives nothing.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-server/hook_handlers/hook_api.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::server::hooks {

// POST /api/v1/session/restore; the block when the service restored
// something. Nothing is sent without a key.
std::optional<std::string> restore_session_block(const HookApiConfig& config,
                                                 std::string_view session_id,
                                                 std::string_view trigger,
                                                 const HookRequestCut& cut = {});

// GET /api/v1/context; all sections with the closing reminder, or nothing
// when no section has a line. Nothing is sent without a key.
std::optional<std::string> session_context_sections(const HookApiConfig& config,
                                                    const HookRequestCut& cut = {});

// The restore request's body: absent ids are left out.
nlohmann::json session_restore_request_body(const HookApiConfig& config,
                                            std::string_view session_id, std::string_view trigger);
// "/api/v1/context?..." with the workspace id as one encoded query value.
std::string session_context_target(const HookApiConfig& config);

// The texts of one reply each.
std::optional<std::string> render_session_restore_block(const nlohmann::json& reply);
std::optional<std::string> render_session_context_sections(const nlohmann::json& reply,
                                                           const types::Timestamp& now);

// Test data that must not reach an agent as a lesson: a title naming a
// test, sample or placeholder lesson, or a low-severity one starting
// "test ", "audit " or "testing ".
bool is_placeholder_lesson(const nlohmann::json& lesson);

}  // namespace qx::server::hooks
