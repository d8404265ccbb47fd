// Texts for the scans that judge UTF-8 sixteen bytes at a time on their
// way over a text, to be held to valid_utf8 of the whole text: runs of
// multi-byte sequences that begin in one block and end in a later one or
// in the tail, a bad sequence at the start, inside or at the end of such a
// run, at every place and density, and texts of many blocks judged good
// and bad at their ends.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace qx::testing {

inline std::vector<std::string> utf8_block_texts() {
  std::vector<std::string> texts;
  std::mt19937 random(20270104);
  // The first ten are one byte each, the rest are sequences.
  const std::vector<std::string> good = {"a",
                                         "z",
                                         " ",
                                         "\"",
                                         "\\",
                                         "\n",
                                         "\t",
                                         std::string(1, '\0'),
                                         "\x1f",
                                         "\x7f",
                                         "\xC3\xA9",
                                         "\xDF\xBF",
                                         "\xE2\x82\xAC",
                                         "\xE4\xB8\xAD",
                                         "\xEF\xBF\xBF",
                                         "\xED\x9F\xBF",
                                         "\xF0\x9D\x84\x9E",
                                         "\xF4\x8F\xBF\xBF"};
  const std::vector<std::string> bad = {"\x80",
                                        "\xBF",
                                        "\xC3",
                                        "\xE2\x82",
                                        "\xF0\x9D\x84",
                                        "\xC0\x80",
                                        "\xC1\xBF",
                                        "\xE0\x80\x80",
                                        "\xED\xA0\x80",
                                        "\xED\xBF\xBF",
                                        "\xF0\x80\x80\x80",
                                        "\xF4\x90\x80\x80",
                                        "\xF8\x88\x80\x80\x80",
                                        "\xFE",
                                        "\xFF",
                                        "\xC3\x41"};
  for (int round = 0; round < 20000; ++round) {
    const std::size_t fragments = random() % 120;
    // Many rounds are runs of sequences alone, which cross blocks whole.
    const unsigned ascii_share = random() % 4 == 0 ? 0 : random() % 10;
    std::string text;
    for (std::size_t i = 0; i < fragments; ++i) {
      const bool ascii = random() % 10 < ascii_share;
      text += ascii ? good[random() % 10] : good[10 + random() % (good.size() - 10)];
    }
    if (random() % 2 == 0) {
      const std::size_t at = random() % (text.size() + 1);
      text.insert(at, bad[random() % bad.size()]);
    }
    texts.push_back(std::move(text));
  }
  std::string han;
  while (han.size() < (1u << 16)) han += "\xE4\xB8\xAD\xE6\x96\x87";
  std::string source;
  while (source.size() < (1u << 16)) source += "\tputs(\"caf\xC3\xA9\");\n";
  for (const std::string& body : {han, source, std::string(1u << 16, 'x')}) {
    for (const char* last : {"", "\xE4\xB8", "\x80", "\xED\xA0\x80y"}) {
      for (const char* first : {"", "\xB8", "ab"}) texts.push_back(first + body + last);
    }
  }
  return texts;
}

}  // namespace qx::testing
