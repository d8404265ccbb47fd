#include "mcp-types/key_check/decoders/utf16_text.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/collecting_sink.hpp"

namespace qx::types::decoders {
namespace {

using qx::testing::CollectingSink;

CollectingSink read_units(std::string_view layer, bool plain) {
  CollectingSink sink;
  sink.plain = plain;
  find_one(utf16_text_decoder(), layer, sink);
  return sink;
}

// The row passes over the zeros no unit can be read from; the reference
// judge's reading stops at every zero. Both must hand on the same.
void expect_same_units(std::string_view layer) {
  EXPECT_TRUE(qx::testing::same_segments(read_units(layer, false), read_units(layer, true)));
}

std::string units_of(std::string_view text, std::size_t width, bool big) {
  std::string out;
  for (const char c : text) {
    std::string unit(width, '\0');
    unit[big ? width - 1 : 0] = c;
    out += unit;
  }
  return out;
}

// Bytes of a binary file's kinds (runs of zeros, words with zeros in them,
// a mark's bytes, text) around texts in each width and order, every fragment
// at every offset across the row's blocks.
TEST(Utf16Text, TheRowPassesOverOnlyZerosThatOpenNoUnits) {
  const std::string text = "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA";
  const std::vector<std::string> fragments = {
      std::string(40, '\0'),
      std::string("\x01\x00\x00\x00\x05\x00\x00\x00", 8),
      std::string("\xff\xfe", 2),
      std::string("\xff\xfe\x00\x00", 4),
      std::string("A\0B\0", 4),
      std::string("\0A\0B", 4),
      std::string("\0\0\0A", 4),
      "plain text",
      std::string("\x80\x00\x7f\x00\x1f\x00", 6),
      units_of(text, 2, false),
      units_of(text, 2, true),
      units_of(text, 4, false),
      units_of(text, 4, true),
      units_of(text.substr(0, 20), 2, false),
      std::string("\xff\xfe", 2) + units_of(text, 2, false),
      std::string("\xff\xfe\x00\x00", 4) + units_of(text, 4, false),
  };
  std::size_t found = 0;
  for (const std::string& fragment : fragments) {
    for (std::size_t lead = 0; lead < 40; ++lead) {
      for (const std::string& before : {std::string(), std::string(lead, '\0'),
                                        std::string(lead, 'x'), std::string(lead, '\x01')}) {
        const std::string layer = before + fragment + std::string(lead % 7, '\0') + "tail";
        expect_same_units(layer);
        if (::testing::Test::HasFailure()) return;
        found += read_units(layer, false).segments.size();
      }
    }
  }
  EXPECT_GT(found, 0u);
}

TEST(Utf16Text, GeneratedBinaryBytesGiveTheReferencesUnits) {
  std::mt19937 random(31);
  const std::string text = "KEY-----\nMIIEowIBAAKCAQEAx9 Private ";
  for (int round = 0; round < 400; ++round) {
    std::string layer;
    const std::size_t parts = 1 + random() % 30;
    for (std::size_t k = 0; k < parts; ++k) {
      switch (random() % 6) {
        case 0:
          layer += std::string(random() % 20, '\0');
          break;
        case 1:
          for (std::size_t b = random() % 40; b > 0; --b) {
            layer += static_cast<char>(random() % 4 == 0 ? 0 : random() % 256);
          }
          break;
        case 2:
          layer += units_of(text.substr(0, random() % text.size()), 2, random() % 2 == 0);
          break;
        case 3:
          layer += units_of(text.substr(0, random() % text.size()), 4, random() % 2 == 0);
          break;
        case 4:
          layer += std::string("\xff\xfe\x00\x00", 2 + random() % 3);
          break;
        default:
          layer += text.substr(0, random() % text.size());
          break;
      }
    }
    expect_same_units(layer);
    if (::testing::Test::HasFailure()) return;
  }
}

// Real binaries, as a file judged as bytes gives them to the row.
TEST(Utf16Text, RealBinariesGiveTheReferencesUnits) {
  std::size_t read = 0;
  for (const char* path : {"/bin/sh", "/usr/bin/git", "/usr/lib/x86_64-linux-gnu/libz.so.1"}) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes.resize(std::min<std::size_t>(bytes.size(), 1 << 20));
    expect_same_units(bytes);
    ++read;
  }
  if (read == 0) GTEST_SKIP() << "no binary of this machine could be read";
}

}  // namespace
}  // namespace qx::types::decoders
