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

#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"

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

// null -> {}, array -> {"items": [...]}, object unchanged, scalar -> {"value": x}.
nlohmann::json to_structured_object(nlohmann::json value);
ToolResult text_result_with_structured(std::string text, nlohmann::json value);

// How content items are written: the record's own form, the MCP wire form,
// and the MCP form of the stdio transport, which keeps a resource's missing
// MIME type as null.
struct ContentItemForm {
  std::string_view mime_type_key;
  bool null_when_no_mime_type = false;
};
inline constexpr ContentItemForm RECORD_CONTENT_FORM{"mime_type"};
inline constexpr ContentItemForm MCP_CONTENT_FORM{"mimeType"};
inline constexpr ContentItemForm MCP_STDIO_CONTENT_FORM{"mimeType", true};

// The one encoder of content items: {"type": "text", "text"}, {"type":
// "image", "data", MIME type} or {"type": "resource", "uri", MIME type}.
void encode_content_item(const ContentItem& item, ContentItemForm form, nlohmann::json& out);
nlohmann::json encode_content_items(const std::vector<ContentItem>& items, ContentItemForm form);

// The record's own JSON form: `content`, `structuredContent` when present,
// `is_error`.
nlohmann::json tool_result_to_value(const ToolResult& result);
// Reads the `type` tag, then the variant's own members.
qx::Result<ContentItem, DecodeError> content_item_from_value(nlohmann::json&& value);

namespace json {
template <>
struct KindOf<ContentItem> {
  static const Kind& get();
};
}  // namespace json

}  // namespace qx::types
