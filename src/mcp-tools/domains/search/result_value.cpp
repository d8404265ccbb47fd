#include "mcp-tools/domains/search/result_value.hpp"

#include <nlohmann/json.hpp>

namespace qx::tools {
nlohmann::json search_results_to_value(const std::vector<client::SearchResult>&) {
  return nlohmann::json::array();
}
std::optional<types::Uuid> parse_optional_uuid(const std::optional<std::string>&) {
  return std::nullopt;
}
types::ToolResult finish_search_result(std::string_view text, nlohmann::json structured) {
  return types::text_result_with_structured(std::string(text), std::move(structured));
}
}  // namespace qx::tools
