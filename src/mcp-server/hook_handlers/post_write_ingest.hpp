// Declared here until the post-write ingest lands; its owner replaces this.
#pragma once

#include <string>

#include "mcp-server/hook_handlers/post_tool_use.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::hooks {

// Records the edited file, uploads it when the folder is bound, runs a
// short drain, then prints `{}`.
Result<void, std::string> post_write_ingest(const PostToolUseCall& call);

}  // namespace qx::server::hooks
