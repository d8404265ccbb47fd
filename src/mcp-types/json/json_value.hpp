// A JSON value that records can hold by value while their headers see only
// <nlohmann/json_fwd.hpp>: the parsed value lives behind a pointer, and an
// empty box is JSON null.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mcp-types/digest/uuid.hpp"

namespace qx::types {

class JsonValue {
 public:
  JsonValue() noexcept = default;
  JsonValue(nlohmann::json value);  // NOLINT(google-explicit-constructor): a box is the value
  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept = default;
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept = default;
  ~JsonValue();

  // The held value; a const read of an empty box sees a shared null.
  const nlohmann::json& get() const;
  nlohmann::json& get();
  const nlohmann::json& operator*() const { return get(); }
  nlohmann::json& operator*() { return get(); }
  const nlohmann::json* operator->() const { return &get(); }
  nlohmann::json* operator->() { return &get(); }

  // Gives the value away, leaving null behind.
  nlohmann::json take();

  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  std::unique_ptr<nlohmann::json> value_;
};

// The member `key` of an object; none when `value` is no object or lacks it.
const nlohmann::json* json_member(const nlohmann::json& value, std::string_view key);
// The same, only when the member is a string.
const std::string* json_string_member(const nlohmann::json& value, std::string_view key);

// Unnamed members of an open record, ordered by name.
using JsonMap = std::map<std::string, JsonValue, std::less<>>;

// One JSON string per element, in order.
nlohmann::json json_array_of_strings(std::span<const std::string> texts);
// One hyphenated lower-case UUID string per element, in order.
nlohmann::json uuid_slice_to_json_value(std::span<const Uuid> ids);

// Takes the member `key` out of an object (the others keep their order);
// none when there was no such member or `object` is no object.
std::optional<nlohmann::json> json_map_remove(nlohmann::json& object, std::string_view key);

}  // namespace qx::types
