/*
 * Thin adapters between search records, input texts and finished replies, each handing the real
 * work to a shared helper.
 */
#include "mcp-tools/domains/search/fuzzy_vector/result_value.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/records/search_response.hpp"

#include "mcp-tools/domains/search/budget/guided_result.hpp"

namespace qx::tools {

nlohmann::json search_results_to_value(const std::vector<client::SearchResult>& results) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& result : results) {
    // A fresh row for each record keeps one record's keys out of the next. No results give an
    // empty array, not null.
    nlohmann::json row;
    types::json::to_value(result, row);
    out.push_back(std::move(row));
  }
  return out;
}

std::optional<types::Uuid> parse_optional_uuid(const std::optional<std::string>& text) {
  return types::Uuid::parse_optional(text);
}

types::ToolResult finish_search_result(std::string_view text, nlohmann::json structured) {
  return finish_guided_search_result(std::string(text), std::move(structured));
}

}  // namespace qx::tools
