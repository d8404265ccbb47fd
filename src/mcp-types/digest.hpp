// Hex digests for cache keys and identities, and the base64 text that
// binary content travels in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qx::types {

// Lower-case hex digits of raw bytes.
std::string hex_lower(const unsigned char* bytes, std::size_t n);
// SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);
// Standard alphabet, "=" padding, no line breaks.
std::string base64_standard(std::string_view bytes);

}  // namespace qx::types
