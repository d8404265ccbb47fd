#include "mcp-client/calls/smart_search.hpp"

#include <nlohmann/json.hpp>

#include "mcp-types/json_value.hpp"
#include "mcp-types/unicode_text.hpp"

namespace qx::client {
namespace {

constexpr std::size_t kContentTitleChars = 80;

const std::string* smart_hit_text(const nlohmann::json& hit, std::string_view name) {
  const std::string* text = types::json_string_member(hit, name);
  if (text == nullptr || types::trim_white_space(*text).empty()) return nullptr;
  return text;
}

std::optional<std::string> smart_hit_title(const nlohmann::json& hit) {
  for (std::string_view name : {"title", "name", "summary", "content_preview"}) {
    if (const auto* text = smart_hit_text(hit, name)) return *text;
  }
  if (const auto* content = smart_hit_text(hit, "content")) {
    return types::take_first_chars(types::trim_white_space(*content), kContentTitleChars);
  }
  return std::nullopt;
}

std::optional<std::string> smart_hit_type(const nlohmann::json& hit) {
  for (std::string_view name : {"type", "node_type", "event_type", "result_type"}) {
    if (const auto* text = smart_hit_text(hit, name)) return *text;
  }
  return std::nullopt;
}

}  // namespace

nlohmann::json normalize_smart_search_response(nlohmann::json value) {
  if (!value.is_object()) return value;
  if (!value.contains("results")) {
    if (auto it = value.find("memory_results"); it != value.end()) value["results"] = *it;
  }
  if (!value.contains("total")) {
    if (auto it = value.find("memory_total"); it != value.end()) {
      value["total"] = *it;
    } else if (auto results = value.find("results");
               results != value.end() && results->is_array()) {
      value["total"] = static_cast<std::uint64_t>(results->size());
    }
  }
  auto results = value.find("results");
  if (results == value.end() || !results->is_array()) return value;
  for (auto& hit : *results) {
    if (!hit.is_object()) continue;
    if (auto title = smart_hit_title(hit)) hit["title"] = std::move(*title);
    if (auto type = smart_hit_type(hit)) hit["type"] = std::move(*type);
  }
  return value;
}

std::optional<std::string> json_trimmed_string_field(const nlohmann::json& object,
                                                     std::string_view name) {
  const std::string* text = types::json_string_member(object, name);
  if (text == nullptr) return std::nullopt;
  const std::string_view trimmed = types::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace qx::client
