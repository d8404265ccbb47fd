// The memory alias tools: eight small tools, each a direct name for one
// action of the `memory` tool with a short schema of its own. A call runs
// the shared `memory` tool object with the alias's action set.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-tools/tool.hpp"
#include "mcp-types/json_value.hpp"

namespace qx::tools {

class MemoryAliasTool final : public Tool {
 public:
  MemoryAliasTool(ToolDefinition definition, nlohmann::json schema, ToolHandle memory,
                  std::string action);

  // A JSON object (null counts as an empty one) with "action" replaced by
  // the alias's action, handed to the `memory` tool; its outcome unchanged.
  ToolOutcome call(nlohmann::json arguments) override;
  const ToolDefinition& definition() const override { return definition_; }
  nlohmann::json input_schema() const override;

  const std::string& action() const { return action_; }

 private:
  ToolDefinition definition_;
  types::JsonValue schema_;
  ToolHandle memory_;
  std::string action_;
};

// The eight aliases in registration order, each sharing `memory`; their
// schemas and definitions are built on every call.
std::vector<std::shared_ptr<MemoryAliasTool>> build_memory_alias_tools(const ToolHandle& memory);

}  // namespace qx::tools
