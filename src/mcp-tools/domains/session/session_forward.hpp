// The `session` actions that another tool answers: the presence check, the
// target's input record written from the decoded input, a fresh target
// built for the call and called directly, and the access-drift answer for
// the listings.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/session/session_input.hpp"
#include "mcp-tools/registration.hpp"
#include "mcp-tools/tool.hpp"

namespace qx::tools {

class ProductLayer;

enum class ForwardTarget : std::uint8_t {
  session_delta,
  session_recall,
  session_summary,
  session_compress,
  session_remember,
  session_smart_search,
  session_decision_trace,
  session_restore_context,
  capture_plan,
  get_plan,
  update_plan,
  list_plans,
  session_get_lessons,
  session_capture_lesson,
  session_capture,
};

// The target tool's registered name.
std::string_view forward_target_name(ForwardTarget target);

// What one target object is built with: the client always; the session
// manager and a product layer only for the targets that take them (recall
// a disabled layer of its own, lessons and list_plans the session tool's).
struct ForwardTargetDeps {
  client::McpClient client;
  SessionHandle sessions;
  std::shared_ptr<ProductLayer> product;
};

// Builds a target for one call; none while that tool is not built here.
using ForwardTargetMaker = std::function<ToolHandle(ForwardTarget target, ForwardTargetDeps deps)>;
ToolHandle make_forward_target(ForwardTarget target, ForwardTargetDeps deps);

// The deps of `target` from the session tool's own handles.
ForwardTargetDeps forward_target_deps(ForwardTarget target, const client::McpClient& client,
                                      const SessionHandle& sessions,
                                      const std::shared_ptr<ProductLayer>& product);

// The target's arguments: its input record written whole from `input`
// (after the project step), absent values as null. Fails only on a missing
// required value: "since is required", "query is required", "content is
// required" or "title is required"; for a lesson capture, "title is
// required", "trigger is required", "prevention is required" in that order.
Result<nlohmann::json, types::ClientError> forward_arguments(ForwardTarget target,
                                                             const SessionInput& input);

// The Tool error "`{name}` is not available in this build", for a target
// the session tool was handed no maker of.
ToolOutcome tool_not_built(std::string_view name);

// The target's own outcome; `make` builds the target. A target without a
// maker answers tool_not_built("session").
ToolOutcome call_forward_target(ForwardTarget target, const SessionInput& input,
                                const ForwardTargetDeps& deps, const ForwardTargetMaker& make);

// A listing's 401/403 as its empty access-drift answer; anything else as is.
ToolOutcome replace_access_drift(ForwardTarget target, const SessionInput& input,
                                 ToolOutcome outcome);

// The whole forward of one action: the call, then the drift answer.
ToolOutcome forward_session_action(ForwardTarget target, const SessionInput& input,
                                   const ForwardTargetDeps& deps, const ForwardTargetMaker& make);

}  // namespace qx::tools
