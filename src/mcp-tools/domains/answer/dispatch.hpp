// One call of the `answer` tool: the action's checks, exactly one request
// to the service (none after a refusal), the reply checked against what
// was asked where the action needs it, and the result assembled. Every
// failure is the call's ClientError; no error result is built here.
#pragma once

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/answer/input.hpp"
#include "mcp-tools/tool.hpp"

namespace qx::tools {

ToolOutcome run_answer_call(const client::McpClient& client, const AnswerInput& input);

}  // namespace qx::tools
