/*
 * Answers each structured form of a guided record with a new, empty JSON object. Neither the
 * record nor the cap is read, so a caller that adds keys starts from nothing.
 */
#include "mcp-tools/domains/search/guided_record.hpp"

#include <nlohmann/json.hpp>

namespace qx::tools {
nlohmann::json guided_search_structured_value(const client::GuidedSearchApiResponse&) {
  return nlohmann::json::object();
}
nlohmann::json guided_search_structured_value(const client::GuidedSearchApiResponse&,
                                              std::uint64_t) {
  return nlohmann::json::object();
}
nlohmann::json guided_search_full_value(const client::GuidedSearchApiResponse&) {
  return nlohmann::json::object();
}
nlohmann::json guided_search_compact_value(const client::GuidedSearchApiResponse&) {
  return nlohmann::json::object();
}
}  // namespace qx::tools
