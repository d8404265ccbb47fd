// The `capsule` tool: its declaration (definition, facts, the schema
// generated from CapsuleInput) and the object the registry holds.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/capsule/call.hpp"

namespace qx::tools {

extern const ToolDeclaration CAPSULE_TOOL;

// Built once, on first use; the same record for the life of the process.
const ToolDefinition& capsule_tool_definition();

// A fresh value on each call.
nlohmann::json capsule_input_schema();

// The handler: one dispatcher run per call, on the calling thread.
struct CapsuleTool {
  CapsuleToolHandles handles;
  ToolOutcome operator()(const CapsuleInput& input, ToolContext& context) const;
};

}  // namespace qx::tools
