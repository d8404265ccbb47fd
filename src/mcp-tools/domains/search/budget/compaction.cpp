/*
 * Shrinks JSON values by two kinds of rule that share truncate_chars for their strings.
 * compact_json_value cuts values of unknown shape by depth, while rows and known sections keep
 * only the keys of a field table, copied through pick_capped_fields_into. Rows turn an array or
 * object under a listed key into null, whereas pick_fields and the sections drop it. The shapers
 * build new values, except retain_result_locator_keys, which edits its argument.
 */
#include "mcp-tools/domains/search/budget/compaction.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

using nlohmann::json;

constexpr std::string_view kTruncationEllipsis = "\xE2\x80\xA6";  // U+2026

// Caps act on strings only: a numeric start_line is copied whole, and 128 matters just when it
// arrives as text. "metadata" is absent here because compact_result_row filters it with its own
// table.
constexpr std::array<FieldCap, 15> kCompactRowFields{{
    {"id", 512},
    {"title", 240},
    {"file_path", 512},
    {"path", 512},
    {"start_line", 128},
    {"end_line", 128},
    {"language", 512},
    {"location", 512},
    {"breadcrumb", 240},
    {"text", 700},
    {"score", 128},
    {"origin", 512},
    {"source_type", 512},
    {"content", 700},
    {"snippet", 700},
}};

constexpr std::array<FieldCap, 6> kCompactMetadataFields{{
    {"start_line", 512},
    {"end_line", 512},
    {"symbol", 512},
    {"content_hash", 512},
    {"path", 512},
    {"snippet", 700},
}};

constexpr std::array<FieldCap, 8> kCompactIndexHealthFields{{
    {"freshness", 32},
    {"confidence", 32},
    {"age_hours", 32},
    {"scope_match", 8},
    {"drift_detected", 8},
    {"changed_file_count", 32},
    {"indexed_at", 64},
    {"recommendation", 240},
}};

constexpr std::array<FieldCap, 7> kCompactScopeDiagnosticsFields{{
    {"scope_valid", 8},
    {"scope_reason", 160},
    {"fallback_used", 8},
    {"fallback_reason", 160},
    {"project_index_state", 64},
    {"remediation_attempted", 8},
    {"remediation_note", 240},
}};

constexpr std::array<FieldCap, 4> kCompactScopeReliabilityFields{{
    {"usable", 8},
    {"scope_match", 8},
    {"scope_invalid", 8},
    {"reason", 128},
}};

constexpr std::array<FieldCap, 3> kCompactRepairFields{{
    {"attempted", 8},
    {"succeeded", 8},
    {"reason", 160},
}};

constexpr std::array<FieldCap, 9> kCompactIndexTrustFields{{
    {"project_id", 64},
    {"repository", 256},
    {"committed_generation", 32},
    {"indexed_at", 64},
    {"source_machine", 128},
    {"source_branch", 128},
    {"source_commit_sha", 128},
    {"result_generation_coverage_complete", 8},
    {"result_generation_consistent", 8},
}};

constexpr std::array<FieldCap, 6> kCompactTrustLocalFields{{
    {"project_id", 64},
    {"repository", 256},
    {"branch", 128},
    {"commit_sha", 128},
    {"worktree_dirty", 8},
    {"drift", 8},
}};

constexpr std::array<FieldCap, 6> kCompactTrustCheckFields{{
    {"resolved_project_match", 8},
    {"local_project_match", 8},
    {"repository_match", 8},
    {"branch_match", 8},
    {"commit_match", 8},
    {"generation_consistent", 8},
}};

constexpr std::array<std::string_view, 6> kResultLocatorKeys{"id",       "path",      "end_line",
                                                       "location", "file_path", "start_line"};

// Strings are left out on purpose, since they have to go through the cap first.
bool is_json_scalar_value(const json& v) { return v.is_null() || v.is_boolean() || v.is_number(); }

// A string cut to its cap, a scalar copied; arrays and objects give
// `container` (null or nothing, as the caller's rule says).
std::optional<json> shape_capped_field(const json& v, std::size_t cap, bool containers_to_null) {
  if (v.is_string()) return json(truncate_chars(v.get_ref<const std::string&>(), cap));
  if (is_json_scalar_value(v)) return v;
  if (containers_to_null) return json(nullptr);
  return std::nullopt;
}

// Adds to `out` without clearing it. A key missing from `object` stays missing and is not set to
// null, so null in a row means the value was null, or an array or object: {"text": [1]} becomes
// {"text": null}.
void pick_capped_fields_into(json& out, const json& object, std::span<const FieldCap> table,
               bool containers_to_null) {
  for (const auto& [key, cap] : table) {
    const auto it = object.find(key);
    if (it == object.end()) continue;
    if (auto v = shape_capped_field(*it, cap, containers_to_null)) out[std::string(key)] = std::move(*v);
  }
}

}  // namespace

std::string truncate_chars(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // Tested before the next character is read, so a text of exactly max_chars leaves the loop and
    // comes back whole, without the ellipsis. "héllo" cut to 2 stops at byte 3 and gives "hé…",
    // one character more than the cap. A cap of 0 turns any non-empty text into "…" alone.
    if (chars == max_chars) {
      std::string out(text.substr(0, i));
      out += kTruncationEllipsis;
      return out;
    }
    const auto c = types::decode_utf8_at(text, i);
    // A decoded length of 0 must still advance by one byte, or the loop would never end.
    i += c.length == 0 ? 1 : c.length;
    ++chars;
  }
  return std::string(text);
}

json compact_json_value(const json& value, int depth) {
  // Bounds the recursion: from depth 0, four levels of containers are kept and the fifth becomes a
  // count, so [[[[[1,2]]]]] ends in {"item_count": 2} where [1,2] stood. Strings this deep get 240
  // characters, not 600.
  if (depth >= 4) {
    if (value.is_string()) return truncate_chars(value.get_ref<const std::string&>(), 240);
    if (value.is_array()) return json{{"item_count", value.size()}};
    if (value.is_object()) return json{{"field_count", value.size()}};
    return value;
  }
  if (value.is_string()) return truncate_chars(value.get_ref<const std::string&>(), 600);
  if (value.is_array()) {
    json out = json::array();
    std::size_t n = 0;
    for (const auto& element : value) {
      // The first 20 elements pass and the 21st stops the loop; nothing in the output tells how
      // many were dropped.
      if (n++ == 20) break;
      out.push_back(compact_json_value(element, depth + 1));
    }
    return out;
  }
  if (value.is_object()) {
    json out = json::object();
    std::size_t n = 0;
    // Members come in ascending key order, so a later equal shortened key
    // overwrites an earlier one.
    for (const auto& [key, member] : value.items()) {
      if (n++ == 32) break;
      out[truncate_chars(key, 128)] = compact_json_value(member, depth + 1);
    }
    return out;
  }
  return value;
}

json compact_result_row(const json& row) {
  // A row that is no object falls under the generic rule from depth 0, so a plain string row is
  // cut to 600 characters.
  if (!row.is_object()) return compact_json_value(row, 0);
  json out = json::object();
  pick_capped_fields_into(out, row, kCompactRowFields, true);
  const auto meta = row.find("metadata");
  if (meta != row.end() && meta->is_object()) {
    json picked = json::object();
    pick_capped_fields_into(picked, *meta, kCompactMetadataFields, true);
    // "metadata" is left out when it is no object or holds none of the known keys, so it never
    // appears empty.
    if (!picked.empty()) out["metadata"] = std::move(picked);
  }
  return out;
}

std::optional<json> pick_fields(const json& value, std::span<const FieldCap> table) {
  if (!value.is_object()) return std::nullopt;
  json out = json::object();
  pick_capped_fields_into(out, value, table, false);
  if (out.empty()) return std::nullopt;
  return out;
}

json compact_known_section(std::string_view key, const json& value) {
  // Nothing picked becomes an empty object here, which keeps the section itself present; `nested`
  // instead leaves its key out.
  auto base = [&](std::span<const FieldCap> table) {
    auto picked = pick_fields(value, table);
    return picked ? std::move(*picked) : json::object();
  };
  auto nested = [&](json& out, const char* name, std::span<const FieldCap> table) {
    if (!value.is_object()) return;
    const auto it = value.find(name);
    if (it == value.end() || !it->is_object()) return;
    if (auto picked = pick_fields(*it, table)) out[name] = std::move(*picked);
  };
  if (key == "index_health") return base(kCompactIndexHealthFields);
  if (key == "scope_diagnostics") return base(kCompactScopeDiagnosticsFields);
  if (key == "scope_reliability") {
    json out = base(kCompactScopeReliabilityFields);
    nested(out, "repair", kCompactRepairFields);
    return out;
  }
  if (key == "index_trust") {
    json out = base(kCompactIndexTrustFields);
    nested(out, "local", kCompactTrustLocalFields);
    nested(out, "checks", kCompactTrustCheckFields);
    return out;
  }
  return json::object();
}

std::span<const FieldCap> index_trust_check_fields() { return kCompactTrustCheckFields; }

json result_locator(const json& row) {
  json out = json::object();
  if (!row.is_object()) return out;
  // Tried in this order, and a value that is no string is passed over: {"file_path": null, "path":
  // "a.cpp"} gives path.
  for (const char* key : {"file_path", "path", "location"}) {
    const auto it = row.find(key);
    if (it != row.end() && it->is_string()) {
      out[key] = truncate_chars(it->get_ref<const std::string&>(), 128);
      break;
    }
  }
  for (const char* key : {"start_line", "end_line"}) {
    const auto it = row.find(key);
    if (it == row.end()) continue;
    // With a cap of 0, the number 12 is copied, a non-empty string shrinks to "…", and an array or
    // object is left out.
    if (auto v = shape_capped_field(*it, 0, false)) out[key] = std::move(*v);
  }
  return out;
}

void retain_result_locator_keys(json& row) {
  if (!row.is_object()) return;
  for (auto it = row.begin(); it != row.end();) {
    bool keep = false;
    for (const auto k : kResultLocatorKeys) keep = keep || it.key() == k;
    // Erasing invalidates the iterator, so the loop goes on from the one erase returns and steps
    // forward itself only past a kept key. Kept values are not cut.
    it = keep ? std::next(it) : row.erase(it);
  }
}

}  // namespace qx::tools
