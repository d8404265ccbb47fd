/*
 * Gives the search reply tolerant readers for loosely shaped JSON, along with hint texts, a
 * ranking of index states and the debug switch. The functions keep no state of their own; the
 * debug switch reads the process settings.
 */
#include "mcp-tools/domains/search/reply/reply_helpers.hpp"

#include <nlohmann/json.hpp>

#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

// Returns a pointer into `value`, so it holds only while that value lives unmodified. The direct
// keys are tried before "data": {"data": {"results": [...]}} is resolved by one recursive step,
// while an "items" array beside "data" wins.
const nlohmann::json* find_result_list(const nlohmann::json& value) {
  if (value.is_array()) return &value;
  if (!value.is_object()) return nullptr;
  for (const char* key : {"items", "results", "docs"}) {
    const auto it = value.find(key);
    if (it != value.end() && it->is_array()) return &*it;
  }
  const auto data = value.find("data");
  return data == value.end() ? nullptr : find_result_list(*data);
}

// Unlike find_result_list, this prefers "data" to "items" and does not look inside a "data"
// object.
std::vector<nlohmann::json> extract_list(const nlohmann::json& value) {
  if (value.is_array()) return {value.begin(), value.end()};
  if (!value.is_object()) return {};
  for (const char* key : {"data", "items"}) {
    const auto it = value.find(key);
    if (it != value.end() && it->is_array()) return {it->begin(), it->end()};
  }
  const auto results = value.find("results");
  if (results != value.end() && results->is_array()) return {results->begin(), results->end()};
  return {};
}

// The views point into the strings held by `skills`, which must outlive them. Entries without a
// usable name are skipped, so positions in the two lists need not correspond.
std::vector<std::string_view> skill_names(std::span<const nlohmann::json> skills) {
  std::vector<std::string_view> names;
  for (const nlohmann::json& skill : skills) {
    if (!skill.is_object()) continue;
    const auto name = skill.find("name");
    if (name != skill.end() && name->is_string()) {
      names.emplace_back(name->get_ref<const std::string&>());
    }
  }
  return names;
}

std::string format_reinit_checkout_hint(std::string_view folder) {
  std::string out = "Re-establish the exact checkout with init(folder_path=";
  // Written as a JSON string so that quotes and backslashes in a path are escaped inside the
  // suggested call.
  types::json::write_string(out, folder);
  out +=
      "), then run project(action=\"index\"). If the response says requires_sync_bridge, repair "
      "the bridge while keeping hosted MCP configured.";
  return out;
}

std::string stale_index_hint(std::optional<std::string_view> hint, std::string_view folder) {
  // A hint that is present but empty is still used as given.
  if (hint) return std::string(*hint);
  return "Index metadata is older than " + std::to_string(STALE_INDEX_HOURS) + " hours. " +
         format_reinit_checkout_hint(folder);
}

std::uint8_t freshness_rank(std::string_view state) {
  if (state == "fresh") return 0;
  if (state == "recent") return 1;
  if (state == "stale") return 3;
  if (state == "missing") return 4;
  // An unknown word ranks between "recent" and "stale", so it neither beats a known good state nor
  // loses to a known bad one.
  return 2;
}

bool debug_switch_on(std::optional<std::string_view> value) {
  if (!value) return false;
  const std::string word = types::ascii_lowercase(types::trim_white_space(*value));
  return word == "1" || word == "on" || word == "yes" || word == "true";
}

bool debug_enabled() {
  const auto& debug = types::current_settings().debug;
  return debug_switch_on(debug ? std::optional<std::string_view>(*debug) : std::nullopt);
}

}  // namespace qx::tools
