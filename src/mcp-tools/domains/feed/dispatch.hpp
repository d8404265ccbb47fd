// The `feed` tool's routing: the action trimmed, lower-cased and matched,
// the scope settled (for every action, so a malformed scope id fails them
// all), then the action. Every refusal and request failure is the call's
// ClientError; no error result is built here.
#pragma once

#include "mcp-tools/domains/feed/call.hpp"
#include "mcp-tools/domains/feed/input.hpp"
#include "mcp-tools/tool.hpp"

namespace qx::tools {

ToolOutcome dispatch_feed_action(const FeedToolHandles& handles, const FeedInput& input);

}  // namespace qx::tools
