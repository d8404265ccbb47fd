/*
 * Turns record descriptions into the JSON Schema of a tool's input and uses the same descriptions
 * to refuse bad arguments. input_schema_of walks published fields, nested records and list
 * elements recursively; facts stated on a field win over the shape of its type. refuse_arguments
 * shares the required rule and the type choice, but judges only fields that carry a refusal text.
 * The list readers at the end take an array or a string holding JSON text and return 1 for a list
 * read, 0 for null and -1 for an error.
 */
#include "mcp-tools/schema.hpp"

#include <nlohmann/json.hpp>

#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

using nlohmann::json;

namespace {

namespace j = types::json;

std::string_view type_word(j::SchemaType type) {
  switch (type) {
    case j::SchemaType::string:
      return "string";
    case j::SchemaType::integer:
      return "integer";
    case j::SchemaType::number:
      return "number";
    case j::SchemaType::boolean:
      return "boolean";
    case j::SchemaType::array:
      return "array";
    case j::SchemaType::object:
      return "object";
    case j::SchemaType::unset:
      break;
  }
  return {};
}

json words_of(std::span<const std::string_view> words) {
  json out = json::array();
  for (std::string_view w : words) out.push_back(w);
  return out;
}

json any_of(std::span<const j::SchemaType> types) {
  json out = json::array();
  for (j::SchemaType t : types) out.push_back(json{{"type", type_word(t)}});
  return json{{"anyOf", std::move(out)}};
}

// Declared early for a cycle: shape_schema calls it, it calls field_schema, and that calls
// shape_schema. Nested records are written out in full, so published fields must not lead back to
// their own record.
void add_record_members(json& schema, const j::Record& record);

// A value of this shape with nothing stated about it: a list element or a
// member of a nested record.
json shape_schema(const j::TypeShape& shape) {
  json out = json::object();
  if (shape.type != j::SchemaType::unset) out["type"] = type_word(shape.type);
  if (!shape.format.empty()) out["format"] = shape.format;
  if (shape.enumeration != nullptr) out["enum"] = words_of(shape.enumeration().words);
  if (shape.type == j::SchemaType::array && shape.items != nullptr) {
    out["items"] = shape_schema(shape.items());
  }
  if (shape.record != nullptr) add_record_members(out, shape.record());
  return out;
}

json field_schema(const j::Field& f) {
  const j::TypeShape& shape = f.shape();
  const j::FieldSchema& facts = f.schema;
  const j::SchemaType type = facts.type != j::SchemaType::unset ? facts.type : shape.type;
  json out = json::object();
  if (type != j::SchemaType::unset) out["type"] = type_word(type);
  const std::string_view format = !facts.format.empty() ? facts.format : shape.format;
  if (!format.empty()) out["format"] = format;
  if (!facts.description.empty()) out["description"] = facts.description;
  if (!facts.words.empty()) {
    out["enum"] = words_of(facts.words);
  } else if (shape.enumeration != nullptr) {
    out["enum"] = words_of(shape.enumeration().words);
  }
  // For a list the first stated source of items wins: raw JSON, then any_of, then items, then the
  // element type's shape. So any_of describes the elements of a list, but for other types the
  // value itself.
  if (type == j::SchemaType::array) {
    if (!facts.items_json.empty()) {
      out["items"] = json::parse(facts.items_json);
    } else if (!facts.any_of.empty()) {
      out["items"] = any_of(facts.any_of);
    } else if (facts.items != j::SchemaType::unset) {
      out["items"] = json{{"type", type_word(facts.items)}};
    } else if (shape.items != nullptr) {
      out["items"] = shape_schema(shape.items());
    }
  } else if (!facts.any_of.empty()) {
    out.update(any_of(facts.any_of));
  }
  if (type == j::SchemaType::object && shape.record != nullptr) {
    add_record_members(out, shape.record());
  }
  // Runs after the nested record's members, so it can overwrite the false that a closed record
  // wrote; the stated JSON below then overwrites both.
  if (facts.open) out["additionalProperties"] = json::object();
  if (!facts.additional_properties_json.empty()) {
    out["additionalProperties"] = json::parse(facts.additional_properties_json);
  }
  if (!facts.default_json.empty()) out["default"] = json::parse(facts.default_json);
  if (!facts.const_json.empty()) out["const"] = json::parse(facts.const_json);
  if (facts.min_length) out["minLength"] = *facts.min_length;
  if (facts.max_length) out["maxLength"] = *facts.max_length;
  if (facts.minimum) out["minimum"] = *facts.minimum;
  if (facts.maximum) out["maximum"] = *facts.maximum;
  if (facts.unique_items) out["uniqueItems"] = true;
  return out;
}

bool is_required(const j::Field& f) {
  return f.presence == j::Presence::required || f.schema.required;
}

void add_record_members(json& schema, const j::Record& record) {
  json properties = json::object();
  json required = json::array();
  for (const j::Field& f : record.fields) {
    // An unpublished field is missing from properties and required, yet refuse_arguments still
    // checks it if it has a refusal text.
    if (f.schema.unpublished) continue;
    properties[std::string(f.name)] = field_schema(f);
    if (is_required(f)) required.push_back(f.name);
  }
  schema["properties"] = std::move(properties);
  if (!required.empty()) schema["required"] = std::move(required);
  if (record.closed) schema["additionalProperties"] = false;
}

bool has_type(const json& value, j::SchemaType type) {
  switch (type) {
    case j::SchemaType::string:
      return value.is_string();
    case j::SchemaType::integer:
      // 3 passes but 3.0 does not, since the parser keeps it as a floating-point value; number
      // accepts both.
      return value.is_number_integer();
    case j::SchemaType::number:
      return value.is_number();
    case j::SchemaType::boolean:
      return value.is_boolean();
    case j::SchemaType::array:
      return value.is_array();
    case j::SchemaType::object:
      return value.is_object();
    case j::SchemaType::unset:
      break;
  }
  return true;
}

bool keeps_constraint(const json& value, j::Constraint constraint) {
  // A value that is not a string passes, as its type is judged by has_type. A text of three spaces
  // passes non_empty and fails the last constraint, which trims first.
  if (constraint == j::Constraint::none || !value.is_string()) return true;
  const auto& text = value.get_ref<const std::string&>();
  if (constraint == j::Constraint::non_empty) return !text.empty();
  return !types::trim_white_space(text).empty();
}

}  // namespace

json input_schema_of(const j::Record& record, std::string_view description,
                     std::string_view merged_json) {
  json schema{{"type", "object"}};
  add_record_members(schema, record);
  if (!description.empty()) schema["description"] = description;
  // Applied last, so the patch can change anything built above; by merge-patch rules a null member
  // removes a key, as {"required":null} drops the required list.
  if (!merged_json.empty()) schema.merge_patch(json::parse(merged_json));
  return schema;
}

std::optional<std::string> refuse_arguments(const j::Record& record, const json& arguments) {
  // Without an object no field can be present, so the first required field with a refusal text
  // answers; if there is none, the value is accepted.
  if (!arguments.is_object()) {
    for (const j::Field& f : record.fields) {
      if (is_required(f) && !f.schema.refusal.empty()) return std::string(f.schema.refusal);
    }
    return std::nullopt;
  }
  for (const j::Field& f : record.fields) {
    const std::string_view refusal = f.schema.refusal;
    if (refusal.empty()) continue;
    const auto it = arguments.find(std::string(f.name));
    // Only an absent key counts as missing. A key present with null goes on to the type check,
    // where a field typed string is refused even if optional.
    if (it == arguments.end()) {
      if (is_required(f)) return std::string(refusal);
      continue;
    }
    const j::TypeShape& shape = f.shape();
    const j::SchemaType type = f.schema.type != j::SchemaType::unset ? f.schema.type : shape.type;
    if (!has_type(*it, type) || !keeps_constraint(*it, f.schema.constraint)) {
      return std::string(refusal);
    }
    // Only lists of records are followed; a record nested directly is not descended into. An
    // element that is not an object gets the refusal of its first required field that has one.
    if (type == j::SchemaType::array && shape.items != nullptr && shape.items().record != nullptr) {
      const j::Record& element = shape.items().record();
      for (const json& item : *it) {
        if (auto refused = refuse_arguments(element, item)) return refused;
      }
    }
  }
  return std::nullopt;
}

Result<std::vector<std::string>, std::string> parse_json_string_list(std::string_view text) {
  auto list = types::json::from_text<std::vector<std::string>>(text);
  if (!list) return err(list.error().to_string());
  return std::move(list).value();
}

namespace detail {

namespace {

int read_list_text(std::string_view text, const j::Kind& list_kind, void* list,
                   std::string& error) {
  types::JsonReader reader(text);
  if (!list_kind.read_text(reader, list) || !reader.finish()) {
    error = reader.take_error().to_string();
    return -1;
  }
  return 1;
}

int refuse_list(const json& in, std::string& error) {
  error = "expected array or JSON string, got " + types::json::dump(in);
  return -1;
}

}  // namespace

int read_list_or_json_string(json& in, const j::Kind& list_kind, void* list, std::string& error) {
  // Null leaves the list untouched, and the 0 lets the caller tell it from an empty array, which
  // is read as a list.
  if (in.is_null()) return 0;
  if (in.is_string()) return read_list_text(in.get_ref<const std::string&>(), list_kind, list, error);
  if (!in.is_array()) return refuse_list(in, error);
  types::DecodeError decode;
  if (!list_kind.read_value(in, list, decode)) {
    error = std::move(decode.message);
    return -1;
  }
  return 1;
}

int read_list_or_json_string(const json& in, const j::Kind& list_kind, void* list,
                             std::string& error) {
  if (in.is_null()) return 0;
  if (in.is_string()) return read_list_text(in.get_ref<const std::string&>(), list_kind, list, error);
  if (!in.is_array()) return refuse_list(in, error);
  // The other overload takes a mutable value, so the const input is copied. The copy also selects
  // that overload; passing the input itself would call this function again without end.
  json copy = in;
  return read_list_or_json_string(copy, list_kind, list, error);
}

int read_list_or_json_string(types::JsonReader& in, const j::Kind& list_kind, void* list) {
  json value;
  if (!in.value(value)) return -1;
  std::string error;
  const int outcome = read_list_or_json_string(value, list_kind, list, error);
  // Reached with an error of the list itself; when reading the value fails above, the function
  // returns without recording a message of its own.
  if (outcome < 0) in.fail(std::move(error));
  return outcome;
}

}  // namespace detail

}  // namespace qx::tools
