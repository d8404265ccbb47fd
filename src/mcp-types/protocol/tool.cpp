/*
 * Describes content items and tool results to the record layer and converts items to and from
 * JSON. Writing goes through one encoder, which a ContentItemForm steers, and reading goes through
 * one tag-driven decoder. The KindOf hooks at the end route nested items through those same two
 * functions. Encoder and decoder share one tag table, whose order has to match the variant's.
 */
#include "mcp-types/protocol/tool.hpp"

#include <nlohmann/json.hpp>

#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/settings/settings.hpp"

namespace qx::types {

// The pointer only selects the overload and is never read. Fields and record are static, so the
// returned reference stays valid after the call.
const json::Record& describe(const ContentItem::Text*) {
  static constexpr json::Field fields[] = {json::field<&ContentItem::Text::text>("text")};
  static constexpr json::Record record{"Text", fields};
  return record;
}

const json::Record& describe(const ContentItem::Image*) {
  static constexpr json::Field fields[] = {
      json::field<&ContentItem::Image::data>("data"),
      json::field<&ContentItem::Image::mime_type>("mime_type"),
  };
  static constexpr json::Record record{"Image", fields};
  return record;
}

const json::Record& describe(const ContentItem::Resource*) {
  static constexpr json::Field fields[] = {
      json::field<&ContentItem::Resource::uri>("uri"),
      json::field<&ContentItem::Resource::mime_type>("mime_type"),
  };
  static constexpr json::Record record{"Resource", fields};
  return record;
}

const json::Record& describe(const ToolResult*) {
  static constexpr json::Field fields[] = {
      json::field<&ToolResult::content>("content"),
      json::field<&ToolResult::structured_content>("structuredContent", "structured",
                                                   "structured_content"),
      json::field<&ToolResult::is_error>("is_error"),
  };
  static constexpr json::Record record{"ToolResult", fields};
  return record;
}

namespace {

// Order matters: each position is the index of the same alternative in ContentItem::item. The
// encoder looks a tag up by that index and the decoder switches on it, so "image" at 1 must stay
// paired with Image.
constexpr std::string_view kTags[] = {"text", "image", "resource"};
constexpr json::Enumeration kTagWords{kTags};

// Fills a local first and moves it into `out` only on success, so a failed read leaves the
// caller's item as it was.
template <class V>
bool read_variant(nlohmann::json& members, ContentItem& out, DecodeError& error) {
  V v{};
  if (!json::kind_of<V>().read_value(members, &v, error)) return false;
  out.item = std::move(v);
  return true;
}

}  // namespace

bool include_structured_content() { return current_settings().include_structured_content; }

nlohmann::json to_structured_object(nlohmann::json value) {
  if (value.is_object()) return value;
  nlohmann::json out = nlohmann::json::object();
  if (value.is_null()) return out;
  // Chosen before the move below, because a moved-from JSON value is null and would no longer test
  // as an array.
  const char* key = value.is_array() ? "items" : "value";
  out[key] = std::move(value);
  return out;
}

// The text is always kept. With the switch off, `value` is dropped and structured_content stays
// unset.
ToolResult text_result_with_structured(std::string text, nlohmann::json value) {
  ToolResult result;
  result.content.push_back(ContentItem::text(std::move(text)));
  if (include_structured_content())
    result.structured_content = to_structured_object(std::move(value));
  return result;
}

void encode_content_item(const ContentItem& item, ContentItemForm form, nlohmann::json& out) {
  // Replaces whatever `out` held, so callers may pass a null placeholder.
  out = nlohmann::json::object();
  out["type"] = kTags[item.item.index()];
  if (const auto* text = std::get_if<ContentItem::Text>(&item.item)) {
    out["text"] = text->text;
  } else if (const auto* image = std::get_if<ContentItem::Image>(&item.item)) {
    out["data"] = image->data;
    out[std::string(form.mime_type_key)] = image->mime_type;
  } else {
    const auto& resource = std::get<ContentItem::Resource>(item.item);
    out["uri"] = resource.uri;
    // A missing MIME type gives either an explicit null or no member at all. Under
    // MCP_STDIO_CONTENT_FORM a bare resource ends with "mimeType": null, while under
    // MCP_CONTENT_FORM it has only "type" and "uri".
    if (resource.mime_type) {
      out[std::string(form.mime_type_key)] = *resource.mime_type;
    } else if (form.null_when_no_mime_type) {
      out[std::string(form.mime_type_key)] = nullptr;
    }
  }
}

nlohmann::json encode_content_items(const std::vector<ContentItem>& items, ContentItemForm form) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& item : items) {
    // Appends a null slot and encodes straight into it, which avoids building each item apart and
    // moving it in.
    out.push_back(nullptr);
    encode_content_item(item, form, out.back());
  }
  return out;
}

nlohmann::json tool_result_to_value(const ToolResult& result) {
  nlohmann::json out;
  json::to_value(result, out);
  return out;
}

namespace {
// Uses up `in`: the tag is erased and the members go to the variant's reader. `out` changes only
// when true is returned; otherwise `error` says why.
bool content_item_value(nlohmann::json& in, ContentItem& out, DecodeError& error) {
  if (!in.is_object()) {
    error.message = json::invalid_type(json::found_value(in), "internally tagged enum ContentItem");
    return false;
  }
  auto tag = in.find("type");
  if (tag == in.end()) {
    error.message = "missing field `type`";
    return false;
  }
  std::size_t index = 0;
  if (!json::read_enum_value(*tag, kTagWords, index, error)) return false;
  // The variant's record has no `type` field, so the tag goes before its members are read. The
  // iterator is dead from here on; `index` carries the choice.
  in.erase(tag);
  switch (index) {
    case 0:
      return read_variant<ContentItem::Text>(in, out, error);
    case 1:
      return read_variant<ContentItem::Image>(in, out, error);
    // Stands for index 2, "resource"; a fourth tag would need its own case.
    default:
      return read_variant<ContentItem::Resource>(in, out, error);
  }
}
}  // namespace

qx::Result<ContentItem, DecodeError> content_item_from_value(nlohmann::json&& value) {
  ContentItem out;
  DecodeError error;
  if (!content_item_value(value, out, error)) return qx::err(std::move(error));
  return out;
}

namespace json {

// The tag may come after the members it selects, so the text form reads the
// item as a value first.
const Kind& KindOf<ContentItem>::get() {
  // Four captureless hooks: read from text, read from a value, write to text, write to a value.
  // Both writers use RECORD_CONTENT_FORM, so the MCP forms are reached only by calling the encoder
  // directly.
  static constexpr Kind kind{
      [](JsonReader& in, void* s) {
        nlohmann::json value;
        if (!in.value(value)) return false;
        DecodeError error;
        if (!content_item_value(value, *static_cast<ContentItem*>(s), error)) {
          return in.fail(std::move(error.message));
        }
        return true;
      },
      [](nlohmann::json& in, void* s, DecodeError& e) {
        return content_item_value(in, *static_cast<ContentItem*>(s), e);
      },
      [](std::string& out, const void* s) {
        nlohmann::json value;
        encode_content_item(*static_cast<const ContentItem*>(s), RECORD_CONTENT_FORM, value);
        write_value(out, value);
      },
      [](nlohmann::json& out, const void* s) {
        encode_content_item(*static_cast<const ContentItem*>(s), RECORD_CONTENT_FORM, out);
      }};
  return kind;
}

}  // namespace json
}  // namespace qx::types
