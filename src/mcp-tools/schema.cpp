#include "mcp-tools/schema.hpp"

#include <nlohmann/json.hpp>

#include "mcp-types/json_writer.hpp"

namespace qx::tools {

using nlohmann::json;

SchemaBuilder& schema_add_property(SchemaBuilder& builder, std::string name, json property,
                                   bool required) {
  if (required) builder.required.push_back(name);
  builder.properties.insert_or_assign(std::move(name), types::JsonValue(std::move(property)));
  return builder;
}

SchemaBuilder& schema_add_uuid(SchemaBuilder& builder, std::string name,
                               std::string_view description, bool required) {
  return schema_add_property(
      builder, std::move(name),
      json{{"type", "string"}, {"format", "uuid"}, {"description", description}}, required);
}

SchemaBuilder& schema_add_string(SchemaBuilder& builder, std::string name,
                                 std::string_view description, bool required) {
  return schema_add_property(builder, std::move(name),
                             json{{"type", "string"}, {"description", description}}, required);
}

SchemaBuilder& schema_add_string_enum(SchemaBuilder& builder, std::string name,
                                      std::string_view description,
                                      const std::vector<std::string_view>& values, bool required) {
  json allowed = json::array();
  for (std::string_view v : values) allowed.push_back(v);
  return schema_add_property(
      builder, std::move(name),
      json{{"type", "string"}, {"description", description}, {"enum", std::move(allowed)}},
      required);
}

SchemaBuilder& schema_add_integer(SchemaBuilder& builder, std::string name,
                                  std::string_view description) {
  builder.properties.insert_or_assign(
      std::move(name), types::JsonValue(json{{"type", "integer"}, {"description", description}}));
  return builder;
}

SchemaBuilder& schema_add_boolean(SchemaBuilder& builder, std::string name,
                                  std::string_view description) {
  builder.properties.insert_or_assign(
      std::move(name), types::JsonValue(json{{"type", "boolean"}, {"description", description}}));
  return builder;
}

SchemaBuilder& schema_add_array(SchemaBuilder& builder, std::string name,
                                std::string_view description, std::string_view item_type) {
  builder.properties.insert_or_assign(
      std::move(name),
      types::JsonValue(json{
          {"type", "array"}, {"description", description}, {"items", json{{"type", item_type}}}}));
  return builder;
}

SchemaBuilder& schema_add_object(SchemaBuilder& builder, std::string name,
                                 std::string_view description) {
  builder.properties.insert_or_assign(
      std::move(name), types::JsonValue(json{{"type", "object"},
                                             {"description", description},
                                             {"additionalProperties", json::object()}}));
  return builder;
}

json build_object_schema(SchemaBuilder&& builder) {
  json properties = json::object();
  for (auto& [name, schema] : builder.properties) properties[name] = schema.take();
  json schema{{"type", "object"}, {"properties", std::move(properties)}};
  if (!builder.required.empty()) schema["required"] = std::move(builder.required);
  if (builder.description) schema["description"] = std::move(*builder.description);
  return schema;
}

Result<std::vector<std::string>, std::string> parse_json_string_list(std::string_view text) {
  auto list = types::json::from_text<std::vector<std::string>>(text);
  if (!list) return err(list.error().to_string());
  return std::move(list).value();
}

Result<std::optional<std::vector<std::string>>, std::string> deserialize_list_or_json_string(
    const json* value) {
  using Out = std::optional<std::vector<std::string>>;
  if (value == nullptr || value->is_null()) return Out();
  if (value->is_string()) {
    auto list = parse_json_string_list(value->get_ref<const std::string&>());
    if (!list) return err(std::move(list).error());
    return Out(std::move(list).value());
  }
  if (value->is_array()) {
    auto list = types::json::from_value<std::vector<std::string>>(json(*value));
    if (!list) return err(list.error().to_string());
    return Out(std::move(list).value());
  }
  return err("expected array or JSON string, got " + types::json::dump(*value));
}

}  // namespace qx::tools

namespace qx::types::json {
namespace {

using tools::ListOrJsonString;
using StringList = std::vector<std::string>;

bool apply_rule(const nlohmann::json& in, ListOrJsonString& out, std::string& error) {
  auto list = tools::deserialize_list_or_json_string(&in);
  if (!list) {
    error = std::move(list).error();
    return false;
  }
  out.items = std::move(list).value();
  return true;
}

}  // namespace

const Kind& KindOf<ListOrJsonString>::get() {
  static constexpr Kind kind{
      [](JsonReader& in, void* s) {
        nlohmann::json value;
        if (!in.value(value)) return false;
        std::string error;
        if (!apply_rule(value, *static_cast<ListOrJsonString*>(s), error)) {
          return in.fail(std::move(error));
        }
        return true;
      },
      [](nlohmann::json& in, void* s, DecodeError& e) {
        std::string error;
        if (!apply_rule(in, *static_cast<ListOrJsonString*>(s), error)) {
          e = DecodeError{std::move(error)};
          return false;
        }
        return true;
      },
      [](std::string& out, const void* s) {
        const auto& list = *static_cast<const ListOrJsonString*>(s);
        if (list.items) {
          kind_of<StringList>().write_text(out, &*list.items);
        } else {
          write_null(out);
        }
      },
      [](nlohmann::json& out, const void* s) {
        const auto& list = *static_cast<const ListOrJsonString*>(s);
        if (list.items) {
          kind_of<StringList>().write_value(out, &*list.items);
        } else {
          set_null(out);
        }
      },
      [](const void* s) { return !static_cast<const ListOrJsonString*>(s)->items.has_value(); }};
  return kind;
}

}  // namespace qx::types::json
