#include "mcp-tools/domains/memory/doc_match.hpp"

#include <nlohmann/json.hpp>

namespace qx::tools {

std::string normalize_match_text(std::string_view) { return {}; }
std::vector<std::string> doc_query_terms(std::string_view) { return {}; }
std::vector<nlohmann::json> score_doc_matches(std::vector<nlohmann::json>, std::string_view,
                                              std::size_t) {
  return {};
}
const nlohmann::json* pick_confident_doc(const std::vector<nlohmann::json>&, std::string_view) {
  return nullptr;
}

}  // namespace qx::tools
