// One call of the `coordination` tool after decoding: the action word
// lower-cased (not trimmed), both explicit ids parsed whatever the action,
// then the action's own checks and its request.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-tools/domains/coordination/call.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

// "Unknown action: {}. Available: check_in, inbox, …, settings".
std::string unknown_coordination_action_message(std::string_view action_key);

// The kind a share sends: "knowledge" for none or a blank text, else the
// trimmed text with its ASCII letters lower-cased, which must be one of
// COORDINATION_KINDS; else "Invalid coordination kind '{trimmed}'. Use one
// of: decision, …, knowledge".
Result<std::string, types::ClientError> normalize_coordination_kind(
    const std::optional<std::string>& kind);

// Each element parsed as sent; the first that is no UUID gives "Invalid
// uuid: {element}". None gives the empty list.
Result<std::vector<types::Uuid>, types::ClientError> parse_uuid_list(
    const std::optional<std::vector<std::string>>& texts);

// The Validation error every refusal of the tool is.
types::ClientError coordination_refusal(std::string message);

ToolOutcome run_coordination_call(const client::McpClient& client, const CoordinationInput& input);

}  // namespace qx::tools
