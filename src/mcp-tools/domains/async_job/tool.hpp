// The `async_job` tool: its declaration (definition, facts, the schema
// generated from VexalJobInput) and the object the registry holds under
// `async_job` and `vexal_job`, which keeps both layers and the session
// manager.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/async_job/call.hpp"
#include "mcp-tools/domains/async_job/input.hpp"

namespace qx::tools {

extern const ToolDeclaration ASYNC_JOB_TOOL;

// Built once, on first use; the same record for the life of the process.
const ToolDefinition& async_job_definition();

// A fresh value on each call.
nlohmann::json async_job_input_schema();

struct AsyncJobTool {
  AsyncJobToolHandles handles;
  ToolOutcome operator()(const VexalJobInput& input, ToolContext& context) const;
};

// Null layers are replaced by disabled ones.
std::shared_ptr<BoundTool> make_async_job_tool(AsyncJobToolHandles handles);

}  // namespace qx::tools
