// The `integration` tool's routing: the provider and the action lower-cased,
// the explicit workspace parsed (for every action, so a malformed one fails
// them all), the action matched exactly, then its provider gate and its team
// gate, then the action. Every refusal and request failure is the call's
// ClientError; no error result is built here.
#pragma once

#include "mcp-tools/domains/integration/call.hpp"
#include "mcp-tools/domains/integration/input.hpp"
#include "mcp-tools/tool.hpp"

namespace qx::tools {

ToolOutcome run_integration_action(const IntegrationToolHandles& handles,
                                   const IntegrationInput& input);

}  // namespace qx::tools
