// The memory alias tools: eight small tools, each a direct name for one
// action of the `memory` tool with a short schema of its own. A call hands
// its arguments, with "action" set to the alias's action, to the shared
// `memory` tool object; the `memory` tool decodes them.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "mcp-tools/binder.hpp"

namespace qx::tools {

// The handler of every alias.
struct MemoryAlias {
  ToolHandle memory;
  std::string_view action;

  // A JSON object (null counts as an empty one) with "action" replaced by
  // the alias's action, handed to the `memory` tool; its outcome unchanged.
  ToolOutcome operator()(const types::JsonValue& arguments, ToolContext& context) const;
};

// The eight declarations, in registration order.
std::vector<const ToolDeclaration*> memory_alias_declarations();

// The eight aliases in registration order, each sharing `memory`.
std::vector<std::shared_ptr<BoundTool>> build_memory_alias_tools(const ToolHandle& memory);

}  // namespace qx::tools
