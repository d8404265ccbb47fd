#include "mcp-types/digest/keyed_hash.hpp"

#include <gtest/gtest.h>

namespace qx::types {
namespace {

// Expected values from an independent SipHash-1-3 (CPython's bytes hash with
// its secret set to the key), over the bytes 0, 1, ..., n - 1: the lengths
// cover a tail only, whole words only, and both.
TEST(KeyedHash, SipHash13ReferenceValues) {
  const SipHashKey key = {0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  const std::vector<std::pair<std::size_t, std::uint64_t>> cases = {
      {1, 0xc9f49bf37d57ca93ULL},  {7, 0xd3927d989bb11140ULL},  {8, 0x369095118d299a8eULL},
      {9, 0x25a48eb36c063de4ULL},  {15, 0xd320d86d2a519956ULL}, {16, 0xcc4fdd1a7d908b66ULL},
      {63, 0x9d199062b7bbb3a8ULL},
  };
  for (const auto& [length, expected] : cases) {
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>(i));
    EXPECT_EQ(siphash13(key, bytes), expected) << "length " << length;
  }
  EXPECT_EQ(siphash13({0, 0}, "abc"), 0xc03bc3a0042630f2ULL);
}

TEST(KeyedHash, RandomSipHashKeysDiffer) {
  const SipHashKey a = random_siphash_key();
  const SipHashKey b = random_siphash_key();
  EXPECT_NE(a, b);
  EXPECT_NE(siphash13(a, "same text"), siphash13(b, "same text"));
}

}  // namespace
}  // namespace qx::types
