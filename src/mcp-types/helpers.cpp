/*
 * Turns bytes and short codes into the forms the program stores and compares: JSON arrays, hex
 * digests, 64-bit keyed hashes and item kinds. The functions keep no state between calls;
 * sha256_hex builds on hex_lower, and a key from random_siphash_key has to be kept by the caller,
 * since siphash13 gives equal results for equal texts only under the same key.
 */
#include "mcp-types/helpers.hpp"

#include <openssl/evp.h>

#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>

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
    // High half first, so 0xAF becomes "af".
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

SipHashKey random_siphash_key() {
  std::random_device random;
  // Each call gives 32 bits; the first is widened before the shift, since shifting a 32-bit value
  // by 32 is undefined.
  const auto draw = [&] { return (std::uint64_t{random()} << 32) | std::uint64_t{random()}; };
  return {draw(), draw()};
}

std::uint64_t siphash13(const SipHashKey& key, std::string_view bytes) noexcept {
  std::uint64_t v0 = key[0] ^ 0x736f6d6570736575ULL;
  std::uint64_t v1 = key[1] ^ 0x646f72616e646f6dULL;
  std::uint64_t v2 = key[0] ^ 0x6c7967656e657261ULL;
  std::uint64_t v3 = key[1] ^ 0x7465646279746573ULL;
  const auto round = [&] {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  };
  const auto byte = [&](std::size_t i) {
    // Through unsigned char, because a negative char would otherwise spread its sign bits over the
    // whole word.
    return std::uint64_t{static_cast<unsigned char>(bytes[i])};
  };
  // Rounded down to full 8-byte blocks: 13 bytes give 8, leaving 5 for the last word.
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    // Built low byte first by shifts, so the hash is the same on any host byte order and needs no
    // aligned input.
    for (std::size_t b = 0; b < 8; ++b) m |= byte(i + b) << (8 * b);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  // The length modulo 256 fills the top byte and the at most 7 left-over bytes lie below it, so
  // they never overlap. This word is mixed in even for empty input.
  std::uint64_t last = std::uint64_t{bytes.size() & 0xff} << 56;
  for (std::size_t b = 0; whole + b < bytes.size(); ++b) last |= byte(whole + b) << (8 * b);
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// Several letters may share a kind, as 'M' and 'T' both give 3. An empty code skips the switch,
// matches no pair and comes out unknown.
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
