/*
 * Builds SHA-256, hex and base64 text on nettle, and random bytes on the kernel's getrandom. The
 * one-shot hash runs the chunked hasher through one update and one finish.
 */
#include "mcp-types/digest/digest.hpp"

#include <nettle/base64.h>
#include <sys/random.h>

#include <cerrno>

namespace qx::types {

Sha256::Sha256() { sha256_init(&ctx_); }

void Sha256::update(std::string_view bytes) {
  sha256_update(&ctx_, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
}

Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  sha256_digest(&ctx_, out.size(), out.data());
  return out;
}

Sha256Digest sha256(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.finish();
}

std::string hex_lower(const unsigned char* bytes, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0F]);
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  const Sha256Digest digest = sha256(bytes);
  return hex_lower(digest.data(), digest.size());
}

std::string base64_standard(std::string_view bytes) {
  // Four characters for each started group of three bytes, padding included, so 4 bytes give 8
  // characters. The raw encoder adds no NUL, so nothing needs trimming.
  std::string out(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
  base64_encode_raw(out.data(), bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  return out;
}

bool random_bytes(unsigned char* out, std::size_t n) {
  while (n > 0) {
    // May be interrupted or return fewer bytes than asked, hence the loop. On false, the buffer
    // may be partly filled.
    const ssize_t got = ::getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace qx::types
