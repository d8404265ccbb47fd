// A tool's reply: content items for the agent, an optional structured copy
// for machine clients, and the error flag; plus the process-wide switch that
// decides whether structured copies are made at all.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mcp-types/json_record.hpp"
#include "mcp-types/json_value.hpp"

namespace qx::types {

struct ContentItem {
  struct Text {
    std::string text;
  };
  struct Image {
    std::string data;
    std::string mime_type;
  };
  struct Resource {
    std::string uri;
    std::optional<std::string> mime_type;
  };
  std::variant<Text, Image, Resource> item;

  static ContentItem text(std::string text) { return ContentItem{Text{std::move(text)}}; }
};
const json::Record& describe(const ContentItem::Text*);
const json::Record& describe(const ContentItem::Image*);
const json::Record& describe(const ContentItem::Resource*);

struct ToolResult {
  std::vector<ContentItem> content;
  // Always an object when set through the operations below.
  std::optional<JsonValue> structured_content;
  bool is_error = false;
};
const json::Record& describe(const ToolResult*);

// On unless QUORVELANTRIX_INCLUDE_STRUCTURED_CONTENT says "0", "no", "off"
// or "false"; the process's settings snapshot decides.
bool include_structured_content();
// The rule itself, for a value of the variable (nullptr: not set).
bool structured_content_switch(const char* value);

// null -> {}, array -> {"items": [...]}, object unchanged, scalar -> {"value": x}.
nlohmann::json to_structured_object(nlohmann::json value);
ToolResult text_result_with_structured(std::string text, nlohmann::json value);

// The record's own JSON form: `content`, `structuredContent` when present,
// `is_error`.
nlohmann::json tool_result_to_value(const ToolResult& result);
nlohmann::json serialize_content_items(const std::vector<ContentItem>& items);
void content_item_to_value(const ContentItem& item, nlohmann::json& out);
// Reads the `type` tag, then the variant's own members.
qx::Result<ContentItem, DecodeError> content_item_from_value(nlohmann::json&& value);

namespace json {
template <>
struct KindOf<ContentItem> {
  static const Kind& get();
};
}  // namespace json

}  // namespace qx::types
