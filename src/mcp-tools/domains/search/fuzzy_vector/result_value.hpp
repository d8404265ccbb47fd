// Small operations the search flow and the vector mode share: results as a
// JSON array, an optional UUID from an input text, and finishing a reply
// whose text the caller lends.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/protocol/tool.hpp"

namespace qx::client {
struct SearchResult;
}

namespace qx::tools {

nlohmann::json search_results_to_value(const std::vector<client::SearchResult>& results);

// Untrimmed; the four standard forms.
std::optional<types::Uuid> parse_optional_uuid(const std::optional<std::string>& text);

types::ToolResult finish_search_result(std::string_view text, nlohmann::json structured);

}  // namespace qx::tools
