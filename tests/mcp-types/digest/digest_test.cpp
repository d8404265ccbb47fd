#include "mcp-types/digest/digest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace qx::types {
namespace {

TEST(Digest, Sha256PublishedVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  const std::string million(1'000'000, 'a');
  const auto h = sha256_hex(million);
  EXPECT_EQ(h, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_TRUE(std::none_of(h.begin(), h.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
  EXPECT_EQ(sha256_hex(std::string("\0x", 2)).size(), 64u);
}

// Chunks split at every block boundary case: inside, at and across the
// 64-byte blocks, and an empty chunk.
TEST(Digest, Sha256InChunksMatchesWholeAndStartsOver) {
  std::string text;
  for (int i = 0; i < 300; ++i) text.push_back(static_cast<char>(i * 7));
  for (const std::size_t cut : {0, 1, 55, 56, 63, 64, 65, 128, 299, 300}) {
    Sha256 digest;
    digest.update(std::string_view(text).substr(0, cut));
    digest.update("");
    digest.update(std::string_view(text).substr(cut));
    EXPECT_EQ(digest.finish(), sha256(text)) << cut;
    // A finished digest is a fresh one.
    digest.update("abc");
    EXPECT_EQ(hex_lower(digest.finish().data(), 32),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  }
}

TEST(Digest, RandomBytesFillEveryByte) {
  // 4 KiB of zeros come back with no zero run of 64 bytes: a short read
  // left unfilled would show as one.
  std::string a(4096, '\0');
  std::string b(4096, '\0');
  ASSERT_TRUE(random_bytes(reinterpret_cast<unsigned char*>(a.data()), a.size()));
  ASSERT_TRUE(random_bytes(reinterpret_cast<unsigned char*>(b.data()), b.size()));
  EXPECT_EQ(a.find(std::string(64, '\0')), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_TRUE(random_bytes(nullptr, 0));
}

TEST(Digest, Base64PublishedVectorsAndBinary) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\xfe\x80", 4), "AP/+gA=="},  // NUL and high bytes kept
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(base64_standard(bytes), text) << text;
  EXPECT_EQ(base64_standard(std::string(3 * 1000 + 1, 'a')).size(), 4u * 1001);
}

}  // namespace
}  // namespace qx::types
