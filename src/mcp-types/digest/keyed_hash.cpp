/*
 * Computes SipHash with one round per 8-byte word and three closing rounds, and draws random keys
 * for it. Hashes can be compared only when made under the same key.
 */
#include "mcp-types/digest/keyed_hash.hpp"

#include <bit>
#include <cstring>
#include <random>

namespace qx::types {

SipHashKey random_siphash_key() {
  std::random_device random;
  // random_device yields 32 bits a call, so two draws fill each 64-bit half.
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
    return std::uint64_t{static_cast<unsigned char>(bytes[i])};
  };
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    // One load a word, little-endian as the algorithm reads it: gathered a
    // byte at a time, the session table's keys cost the gateway some 1,600
    // instructions a hash.
    std::uint64_t m = 0;
    // Copying avoids an unaligned read, as the view may start at any address.
    std::memcpy(&m, bytes.data() + i, sizeof m);
    if constexpr (std::endian::native == std::endian::big) m = __builtin_bswap64(m);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  // The length modulo 256 takes the top byte and the leftover bytes fill in from the bottom. For
  // 13 bytes, one word is hashed above, five bytes remain, and the top byte is 13.
  std::uint64_t last = std::uint64_t{bytes.size() & 0xff} << 56;
  for (std::size_t b = 0; whole + b < bytes.size(); ++b) last |= byte(whole + b) << (8 * b);
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace qx::types
