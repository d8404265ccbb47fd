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

#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

// The published JSON Schema of a tool's input, generated from the record
// that declares the input: an object with `properties` (one per published
// field), `required` (the required fields in declaration order, only when
// there are some), `description` (only when given) and, for a closed
// record (nested ones too), "additionalProperties": false.
//
// `merged_json` is the JSON text of what field facts cannot say (a root
// "if"/"then" rule across members, a member's "oneOf"): an object merged
// into the generated schema at the levels it names (objects merged member
// by member, anything else put in place), so
// {"properties":{"target":{"oneOf":[...]}}} adds to the generated `target`.
nlohmann::json input_schema_of(const types::json::Record& record, std::string_view description,
                               std::string_view merged_json = {});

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

namespace detail {
// The list rule on one value, decoding into `list` (a std::vector of the
// element kind): 1 when a list was read, 0 for null, -1 on failure with
// the message to report (with the reader's position for a string, without
// for an array). The value is used up; the const form copies it first.
int read_list_or_json_string(nlohmann::json& in, const types::json::Kind& list_kind, void* list,
                             std::string& error);
int read_list_or_json_string(const nlohmann::json& in, const types::json::Kind& list_kind,
                             void* list, std::string& error);
// The same from a reader: the whole value is read first, a failure reported
// at the reader's place.
int read_list_or_json_string(types::JsonReader& in, const types::json::Kind& list_kind,
                             void* list);
}  // namespace detail

// The input rule for a list of `T` (texts, free JSON values or records):
// absent or null, no list; an array, its elements; a string, the JSON text
// it holds, which must be such an array and nothing else; anything else is
// refused with "expected array or JSON string, got {compact JSON}".
template <class T = std::string>
Result<std::optional<std::vector<T>>, std::string> deserialize_list_or_json_string(
    const nlohmann::json* value);

// A record field that follows the rule above. A field of it is optional:
// a missing member or null leaves `items` empty.
template <class T = std::string>
struct ListOrJsonString {
  std::optional<std::vector<T>> items;
  friend bool operator==(const ListOrJsonString&, const ListOrJsonString&) = default;
};

}  // namespace qx::tools

namespace qx::types::json {

template <class T>
inline constexpr bool optional_member<tools::ListOrJsonString<T>> = true;

template <class T>
struct KindOf<tools::ListOrJsonString<T>> {
  using L = tools::ListOrJsonString<T>;
  using V = std::vector<T>;
  // Keeps the list only when one was read.
  static bool settle(L& list, int outcome) {
    if (outcome != 1) list.items.reset();
    return outcome >= 0;
  }
  static const Kind& get() {
    static constexpr Kind kind{
        [](JsonReader& in, void* s) {
          auto& list = *static_cast<L*>(s);
          return settle(list, tools::detail::read_list_or_json_string(in, kind_of<V>(),
                                                                      &list.items.emplace()));
        },
        [](nlohmann::json& in, void* s, DecodeError& error) {
          auto& list = *static_cast<L*>(s);
          std::string message;
          const int outcome = tools::detail::read_list_or_json_string(in, kind_of<V>(),
                                                                      &list.items.emplace(), message);
          if (outcome < 0) error = DecodeError{std::move(message)};
          return settle(list, outcome);
        },
        [](std::string& out, const void* s) {
          const auto& list = *static_cast<const L*>(s);
          if (list.items) {
            kind_of<V>().write_text(out, &*list.items);
          } else {
            write_null(out);
          }
        },
        [](nlohmann::json& out, const void* s) {
          const auto& list = *static_cast<const L*>(s);
          if (list.items) {
            kind_of<V>().write_value(out, &*list.items);
          } else {
            set_null(out);
          }
        },
        [](const void* s) { return !static_cast<const L*>(s)->items.has_value(); }};
    return kind;
  }
};

template <class T>
struct ShapeOf<tools::ListOrJsonString<T>> : ShapeOf<std::vector<T>> {};

}  // namespace qx::types::json

namespace qx::tools {

template <class T>
Result<std::optional<std::vector<T>>, std::string> deserialize_list_or_json_string(
    const nlohmann::json* value) {
  using Out = std::optional<std::vector<T>>;
  if (value == nullptr) return Out();
  std::vector<T> list;
  std::string error;
  const int outcome = detail::read_list_or_json_string(
      *value, types::json::kind_of<std::vector<T>>(), &list, error);
  if (outcome < 0) return err(std::move(error));
  if (outcome == 0) return Out();
  return Out(std::move(list));
}

}  // namespace qx::tools
