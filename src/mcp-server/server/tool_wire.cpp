/*
 * Keeps the state that belongs to one stdio message, its decision cell and its repeated member
 * names, in the runtime context. reply_in_message_scope installs both around the work of replying,
 * and the two readers fetch them from deeper in the call without extra parameters.
 */
#include "mcp-server/server/tool_wire.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/keeper/index_keeper.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::server {

const types::Key<DecisionCell> kMessageDecisionCell;

DecisionCell current_decision_cell() {
  if (const DecisionCell* cell = types::Context::current().get(kMessageDecisionCell)) {
    return *cell;
  }
  // Nothing stores this cell, so two calls outside a message get two separate cells.
  return std::make_shared<tools::WireDecisionCell>();
}

const types::Key<MessageRepeatedNames> kMessageRepeatedNames;

std::vector<std::string> message_repeated_names(std::string_view pointer) {
  std::vector<std::string> out;
  const MessageRepeatedNames* names = types::Context::current().get(kMessageRepeatedNames);
  // Covers both no scope at all and a scope holding a null pointer, which is what a message
  // without repeats installs.
  if (names == nullptr || *names == nullptr) return out;
  for (const auto& found : (*names)->found) {
    if (found.pointer == pointer) out.push_back(found.name);
  }
  return out;
}

void count_final_wire_tokens(std::string_view wire, const tools::WireDecisionCell& cell) {
  (void)tools::count_wire_tokens(wire, cell, "mcp_stdio_final_response");
}

ReplyLine reply_in_message_scope(const DecisionCell& cell, types::RepeatedNames repeated,
                                 const std::function<ReplyLine()>& reply) {
  MessageRepeatedNames names;
  if (!repeated.found.empty()) {
    names = std::make_shared<const types::RepeatedNames>(std::move(repeated));
  }
  ReplyLine line = with_decision_cell(
      cell, [&] { return with_repeated_names(std::move(names), [&] { return reply(); }); });
  // Tested after the reply has run, since the work may have filled the cell meanwhile. `cell` must
  // not be null.
  if (line.chunks && tools::wire_tokens_counted(*cell)) {
    line.chunks([&](std::string_view chunk) {
      line.text.append(chunk);
      return true;
    });
    line.chunks = nullptr;
  }
  return line;
}

void spawn_keep_warm_daemon(const McpServer& server) {
  // Without a client there is nothing to keep warm.
  if (!server.client) return;
  // The daemon owns its client copy and reports nothing back: it never
  // delays or fails the server.
  (void)tools::spawn_keep_warm_daemon(
      *server.client, tools::KeeperServices::for_process(types::Runtime::current()));
}

}  // namespace qx::server
