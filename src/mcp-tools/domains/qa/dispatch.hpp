// One call of the `qa` tool after decoding: the action word lower-cased (not
// trimmed), matched against the nine actions, then the action's own steps.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp-tools/domains/qa/call.hpp"

namespace qx::tools {

using QaAction = ToolOutcome (*)(const QaCall& call);

// The action serving a word already lower-cased (exact bytes); none for any
// other word.
std::optional<QaAction> qa_action_of(std::string_view action_key);

// "Unknown action: {}. Available actions: ask, search, …, explain".
std::string unknown_qa_action_message(std::string_view action_key);

// What action=explain answers; nothing is sent for it.
std::string_view qa_explain_text();

// Routes the call and returns the action's outcome unchanged; an unknown
// action ends the call before any request.
ToolOutcome run_qa_call(const client::McpClient& client, const QaInput& input);

}  // namespace qx::tools
