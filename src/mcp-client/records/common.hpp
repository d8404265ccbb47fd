// What the record files share: the result of a decoder and member-name
// matching.
#pragma once

#include <optional>
#include <string_view>

#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

template <class T>
using Decoded = qx::Result<T, types::DecodeError>;

// The main JSON name of the field that `name` fills in `record` (an alias
// gives its field's name), or nullopt.
inline std::optional<std::string_view> identify_member(const types::json::Record& record,
                                                       std::string_view name) {
  const auto index = types::json::identify_field(record, name);
  if (!index) return std::nullopt;
  return record.fields[*index].name;
}

template <class T>
std::optional<std::string_view> identify_member_of(std::string_view name) {
  return identify_member(describe(static_cast<const T*>(nullptr)), name);
}

}  // namespace qx::client
