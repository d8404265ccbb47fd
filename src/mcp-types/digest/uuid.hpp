// UUIDs held as their 16 bytes. Read from 32 hex digits, the hyphenated
// 8-4-4-4-12 form, that form in braces, or after "urn:uuid:"; written as 36
// lower-case characters.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/result.hpp"

namespace qx::types {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // The reason a text is no UUID, such as
  // "invalid group length in group 1: expected 4, found 3".
  static qx::Result<Uuid, std::string> parse(std::string_view text);
  // None for absent text and for text that is no UUID.
  static std::optional<Uuid> parse_optional(const std::optional<std::string>& text);
  std::string to_string() const;
  // A random (version 4) UUID from the system's cryptographic generator.
  static Uuid new_v4();
  bool is_nil() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

}  // namespace qx::types
