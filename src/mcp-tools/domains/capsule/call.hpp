// One call of the `capsule` tool: what every action receives (the client,
// the warm cache's product layer, the decoded input, the clock) and the
// action entry points the dispatcher routes to. Each action family lives in
// its own file of this folder.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/capsule/input.hpp"
#include "mcp-tools/tool.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::tools {

class BoundTool;
class ProductLayer;

// The current time as the share rules see it; tests pin it.
using CapsuleClock = std::function<types::Timestamp()>;

// The handles the `capsule` tool object holds; nothing else.
struct CapsuleToolHandles {
  client::McpClient client;
  std::shared_ptr<ProductLayer> product;  // the warm cache; null: no caching
  CapsuleClock clock;                     // empty: the system clock
};

// Everything an action reads; built by the dispatcher, read-only for the
// actions.
struct CapsuleCall {
  const client::McpClient& client;
  const std::shared_ptr<ProductLayer>& product;
  const CapsuleInput& input;
  std::string action_key;  // `action` fully lower-cased, not trimmed
  CapsuleClock clock;      // never empty
  ToolContext& context;

  types::Timestamp now() const { return clock(); }
};

// ---- the actions, by family ----

// Lifecycle.
ToolOutcome run_capsule_open(const CapsuleCall& call);
ToolOutcome run_capsule_get(const CapsuleCall& call);
ToolOutcome run_capsule_delete(const CapsuleCall& call);
ToolOutcome run_capsule_list(const CapsuleCall& call);
ToolOutcome run_capsule_create(const CapsuleCall& call);
// Sharing.
ToolOutcome run_capsule_share(const CapsuleCall& call);
ToolOutcome run_capsule_list_shares(const CapsuleCall& call);
ToolOutcome run_capsule_revoke_share(const CapsuleCall& call);
ToolOutcome run_capsule_ack(const CapsuleCall& call);
// Content.
ToolOutcome run_capsule_chunk(const CapsuleCall& call);
ToolOutcome run_capsule_stream(const CapsuleCall& call);
ToolOutcome run_capsule_context_doc(const CapsuleCall& call);
ToolOutcome run_capsule_bootstrap_prompt(const CapsuleCall& call);
ToolOutcome run_capsule_graph(const CapsuleCall& call);
// Review.
ToolOutcome run_capsule_audit(const CapsuleCall& call);
ToolOutcome run_capsule_diff(const CapsuleCall& call);
ToolOutcome run_capsule_primer(const CapsuleCall& call);
ToolOutcome run_capsule_explain(const CapsuleCall& call);
// Schedules.
ToolOutcome run_capsule_schedule(const CapsuleCall& call);
ToolOutcome run_capsule_schedule_list(const CapsuleCall& call);
ToolOutcome run_capsule_schedule_delete(const CapsuleCall& call);

// ---- the tool object the registry holds ----
std::shared_ptr<BoundTool> make_capsule_tool(CapsuleToolHandles handles);

}  // namespace qx::tools
