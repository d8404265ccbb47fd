/*
 * Hands structured content back unchanged and answers from constants: the limit is
 * kStructuredBytesDefault whatever text is given to parse, the string and final byte counts are 0,
 * and attaching a budget leaves the value as it was.
 */
#include "mcp-tools/domains/search/structured_budget.hpp"

#include <nlohmann/json.hpp>

namespace qx::tools {
JsonByteCount measure_json_bytes_capped(const nlohmann::json&, std::uint64_t) { return {}; }
std::uint64_t json_string_bytes(std::string_view) { return 0; }
std::uint64_t search_max_structured_bytes() { return kStructuredBytesDefault; }
std::uint64_t parse_search_max_structured_bytes(const std::optional<std::string_view>&) {
  return kStructuredBytesDefault;
}
nlohmann::json fit_structured_content_to_budget(nlohmann::json value, std::uint64_t) {
  return value;
}
void attach_structured_budget(nlohmann::json&, std::uint64_t, std::uint64_t, bool, std::uint64_t) {}
std::uint64_t finalize_structured_budget_bytes(nlohmann::json&) { return 0; }
}  // namespace qx::tools
