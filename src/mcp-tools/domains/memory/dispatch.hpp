// One call of the `memory` tool: the context every action arm receives,
// and the steps before the arm runs (decoding, the target project, the
// session, the effective scope, the routing by action word).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/memory/input.hpp"
#include "mcp-tools/registration.hpp"
#include "mcp-tools/tool.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {

class ProductLayer;
class AccelerationLayer;

// Everything an arm needs; built once per call, read-only for the arms.
struct MemoryCall {
  // Decoded; `project_id` already replaced by the target-project step.
  MemoryInput input;
  std::string action_key;  // `action` ASCII-lower-cased, not trimmed
  // The input ids parsed as UUIDs (absent when missing or not a UUID).
  std::optional<types::Uuid> explicit_workspace;
  std::optional<types::Uuid> explicit_project;
  std::optional<types::Uuid> effective_workspace;
  std::optional<types::Uuid> effective_project;
  bool is_personal = false;  // the input's, else the session's default
  session::SessionSnapshot session;
  client::McpClient client;
  SessionHandle sessions;
  std::shared_ptr<ProductLayer> product;
  std::shared_ptr<AccelerationLayer> acceleration;
  SharedStateHandle state;
  ToolContext& context;
};

// The handles the `memory` tool object holds.
struct MemoryToolHandles {
  client::McpClient client;
  SessionHandle sessions;
  std::shared_ptr<ProductLayer> product;
  std::shared_ptr<AccelerationLayer> acceleration;
  SharedStateHandle state;
};

struct MemoryEffectiveScope {
  std::optional<types::Uuid> workspace;
  std::optional<types::Uuid> project;
};
// From the input ids (as sent, `project_id` after the target step) and the
// session's binding.
MemoryEffectiveScope effective_memory_scope(const MemoryInput& input,
                                      const session::SessionSnapshot& session);

// The session's default for an absent `is_personal`.
bool session_default_is_personal(const session::SessionSnapshot& session);

// Which arm serves an action word (already lower-cased); none for a word
// the tool does not accept.
enum class MemoryArm : std::uint8_t {
  search,
  node,
  event,
  task,
  todo,
  doc,
  transcript,
  team,
};
std::optional<MemoryArm> memory_arm_of(std::string_view action_key);

// "Unknown action: {}. Available actions: …" with the action as sent.
std::string unknown_memory_action_message(std::string_view action);

// The whole call: every step in order, then the arm.
ToolOutcome run_memory_call(const MemoryToolHandles& handles, const MemoryInput& input,
                            ToolContext& context);

}  // namespace qx::tools
