#include "mcp-types/digest.hpp"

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
