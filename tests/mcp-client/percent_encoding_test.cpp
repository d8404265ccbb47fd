/*
 * Runs texts through the percent encoder and compares them with fixed results, then decodes an
 * encoding of all 256 byte values to show that nothing is lost. The encoder is used in two forms,
 * one returning a new text and one appending to an existing one. The path segment form adds a
 * refusal on top, returning no value for a text that cannot stand as one segment.
 */
#include "mcp-client/percent_encoding.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qx::client {
namespace {

TEST(PercentEncoding, KeepsOnlyUnreservedBytes) {
  using namespace std::string_literals;
  struct Case {
    std::string in;
    std::string out;
  };
  // The s suffix on the row with a zero byte makes a std::string of the full literal; without it
  // the text would end at that byte.
  const Case cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"a+b", "a%2Bb"},  // "+" would read back as a space in a query
      {"../etc/passwd", "..%2Fetc%2Fpasswd"},
      {"x?y#z&w=v", "x%3Fy%23z%26w%3Dv"},
      {"50%", "50%25"},
      {"caf\xc3\xa9", "caf%C3%A9"},
      {"nul\0byte"s, "nul%00byte"},
      {"\x7f\xff", "%7F%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode_component(c.in), c.out) << c.in;

  // Every byte value: the output holds nothing that could end a segment or
  // a value, and decoding gives the input back.
  std::string all;
  // The counter is an int because a byte-sized one could not reach 256 and the loop would not end.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string encoded = percent_encode_component(all);
  EXPECT_EQ(encoded.find_first_of("/?#&=+ "), std::string::npos);
  std::string decoded;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%') {
      // Reads the two hex digits after the sign, so "%2F" gives 2F, a slash. The index then moves
      // on by two here and by one in the loop header.
      decoded.push_back(static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      decoded.push_back(encoded[i]);
    }
  }
  EXPECT_EQ(decoded, all);
}

TEST(PercentEncoding, AppendsToAnExistingText) {
  std::string path = "/items/";
  // The text already there is not encoded again: its own slashes stay, and the one in "a/b"
  // becomes %2F.
  percent_encode_component(path, "a/b");
  EXPECT_EQ(path, "/items/a%2Fb");
}

TEST(PercentEncoding, PathSegmentIsOneSegmentOrRefused) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // Dots pass the encoder unchanged, so "." and ".." would still be read as path steps and are
  // refused, as is the empty text. "..." has no such meaning and is kept.
  const Case cases[] = {
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"...", "..."},
      {"./", ".%2F"},
      {"../x", "..%2Fx"},
      {"a b", "a%20b"},
      {"a/b", "a%2Fb"},
      {"x?y", "x%3Fy"},
      {"x#y", "x%23y"},
      {"%2e%2e", "%252e%252e"},  // an encoded climb stays literal text
      {"caf\xc3\xa9", "caf%C3%A9"},
      {"6f1c2b1e-0c3a-4e55-9f0d-1b2c3d4e5f60", "6f1c2b1e-0c3a-4e55-9f0d-1b2c3d4e5f60"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_path_segment(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qx::client
