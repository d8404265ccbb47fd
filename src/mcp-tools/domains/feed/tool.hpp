// The `feed` tool: its declaration (definition, facts, the schema
// generated from FeedInput) and the object the registry holds, which keeps
// the client and the session manager and nothing else.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/feed/call.hpp"
#include "mcp-tools/domains/feed/input.hpp"

namespace qx::tools {

extern const ToolDeclaration FEED_TOOL;

// Built once, on first use; the same record for the life of the process.
const ToolDefinition& feed_definition();

// A fresh value on each call.
nlohmann::json feed_input_schema();

struct FeedTool {
  FeedToolHandles handles;
  ToolOutcome operator()(const FeedInput& input, ToolContext& context) const;
};

std::shared_ptr<BoundTool> make_feed_tool(FeedToolHandles handles);

}  // namespace qx::tools
