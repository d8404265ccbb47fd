// The `session` tool: its declaration (definition, facts, the schema
// generated from SessionInput), the object the registry holds, and the
// dispatch of one call (decoding, the target-project step, the action
// selection and the handler the action table names).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/session/session_forward.hpp"
#include "mcp-tools/domains/session/session_input.hpp"
#include "mcp-tools/registration.hpp"

namespace qx::tools {

class ProductLayer;

extern const ToolDeclaration SESSION_TOOL;

// Built once, on first use; the same record for the life of the process.
const ToolDefinition& session_tool_definition();

// The schema the tool list shows; a fresh value on each call.
nlohmann::json session_tool_input_schema();

// The actions, in the order of SESSION_SCHEMA_ACTIONS (the enumerator's
// value is the word's index there).
enum class SessionAction : std::uint8_t {
  capture,
  retro_capture,
  capture_lesson,
  get_lessons,
  update_lesson,
  delete_lesson,
  supersede_lesson,
  recall,
  ground,
  set_account_mode,
  remember,
  user_context,
  summary,
  compress,
  delta,
  smart_search,
  decision_trace,
  list_recaps,
  trigger_recap,
  restore_context,
  capture_plan,
  get_plan,
  update_plan,
  list_plans,
  list_suggested_rules,
  suggested_rule_action,
  suggested_rules_stats,
};

// The action `action` names: Unicode-lower-cased, not trimmed, compared
// exactly; `capture_retroactive` is `retro_capture`. None for any other.
std::optional<SessionAction> session_action_of(std::string_view action);

// "Unknown action: {}. Use 'capture', ..., or 'suggested_rules_stats'." with
// the action as sent.
std::string unknown_session_action_message(std::string_view action);

// The tool this action is handed to; none for an action handled inline.
std::optional<ForwardTarget> forwarded_target(SessionAction action);

// The handles the `session` tool object holds.
struct SessionToolHandles {
  client::McpClient client;
  SessionHandle sessions;
  std::shared_ptr<ProductLayer> product;
  ForwardTargetMaker make_target = &make_forward_target;  // tests give their own
};

// The handler: one dispatch per call, on the calling thread.
struct SessionTool {
  SessionToolHandles handles;
  ToolOutcome operator()(const SessionInput& input, ToolContext& context) const;
};

std::shared_ptr<BoundTool> make_session_tool(SessionToolHandles handles);

}  // namespace qx::tools
