// The `project` tool: its declaration (definition, facts, the schema
// generated from ProjectInput) and the object the registry holds.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/project/call.hpp"

namespace qx::tools {

extern const ToolDeclaration PROJECT_TOOL;

// Built once, on first use; the same record for the life of the process.
const ToolDefinition& project_tool_definition();

// A fresh value on each call.
nlohmann::json project_tool_input_schema();

// The handler: one dispatcher run per call, on the calling thread.
struct ProjectTool {
  ProjectToolHandles handles;
  ToolOutcome operator()(const ProjectInput& input, ToolContext& context) const;
};

}  // namespace qx::tools
