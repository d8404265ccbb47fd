// The input schema of a tool and the strict check of its arguments, both
// generated from the record that declares its input; and the input rule for
// list fields that agents send either as an array or as a string holding
// one.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/json_record.hpp"
#include "mcp-types/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

// The published JSON Schema of a tool's input, generated from the record
// that declares the input: an object with `properties` (one per published
// field), `required` (the required fields in declaration order, only when
// there are some) and `description` (only when given). No other member; in
// particular no top-level "additionalProperties".
nlohmann::json input_schema_of(const types::json::Record& record, std::string_view description);

// The strict check of arguments against the same declaration, for the fields
// that carry a refusal text: the text of the first field, in declaration
// order, whose value is absent while required, of another JSON type, or
// breaks its constraint; a list of records checks each element in turn.
// Arguments that are not an object are refused by the first required field
// with a refusal text, and accepted when there is none.
std::optional<std::string> refuse_arguments(const types::json::Record& record,
                                            const nlohmann::json& arguments);

// A JSON array of strings, possibly surrounded by JSON white space, and
// nothing else; the error is the reader's message with its position.
Result<std::vector<std::string>, std::string> parse_json_string_list(std::string_view text);

// Absent or null: no list; a string: parse_json_string_list of its text; an
// array of strings: those strings; anything else is refused.
Result<std::optional<std::vector<std::string>>, std::string> deserialize_list_or_json_string(
    const nlohmann::json* value);

// A record field that follows the rule above. Declare it with
// json::defaulted so that a missing member leaves it empty.
struct ListOrJsonString {
  std::optional<std::vector<std::string>> items;
  friend bool operator==(const ListOrJsonString&, const ListOrJsonString&) = default;
};

}  // namespace qx::tools

namespace qx::types::json {
template <>
struct KindOf<tools::ListOrJsonString> {
  static const Kind& get();
};
template <>
struct ShapeOf<tools::ListOrJsonString> : ShapeOf<std::vector<std::string>> {};
}  // namespace qx::types::json
