/*
 * Fits a guided search reply into the limit given by search_max_wire_bytes and falls back to a
 * fixed refusal. The limit is read once, so the fitting, the final check and the refusal's
 * byte_limit agree on one number.
 */
#include "mcp-tools/domains/search/budget/guided_result.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/search/budget/prose_fit.hpp"
#include "mcp-tools/domains/search/budget/wire_budget.hpp"

namespace qx::tools {

nlohmann::json wire_budget_refusal_object(std::uint64_t limit) {
  return {
      {"results", nlohmann::json::array()},
      {"continuation_unavailable", true},
      {"continuation_protocol_violation", "tool_result_wire_budget_invariant"},
      {"wire_budget",
       {{"applied", true}, {"byte_limit", limit}, {"proxy", "serialized_tool_result_json_bytes"}}},
  };
}

types::ToolResult finish_guided_search_result(std::string text, nlohmann::json structured) {
  const std::uint64_t limit = search_max_wire_bytes();
  ComposedReply fitted = compose_search_reply_within_bytes(text, std::move(structured), limit);
  types::ToolResult result =
      tool_result_from_text_and_json(std::move(fitted.text), fitted.structured.take());
  // Measures the finished tool result, so bytes added by wrapping the text and object count too. A
  // result of exactly the limit passes; the refusal itself is returned unmeasured.
  if (tool_result_wire_bytes(result) <= limit) return result;
  return tool_result_from_text_and_json(std::string(kWireBudgetRefusalText),
                                        wire_budget_refusal_object(limit));
}

}  // namespace qx::tools
