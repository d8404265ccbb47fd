// One `context` call is one turn: input, session snapshot, scope, binding,
// route (fast hook answer, warm local repeat or the full route), side tasks,
// the smart-context fetch (or the distributed cache), waits, and the pack
// with its structured object, fitted to the caller's budget last.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/context/context_input.hpp"
#include "mcp-tools/domains/context/context_preflight.hpp"
#include "mcp-tools/domains/context/context_services.hpp"
#include "mcp-tools/wire_tokens.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::tools {

class AccelerationLayer;
class ProductLayer;
struct SharedToolState;

enum class ClientKind : std::uint8_t { Windsurf, CodexLike, Other };
ClientKind client_kind_of(const std::optional<std::string>& client_name);

// The values a turn derives and keeps from phase to phase.
struct ContextTurnState {
  ContextInput input;
  std::int64_t reply_budget = kDefaultReplyBudget;
  bool concise_text = true;
  TurnScope scope;
  std::optional<std::string> caller_identity;
  std::optional<std::string> session_id;
  std::optional<std::string> wire_tokenizer;
  WireTokenizerDecision wire_plan;
  std::string wire_identity;
  std::string caller_scope_hash;
  bool transcript_enabled = false;
  std::int64_t session_tokens = 0;
  bool token_drop = false;
  bool post_compaction = false;
  std::optional<std::string> grounding_handle;
  std::int64_t window_threshold = 70000;
  bool checkout_requested = false;
  std::optional<CheckoutLocator> checkout_locator;
  std::string base_request_identity;
  std::string turn_identity;
  bool cache_eligible = false;
  ClientKind client_kind = ClientKind::Other;
  bool fast_attempted = false;
  bool fast_implicit = false;
};

// Every reply of a turn, setup and timeout replies included, goes through
// the wire budget fit with the turn's budget and plan.
types::ToolResult fit_context_reply(const ContextTurnState& turn, ContextReply reply);

// The handles the tool object holds beside the client and the sessions:
// the shared tool state and the registry's two layers (the warm cache lives
// on the product layer; either may be null). The runtime is the process's
// unless set.
struct ContextToolLayers {
  std::shared_ptr<SharedToolState> shared_state;
  std::shared_ptr<ProductLayer> product;
  std::shared_ptr<AccelerationLayer> acceleration;
  types::Runtime* runtime = nullptr;
};

// One whole turn for `input`, from the input's checks to the fitted pack.
ToolOutcome run_context_turn(const ContextHandles& h, const ContextToolLayers& layers,
                             const ContextInput& input);

}  // namespace qx::tools
