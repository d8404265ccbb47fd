// Node creation for the memory tools: the agent's node-type word turned
// into the service's, and the one create call every attempt of the scoped
// write makes.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "mcp-client/calls/memory_nodes.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

// The words the input schemas offer, in the order of their enumerations.
inline constexpr std::string_view NODE_TYPE_WORDS[] = {
    "fact", "decision", "preference", "constraint", "habit", "lesson", "goal", "risk", "term"};

// Trimmed and lower-cased: fact, note, insight -> "Fact"; habit, lesson,
// decision, preference, constraint -> their capitalised word. Everything
// else (goal, risk and term too: the service has no word for them) is
// refused with "Invalid node_type: {word as given} (expected one of: ...)".
Result<std::string, types::ClientError> normalize_node_type(std::string_view word);

// Sends `request` (a fresh copy per attempt) with create_memory_node.
Result<types::JsonValue, types::ClientError> memory_create_node_action(
    client::McpClient client, client::CreateNodeRequest request);

}  // namespace qx::tools
