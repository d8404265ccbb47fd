// What a reply or a record writes for an optional member: the value, or JSON
// null when it is absent. Only for sources that parse JSON already: it needs
// the whole of nlohmann/json, which headers otherwise keep out.
#pragma once

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>
#include <utility>

#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::types {

// A number that is not finite is null too: JSON has no NaN or infinity.
template <class T>
nlohmann::json json_or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(*value)) return nullptr;
  }
  return nlohmann::json(*value);
}

// The value as `write` makes it (a time in the form its reply names).
template <class T, class Write>
nlohmann::json json_or_null(const std::optional<T>& value, Write&& write) {
  if (!value) return nullptr;
  return nlohmann::json(std::invoke(std::forward<Write>(write), *value));
}

// A number held bare or optional (a score, a threshold): its own overload, so
// that a bare one converts.
inline nlohmann::json json_or_null(std::optional<double> value) {
  return json_or_null<double>(value);
}

// A UUID as its hyphenated lower-case text.
inline nlohmann::json json_or_null(const std::optional<Uuid>& id) {
  return id ? nlohmann::json(id->to_string()) : nlohmann::json(nullptr);
}

// A boxed value as it is (an empty box is already null).
inline nlohmann::json json_or_null(const std::optional<JsonValue>& value) {
  return value ? value->get() : nlohmann::json(nullptr);
}

}  // namespace qx::types
