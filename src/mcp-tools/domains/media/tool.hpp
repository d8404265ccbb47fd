// The `media` tool: its declaration (definition, facts, the schema
// generated from MediaInput) and the object the registry holds.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/media/call.hpp"

namespace qx::tools {

extern const ToolDeclaration MEDIA_TOOL;

// Built once, on first use; the same record for the life of the process.
const ToolDefinition& media_tool_definition();

// A fresh value on each call.
nlohmann::json media_tool_input_schema();

// The handler: one dispatcher run per call, on the calling thread.
struct MediaTool {
  MediaToolHandles handles;
  ToolOutcome operator()(const MediaInput& input, ToolContext& context) const;
};

std::shared_ptr<BoundTool> make_media_tool(MediaToolHandles handles);

}  // namespace qx::tools
