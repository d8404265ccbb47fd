#include "mcp-tools/domains/search/result_value.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/search/guided_result.hpp"

namespace qx::tools {

nlohmann::json search_results_to_value(const std::vector<client::SearchResult>& results) {
  (void)results;  // PENDING: the records' SearchResult writer
  return nlohmann::json::array();
}

std::optional<types::Uuid> parse_optional_uuid(const std::optional<std::string>& text) {
  return types::Uuid::parse_optional(text);
}

types::ToolResult finish_search_result(std::string_view text, nlohmann::json structured) {
  return finish_guided_search_result(std::string(text), std::move(structured));
}

}  // namespace qx::tools
