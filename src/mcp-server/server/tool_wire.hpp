// What the stdio server shares between its loop and the tool-call branch:
// the message's wire-token decision cell, the final whole-wire count, and
// the start-up services (tokenizer warm-up, keep-warm daemon).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp-server/server/server.hpp"
#include "mcp-server/transport/stdio_transport.hpp"
#include "mcp-tools/wire_tokens.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/runtime/context.hpp"

namespace qx::server {

using DecisionCell = std::shared_ptr<tools::WireDecisionCell>;

// The cell the stdio loop created for the message being handled.
extern const types::Key<DecisionCell> kMessageDecisionCell;

template <class F>
decltype(auto) with_decision_cell(const DecisionCell& cell, F&& work) {
  types::WithContextValue<DecisionCell> scope(kMessageDecisionCell, cell);
  return work();
}
// The message's cell, or a fresh empty one outside a message.
DecisionCell current_decision_cell();

// The member names the message's text repeated (none when it repeated
// none), for the tool-call branch.
using MessageRepeatedNames = std::shared_ptr<const types::RepeatedNames>;
extern const types::Key<MessageRepeatedNames> kMessageRepeatedNames;

template <class F>
decltype(auto) with_repeated_names(MessageRepeatedNames names, F&& work) {
  types::WithContextValue<MessageRepeatedNames> scope(kMessageRepeatedNames, std::move(names));
  return work();
}
// The names the message's text repeated in the object at `pointer`.
std::vector<std::string> message_repeated_names(std::string_view pointer);
// Where a tools/call message holds the tool's arguments.
inline constexpr std::string_view kCallArgumentsPointer = "/params/arguments";

// Measures the exact reply bytes when the message's cell holds a decision.
void count_final_wire_tokens(std::string_view wire, const tools::WireDecisionCell& cell);

// One stdio message's reply with `cell` and the repeated names in scope. A
// reply in chunks is gathered whole when the cell's decision counts wire
// tokens: the count is of the line whole.
ReplyLine reply_in_message_scope(const DecisionCell& cell, types::RepeatedNames repeated,
                                 const std::function<ReplyLine()>& reply);

// Starts the keep-warm daemon, detached with its own client copy, unless
// QUORVELANTRIX_KEEP_WARM switches it off.
void spawn_keep_warm_daemon(const McpServer& server);

}  // namespace qx::server
