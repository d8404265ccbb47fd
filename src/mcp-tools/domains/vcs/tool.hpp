// The `vcs` tool: its declaration (definition, facts, the schema generated
// from VcsInput) and the object the registry holds, which keeps the client
// and nothing else.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/vcs/call.hpp"
#include "mcp-tools/domains/vcs/input.hpp"

namespace qx::tools {

extern const ToolDeclaration VCS_TOOL;

// Built once, on first use; the same record for the life of the process.
const ToolDefinition& vcs_definition();

// A fresh value on each call.
nlohmann::json vcs_input_schema();

struct VcsTool {
  VcsToolHandles handles;
  ToolOutcome operator()(const VcsInput& input, ToolContext& context) const;
};

std::shared_ptr<BoundTool> make_vcs_tool(VcsToolHandles handles);

}  // namespace qx::tools
