/*
 * Turns the action word of one `capsule` call into a function call. run_capsule_call lower-cases
 * the word, capsule_action_of finds its index in CAPSULE_ACTIONS, and the route at that same index
 * receives a CapsuleCall built from the handles, the input and the context. The word list and the
 * route table are tied by position alone, so both must change together.
 */
#include "mcp-tools/domains/capsule/dispatch.hpp"

#include <array>
#include <cstddef>

#include "mcp-tools/domains/capsule/checks.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

// In the order of CAPSULE_ACTIONS: entry i serves the word at index i.
constexpr std::array<CapsuleAction, CAPSULE_ACTIONS.size()> kCapsuleRoutes = {
    &run_capsule_open,         &run_capsule_get,
    &run_capsule_delete,       &run_capsule_list,
    &run_capsule_create,       &run_capsule_share,
    &run_capsule_chunk,        &run_capsule_stream,
    &run_capsule_context_doc,  &run_capsule_bootstrap_prompt,
    &run_capsule_graph,        &run_capsule_audit,
    &run_capsule_list_shares,  &run_capsule_revoke_share,
    &run_capsule_ack,          &run_capsule_primer,
    &run_capsule_diff,         &run_capsule_schedule,
    &run_capsule_schedule_list, &run_capsule_schedule_delete,
    &run_capsule_explain,
};

types::Timestamp capsule_dispatch_system_now() { return types::Timestamp::now(); }

}  // namespace

std::optional<CapsuleAction> capsule_action_of(std::string_view action_key) {
  for (std::size_t i = 0; i < CAPSULE_ACTIONS.size(); ++i) {
    // " Open" with its leading blank matches nothing here, since lower-casing does not trim. A
    // route table shorter than the word list would still compile and yield a null pointer for the
    // last words.
    if (CAPSULE_ACTIONS[i] == action_key) return kCapsuleRoutes[i];
  }
  return std::nullopt;
}

std::string unknown_capsule_action_message(std::string_view action_key) {
  std::string message = "Unknown action: ";
  message += action_key;
  message += ". Available actions: ";
  for (std::size_t i = 0; i < CAPSULE_ACTIONS.size(); ++i) {
    if (i > 0) message += ", ";
    message += CAPSULE_ACTIONS[i];
  }
  return message;
}

ToolOutcome run_capsule_call(const CapsuleToolHandles& handles, const CapsuleInput& input,
                             ToolContext& context) {
  std::string action_key = types::unicode_lowercase(input.action);
  const auto action = capsule_action_of(action_key);
  // The message quotes the lower-cased word: "Foo" is reported as "Unknown action: foo". It is
  // built before action_key is moved into the call below.
  if (!action) return err(capsule_validation(unknown_capsule_action_message(action_key)));
  const CapsuleCall call{
      .client = handles.client,
      .product = handles.product,
      .input = input,
      .action_key = std::move(action_key),
      .clock = handles.clock ? handles.clock : CapsuleClock(&capsule_dispatch_system_now),
      .context = context,
  };
  return (*action)(call);
}

}  // namespace qx::tools
