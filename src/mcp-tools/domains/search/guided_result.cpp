/*
 * Passes text and JSON on as a tool result without measuring either; the refusal object is empty
 * for any argument.
 */
#include "mcp-tools/domains/search/guided_result.hpp"

#include <nlohmann/json.hpp>

namespace qx::tools {
nlohmann::json wire_budget_refusal_object(std::uint64_t) { return nlohmann::json::object(); }
types::ToolResult finish_guided_search_result(std::string text, nlohmann::json structured) {
  return types::text_result_with_structured(std::move(text), std::move(structured));
}
}  // namespace qx::tools
