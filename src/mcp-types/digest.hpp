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

// Call first in the process, before any digest or TLS use. Detached workers
// may still hash or draw random names while the process exits; the crypto
// library's own exit handler would free its tables under them.
void keep_crypto_library_through_exit();

}  // namespace qx::types
