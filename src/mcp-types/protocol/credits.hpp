// The tool result of a call that the service refused for lack of credits.
#pragma once

#include <cstdint>
#include <optional>

#include "mcp-types/protocol/tool.hpp"

namespace qx::types {

ToolResult insufficient_credits_result(std::optional<std::int32_t> required,
                                       std::optional<std::int32_t> available);
// The same, with the structured-content switch given rather than read.
ToolResult insufficient_credits_result(std::optional<std::int32_t> required,
                                       std::optional<std::int32_t> available,
                                       bool include_structured);

}  // namespace qx::types
