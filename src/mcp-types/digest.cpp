#include "mcp-types/digest.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace qx::types {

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
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  // SHA-256 is always available in OpenSSL's default provider; a failure
  // here means a broken installation, not bad input.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1) {
    std::fputs("fatal: OpenSSL SHA-256 digest failed\n", stderr);
    std::abort();
  }
  return hex_lower(digest.data(), len);
}

std::string base64_standard(std::string_view bytes) {
  if (bytes.empty()) return {};
  // Room for the NUL that EVP_EncodeBlock writes after the text.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  // One call: EVP_EncodeBlock takes an int length, and our inputs stay far
  // below that (uploads are capped at a few MiB).
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

void keep_crypto_library_through_exit() {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

}  // namespace qx::types
