// batch_operations: several independent read-only tools or deferred
// operations in one call, run one after another, with one combined reply
// whose structured content is the list of results.
#pragma once

#include "mcp-tools/tool.hpp"

namespace qx::server {

tools::ToolHandle make_batch_operations_tool();

}  // namespace qx::server
