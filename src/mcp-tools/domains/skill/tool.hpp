// The `skill` tool: its declaration (definition, facts, the schema
// generated from SkillInput) and the object the registry holds.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/skill/call.hpp"

namespace qx::tools {

extern const ToolDeclaration SKILL_TOOL;

// Built once, on first use; the same record for the life of the process.
const ToolDefinition& skill_tool_definition();

// A fresh value on each call.
nlohmann::json skill_tool_input_schema();

// The handler: one dispatcher run per call, on the calling thread.
struct SkillTool {
  SkillToolHandles handles;
  ToolOutcome operator()(const SkillInput& input, ToolContext& context) const;
};

std::shared_ptr<BoundTool> make_skill_tool(SkillToolHandles handles);

}  // namespace qx::tools
