// Binary bytes written one code point a byte, as code keeps them: Perl's
// "\x{82}", a JavaScript binary string's "\u0082", Python's json.dumps of
// bytes read as Latin-1, HTML's "&#130;", CSS's "\82 ", and the others
// the code point notations write; each placed as the key suites place a
// stretch (alone, in a string, after a name, in a JSON value, over lines).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/text_encodings.hpp"

namespace qx::testing {

// One way to write code points.
struct PointNotation {
  std::string name;
  const char* format;  // one code point's unit
  std::string open;    // before the first unit, and after a line's joint
  std::string close;
  std::string joint;  // ending a line and going on, where the notation does
  std::string between;
  // Whether the notation goes on over lines at all: "%u" is one token of
  // escape()'s, and a line break in a page's text or a JSON string is one
  // more byte of it.
  bool over_lines = true;
  // Whether it is a string with its quotes.
  bool quoted = true;
  // JSON's: printable ASCII as it is and the controls JSON names by their
  // letter, as json.dumps writes bytes read as Latin-1.
  bool json = false;
};

// Each byte of `bytes` as the code point it numbers.
inline std::vector<std::uint32_t> points_of(std::string_view bytes) {
  std::vector<std::uint32_t> out;
  for (const char c : bytes) out.push_back(static_cast<unsigned char>(c));
  return out;
}

// `points` in `notation`, a line's joint after every `per_line` of them
// where that is given.
inline std::string written_points(const PointNotation& notation,
                                  const std::vector<std::uint32_t>& points,
                                  std::size_t per_line = 0) {
  const auto printed = [](const char* format, std::uint32_t value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, value);
    return std::string(buffer);
  };
  std::string out = notation.open;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i != 0) out += per_line != 0 && i % per_line == 0 ? notation.joint : notation.between;
    const std::uint32_t c = points[i];
    if (!notation.json) {
      out += printed(notation.format, c);
      continue;
    }
    // The controls JSON names by a letter, a quote and a backslash.
    static constexpr std::pair<std::uint32_t, std::string_view> kNamed[] = {
        {'"', "\\\""}, {'\\', "\\\\"}, {'\b', "\\b"}, {'\f', "\\f"},
        {'\n', "\\n"}, {'\r', "\\r"},   {'\t', "\\t"}};
    const auto* named = std::find_if(std::begin(kNamed), std::end(kNamed),
                                     [&](const auto& n) { return n.first == c; });
    if (named != std::end(kNamed)) {
      out += named->second;
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += printed(notation.format, c);
    }
  }
  return out + notation.close;
}

// The notations the check reads code points in, and some no list names:
// the rule, not the examples (four digits in Perl's braces, JSON's escapes
// in capitals, CSS's six digits, HTML's references in capitals and with
// leading zeros, U+ lists with commas).
inline const std::vector<PointNotation>& point_notations() {
  static const std::vector<PointNotation> all = {
      {"Perl \\x{..}", "\\x{%02x}", "\"", "\"", "\" .\n  \"", ""},
      {"Perl \\x{....}", "\\x{%04X}", "\"", "\"", "\" .\n  \"", ""},
      {"PHP \\u{..}", "\\u{%x}", "\"", "\"", "\" .\n  \"", ""},
      {"JavaScript \\u00XX", "\\u%04x", "'", "'", "' +\n  '", ""},
      {"Python \\U000000XX", "\\U%08x", "'", "'", "'\n  '", ""},
      {"U+ list", "U+%04X", "", "", "\n", " ", true, false},
      {"U+ list with commas", "U+%04x", "", "", ",\n", ", ", true, false},
      {"%u", "%%u%04X", "", "", "", "", false, false},
      {"CSS in a string", "\\%x ", "\"", "\"", "\\\n", ""},
      {"CSS six digits", "\\%06x", "'", "'", "\\\n", ""},
      // A line break between two of a stylesheet's bare escapes ends a
      // name: a key's so are on one line.
      {"CSS bare", "\\%x ", "", "", "", "", false, false},
      {"HTML decimal references", "&#%u;", "", "", "", "", false, false},
      {"HTML hex references", "&#x%x;", "", "", "", "", false, false},
      {"HTML hex references in capitals", "&#X%X;", "", "", "", "", false, false},
      {"HTML decimal references with leading zeros", "&#%04u;", "", "", "", "", false, false},
      {"JSON of Latin-1", "\\u%04x", "\"", "\"", "", "", false, true, true},
      {"JSON of Latin-1 in capitals", "\\u%04X", "\"", "\"", "", "", false, true, true},
  };
  return all;
}

// `points` in `notation` where the key suites place a stretch: how, and
// the text.
inline std::vector<std::pair<std::string, std::string>> point_placements(
    const PointNotation& notation, const std::vector<std::uint32_t>& points) {
  const std::string one = written_points(notation, points);
  const std::string string = notation.quoted ? one : "\"" + one + "\"";
  std::vector<std::pair<std::string, std::string>> out = {
      {"alone", one},
      {"in a string", "my $key = " + string + ";\nprint $key;\n"},
      {"after key=", "key=" + one + "\n"},
      {"in a JSON value", "{\"id_key\": " + json_quoted(string) + ", \"n\": 1}\n"},
  };
  if (notation.over_lines) {
    out.push_back({"over lines", "key = (\n  " + written_points(notation, points, 24) + "\n)\n"});
  }
  return out;
}

}  // namespace qx::testing
