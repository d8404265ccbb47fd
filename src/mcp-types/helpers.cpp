#include "mcp-types/helpers.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace qx::types {

nlohmann::json json_array_of_strings(std::span<const std::string> texts) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& t : texts) out.push_back(t);
  return out;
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

int classify_item_code(std::string_view code) noexcept {
  if (code.size() == 1) {
    switch (code[0]) {
      case 'P':
      case 'W':
        return 0;
      case 'L':
        return 1;
      case 'D':
        return 2;
      case 'M':
      case 'T':
        return 3;
      case 'N':
        return 4;
      case 'C':
        return 5;
      case 'F':
        return 6;
      case 'G':
        return 7;
      case 'I':
        return 8;
      default:
        return ITEM_KIND_UNKNOWN;
    }
  }
  struct Pair {
    std::string_view code;
    int kind;
  };
  static constexpr Pair kTwoLetter[] = {
      {"TS", 9},  {"WN", 10}, {"SY", 11}, {"PK", 12}, {"SR", 13},
      {"VC", 14}, {"PR", 15}, {"SK", 16}, {"TN", 17},
  };
  for (const auto& p : kTwoLetter) {
    if (p.code == code) return p.kind;
  }
  return ITEM_KIND_UNKNOWN;
}

}  // namespace qx::types
