// SHA-256 digests for cache keys and identities, the base64 text that
// binary content travels in, and random bytes from the kernel.
#pragma once

#include <nettle/sha2.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace qx::types {

using Sha256Digest = std::array<unsigned char, SHA256_DIGEST_SIZE>;

// A digest fed in chunks.
class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  // The digest of all fed so far; starts over afterwards.
  Sha256Digest finish();

 private:
  sha256_ctx ctx_;
};

Sha256Digest sha256(std::string_view bytes);
// Lower-case hex digits of raw bytes.
std::string hex_lower(const unsigned char* bytes, std::size_t n);
// SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);
// Standard alphabet, "=" padding, no line breaks.
std::string base64_standard(std::string_view bytes);

// Fills `out` from the kernel's generator; false only when the kernel
// refuses, which leaves nothing safe to fall back on for ids.
bool random_bytes(unsigned char* out, std::size_t n);

}  // namespace qx::types
