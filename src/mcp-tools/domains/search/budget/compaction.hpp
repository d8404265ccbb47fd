// Value shapers that make a search reply's structured object smaller by
// fixed rules: texts cut to a number of characters, lists to a number of
// elements, objects to known keys. Pure functions on JSON values.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qx::tools {

// At most `max_chars` Unicode scalar values; a longer text keeps its first
// `max_chars` followed by "…". Bytes that start no well-formed sequence count
// as one character each.
std::string truncate_chars(std::string_view text, std::size_t max_chars);

// (key, character cap applied when the key's value is a string)
struct FieldCap {
  std::string_view key;
  std::size_t cap;
};

// The generic rule: strings, arrays and objects cut by depth.
nlohmann::json compact_json_value(const nlohmann::json& value, int depth);
// A result row reduced to its known keys (and known metadata keys).
nlohmann::json compact_result_row(const nlohmann::json& row);
// `index_trust`, `index_health`, `scope_reliability` or `scope_diagnostics`
// by its table; always an object (empty for any other key).
nlohmann::json compact_known_section(std::string_view key, const nlohmann::json& value);
// The table's keys the object holds: strings cut to their cap, scalars
// copied, arrays and objects skipped; none when nothing was picked.
std::optional<nlohmann::json> pick_fields(const nlohmann::json& value,
                                          std::span<const FieldCap> table);

// The tables the budget ladder picks from beyond the known sections.
std::span<const FieldCap> index_trust_check_fields();

// The row's one location key (first string of file_path, path, location,
// cut to 128 characters) and its line numbers.
nlohmann::json result_locator(const nlohmann::json& row);
// Removes every key but id, path, end_line, location, file_path and
// start_line, in place.
void retain_result_locator_keys(nlohmann::json& row);

}  // namespace qx::tools
