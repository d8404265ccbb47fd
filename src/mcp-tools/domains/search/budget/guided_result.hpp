// The tool result of a guided search: the reply fitted to the wire byte
// limit, or the fixed "[WIRE_BUDGET]" refusal when it still does not fit.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "mcp-types/protocol/tool.hpp"

namespace qx::tools {

inline constexpr std::string_view kWireBudgetRefusalText =
    "[WIRE_BUDGET] Search response could not fit the configured transport envelope.";

// {"results": [], "continuation_unavailable": true,
//  "continuation_protocol_violation": "tool_result_wire_budget_invariant",
//  "wire_budget": {"applied": true, "byte_limit": limit, "proxy": …}}
nlohmann::json wire_budget_refusal_object(std::uint64_t limit);

types::ToolResult finish_guided_search_result(std::string text, nlohmann::json structured);

}  // namespace qx::tools
