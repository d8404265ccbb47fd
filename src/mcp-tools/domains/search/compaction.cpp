/*
 * Gives text, values and rows back as full copies and answers section and locator requests with
 * empty objects, so callers get a valid value each time but must not count on the output being
 * shorter than the input.
 */
#include "mcp-tools/domains/search/compaction.hpp"

#include <nlohmann/json.hpp>

namespace qx::tools {
std::string truncate_chars(std::string_view text, std::size_t) { return std::string(text); }
nlohmann::json compact_json_value(const nlohmann::json& value, int) { return value; }
nlohmann::json compact_result_row(const nlohmann::json& row) { return row; }
nlohmann::json compact_known_section(std::string_view, const nlohmann::json&) {
  return nlohmann::json::object();
}
std::optional<nlohmann::json> pick_fields(const nlohmann::json&, std::span<const FieldCap>) {
  return std::nullopt;
}
std::span<const FieldCap> index_trust_check_fields() { return {}; }
nlohmann::json result_locator(const nlohmann::json&) { return nlohmann::json::object(); }
void retain_result_locator_keys(nlohmann::json&) {}
}  // namespace qx::tools
