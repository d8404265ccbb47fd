// The numeric rows read straight, with a sink of the test's own: every key
// kind (the real tools' and made-up ones, armored and DER) in every
// notation the rows know, made by xxd, hexdump and od where they write it
// and by the test where code or a shell does, in several line widths and
// separators, yields one segment that is the key, from the one row whose
// notation it is, placed byte by byte at the digits or the escape that
// spelt it. Then what looks alike (made-up bytes in the same notations,
// digests, colours, short arrays, the project's own sources) yields no key,
// and the budget and the sink's stop are kept.
#include "mcp-types/key_check/decoders/numeric_notations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/key_check/judge.hpp"
#include "mcp-types/key_check/key_shapes.hpp"
#include "mcp-types/key_check/secret_content.hpp"
#include "support/byte_lists.hpp"
#include "support/collecting_sink.hpp"
#include "support/generated_key_cases.hpp"
#include "support/key_material.hpp"
#include "support/project_sources.hpp"
#include "support/real_keys.hpp"
#include "support/temp_folder.hpp"

namespace qx::types::numeric_notations_test {
namespace {

using decoders::Decoder;
using decoders::find_one;
using decoders::kLeastDecoded;
using decoders::numeric_notation_decoders;
using decoders::Segment;
using decoders::Sink;
using qx::testing::made_up_bytes;
using qx::testing::real_keys;
using qx::testing::tool_output;

using qx::testing::CollectingSink;

const Decoder& row(std::string_view name) {
  for (const Decoder& d : numeric_notation_decoders()) {
    if (d.name == name) return d;
  }
  ADD_FAILURE() << "no row " << name;
  return numeric_notation_decoders().front();
}

CollectingSink run(std::string_view name, std::string_view layer) {
  CollectingSink sink;
  find_one(row(name), layer, sink);
  return sink;
}

// What every row must keep whatever it reads: segments in order, apart,
// none smaller than the least, each byte placed inside its segment.
::testing::AssertionResult well_formed(const std::vector<Segment>& segments,
                                       std::size_t layer_size) {
  std::size_t last_end = 0;
  for (const Segment& s : segments) {
    if (s.begin < last_end || s.end > layer_size || s.begin >= s.end) {
      return ::testing::AssertionFailure()
             << "segment [" << s.begin << "," << s.end << ") out of order";
    }
    if (s.bytes.size() < kLeastDecoded)
      return ::testing::AssertionFailure() << "a segment of " << s.bytes.size();
    if (s.starts.size() != s.bytes.size() || s.ends.size() != s.bytes.size()) {
      return ::testing::AssertionFailure()
             << "places for " << s.starts.size() << " of " << s.bytes.size();
    }
    for (std::size_t i = 0; i < s.bytes.size(); ++i) {
      if (s.starts[i] < s.begin || s.ends[i] > s.end || s.starts[i] >= s.ends[i] ||
          (i > 0 && s.starts[i] < s.starts[i - 1])) {
        return ::testing::AssertionFailure()
               << "byte " << i << " placed at [" << s.starts[i] << "," << s.ends[i] << ")";
      }
    }
    last_end = s.end;
  }
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// The notations as the test writes them, each byte's place noted.

struct Written {
  std::string text;
  std::vector<std::uint32_t> starts;
  std::vector<std::uint32_t> ends;

  void add(std::string_view plain) { text += plain; }
  void unit(std::string_view spelt) {
    starts.push_back(static_cast<std::uint32_t>(text.size()));
    text += spelt;
    ends.push_back(static_cast<std::uint32_t>(text.size()));
  }
  // A unit that stands for several bytes (a code point's UTF-8).
  void unit(std::string_view spelt, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) {
      starts.push_back(static_cast<std::uint32_t>(text.size()));
      ends.push_back(static_cast<std::uint32_t>(text.size() + spelt.size()));
    }
    text += spelt;
  }
};

std::string printed(const char* format, unsigned value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

unsigned byte_at(std::string_view bytes, std::size_t i) {
  return static_cast<unsigned char>(bytes[i]);
}

// Units of `format`, `per_line` to a line, parted by `separator` and the
// line's break and indent.
Written units_in_lines(std::string_view bytes, const std::function<std::string(unsigned)>& spell,
                       std::size_t per_line, std::string_view separator,
                       std::string_view line_break) {
  Written w;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0)
      w.add(i % per_line == 0 ? std::string(separator) + std::string(line_break)
                              : std::string(separator));
    w.unit(spell(byte_at(bytes, i)));
  }
  return w;
}

// Hex digits in fragments of `width` joined by `joint` ("\n", "\" +\n  \""),
// a byte whose digits the joint parts placed from its first to its second.
Written hex_fragments(std::string_view bytes, bool upper, std::size_t width, std::string_view joint) {
  Written w;
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::uint32_t start = 0;
    for (int half = 0; half < 2; ++half) {
      if (column == width) {
        w.add(joint);
        column = 0;
      }
      if (half == 0) start = static_cast<std::uint32_t>(w.text.size());
      w.text += digits[half == 0 ? byte_at(bytes, i) >> 4 : byte_at(bytes, i) & 15];
      ++column;
    }
    w.starts.push_back(start);
    w.ends.push_back(static_cast<std::uint32_t>(w.text.size()));
  }
  return w;
}

// Python's repr of bytes: printable ASCII as itself, the rest escaped.
Written python_repr(std::string_view bytes) {
  Written w;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const unsigned b = byte_at(bytes, i);
    if (b == '\\' || b == '\'') {
      w.unit(std::string("\\") + static_cast<char>(b));
    } else if (b == '\n') {
      w.unit("\\n");
    } else if (b == '\r') {
      w.unit("\\r");
    } else if (b == '\t') {
      w.unit("\\t");
    } else if (b >= 0x20 && b < 0x7f) {
      w.unit(std::string(1, static_cast<char>(b)));
    } else {
      w.unit(printed("\\x%02x", b));
    }
  }
  return w;
}

// Every byte as an escape of `format`, in literals of `per_literal` bytes
// concatenated over lines.
Written escaped_literals(std::string_view bytes, const std::function<std::string(unsigned)>& spell,
                         std::size_t per_literal, std::string_view joint) {
  Written w;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0 && i % per_literal == 0) w.add(joint);
    w.unit(spell(byte_at(bytes, i)));
  }
  return w;
}

// Code points of an ASCII text.
Written code_points(std::string_view text,
                    const std::function<std::string(unsigned, unsigned)>& spell,
                    std::string_view separator) {
  Written w;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i != 0) w.add(separator);
    w.unit(spell(byte_at(text, i), i + 1 < text.size() ? byte_at(text, i + 1) : 0u));
  }
  return w;
}

bool hex_char(unsigned c) { return std::isxdigit(static_cast<int>(c)) != 0; }

struct Notation {
  std::string name;
  std::string row;
  std::string before;  // what stands before it in the layer
  std::string after;
  bool text_only = false;  // code points of a key file in ASCII
  // Python's repr leaves an armored key as it is but for its "\n", which
  // the scan reads itself.
  bool binary_only = false;
  std::function<Written(std::string_view)> write;
};

std::vector<Notation> written_notations() {
  const auto spelt = [](const char* format) {
    return [format](unsigned b) { return printed(format, b); };
  };
  std::vector<Notation> out;
  const auto add = [&](std::string name, std::string row_name, std::string before,
                       std::string after, std::function<Written(std::string_view)> write,
                       bool text_only = false, bool binary_only = false) {
    out.push_back({std::move(name), std::move(row_name), std::move(before), std::move(after),
                   text_only, binary_only, std::move(write)});
  };
  // Hex as code keeps it.
  add("C array, 12 a line", "hex", "static const unsigned char key[] = {\n  ", "\n};\n",
      [=](std::string_view b) { return units_in_lines(b, spelt("0x%02x"), 12, ",", "\n  "); });
  // A full stop before a list's first constant leaves it the list's: no
  // fraction's digits begin "0x", as a decimal's after a point do.
  for (const char* before : {"x.", "v1.", "The key follows."}) {
    add(std::string("C array after \"") + before + "\"", "hex", before, "\n",
        [=](std::string_view b) { return units_in_lines(b, spelt("0x%02x"), 16, ", ", "\n"); });
  }
  add("C array in capitals, 8 a line", "hex", "uint8_t k[] = {", "};",
      [=](std::string_view b) { return units_in_lines(b, spelt("0X%02X"), 8, ", ", "\n\t"); });
  add("Rust u8 literals", "hex", "const KEY: &[u8] = &[", "];",
      [=](std::string_view b) { return units_in_lines(b, spelt("0x%02xu8"), 16, ", ", "\n    "); });
  add("Java casts of 0x bytes", "hex", "byte[] k = new byte[] {", "};", [=](std::string_view b) {
    Written w;
    for (std::size_t i = 0; i < b.size(); ++i) {
      w.add(i == 0 ? "(byte)" : i % 10 == 0 ? ",\n        (byte)" : ", (byte)");
      w.unit(printed("0x%02X", byte_at(b, i)));
    }
    return w;
  });
  // Kotlin's and Scala's byte arrays, whose constants past 0x7F are
  // converted to a byte or written signed.
  const auto signed_hex = [](std::string_view b, std::size_t per_line,
                             std::string (*member)(unsigned)) {
    Written w;
    for (std::size_t i = 0; i < b.size(); ++i) {
      if (i != 0) w.add(i % per_line == 0 ? ",\n    " : ", ");
      w.unit(member(byte_at(b, i)));
    }
    return w;
  };
  add("Kotlin's byteArrayOf, toByte() past 0x7F", "hex", "val key = byteArrayOf(\n    ", ")\n",
      [=](std::string_view b) {
        return signed_hex(
            b, 10, [](unsigned v) { return printed(v < 0x80 ? "0x%02X" : "0x%02X.toByte()", v); });
      });
  add("Kotlin's signed hex bytes", "hex", "val key = byteArrayOf(", ")\n", [=](std::string_view b) {
    return signed_hex(b, 16, [](unsigned v) {
      return v < 0x80 ? printed("0x%02x", v) : printed("-0x%02x", 256 - v);
    });
  });
  add("Scala's Array[Byte], toByte past 0x7F", "hex", "val key = Array[Byte](", ")\n",
      [=](std::string_view b) {
        return signed_hex(
            b, 12, [](unsigned v) { return printed(v < 0x80 ? "0x%02x" : "0x%02x.toByte", v); });
      });
  add("one run in a string", "hex", "secret = \"", "\"\n",
      [](std::string_view b) { return hex_fragments(b, false, std::string::npos, ""); });
  add("one run in capitals", "hex", "KEY=", "\n",
      [](std::string_view b) { return hex_fragments(b, true, std::string::npos, ""); });
  add("lines of 60 digits", "hex", "", "\n",
      [](std::string_view b) { return hex_fragments(b, false, 60, "\n"); });
  add("literals concatenated, odd split", "hex", "key = \"", "\";",
      [](std::string_view b) { return hex_fragments(b, false, 75, "\" +\n      \""); });
  add("adjacent C literals", "hex", "const char* k =\n    \"", "\";",
      [](std::string_view b) { return hex_fragments(b, true, 64, "\"\n    \""); });
  add("pairs parted by blanks", "hex", "bytes.fromhex('", "')",
      [=](std::string_view b) { return units_in_lines(b, spelt("%02x"), 32, " ", ""); });
  add("PostgreSQL's bytea", "hex", "INSERT INTO keys VALUES (1, '\\x", "');\n",
      [](std::string_view b) { return hex_fragments(b, false, std::string::npos, ""); });
  add("a bytea in a dump's COPY line", "hex", "COPY keys (id, der) FROM stdin;\n1\t\\\\x",
      "\n\\.\n", [](std::string_view b) { return hex_fragments(b, true, std::string::npos, ""); });
  add("groups of four", "hex", "data: ", "\n", [=](std::string_view b) {
    Written w;
    for (std::size_t i = 0; i < b.size(); ++i) {
      if (i != 0 && i % 2 == 0) w.add(i % 32 == 0 ? "\n" : " ");
      w.unit(printed("%02x", byte_at(b, i)));
    }
    return w;
  });
  // Pairs with a separator between each two, as openssl, keytool and
  // packet tools print bytes: every mix of separator, case, bytes a line,
  // how a line ends and what stands before the next.
  struct ColonLines {
    std::string name;
    std::size_t per_line;
    bool trailing;  // a line ends in its separator
    std::string line_break;
  };
  const std::vector<ColonLines> colon_lines = {
      {"one line", std::size_t{1} << 30, false, ""},
      {"15 a line, indented, as openssl", 15, true, "\n    "},
      {"16 a line, flush", 16, false, "\n"},
      {"16 a line, CRLF, indented", 16, true, "\r\n  "},
      {"15 a line behind a quote's gutter", 15, true, "\n> "},
      {"13 a line behind line numbers", 13, false, "\n  17 | "},
      {"16 a line behind a tab's line number", 16, true, "\n    9\t"},
  };
  for (const char separator : {':', '-'}) {
    for (const bool upper : {false, true}) {
      for (const ColonLines& lines : colon_lines) {
        const std::string sep(1, separator);
        add(std::string("colon hex, '") + separator + "', " + (upper ? "upper, " : "lower, ") +
                lines.name,
            "hex", "key=", "\n", [=](std::string_view b) {
              Written w;
              for (std::size_t i = 0; i < b.size(); ++i) {
                if (i != 0 && i % lines.per_line == 0) {
                  w.add((lines.trailing ? sep : std::string()) + lines.line_break);
                } else if (i != 0) {
                  w.add(sep);
                }
                w.unit(printed(upper ? "%02X" : "%02x", byte_at(b, i)));
              }
              return w;
            });
      }
    }
  }
  // Decimal byte lists.
  add("decimal list", "decimal", "key = [", "]",
      [=](std::string_view b) { return units_in_lines(b, spelt("%u"), 20, ", ", "\n  "); });
  add("JSON array", "decimal", "{\"type\":\"Buffer\",\"data\":[", "]}",
      [=](std::string_view b) { return units_in_lines(b, spelt("%u"), 1 << 30, ",", ""); });
  add("Java signed bytes", "decimal", "byte[] k = {", "};", [=](std::string_view b) {
    return units_in_lines(
        b, [](unsigned v) { return v >= 128 ? "-" + std::to_string(256 - v) : std::to_string(v); },
        16, ", ", "\n    ");
  });
  add("Java mixed casts", "decimal", "byte[] k = {", "};", [=](std::string_view b) {
    Written w;
    for (std::size_t i = 0; i < b.size(); ++i) {
      if (i != 0) w.add(i % 12 == 0 ? ",\n  " : ", ");
      if (byte_at(b, i) >= 128) {
        w.add("(byte)");
        w.unit(printed("0x%02X", byte_at(b, i)));
      } else {
        w.unit(std::to_string(byte_at(b, i)));
      }
    }
    return w;
  });
  add("numbers parted by blanks", "decimal", "printf '%b' ", "\n",
      [=](std::string_view b) { return units_in_lines(b, spelt("%u"), 16, " ", "\n"); });
  // Byte escapes.
  add("\\x in one literal", "byte escapes", "char k[] = \"", "\";",
      [=](std::string_view b) { return escaped_literals(b, spelt("\\x%02x"), 1 << 30, ""); });
  add("\\x in concatenated literals", "byte escapes", "const char k[] =\n  \"", "\";",
      [=](std::string_view b) { return escaped_literals(b, spelt("\\x%02X"), 16, "\"\n  \""); });
  add("Python bytes", "byte escapes", "key = b'", "'\n", python_repr, false, true);
  add(
      "Python bytes over lines", "byte escapes", "key = (b'", "')\n",
      [](std::string_view b) {
        Written w = python_repr(b.substr(0, b.size() / 2));
        Written rest = python_repr(b.substr(b.size() / 2));
        w.add("'\n       b'");
        const auto shift = static_cast<std::uint32_t>(w.text.size());
        w.text += rest.text;
        for (std::size_t i = 0; i < rest.starts.size(); ++i) {
          w.starts.push_back(rest.starts[i] + shift);
          w.ends.push_back(rest.ends[i] + shift);
        }
        return w;
      },
      false, true);
  add("C char literals", "byte escapes", "const char k[] = {", "};", [=](std::string_view b) {
    Written w;
    for (std::size_t i = 0; i < b.size(); ++i) {
      w.add(i == 0 ? "'" : i % 8 == 0 ? "',\n  '" : "', '");
      w.unit(printed("\\x%02x", byte_at(b, i)));
    }
    w.add("'");
    return w;
  });
  add("three-digit octal", "byte escapes", "printf '", "' > key",
      [=](std::string_view b) { return escaped_literals(b, spelt("\\%03o"), 1 << 30, ""); });
  add("shortest octal", "byte escapes", "echo -ne \"", "\"",
      [=](std::string_view b) { return escaped_literals(b, spelt("\\%o"), 1 << 30, ""); });
  add("bash $'...'", "byte escapes", "KEY=$'", "'\n",
      [=](std::string_view b) { return escaped_literals(b, spelt("\\x%02x"), 1 << 30, ""); });
  add("bare escapes", "byte escapes", "", "",
      [=](std::string_view b) { return escaped_literals(b, spelt("\\x%02x"), 1 << 30, ""); });
  // Code points, of key files in ASCII.
  const auto point = [](const char* format) {
    return [format](unsigned c, unsigned) { return printed(format, c); };
  };
  add(
      "U+ with blanks", "code points", "Code points: ", ".",
      [=](std::string_view t) { return code_points(t, point("U+%04X"), " "); }, true);
  add(
      "U+ with commas", "code points", "[", "]",
      [=](std::string_view t) { return code_points(t, point("U+%04x"), ", "); }, true);
  add(
      "\\u{..}", "code points", "let k = \"", "\";",
      [=](std::string_view t) { return code_points(t, point("\\u{%x}"), ""); }, true);
  add(
      "\\U00..", "code points", "k = '", "'",
      [=](std::string_view t) { return code_points(t, point("\\U%08X"), ""); }, true);
  add(
      "Perl \\x{..}", "code points", "my $k = \"", "\";",
      [=](std::string_view t) { return code_points(t, point("\\x{%04x}"), ""); }, true);
  add(
      "CSS escapes", "code points", "a::after { content: \"", "\" }",
      [](std::string_view t) {
        return code_points(
            t,
            [](unsigned c, unsigned next) {
              // The blank that ends an escape where what follows could go on
              // with it.
              return printed("\\%x", c) + (hex_char(next) || next == ' ' ? " " : "");
            },
            "");
      },
      true);
  add(
      "CSS six digits", "code points", "content: '", "'",
      [=](std::string_view t) { return code_points(t, point("\\%06X"), ""); }, true);
  add(
      "%u escapes", "code points", "unescape('", "')",
      [=](std::string_view t) { return code_points(t, point("%%u%04X"), ""); }, true);
  return out;
}

struct KeyFile {
  std::string name;
  std::string bytes;
  bool text = false;
};

std::vector<KeyFile> key_files() {
  std::vector<KeyFile> out;
  for (const auto& key : real_keys().keys) {
    out.push_back({key.name + " (armored)", key.armored, true});
    if (!key.der.empty()) out.push_back({key.name + " (DER)", key.der, false});
  }
  out.push_back({"a made-up OpenSSH key", qx::testing::openssh_private_key(), true});
  out.push_back({"a made-up PKCS #8 key", qx::testing::pkcs8_private_key_der(), false});
  out.push_back({"a made-up SEC1 key", qx::testing::sec1_ec_private_key_der(), false});
  return out;
}

// A segment is judged as a layer of its own: where an OpenSSH key's body
// decoded is one, though no file begins with it.
const Segment* holding_key(const std::vector<Segment>& segments) {
  for (const Segment& s : segments) {
    const auto found = secret_content_of(s.bytes, true);
    if ((found && found->kind == SecretContentKind::PrivateKey) ||
        key_shapes::is_openssh_key_body(s.bytes)) {
      return &s;
    }
  }
  return nullptr;
}

TEST(NumericNotations, EveryKeyInEveryWrittenNotationIsTheOneRowsSegmentPlacedByteForByte) {
  ASSERT_FALSE(real_keys().keys.empty()) << "no real key was made";
  for (const KeyFile& key : key_files()) {
    for (const Notation& notation : written_notations()) {
      if ((notation.text_only && !key.text) || (notation.binary_only && key.text)) continue;
      SCOPED_TRACE(key.name + " as " + notation.name);
      const Written w = notation.write(key.bytes);
      const std::string layer = notation.before + w.text + notation.after;
      for (const Decoder& d : numeric_notation_decoders()) {
        const CollectingSink sink = run(d.name, layer);
        ASSERT_TRUE(well_formed(sink.segments, layer.size())) << d.name;
        EXPECT_TRUE(sink.unjudged.empty()) << d.name;
        if (d.name != notation.row) {
          EXPECT_TRUE(sink.segments.empty()) << d.name << " read it too";
          continue;
        }
        ASSERT_EQ(sink.segments.size(), 1u) << d.name;
        const Segment& s = sink.segments.front();
        EXPECT_EQ(s.bytes, key.bytes);
        ASSERT_NE(holding_key(sink.segments), nullptr);
        ASSERT_EQ(s.starts.size(), w.starts.size());
        const auto shift = static_cast<std::uint32_t>(notation.before.size());
        for (std::size_t i = 0; i < w.starts.size(); ++i) {
          ASSERT_EQ(s.starts[i], w.starts[i] + shift) << "byte " << i;
          ASSERT_EQ(s.ends[i], w.ends[i] + shift) << "byte " << i;
        }
        EXPECT_EQ(s.begin, shift + w.starts.front());
        EXPECT_EQ(s.end, shift + w.ends.back());
      }
    }
  }
}

// A binary key's bytes as code points read two ways: as text (their UTF-8,
// which is no key) and then, the same stretch again, as the bytes they
// number, placed at each unit; with a code point above 0xFF among them,
// as text alone, which is a key only where a key's text is one.
TEST(NumericNotations, ABinaryKeysCodePointsAreHandedOnAsTextAndThenAsTheBytesTheyNumber) {
  for (const KeyFile& key : key_files()) {
    if (key.text) continue;
    for (const Notation& notation : written_notations()) {
      if (notation.row != "code points") continue;
      SCOPED_TRACE(key.name + " as " + notation.name);
      const Written w = notation.write(key.bytes);
      const std::string layer = notation.before + w.text + notation.after;
      const CollectingSink sink = run("code points", layer);
      EXPECT_TRUE(sink.unjudged.empty());
      ASSERT_EQ(sink.segments.size(), 2u);
      const Segment& text = sink.segments[0];
      const Segment& bytes = sink.segments[1];
      EXPECT_NE(text.bytes, key.bytes);
      EXPECT_EQ(bytes.bytes, key.bytes);
      EXPECT_EQ(bytes.begin, text.begin);
      EXPECT_EQ(bytes.end, text.end);
      EXPECT_TRUE(bytes.object_start);
      ASSERT_NE(holding_key({bytes}), nullptr);
      ASSERT_EQ(bytes.starts.size(), w.starts.size());
      const auto shift = static_cast<std::uint32_t>(notation.before.size());
      for (std::size_t i = 0; i < w.starts.size(); ++i) {
        ASSERT_EQ(bytes.starts[i], w.starts[i] + shift) << "byte " << i;
        ASSERT_EQ(bytes.ends[i], w.ends[i] + shift) << "byte " << i;
      }
      // U+263A after the key's last byte, where the key's text is no key
      // (an OpenSSH body's is: its magic and lengths read in its UTF-8).
      if (holding_key({text}) != nullptr) continue;
      std::string wide = notation.before + w.text;
      const std::string smile = notation.name.starts_with("CSS")    ? "\\263a "
                                : notation.name.starts_with("U+")   ? " U+263A"
                                : notation.name.starts_with("%u")   ? "%u263A"
                                : notation.name.starts_with("\\U")  ? "\\U0000263A"
                                : notation.name.starts_with("Perl") ? "\\x{263a}"
                                                                    : "\\u{263a}";
      wide += smile + notation.after;
      const CollectingSink text_only = run("code points", wide);
      ASSERT_EQ(text_only.segments.size(), 1u) << wide.substr(0, 120);
      EXPECT_EQ(holding_key(text_only.segments), nullptr);
    }
  }
}

// A string of JSON's "\u00XX" alone is the scan's own to read as text; the
// code points row reads it as the bytes it numbers, where enough of it is
// escaped to be a binary string's (Python's json.dumps of bytes read as
// Latin-1), and prose with accented letters, however many, is not read
// (nor spends the budget).
TEST(NumericNotations, AJsonStringOfBinaryBytesIsReadAsBytesAndAccentedProseIsNot) {
  const std::string der = qx::testing::pkcs8_private_key_der();
  std::string binary = "{\"key\": \"";
  for (const char c : der) {
    const auto b = static_cast<unsigned char>(c);
    binary +=
        b >= 0x20 && b < 0x7f && b != '"' && b != '\\' ? std::string(1, c) : printed("\\u%04x", b);
  }
  binary += "\"}";
  const CollectingSink found = run("code points", binary);
  ASSERT_EQ(found.segments.size(), 1u);
  EXPECT_EQ(found.segments.front().bytes, der);
  std::string prose = "{\"log\": \"";
  for (int i = 0; i < 60; ++i)
    prose += "Caf\\u00e9 cr\\u00e8me \\u00e0 la gare, d\\u00e9j\\u00e0. ";
  prose += "\"}";
  EXPECT_TRUE(run("code points", prose).segments.empty());
  EXPECT_TRUE(run("byte escapes", prose).segments.empty());
}

// ---------------------------------------------------------------------------
// What the dump tools write, read back: each byte placed at its two digits,
// the offsets and the text column no data.

struct Tool {
  std::string name;
  std::string command;
};

std::vector<Tool> hex_tools() {
  return {
      {"xxd", "xxd"},
      {"xxd -g1", "xxd -g1"},
      {"xxd -g4 -c 24", "xxd -g4 -c 24"},
      {"xxd -u -c 32", "xxd -u -c 32"},
      {"xxd -i", "xxd -i"},
      {"xxd -i -C -c 8", "xxd -i -C -c 8"},
      {"xxd -p", "xxd -p"},
      {"xxd -p -c 32", "xxd -p -c 32"},
      {"hexdump -C", "hexdump -C"},
      {"od -A x -t x1z", "od -A x -t x1z -v"},
      {"od -t x1", "od -t x1"},
      {"od -A d -t x1", "od -A d -t x1 -v"},
  };
}

TEST(NumericNotations, EveryKeyAsTheDumpToolsWriteItIsReadBackAtItsDigits) {
  for (const KeyFile& key : key_files()) {
    for (const Tool& tool : hex_tools()) {
      SCOPED_TRACE(key.name + " through " + tool.name);
      bool ok = false;
      const std::string dump = tool_output(tool.command, key.bytes, &ok);
      ASSERT_TRUE(ok && !dump.empty()) << tool.command << " did not run (xxd, bsdextrautils)";
      const std::string before = "$ " + tool.command + " key\n";
      const std::string layer = before + dump + "$ \n";
      for (const Decoder& d : numeric_notation_decoders()) {
        const CollectingSink sink = run(d.name, layer);
        ASSERT_TRUE(well_formed(sink.segments, layer.size())) << d.name;
        if (d.name != "hex") {
          EXPECT_TRUE(sink.segments.empty()) << d.name << " read it too";
          continue;
        }
        ASSERT_EQ(sink.segments.size(), 1u);
        const Segment& s = sink.segments.front();
        EXPECT_EQ(s.bytes, key.bytes);
        EXPECT_NE(holding_key(sink.segments), nullptr);
        for (std::size_t i = 0; i < s.bytes.size(); ++i) {
          std::string_view spelt =
              std::string_view(layer).substr(s.starts[i], s.ends[i] - s.starts[i]);
          if (spelt.starts_with("0x") || spelt.starts_with("0X")) spelt.remove_prefix(2);
          ASSERT_EQ(spelt.size(), 2u) << "byte " << i;
          ASSERT_EQ(std::stoul(std::string(spelt), nullptr, 16), byte_at(s.bytes, i))
              << "byte " << i;
        }
        EXPECT_GE(s.begin, before.size());
        EXPECT_LE(s.end, before.size() + dump.size());
      }
    }
  }
}

// hexdump and od write a run of equal lines once and a star for the rest.
TEST(NumericNotations, ASqueezedDumpIsReadWithItsRepeatedLines) {
  const std::string key = qx::testing::pkcs8_private_key_der();
  std::string bytes = key.substr(0, 96) + std::string(160, '\0') + key.substr(96);
  for (const char* command : {"hexdump -C", "od -A x -t x1z", "od -t x1"}) {
    SCOPED_TRACE(command);
    const std::string dump = tool_output(command, bytes);
    ASSERT_NE(dump.find("\n*\n"), std::string::npos) << dump;
    const CollectingSink sink = run("hex", dump);
    ASSERT_EQ(sink.segments.size(), 1u);
    EXPECT_EQ(sink.segments.front().bytes, bytes);
  }
}

// A text column that reads as hex groups is still no data: the offsets
// say where each line's bytes end.
TEST(NumericNotations, ADumpsTextColumnIsNoDataThoughItReadsAsHex) {
  std::string bytes;
  while (bytes.size() < 200) bytes += "ab cd ef 01 23 45 67 89 ";
  for (const char* command :
       {"xxd", "xxd -g1", "xxd -g1 -c 8", "xxd -g4", "hexdump -C", "od -A x -t x1z -v"}) {
    SCOPED_TRACE(command);
    const std::string dump = tool_output(command, bytes);
    const CollectingSink sink = run("hex", dump);
    ASSERT_EQ(sink.segments.size(), 1u) << dump;
    EXPECT_EQ(sink.segments.front().bytes, bytes);
  }
}

TEST(NumericNotations, CertutilsHexDumpIsReadInItsTwoHalvesAndItsTextColumnIsNoData) {
  std::string looks_hex;
  while (looks_hex.size() < 200) looks_hex += "ab cd ef 01 23 45 67 89 ";
  std::vector<std::pair<std::string, std::string>> all;
  for (const KeyFile& key : key_files()) all.emplace_back(key.name, key.bytes);
  all.emplace_back("a text column that reads as hex", looks_hex);
  all.emplace_back("made-up bytes", made_up_bytes(301, 5));
  for (const auto& [name, bytes] : all) {
    SCOPED_TRACE(name);
    const std::string layer =
        "C:\\> certutil -encodehex key.der key.hex\r\n" + qx::testing::certutil_hex(bytes);
    const CollectingSink sink = run("hex", layer);
    ASSERT_EQ(sink.segments.size(), 1u) << layer.substr(0, 300);
    EXPECT_EQ(sink.segments.front().bytes, bytes);
  }
}

// od's and hexdump's other numbers, xxd -e's groups and openssl's lines:
// words of two bytes or more the tools print least significant byte first
// on this machine, octal and decimal bytes, signed ones, and offsets in
// each base or none (with -v: a squeezed run no offset counts is read up
// to its star). Several no list names (od -t u8, -t d2, -t o4).
struct ValueTool {
  std::string command;
  unsigned radix = 16;
  unsigned word = 1;  // the bytes each number stands for
  // openssl dumps a string of the DER it parses: the bytes go in as one.
  bool in_octet_string = false;
};

std::vector<ValueTool> value_tools() {
  return {
      {"od", 8, 2},
      {"od -b", 8, 1},
      {"od -t o1 -A x", 8, 1},
      {"od -t u1", 10, 1},
      {"od -t d1", 10, 1},
      {"od -x", 16, 2},
      {"od -t x2 -A d", 16, 2},
      {"od -d", 10, 2},
      {"od -t u2 -v", 10, 2},
      {"od -A n -v", 8, 2},
      {"od -A n -t d1 -v", 10, 1},
      {"od -A n -x -w8 -v", 16, 2},
      {"od -A x -b -v", 8, 1},
      {"od -A d -t u1 -w10", 10, 1},
      {"od -t d2", 10, 2},
      {"od -t o4 -A x", 8, 4},
      {"od -t x4", 16, 4},
      {"od -t u8", 10, 8},
      {"od -t d1z", 10, 1},
      {"hexdump", 16, 2},
      {"hexdump -x", 16, 2},
      {"hexdump -o", 8, 2},
      {"hexdump -d", 10, 2},
      {"hexdump -b", 8, 1},
      {"hexdump -v", 16, 2},
      {"xxd -e", 16, 4},
      {"xxd -e -g8 -c 32", 16, 8},
      {"openssl asn1parse -inform DER -dump", 16, 1, true},
      {"openssl asn1parse -inform DER -i -dump", 16, 1, true},
  };
}

// The bytes as a DER OCTET STRING, for openssl to dump.
std::string octet_string(std::string_view bytes) {
  std::string der = "\x04\x82";
  der.push_back(static_cast<char>(bytes.size() >> 8));
  der.push_back(static_cast<char>(bytes.size() & 0xff));
  return der + std::string(bytes);
}

// What the dump reads back: without offsets, nothing says where a last
// word's padding begins, and it comes out as the zeros od printed.
std::string read_back(const ValueTool& tool, std::string bytes) {
  if (tool.command.find("-A n") != std::string::npos) {
    while (bytes.size() % tool.word != 0) bytes.push_back('\0');
  }
  return bytes;
}

std::string value_dump(const ValueTool& tool, std::string_view bytes) {
  bool ok = false;
  const std::string dump = tool_output(
      tool.command, tool.in_octet_string ? octet_string(bytes) : std::string(bytes), &ok);
  EXPECT_TRUE(ok && !dump.empty()) << tool.command << " did not run";
  return dump;
}

// Each run of bytes placed at one number is that number's bytes, least
// significant first (a file's odd last byte alone in its word).
::testing::AssertionResult placed_at_numbers(const Segment& s, std::string_view layer,
                                             const ValueTool& tool) {
  for (std::size_t i = 0; i < s.bytes.size();) {
    std::size_t j = i;
    while (j < s.bytes.size() && s.starts[j] == s.starts[i]) ++j;
    std::string spelt(layer.substr(s.starts[i], s.ends[i] - s.starts[i]));
    const bool negative = spelt.starts_with("-");
    if (negative) spelt.erase(0, 1);
    if (spelt.empty() || spelt.find_first_of(" \t\n") != std::string::npos || j - i > tool.word)
      return ::testing::AssertionFailure() << "byte " << i << " at '" << spelt << "'";
    std::uint64_t value = std::stoull(spelt, nullptr, static_cast<int>(tool.radix));
    if (negative) value = ~value + 1;
    if (tool.word < 8) value &= (std::uint64_t{1} << (8 * tool.word)) - 1;
    std::uint64_t read = 0;
    for (std::size_t b = i; b < j; ++b) read |= std::uint64_t{byte_at(s.bytes, b)} << (8 * (b - i));
    if (read != value)
      return ::testing::AssertionFailure() << "bytes " << i << ".." << j << " at '" << spelt << "'";
    i = j;
  }
  return ::testing::AssertionSuccess();
}

TEST(NumericNotations, EveryKeyAsTheDumpToolsWriteItInOtherNumbersIsReadBackAtThem) {
  for (const KeyFile& key : key_files()) {
    for (const ValueTool& tool : value_tools()) {
      // asn1parse writes a string of printable bytes as its text.
      if (key.text && tool.in_octet_string) continue;
      SCOPED_TRACE(key.name + " through " + tool.command);
      const std::string dump = value_dump(tool, key.bytes);
      const std::string before = "$ " + tool.command + " key\n";
      const std::string layer = before + dump + "$ \n";
      for (const Decoder& d : numeric_notation_decoders()) {
        const CollectingSink sink = run(d.name, layer);
        ASSERT_TRUE(well_formed(sink.segments, layer.size())) << d.name;
        // The decimal row reads od -A n -t d1's lines as a list of signed
        // bytes, and finds the key as well.
        if (d.name != "hex") continue;
        ASSERT_EQ(sink.segments.size(), 1u) << dump;
        const Segment& s = sink.segments.front();
        EXPECT_EQ(s.bytes, read_back(tool, key.bytes));
        EXPECT_NE(holding_key(sink.segments), nullptr);
        EXPECT_TRUE(placed_at_numbers(s, layer, tool));
        EXPECT_GE(s.begin, before.size());
        EXPECT_LE(s.end, before.size() + dump.size());
      }
    }
  }
}

// Made-up bytes of the keys' sizes, and of odd ones, come out as they
// went in and are no key; a key's dump cut after a few lines leaves no
// key's structure and is none.
TEST(NumericNotations, MadeUpBytesAndACutKeyInOtherNumbersAreNoKey) {
  const std::string key = qx::testing::pkcs8_private_key_der();
  for (const ValueTool& tool : value_tools()) {
    SCOPED_TRACE(tool.command);
    for (const std::size_t size : {std::size_t{97}, std::size_t{600}, std::size_t{1217}}) {
      const std::string bytes = made_up_bytes(size, static_cast<std::uint32_t>(size));
      const CollectingSink sink = run("hex", value_dump(tool, bytes));
      ASSERT_EQ(sink.segments.size(), 1u) << size;
      EXPECT_EQ(sink.segments.front().bytes, read_back(tool, bytes));
      EXPECT_EQ(holding_key(sink.segments), nullptr);
    }
    const std::string dump = value_dump(tool, key);
    std::size_t cut = 0;
    for (int line = 0; line < 4; ++line) cut = dump.find('\n', cut) + 1;
    const CollectingSink sink = run("hex", dump.substr(0, cut));
    EXPECT_EQ(holding_key(sink.segments), nullptr);
    for (const Segment& s : sink.segments) EXPECT_LT(s.bytes.size(), key.size());
  }
}

// od and hexdump write a run of equal lines once and a star for the rest,
// in every format.
TEST(NumericNotations, ASqueezedDumpInOtherNumbersIsReadWithItsRepeatedLines) {
  const std::string key = qx::testing::pkcs8_private_key_der();
  const std::string bytes = key.substr(0, 96) + std::string(160, '\0') + key.substr(96);
  for (const ValueTool& tool : value_tools()) {
    if (tool.command.find("-v") != std::string::npos || tool.command.find("od") == 4) continue;
    const std::string dump = value_dump(tool, bytes);
    if (dump.find("\n*\n") == std::string::npos) continue;  // xxd, openssl and -A n
    SCOPED_TRACE(tool.command);
    const CollectingSink sink = run("hex", dump);
    ASSERT_EQ(sink.segments.size(), 1u) << dump;
    EXPECT_EQ(sink.segments.front().bytes, bytes);
  }
}

// A dump that holds more than the room is not judged from its first
// number on, and ends the row's reading; one within it before is read.
TEST(NumericNotations, ADumpInOtherNumbersLargerThanTheRoomIsNotJudged) {
  const std::string key = qx::testing::pkcs8_private_key_der();
  for (const ValueTool& tool : value_tools()) {
    SCOPED_TRACE(tool.command);
    const std::string small = made_up_bytes(56, 9);
    const std::string head = value_dump(tool, small) + "\n";
    const std::string second = value_dump(tool, key);
    CollectingSink sink;
    sink.budget = 100;
    find_one(row("hex"), head + second, sink);
    ASSERT_EQ(sink.segments.size(), 1u);
    EXPECT_EQ(sink.segments.front().bytes, read_back(tool, small));
    ASSERT_EQ(sink.unjudged.size(), 1u);
    // The first number of the key's dump: past the offset and the blanks.
    const CollectingSink alone = run("hex", second);
    ASSERT_EQ(alone.segments.size(), 1u);
    EXPECT_EQ(sink.unjudged.front(), head.size() + alone.segments.front().begin);
  }
}

// What has some of a dump's shape and is none: od -c's characters, a
// dump's lines of a text (which are read, and hold no key), columns of
// permissions, dates and times, an ls -l listing, a CSV's figures and a
// plain PPM image's pixels.
TEST(NumericNotations, TablesOfNumbersAndOtherDumpsOfTextAreNoKey) {
  const std::string key = qx::testing::pkcs8_private_key_der();
  std::string permissions;
  std::string times;
  std::string listing;
  std::string csv = "id,count,total,share\n";
  // A plain PPM image writes its pixels' values as od -t u1 does, twelve
  // to a line.
  std::string ppm = "P3\n# a logo\n80 80\n255\n";
  for (int i = 0; i < 480; ++i) {
    char value[8];
    std::snprintf(value, sizeof value, "%4d", (i * 53) % 256);
    ppm += value;
    if (i % 12 == 11) ppm += "\n";
  }
  for (int i = 0; i < 40; ++i) {
    permissions += i % 8 == 7 ? "0644\n" : (i % 3 == 0 ? "0755 " : "0600 ");
    times += "2024-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10) + " 1" +
             std::to_string(i % 10) + ":0" + std::to_string(i % 6) + ":30  " +
             std::to_string(100 + i * 7) + "\n";
    listing += "-rw-r--r--  1 root root  " + std::to_string(4096 + i * 131) + " Jan  " +
               std::to_string(1 + i % 28) + " 12:0" + std::to_string(i % 10) + " file" +
               std::to_string(i) + ".txt\n";
    csv += std::to_string(i) + "," + std::to_string(i * 37 % 256) + "," +
           std::to_string(i * 1013 % 65536) + ",0." + std::to_string(i * 7 % 100) + "\n";
  }
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"od -c", tool_output("od -c", key)},
      {"od -A n -c", tool_output("od -A n -c", key)},
      {"permissions", permissions},
      {"dates and times", times},
      {"ls -l", listing},
      {"a CSV", csv},
      {"a plain PPM image", ppm},
  };
  for (const auto& [name, text] : texts) {
    for (const Decoder& d : numeric_notation_decoders()) {
      const CollectingSink sink = run(d.name, text);
      EXPECT_EQ(holding_key(sink.segments), nullptr) << name << " read by " << d.name;
      if (d.name == "hex") EXPECT_TRUE(sink.segments.empty()) << name;
    }
  }
  const std::string prose = "It was a dark and stormy night; the rain fell in torrents.\n";
  std::string text;
  while (text.size() < 900) text += prose;
  for (const ValueTool& tool : value_tools()) {
    if (tool.in_octet_string) continue;
    const CollectingSink sink = run("hex", value_dump(tool, text));
    ASSERT_EQ(sink.segments.size(), 1u) << tool.command;
    EXPECT_EQ(sink.segments.front().bytes, read_back(tool, text)) << tool.command;
    EXPECT_EQ(holding_key(sink.segments), nullptr);
  }
}

// ---------------------------------------------------------------------------
// Look-alikes.

TEST(NumericNotations, MadeUpBytesInEveryNotationHoldNoKey) {
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    const std::string bytes = made_up_bytes(600, seed);
    const std::string text = qx::testing::wrapped_base64(made_up_bytes(450, seed), 64);
    for (const Notation& notation : written_notations()) {
      SCOPED_TRACE(notation.name);
      const Written w = notation.write(notation.text_only ? text : bytes);
      const std::string layer = notation.before + w.text + notation.after;
      const CollectingSink sink = run(notation.row, layer);
      ASSERT_EQ(sink.segments.size(), 1u) << "the notation was not read at all";
      EXPECT_EQ(holding_key(sink.segments), nullptr);
      EXPECT_TRUE(private_keys_in(sink.segments.front().bytes).empty());
    }
    for (const Tool& tool : hex_tools()) {
      const CollectingSink sink = run("hex", tool_output(tool.command, bytes));
      EXPECT_EQ(sink.segments.size(), 1u) << tool.name;
      EXPECT_EQ(holding_key(sink.segments), nullptr) << tool.name;
    }
  }
}

// What ordinary text holds of each notation is too short to be read: not
// even budget is spent on it.
TEST(NumericNotations, ShortNumbersAndEscapesInOrdinaryTextYieldNothing) {
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"colours", "body { color: #2d2d2d; background: #ffffff; border: 1px solid #e0e0e0; }\n"},
      {"a small C array",
       "static const int kPrimes[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31};\n"
       "static const uint8_t kMask[] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40};\n"},
      {"versions and addresses",
       "release 1.2.3 on 10.0.0.1:8080, then 2.0.0-rc.1 (build 20240102)\n"},
      {"SHA-256 digests in a lock file",
       "checksum = \"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\"\n"
       "checksum = \"60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752\"\n"},
      {"a list of digests",
       "[\"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\", "
       "\"60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752\"]\n"},
      {"a UUID and commit",
       "id 550e8400-e29b-41d4-a716-446655440000 at 3f1c2a9d8e7b6a5f4e3d2c1b0a9f8e7d6c5b4a39\n"},
      {"escapes in a message",
       "printf(\"\\x1b[31merror:\\x1b[0m %s\\n\\t\\\\ done \\u00e9\\n\", msg);\n"},
      {"a JSON string's escapes",
       "{\"k\": \"\\u002d\\u002d\\u002d\\u002d\\u002d\\u0042\\u0045\\u0047\\u0049\\u004e "
       "\\u0052\\u0053\\u0041\\u0020\\u0050\\u0052\\u0049\\u0056\\u0041\\u0054\\u0045"
       "\\u0020\\u004b\\u0045\\u0059\\u002d\\u002d\\u002d\\u002d\\u002d\"}"},
      {"prose",
       "We added a bad face to the decade. Be a cafe, feed a bee: 12 of 40 agreed in 2023, "
       "and 7 more in 2024.\nSee U+00E9 and U+2014 in the table; %u00e9 is the old way.\n"},
      {"a table of figures",
       [] {
         std::string t;
         for (int year = 1960; year < 2030; ++year)
           t += std::to_string(year) + (year % 10 == 9 ? "\n" : "  ");
         for (int i = 0; i < 60; ++i)
           t += std::to_string(10 + (i * 37) % 90) + (i % 20 == 19 ? "\n" : " ");
         return t;
       }()},
      {"a Windows path and a regex", "C:\\Users\\dev\\AppData and \\d+\\.\\d+ and \\bword\\b\n"},
  };
  for (const auto& [name, text] : texts) {
    for (const Decoder& d : numeric_notation_decoders()) {
      const CollectingSink sink = run(d.name, text);
      EXPECT_TRUE(sink.segments.empty()) << name << " read by " << d.name;
    }
  }
}

using qx::testing::project_files;

TEST(NumericNotations, TheProjectsSourcesYieldNoKey) {
  std::string sources;
  for (const std::string& file : project_files("src/mcp-types")) sources += file;
  ASSERT_GT(sources.size(), 100000u);
  for (const Decoder& d : numeric_notation_decoders()) {
    const CollectingSink sink = run(d.name, sources);
    EXPECT_TRUE(well_formed(sink.segments, sources.size())) << d.name;
    EXPECT_EQ(holding_key(sink.segments), nullptr) << d.name;
  }
}

// Every row reads whatever stands around its marks within the layer, and
// a string that mixes two rows' notations goes to one of them.
TEST(NumericNotations, ASoupOfTheNotationsMarksIsReadInBoundsAndOnce) {
  static constexpr std::string_view kFragments[] = {
      "0x",         "0X2d", ", ",      "45",    "-1",  "(byte)", "u8", "\\", "\\x",    "\\x4",
      "\\u{",       "}",    "\\U0000", "\\2d ", "\\0", "\"",     "'",  "U+", "U+002D", "%u",
      "%u002D",     "%2",   " ",       "  ",    "\n",  "\n*\n",  "|",  ">",  "<",      "00000010: ",
      "00000020  ", "2d2d", "ab",      "+",     ".",   "//",     "/*", "#",  "$'",     ":"};
  std::uint32_t seed = 11;
  for (int round = 0; round < 200; ++round) {
    std::string layer;
    for (int i = 0; i < 400; ++i) {
      seed = seed * 1664525u + 1013904223u;
      layer += kFragments[(seed >> 16) % std::size(kFragments)];
    }
    std::vector<Segment> all;
    for (const Decoder& d : numeric_notation_decoders()) {
      CollectingSink sink = run(d.name, layer);
      ASSERT_TRUE(well_formed(sink.segments, layer.size())) << d.name << " in round " << round;
      for (Segment& segment : sink.segments) all.push_back(std::move(segment));
    }
    std::sort(all.begin(), all.end(),
              [](const Segment& a, const Segment& b) { return a.begin < b.begin; });
    for (std::size_t i = 1; i < all.size(); ++i) {
      // Two rows may read apart stretches of one line, never one byte twice.
      for (const std::uint32_t start : all[i].starts) {
        ASSERT_TRUE(std::none_of(all[i - 1].starts.begin(), all[i - 1].starts.end(),
                                 [&](std::uint32_t other) { return other == start; }))
            << "round " << round << ": the byte at " << start << " read twice";
      }
    }
  }
  const std::string key = qx::testing::openssh_private_key();
  Written mixed;
  for (std::size_t i = 0; i < key.size(); ++i) {
    mixed.unit(printed(i % 3 == 0   ? "\\x%02x"
                       : i % 3 == 1 ? "\\u{%x}"
                                    : "\\u%04x",
                       byte_at(key, i)));
  }
  const std::string layer = "k = \"" + mixed.text + "\"";
  const CollectingSink bytes = run("byte escapes", layer);
  const CollectingSink points = run("code points", layer);
  ASSERT_EQ(bytes.segments.size() + points.segments.size(), 1u);
  EXPECT_EQ((bytes.segments.empty() ? points : bytes).segments.front().bytes, key);
}

// ---------------------------------------------------------------------------
// The budget and the stop.

TEST(NumericNotations, AStretchLargerThanTheRoomIsNotJudgedAndEndsTheRow) {
  const std::string key = qx::testing::pkcs8_private_key_der();
  for (const Notation& notation : written_notations()) {
    if (notation.text_only) continue;
    SCOPED_TRACE(notation.name);
    const std::string small = made_up_bytes(56, 9);
    const Written first = notation.write(small);
    const Written second = notation.write(key);
    const std::string head = notation.before + first.text + notation.after + "\n\n";
    const std::string layer = head + notation.before + second.text + notation.after;
    CollectingSink sink;
    sink.budget = 100;
    find_one(row(notation.row), layer, sink);
    ASSERT_EQ(sink.segments.size(), 1u);
    EXPECT_EQ(sink.segments.front().bytes, small);
    ASSERT_EQ(sink.unjudged.size(), 1u);
    EXPECT_EQ(sink.unjudged.front(), head.size() + notation.before.size() + second.starts.front());
  }
}

TEST(NumericNotations, ARowStopsWhenTheSinkSaysSo) {
  const std::string bytes = made_up_bytes(64, 4);
  for (const Notation& notation : written_notations()) {
    if (notation.text_only) continue;
    SCOPED_TRACE(notation.name);
    const Written w = notation.write(bytes);
    const std::string one = notation.before + w.text + notation.after + "\n\n";
    CollectingSink sink;
    sink.stop_after = 1;
    find_one(row(notation.row), one + one + one, sink);
    EXPECT_EQ(sink.segments.size(), 1u);
    CollectingSink all;
    find_one(row(notation.row), one + one + one, all);
    EXPECT_EQ(all.segments.size(), 3u);
  }
}

// The decimal row reads, at the '0' of each "0x", the list the hex row has
// just read there, and takes what that reading found when the two rows
// share a layer's index, as the table of decoders has them: what it hands
// on must be what it finds reading the layer with an index of its own,
// where the room the hex row read within is the decimal row's and where
// the decimal row's segments have spent some of it before.
TEST(NumericNotations, TheDecimalRowFindsOnASharedIndexWhatItFindsAlone) {
  const auto list = [](std::string_view bytes, bool hex_first) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      char number[8];
      std::snprintf(number, sizeof number, i % 2 == (hex_first ? 0u : 1u) ? "0x%02x" : "%u", b);
      out += i == 0 ? "" : ", ";
      out += number;
    }
    return out;
  };
  const std::string mixed = list(made_up_bytes(50, 3), true);
  const std::string decimal = list(made_up_bytes(40, 5), false);
  const std::string hex_only = [&] {
    std::string out;
    for (const char c : made_up_bytes(40, 6)) {
      char number[8];
      std::snprintf(number, sizeof number, "0x%02x, ", static_cast<unsigned char>(c));
      out += number;
    }
    return out;
  }();
  struct Case {
    std::string name;
    std::string layer;
    std::size_t budget;
    std::size_t decimal_segments;  // what the decimal row finds alone
    std::size_t unjudged;
  };
  const std::size_t all = std::numeric_limits<std::size_t>::max() / 2;
  const std::vector<Case> cases = {
      {"a mixed list from a 0x", "int k[] = {" + mixed + "};\n", all, 1, 0},
      {"hex, then mixed", "a = {" + hex_only + "};\nb = {" + mixed + "};\n", all, 1, 0},
      {"decimal spends the room before a mixed list",
       "a = {" + decimal + "};\nb = {" + mixed + "};\n", 60, 1, 1},
      {"a hex list spends it", "a = {" + hex_only + "};\nb = {" + mixed + "};\n", 60, 0, 1},
      {"the mixed list alone is too large", "b = {" + mixed + "};\n", 30, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollectingSink shared;
    shared.budget = c.budget;
    const decoders::LayerIndex index(c.layer);
    row("hex").find(c.layer, index, shared);
    row("decimal").find(c.layer, index, shared);
    CollectingSink alone;
    alone.budget = c.budget;
    find_one(row("hex"), c.layer, alone);
    const std::size_t hex_found = alone.segments.size();
    find_one(row("decimal"), c.layer, alone);
    EXPECT_EQ(alone.segments.size() - hex_found, c.decimal_segments);
    EXPECT_EQ(alone.unjudged.size(), c.unjudged);
    EXPECT_TRUE(qx::testing::same_segments(shared, alone));
  }
}

// A backslash begins an escape where an even number of backslashes stand
// right before it (each pair one escaped backslash): "\\x41" in a JSON
// string is a C string's escape doubled, which the layer of the string's
// view reads, and "\\\x41" an escaped backslash and then an escape. A
// quoted string is read from its quote at its first escape that begins so;
// a bare run of escapes from that escape, so one a pair stands before is
// no part of it. Wherever the layer's blocks of 64 bytes part the pairs.
TEST(NumericNotations, AnEscapeBeginsAfterAnEvenNumberOfBackslashes) {
  const std::string bytes = made_up_bytes(40, 8);
  std::string singles;
  for (const char c : bytes) singles += printed("\\x%02x", static_cast<unsigned char>(c));
  for (std::size_t slashes = 1; slashes <= 6; ++slashes) {
    const std::string first = std::string(slashes, '\\') + "x41";
    const bool escape = slashes % 2 == 1;
    const std::string pairs(slashes / 2, '\\');
    for (const std::size_t lead : {0u, 1u, 30u, 61u}) {
      SCOPED_TRACE("a run of " + std::to_string(slashes) + " after " + std::to_string(lead));
      std::string quoted(lead, 'a');
      quoted += "k = \"";
      for (const char c : bytes) {
        quoted += std::string(slashes, '\\') + printed("x%02x", static_cast<unsigned char>(c));
      }
      quoted += "\"";
      const CollectingSink in_quotes = run("byte escapes", quoted);
      if (escape) {
        ASSERT_EQ(in_quotes.segments.size(), 1u);
        // Every byte escaped, each after the backslashes its pairs stand for.
        std::string meant;
        for (const char c : bytes) meant += pairs + c;
        EXPECT_EQ(in_quotes.segments[0].bytes, meant);
      } else {
        EXPECT_TRUE(in_quotes.segments.empty());
      }
      const std::string bare = std::string(lead, 'a') + " " + first + singles;
      const CollectingSink alone = run("byte escapes", bare);
      ASSERT_EQ(alone.segments.size(), 1u);
      EXPECT_EQ(alone.segments[0].bytes, escape ? "A" + bytes : bytes);
      EXPECT_EQ(alone.segments[0].begin, lead + 1 + (escape ? slashes - 1 : first.size()));
    }
  }
}

// The byte escapes row and the code points row read the same strings of
// escapes and share a layer's index, as the table of decoders has them: the
// code points row takes the readings the first left where its own room
// would read them alike. What it hands on must be what it finds with an
// index of its own: with room for all, where the byte escapes row's
// segments have spent the room a later string's reading needs, where a
// string was too large for the first row, and where the first row was
// stopped part way (its readings run out before the layer does).
TEST(NumericNotations, TheCodePointsRowFindsOnASharedIndexWhatItFindsAlone) {
  const auto spelt = [](std::string_view bytes, const char* format) {
    std::string out;
    for (const char c : bytes) out += printed(format, static_cast<unsigned char>(c));
    return out;
  };
  const std::string ascii = "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0B";
  const std::string bytes = "char a[] = \"" + spelt(made_up_bytes(50, 3), "\\x%02x") + "\";\n";
  const std::string braces = "let b = \"" + spelt(ascii.substr(0, 40), "\\u{%x}") + "\";\n";
  const std::string wide = "k = '" + spelt(ascii.substr(0, 40), "\\U%08X") + "'\n";
  const std::string css =
      "a::after { content: \"" + spelt(ascii.substr(0, 40), "\\%06x") + "\" }\n";
  // Eight byte escapes, then code points: a string of code points read
  // whole, of bytes where the room stops its reading early.
  const std::string both = "s = \"" + spelt(made_up_bytes(8, 4), "\\x%02x") +
                           spelt(ascii.substr(0, 40), "\\u{%x}") + "\";\n";
  const std::string noise = "printf(\"%s\\n\", name); // a \\d+ pattern, \"\\x\" alone\n";
  struct Case {
    std::string name;
    std::string layer;
    std::size_t budget;
    std::size_t stop_first_after;  // the byte escapes row's sink stops it after so many
  };
  const std::size_t all = std::numeric_limits<std::size_t>::max() / 2;
  const std::size_t never = std::numeric_limits<std::size_t>::max();
  const std::string mixed = bytes + noise + braces + noise + bytes + wide + css + noise;
  const std::vector<Case> cases = {
      {"room for all", mixed, all, never},
      {"code points first", braces + css + bytes + wide + bytes, all, never},
      {"the byte segments spend what a later reading needs", bytes + braces + bytes + wide, 150,
       never},
      {"a string too large for the first row", bytes + braces + wide, 85, never},
      {"the room the byte segments leave reads a string as bytes", both + bytes, 62, never},
      {"too little room for any", mixed, 30, never},
      {"the first row stopped after its first segment", mixed, all, 1},
      {"the first row stopped, and little room", mixed, 120, 1},
  };
  std::size_t points_found = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const decoders::LayerIndex index(c.layer);
    CollectingSink shared;
    shared.budget = c.budget;
    CollectingSink alone = shared;
    if (c.stop_first_after == never) {
      // One sink for both rows, as the table's: the first row's segments
      // spend the room the second reads in.
      row("byte escapes").find(c.layer, index, shared);
      find_one(row("byte escapes"), c.layer, alone);
    } else {
      // The first row's readings left part way, the second row's sink
      // its own.
      CollectingSink first = shared;
      first.stop_after = c.stop_first_after;
      row("byte escapes").find(c.layer, index, first);
      ASSERT_EQ(first.segments.size(), c.stop_first_after);
    }
    const std::size_t before = shared.segments.size();
    ASSERT_EQ(alone.segments.size(), before);
    row("code points").find(c.layer, index, shared);
    find_one(row("code points"), c.layer, alone);
    ASSERT_EQ(shared.segments.size(), alone.segments.size());
    for (std::size_t i = before; i < shared.segments.size(); ++i) {
      EXPECT_EQ(shared.segments[i].begin, alone.segments[i].begin);
      EXPECT_EQ(shared.segments[i].end, alone.segments[i].end);
      EXPECT_EQ(shared.segments[i].bytes, alone.segments[i].bytes);
      EXPECT_EQ(shared.segments[i].starts, alone.segments[i].starts);
    }
    EXPECT_EQ(shared.unjudged, alone.unjudged);
    points_found += shared.segments.size() - before;
  }
  // The cases read strings of code points, not only passed them over.
  EXPECT_GE(points_found, 8u);
}

// The hex row and then the decimal row on one index, as the table asks
// them, read as the scan's rows or as the reference judge's.
CollectingSink list_rows(const std::string& layer, bool plain,
                         std::size_t budget = std::numeric_limits<std::size_t>::max() / 2) {
  CollectingSink sink;
  sink.plain = plain;
  sink.budget = budget;
  const decoders::LayerIndex index(layer);
  row("hex").find(layer, index, sink);
  row("decimal").find(layer, index, sink);
  return sink;
}

// Whether a reading as the scan's rows and one as the reference judge's
// handed on the same, placed alike, and could not judge at the same places.
::testing::AssertionResult readings_agree(const CollectingSink& fast, const CollectingSink& plain,
                                          std::string_view layer) {
  const bool same = fast.unjudged == plain.unjudged &&
                    std::equal(fast.segments.begin(), fast.segments.end(), plain.segments.begin(),
                               plain.segments.end(), [](const Segment& a, const Segment& b) {
                                 return a.begin == b.begin && a.end == b.end &&
                                        a.bytes == b.bytes && a.starts == b.starts &&
                                        a.ends == b.ends;
                               });
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << fast.segments.size() << " segments and "
                                       << plain.segments.size() << " read plainly in " << layer;
}

// Whether the two readings hand on the same; `found` counts the segments.
::testing::AssertionResult list_rows_agree(
    const std::string& layer, std::size_t budget = std::numeric_limits<std::size_t>::max() / 2,
    std::size_t* found = nullptr) {
  const CollectingSink fast = list_rows(layer, false, budget);
  const CollectingSink plain = list_rows(layer, true, budget);
  if (found != nullptr) *found += fast.segments.size();
  return readings_agree(fast, plain, layer);
}

// The hex row reads its lists at the index's byte constants only, and the
// decimal row at list digits less the '0' of each wider constant ("0x1f0"),
// passing over the rest unread; the reference judge's rows stop at every
// "0x" and every list digit. The two must hand on the same: lists of bytes
// that wide constants, decimals, casts and comments break into, stand
// among or follow, made at random and shifted across the index's blocks,
// with the decimal row after the hex row on one index as the table asks
// them, and the project's own sources.
TEST(NumericNotations, TheListRowsFindAtTheIndexsNarrowerMarksWhatAReadingAtEveryMarkFinds) {
  static constexpr std::string_view kTokens[] = {
      "0x2d",  "0x7",    "0XaB", "0x1f0", "0x1234", "0xdeadbeef", "0x10000000UL", "0x2du8",
      "0x2dz", "0x12.5", "45",   "-126",  "1000",   "(u8)",       "(byte)",       "(0x1234)",
      ", ",    ",",      " ",    "\n\t",  ";",      ",,",         "// 0x1234\n",  "/* 0x2d */",
      "x1",    "a.",     "0x",   "(",     ")",      "0x123",      "0x12345",      "=",
  };
  std::uint32_t seed = 5;
  const auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const auto read_both = [](const std::string& layer, bool plain) {
    return list_rows(layer, plain);
  };
  const auto expect_same = [](const std::string& layer) { ASSERT_TRUE(list_rows_agree(layer)); };
  // A list of 40 bytes with one token set in at a place of it: every
  // token, at its start, inside and at its end.
  std::string bytes;
  for (int i = 0; i < 40; ++i)
    bytes += (i == 0 ? "0x" : ", 0x") + std::string{"0123456789abcdef"[i % 16], 'd'};
  std::size_t found = 0;
  for (const std::string_view token : kTokens) {
    for (const std::size_t at : {std::size_t{0}, std::size_t{6}, bytes.size() / 2, bytes.size()}) {
      for (const std::string_view lead : {"", "5, ", "k = {", "0x1234, "}) {
        const std::string layer =
            std::string(lead) + bytes.substr(0, at) + std::string(token) + bytes.substr(at);
        expect_same(layer);
        if (::testing::Test::HasFatalFailure()) return;
        found += read_both(layer, false).segments.size();
      }
    }
  }
  // Most of those still hold a list the rows hand on: the cases read more
  // than nothing.
  EXPECT_GT(found, std::size(kTokens) * 8);
  // A wide constant in a cast before a list that a decimal begins: the
  // decimal row's, however many wide constants stood before it.
  for (const std::string& wide : {std::string(), std::string("0x1234 "), std::string(70, ' ')}) {
    expect_same(wide + "5, (0x1234)" + bytes + ";\n");
    if (::testing::Test::HasFatalFailure()) return;
  }
  // A key written as a list of bytes, after wide constants and at every
  // place of a block, as hex, as decimals and as both: both readings hand
  // on the key.
  const std::string key = qx::testing::pkcs8_private_key_der();
  for (const char* format : {"0x%02x", "0X%02X", "%u", "mixed"}) {
    std::string list;
    for (std::size_t i = 0; i < key.size(); ++i) {
      char number[8];
      const bool hex = format[0] == '0' || (format[0] == 'm' && i % 3 != 1);
      std::snprintf(number, sizeof number, hex ? format[0] == '0' ? format : "0x%02x" : "%u",
                    byte_at(key, i));
      list += i == 0 ? "" : i % 12 == 0 ? ",\n  " : ", ";
      list += number;
    }
    // After a wide constant, and after a word's '-', before which no
    // list begins.
    for (const std::string_view lead : {"u32 r = 0x1234; u8 k[] = {0x1f00, ", "k = n-"}) {
      for (std::size_t shift = 0; shift < 64; ++shift) {
        const std::string layer = std::string(shift, ' ') + std::string(lead) + list + "};\n";
        SCOPED_TRACE(::testing::Message() << format << " after " << lead << " at " << shift);
        expect_same(layer);
        if (::testing::Test::HasFatalFailure()) return;
        const CollectingSink fast = read_both(layer, false);
        ASSERT_FALSE(fast.segments.empty());
        // After a word's '-' the first number, written as a decimal, is
        // none of the list.
        EXPECT_NE(fast.segments.back().bytes.find(key.substr(1)), std::string::npos);
      }
    }
  }
  // Made-up soups of the tokens, shifted by up to two blocks of the index.
  for (int round = 0; round < 300; ++round) {
    std::string layer(next() % 130, ' ');
    const std::size_t count = 20 + next() % 120;
    for (std::size_t i = 0; i < count; ++i) {
      // Mostly bytes and separators, so that lists long enough are made.
      const std::uint32_t pick = next() % 100;
      if (pick < 45) {
        layer += i % 2 == 0 ? "0x2d" : ", ";
      } else {
        layer += kTokens[next() % std::size(kTokens)];
      }
    }
    SCOPED_TRACE(::testing::Message() << "round " << round);
    expect_same(layer);
    if (::testing::Test::HasFatalFailure()) return;
  }
  for (const std::string& file : project_files("src/mcp-types/key_check")) {
    SCOPED_TRACE(file.substr(0, 80));
    expect_same(file);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Both rows pass over a number that stands alone without reading the list
// it would begin, and must still pass as far as that reading would have:
// past a comment it reads on into, whose numbers are none of a list's, and
// into a list that goes on from it, which it begins. Every lead, separator
// and what follows is tried, with a list of either row after it.
TEST(NumericNotations, ANumberAloneIsPassedAsFarAsItsListWouldBeRead) {
  struct Lead {
    std::string text;
    bool byte;  // a number of a list
    bool hex;
  };
  const std::vector<Lead> leads = {
      {"1", true, false},    {"45", true, false},     {"-5", true, false},
      {"255u", true, false}, {"0x1f", true, true},    {"0X2D", true, true},
      {"07", false, false},  {"1000", false, false},  {"0x1f0", false, true},
  };
  const std::vector<std::string> separators = {"", " ", ";", ",", "\n", ";\n\t", ", ", ",,"};
  const auto list = [](const char* format, int value) {
    std::string out;
    for (int i = 0; i < 40; ++i) {
      char number[8];
      std::snprintf(number, sizeof number, format, value);
      out += (i == 0 ? "" : ", ") + std::string(number);
    }
    return out;
  };
  const std::vector<std::string> decimals = {list("%d", 45), list("%d", -45)};
  const std::string hexes = list("0x%02x", 45);
  for (const Lead& lead : leads) {
    for (const std::string& separator : separators) {
      const bool one_comma = separator.find(",,") == std::string::npos;
      for (const int kind : {0, 1, 2}) {
        const bool hex_list = kind == 2;
        const std::string& numbers = hex_list ? hexes : decimals[kind];
        // A comment's list is passed over where the lead's list reads into
        // the comment: a hex list by the hex row's reading alone.
        const bool lead_reads = lead.byte && (lead.hex || !hex_list);
        struct Follower {
          std::string text;
          bool reached;
        };
        const std::vector<Follower> comments = {
            {"// " + numbers + "\n", one_comma},
            {"/* " + numbers + " */\n", one_comma},
            {"# " + numbers + "\n", one_comma && !separator.empty()},
            // An operator: the lead's list ends at it, and the list after
            // is read as its own.
            {"/ " + numbers + "\n", false},
            {"- " + numbers + "\n", false},
        };
        for (const Follower& comment : comments) {
          const std::string layer = "x = " + lead.text + separator + comment.text + "y = 2;\n";
          SCOPED_TRACE(layer.substr(0, 40));
          std::size_t found = 0;
          for (const char* name : {"hex", "decimal"}) found += run(name, layer).segments.size();
          EXPECT_EQ(found, lead_reads && comment.reached ? 0u : 1u);
        }
        if (separator.empty()) continue;
        // A list that goes on from the lead begins at it.
        const std::string layer = "x = {" + lead.text + separator + numbers + "};\n";
        SCOPED_TRACE(layer.substr(0, 40));
        std::vector<Segment> found;
        for (const char* name : {"hex", "decimal"}) {
          for (Segment& s : run(name, layer).segments) found.push_back(std::move(s));
        }
        ASSERT_EQ(found.size(), 1u);
        const bool joins = lead.byte && one_comma;
        EXPECT_EQ(found[0].begin, joins ? 5u : layer.find(numbers));
        EXPECT_EQ(found[0].bytes.size(), joins ? 41u : 40u);
      }
    }
  }
}

// The list rows pass over most numbers of code at the index's marks (the
// decimal row's list digits, the hex row's byte constants) by the bytes
// right past their digits, or past the separators after them, and ask the
// full reading only of the rest; the reference judge's rows ask it of
// every number. Each number that may stand alone (decimal, hex of up to
// four digits, signed, at the layer's end) is followed by every byte and
// every separator and then every byte again, then by a list of either row
// that it may begin, at every place of an index's block and in every room
// about the list's size: both hand on the same. Made-up soups of such
// tokens and the project's sources likewise.
TEST(NumericNotations, TheListRowsPassOverTheNumbersAloneAReadingOfEachPassesOver) {
  std::size_t found = 0;
  const auto expect_same = [&](const std::string& layer, std::size_t budget) {
    ASSERT_TRUE(list_rows_agree(layer, budget, &found));
  };
  const std::vector<std::string> numbers = {"7",   "255",  "1000", "07",    "-5",
                                            "0x7", "0X2D", "0x",   "0x1f0", "-0x7e"};
  // Every class of byte the look past a number tells apart: a word's, a
  // suffix's, a point, a sign, a comment's or a cast's, a separator, what
  // ends a number, a byte of no text; and the conversions a point begins.
  std::vector<std::string> followers = {".toByte()", ".toUByte()", ".toByte", ".t", "u8", "UL"};
  std::string bytes = "uUlLyYiI8xXgz_.-/#(),;:]}=+*&|<>'\"\\ \t\r\n";
  bytes += '\0';
  bytes += '\x80';
  bytes += '5';
  for (const char c : bytes) followers.emplace_back(1, c);
  // And past the separators, what a list goes on with but a digit.
  std::vector<std::string> seconds = {"(u8)", "(byte) -", "-4", "// 4\n", "/* 4 */"};
  for (const char c : bytes) seconds.emplace_back(1, c);
  const std::vector<std::string> lists = {
      [] {
        std::string out;
        for (int i = 0; i < 40; ++i) out += (i == 0 ? "" : ", ") + std::to_string(40 + i);
        return out;
      }(),
      [] {
        std::string out;
        for (int i = 0; i < 40; ++i) out += (i == 0 ? "0x" : ", 0x") + std::to_string(10 + i);
        return out;
      }(),
  };
  for (const std::string& number : numbers) {
    for (const std::string& first : followers) {
      for (const std::string_view between : {"", ",\n\t"}) {
        for (const std::string& second : seconds) {
          const std::string lead = "x = " + number + first + std::string(between) + second;
          // The lead at the layer's end, and before a list of either row.
          expect_same(lead, std::numeric_limits<std::size_t>::max() / 2);
          if (::testing::Test::HasFatalFailure()) return;
          for (const std::string& list : lists) {
            const std::size_t before = found;
            expect_same(lead + list + "};\n", std::numeric_limits<std::size_t>::max() / 2);
            if (::testing::Test::HasFatalFailure()) return;
            // Whatever the lead, the list after it is handed on, where no
            // comment holds it, nor a point makes its first number a
            // fraction (which neither row reads as a list of hex: its
            // first constant is no byte, and the rest are inside the list
            // that constant would begin).
            const bool comment = second == "#" || lead.find("//") != std::string::npos ||
                                 lead.find("/*") != std::string::npos;
            if (second != "." && !comment) EXPECT_GT(found, before) << lead;
          }
        }
      }
    }
  }
  // At every place of a block, within rooms of none, fewer numbers than a
  // list holds, as many and more.
  for (const std::string& number : numbers) {
    for (const std::string_view after : {", ", ";\n", ")", " 5, ", "u, ", " - 1, ", " // 1\n"}) {
      for (std::size_t shift = 0; shift < 64; ++shift) {
        for (const std::size_t budget : {std::size_t{0}, std::size_t{20}, std::size_t{40},
                                         std::size_t{41}, std::size_t{1000}}) {
          SCOPED_TRACE(::testing::Message() << number << after << " at " << shift);
          expect_same(std::string(shift, ' ') + number + std::string(after) + lists[0] + "\n",
                      budget);
          if (::testing::Test::HasFatalFailure()) return;
        }
      }
    }
  }
  // Soups: numbers alone and lists among code's tokens, shifted.
  static constexpr std::string_view kTokens[] = {
      "1",  "45",    "-3", "0x1f",   "0x1f0",   "255u", "3.5", "07", "x", "(",  ")",  "[", "]",
      ", ", ";\n\t", " ",  "// 4\n", "/* 5 */", "#",    "-",   "/",  "=", "a1", "1e", "\n"};
  std::uint32_t seed = 11;
  const auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int round = 0; round < 400; ++round) {
    std::string layer(next() % 130, ' ');
    const std::size_t count = 20 + next() % 200;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t pick = next() % 100;
      if (pick < 40) {
        layer += i % 2 == 0 ? std::to_string(next() % 300) : ", ";
      } else {
        layer += kTokens[next() % std::size(kTokens)];
      }
    }
    SCOPED_TRACE(::testing::Message() << "round " << round);
    expect_same(layer, std::numeric_limits<std::size_t>::max() / 2);
    if (::testing::Test::HasFatalFailure()) return;
  }
  for (const std::string& file : project_files("src")) {
    SCOPED_TRACE(file.substr(0, 80));
    expect_same(file, std::numeric_limits<std::size_t>::max() / 2);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// A dump is read from its first line only where that line has an offset's
// shape: at most sixteen bytes of indent and comment marks, four to sixteen
// hex digits, a colon or none, then a blank before the line's bytes. Every
// indent, offset width and what follows it is tried; a line of another
// shape leaves the dump to begin at the next line.
TEST(NumericNotations, ADumpBeginsAtAFirstLineOfAnOffsetsShapeAlone) {
  std::string data;
  for (int i = 0; i < 48; ++i) data.push_back(static_cast<char>(0x2d + i % 7));
  const auto groups = [&](std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < from + 16; ++i) {
      char pair[8];
      std::snprintf(pair, sizeof pair, " %02x", static_cast<unsigned char>(data[i]));
      out += pair;
    }
    return out;
  };
  const std::string rest = "00000010:" + groups(16) + "\n00000020:" + groups(32) + "\n00000030:\n";
  const std::vector<std::string> indents = {"",  " ",  "\t", "# ", "// ", "> ", "; ",
                                            "!", "-",  "$ ", std::string(16, ' '),
                                            std::string(17, ' ')};
  const std::vector<std::string> afters = {" ", ": ", "\t", ":\t", "\r ", ":", "g ", "| ", "_ "};
  for (const std::string& indent : indents) {
    for (std::size_t width = 2; width <= 18; ++width) {
      for (const std::string& after : afters) {
        const std::string first = indent + std::string(width, '0') + after + groups(0).substr(1);
        const std::string layer = "$ xxd key\n" + first + "\n" + indent + rest;
        SCOPED_TRACE(first);
        const bool marks_only = indent.find_first_not_of(" \t/#;>!") == std::string::npos;
        const bool shaped = marks_only && indent.size() <= 16 && width >= 4 && width <= 16 &&
                            after.find_first_of("\rg|_") == std::string::npos &&
                            after != ":";
        const CollectingSink sink = run("hex", layer);
        ASSERT_TRUE(well_formed(sink.segments, layer.size()));
        EXPECT_TRUE(sink.unjudged.empty());
        const std::size_t second_line = layer.find(first) + first.size();
        const bool from_first = !sink.segments.empty() && sink.segments.front().begin < second_line;
        EXPECT_EQ(from_first, shaped);
        if (from_first) EXPECT_EQ(sink.segments.front().bytes, data);
      }
    }
  }
}

// Hex text whose long group a word's byte follows ("...2d2dzz") is read no
// further than the short fragments of a split value before it, which are
// judged within the room as before: too many of their bytes for the room
// end the row there, and fewer find nothing.
TEST(NumericNotations, AHexGroupAWordFollowsEndsAValueWithinTheRoom) {
  const std::string fragment = "2d2d2d2d2d2d2d";  // seven bytes, shorter than a run
  std::string group;
  while (group.size() < 40) group += "2d";
  for (std::size_t fragments = 0; fragments <= 4; ++fragments) {
    for (const char* end : {"zz\";", "_x\";", "\";"}) {
      std::string layer = "k = ";
      for (std::size_t p = 0; p < fragments; ++p) layer += "\"" + fragment + "\"\n    ";
      const std::size_t first = layer.find('"') == std::string::npos ? 0 : layer.find('"') + 1;
      layer += "\"" + group + end + "\n";
      const bool word_follows = end[0] != '"';
      const std::size_t before = 7 * fragments;
      const std::size_t whole = before + group.size() / 2;
      for (const std::size_t room :
           {std::size_t{0}, std::size_t{6}, std::size_t{7}, std::size_t{20}, std::size_t{21},
            std::size_t{27}, std::size_t{28}, std::size_t{47}, std::size_t{48}, whole,
            std::size_t{1} << 20}) {
        SCOPED_TRACE(layer + " within " + std::to_string(room));
        CollectingSink sink;
        sink.budget = room;
        find_one(row("hex"), layer, sink);
        ASSERT_TRUE(well_formed(sink.segments, layer.size()));
        const std::size_t read = word_follows ? before : whole;
        if (read > room) {
          EXPECT_TRUE(sink.segments.empty());
          ASSERT_EQ(sink.unjudged.size(), 1u);
          EXPECT_EQ(sink.unjudged.front(), fragments == 0 ? layer.find(group) : first);
        } else {
          EXPECT_TRUE(sink.unjudged.empty());
          // Hex text is read as a value from 48 bytes on.
          EXPECT_EQ(sink.segments.size(), !word_follows && whole >= 48 ? 1u : 0u);
          if (!sink.segments.empty()) EXPECT_EQ(sink.segments.front().bytes.size(), whole);
        }
      }
    }
  }
}

// A window of a file cut inside hex digits begins at either digit of a
// pair, and a value split over lines of an odd width may go on past a line
// break the cut falls before. Where the sink says the layer's first byte is
// a cut, the stretch there is read at both phases, each a segment of its
// own placed at its digits, and one of them holds the PEM text; through the
// whole check as well, at the first cuts and those at a line's start.
// Where it does not, a stretch of digits alone is read in the one phase its
// first digit gives, and holds no key at a pair's second digit; groups
// parted by blanks line up again at their next group.
TEST(NumericNotations, AWindowCutInsideHexDigitsIsReadAtBothPhases) {
  const std::string pem =
      qx::testing::pem_of("PRIVATE KEY", qx::testing::pkcs8_private_key_der(12));
  const std::string bytes = made_up_bytes(300, 13) + pem + made_up_bytes(100, 14);
  struct Layout {
    const char* name;
    bool grouped;
    Written written;
  };
  const std::vector<Layout> layouts = {
      {"one long line", false, hex_fragments(bytes, false, std::string::npos, "")},
      {"xxd -p's lines", false, hex_fragments(bytes, false, 60, "\n")},
      {"odd lines in capitals", false, hex_fragments(bytes, true, 75, "\r\n")},
      {"a dump's groups of one byte", true,
       units_in_lines(
           bytes, [](unsigned b) { return printed("%02x", b); }, 16, " ", "\n")},
      {"groups of two bytes", true,
       [&] {
         Written w;
         for (std::size_t i = 0; i < bytes.size(); ++i) {
           if (i != 0) w.add(i % 16 == 0 ? "\n" : i % 2 == 0 ? " " : "");
           w.unit(printed("%02x", byte_at(bytes, i)));
         }
         return w;
       }()},
  };
  const auto holds_pem = [&](const std::vector<Segment>& segments) {
    return std::any_of(segments.begin(), segments.end(),
                       [&](const Segment& s) { return s.bytes.find(pem) != std::string::npos; });
  };
  for (const Layout& layout : layouts) {
    const std::string& text = layout.written.text;
    std::vector<bool> second_digit(text.size(), false);
    for (const std::uint32_t end : layout.written.ends) second_digit[end - 1] = true;
    for (std::size_t cut = 0; cut < 200; ++cut) {
      SCOPED_TRACE(std::string(layout.name) + ", cut at " + std::to_string(cut));
      const std::string window = text.substr(cut);
      CollectingSink at_cut;
      at_cut.cut = true;
      find_one(row("hex"), window, at_cut);
      for (const Segment& s : at_cut.segments) {
        EXPECT_TRUE(well_formed({s}, window.size()));
      }
      EXPECT_TRUE(holds_pem(at_cut.segments));
      const CollectingSink uncut = run("hex", window);
      const std::size_t first_digit = window.find_first_of("0123456789abcdefABCDEF");
      EXPECT_EQ(holds_pem(uncut.segments), layout.grouped || !second_digit[cut + first_digit]);
      if (cut < 8 || text[cut - 1] == '\n' || text[cut - 1] == '\r') {
        const auto judged = secret_content_of(window, false, true);
        ASSERT_TRUE(judged.has_value());
        EXPECT_EQ(judged->kind, SecretContentKind::PrivateKey);
      }
    }
  }
}

// Colon hex is looked for at some of a run's bytes alone: a stretch is
// found wherever what stands before it on its line places its separators,
// its first line of 13 pairs or of all of them, and a line of 12 is not
// looked for.
TEST(NumericNotations, ColonHexIsFoundWhereverItsLineBeginsInItsRun) {
  std::string bytes;
  for (std::size_t i = 0; i < 64; ++i) bytes += static_cast<char>(0x30 + (i * 7) % 200);
  for (const std::size_t per_line : {std::size_t{13}, std::size_t{64}}) {
    for (std::size_t before = 0; before < 2 * 40; ++before) {
      std::string text = std::string(before, 'k') + "=";
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) text += i % per_line == 0 ? ":\n  " : ":";
        text += printed("%02x", byte_at(bytes, i));
      }
      text += "\n";
      SCOPED_TRACE(std::to_string(per_line) + " a line, " + std::to_string(before) + " before");
      const CollectingSink sink = run("hex", text);
      ASSERT_EQ(sink.segments.size(), 1u);
      EXPECT_EQ(sink.segments.front().bytes, bytes);
    }
  }
  std::string twelve;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) twelve += i % 12 == 0 ? "\n" : ":";
    twelve += printed("%02x", byte_at(bytes, i));
  }
  EXPECT_TRUE(run("hex", twelve).segments.empty());
}

// ---------------------------------------------------------------------------
// Byte lists in the other notations (support/byte_lists.hpp): registry
// exports, bare and quoted pairs, the assemblers', Pascal's, Visual
// Basic's, Lisp's, Ada's and VHDL's byte constants.

using qx::testing::byte_list_notations;
using qx::testing::ByteListNotation;
using qx::testing::write_byte_list;

constexpr std::size_t kListWidths[] = {0, 8, 16, 25};
// The layouts take turns, so that every notation meets each line break and
// indent over the keys and widths.
constexpr std::string_view kListBreaks[] = {"\n", "\r\n"};
constexpr std::string_view kListIndents[] = {"", "    ", "\t"};

TEST(NumericNotations, EveryKeyInEveryByteListNotationIsTheHexRowsSegmentPlacedByteForByte) {
  ASSERT_FALSE(real_keys().keys.empty()) << "no real key was made";
  std::size_t turn = 0;
  for (const KeyFile& key : key_files()) {
    for (const ByteListNotation& notation : byte_list_notations()) {
      for (const std::size_t width : kListWidths) {
        ++turn;
        const std::string_view line_break = kListBreaks[turn % 2];
        const std::string_view indent = kListIndents[turn % 3];
        SCOPED_TRACE(::testing::Message() << key.name << " as " << notation.name << ", " << width
                                          << " a line, " << (line_break.size() == 2 ? "CRLF" : "LF")
                                          << ", indent \"" << indent << "\"");
        const auto w = write_byte_list(notation, key.bytes, width, line_break, indent);
        for (const Decoder& d : numeric_notation_decoders()) {
          const CollectingSink sink = run(d.name, w.text);
          ASSERT_TRUE(well_formed(sink.segments, w.text.size())) << d.name;
          EXPECT_TRUE(sink.unjudged.empty()) << d.name;
          // Bare pairs whose digits hold no letter for long enough (an
          // armor's base64 letters are 41 to 5a) are a list of decimals
          // too, the decimal row's, which holds no key.
          if (d.name == "decimal" && notation.spell(0x41) == "41") {
            EXPECT_EQ(holding_key(sink.segments), nullptr);
            continue;
          }
          if (d.name != "hex") {
            EXPECT_TRUE(sink.segments.empty()) << d.name << " read it too";
            continue;
          }
          ASSERT_EQ(sink.segments.size(), 1u);
          const Segment& s = sink.segments.front();
          ASSERT_EQ(s.bytes, key.bytes);
          ASSERT_NE(holding_key(sink.segments), nullptr);
          EXPECT_EQ(s.starts, w.starts);
          EXPECT_EQ(s.ends, w.ends);
        }
      }
    }
  }
}

TEST(NumericNotations, MadeUpBytesInEveryByteListNotationAreReadAndHoldNoKey) {
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    const std::string bytes = made_up_bytes(600, seed);
    for (const ByteListNotation& notation : byte_list_notations()) {
      SCOPED_TRACE(notation.name);
      const auto w = write_byte_list(notation, bytes, 16, kListBreaks[seed % 2]);
      const CollectingSink sink = run("hex", w.text);
      ASSERT_EQ(sink.segments.size(), 1u) << "the notation was not read at all";
      EXPECT_EQ(sink.segments.front().bytes, bytes);
      EXPECT_EQ(holding_key(sink.segments), nullptr);
      EXPECT_TRUE(private_keys_in(w.text).empty());
    }
  }
}

// What looks like those lists: read as no key, and mostly not read at all
// by the hex row. A registry export's string value is bytes in hex, read
// for what it holds.
TEST(NumericNotations, ByteListLookAlikesAreReadAsNoKey) {
  for (const auto& [name, text] : qx::testing::byte_list_look_alikes()) {
    SCOPED_TRACE(name);
    for (const Decoder& d : numeric_notation_decoders()) {
      const CollectingSink sink = run(d.name, text);
      EXPECT_EQ(holding_key(sink.segments), nullptr) << d.name;
      // The decimal row reads a CSV's numbers, as it reads any list.
      if (d.name != "hex") continue;
      const bool strings = name.find("registry") != std::string::npos;
      EXPECT_EQ(sink.segments.size(), strings ? 1u : 0u);
    }
    EXPECT_TRUE(private_keys_in(text).empty());
    EXPECT_EQ(judge_file_bytes(text).kind, Verdict::Kind::None);
  }
  // Short lists of each notation, a constant alone among them.
  const std::string key = qx::testing::pkcs8_private_key_der();
  for (const ByteListNotation& notation : byte_list_notations()) {
    SCOPED_TRACE(notation.name);
    for (const std::size_t count : {std::size_t{1}, kLeastDecoded - 1}) {
      const auto w = write_byte_list(notation, std::string_view(key).substr(0, count), 8);
      EXPECT_TRUE(run("hex", w.text).segments.empty()) << count;
    }
  }
}

// Through the judge's entry points: a file of the list is a key's, and a
// text's mark takes the list and leaves what stands beside it, on one line
// and over lines.
TEST(NumericNotations, AKeyInAByteListIsFoundOnEveryRoad) {
  ASSERT_FALSE(real_keys().keys.empty()) << "no real key was made";
  const auto files = key_files();
  std::size_t turn = 0;
  for (const ByteListNotation& notation : byte_list_notations()) {
    for (const std::size_t width : {std::size_t{0}, std::size_t{16}}) {
      const KeyFile& key = files[turn++ % files.size()];
      SCOPED_TRACE(::testing::Message() << key.name << " as " << notation.name << ", " << width);
      const auto w = write_byte_list(notation, key.bytes, width, kListBreaks[turn % 2],
                                     kListIndents[turn % 3]);
      const std::string text = "# the deploy key\n" + w.text + "# end\n";
      const auto shift = static_cast<std::uint32_t>(std::string_view("# the deploy key\n").size());
      EXPECT_EQ(judge_file_bytes(text).kind, Verdict::Kind::Key);
      const TextJudgement judged = private_keys_in(text);
      ASSERT_EQ(judged.spans.size(), 1u);
      EXPECT_LE(judged.spans.front().begin, shift + w.starts.front());
      // An armor's last line break is none of the key's.
      EXPECT_GE(judged.spans.front().end, shift + w.ends[w.ends.size() - 2]);
      const auto without = without_private_keys(text);
      ASSERT_TRUE(without.has_value());
      EXPECT_TRUE(without->starts_with("# the deploy key\n")) << *without;
      EXPECT_TRUE(without->ends_with("# end\n")) << *without;
      const std::string middle =
          text.substr(shift + w.starts[w.starts.size() / 2],
                      w.ends[w.starts.size() / 2 + 4] - w.starts[w.starts.size() / 2]);
      EXPECT_EQ(without->find(middle), std::string::npos) << *without;
    }
  }
}

// The row reads at the index's list digits and byte constants; a reading
// at every digit and every "&H" and "#x" in the bytes finds the same, in
// soups of each notation's members, their look-alikes and separators.
TEST(NumericNotations, TheByteListsFoundAtTheIndexsMarksAreThoseAReadingAtEveryByteFinds) {
  static constexpr std::string_view kTokens[] = {
      "30",   "be",    "'2d'",   "\"A3\"", "30h",  "0BEh", "BEh",       "$30",     "$b",
      "#$30", "#$c",   "&H30",   "&h7",    "#x30", "#X5",  "16#30#",    "16#F#",   "x\"30\"",
      ", ",   ",",     " ",      "; ",     "\n",   "\r\n", ",\\\r\n  ", "\n\tdb ", " _\n",
      " +\n", "; c\n", "-- c\n", "// c\n", "-",    "a",    "0x2d",      "123",     "#",
      "&",    "$",     "16#",    "x\"",    "\"",   "'",    "_",         "0",       "#x123",
  };
  std::uint32_t seed = 11;
  const auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const auto read = [](const std::string& layer, bool plain) {
    CollectingSink sink;
    sink.plain = plain;
    find_one(row("hex"), layer, sink);
    return sink;
  };
  std::size_t found = 0;
  for (int round = 0; round < 400; ++round) {
    // A notation's list with tokens set in, or a soup of tokens alone.
    const auto& notations = byte_list_notations();
    const ByteListNotation& notation = notations[next() % notations.size()];
    std::string layer(next() % 130, ' ');
    const std::size_t count = 20 + next() % 120;
    for (std::size_t i = 0; i < count; ++i) {
      if (round % 2 == 0 && next() % 100 < 97) {
        layer += (i == 0 ? "" : notation.separator) + notation.spell(next() % 256);
      } else {
        layer += kTokens[next() % std::size(kTokens)];
      }
    }
    SCOPED_TRACE(::testing::Message() << "round " << round << ": " << layer);
    const CollectingSink fast = read(layer, false);
    const CollectingSink plain = read(layer, true);
    ASSERT_EQ(fast.segments.size(), plain.segments.size());
    for (std::size_t i = 0; i < fast.segments.size(); ++i) {
      ASSERT_EQ(fast.segments[i].bytes, plain.segments[i].bytes);
      ASSERT_EQ(fast.segments[i].starts, plain.segments[i].starts);
    }
    ASSERT_TRUE(well_formed(fast.segments, layer.size()));
    found += fast.segments.size();
  }
  EXPECT_GT(found, 40u);
}

// The hex row reads a byte list from the index's list digits only where
// what stands about the digit may make it a member's first (a quote, a
// '$' or a '#' before it, a suffix's 'h', a pair's separator or Ada's '#'
// after it), as the reading at every digit finds. Each notation's members
// parted by each separator a list may have, at every place of a block,
// are handed on alike.
TEST(NumericNotations, AByteListsFirstMemberIsFoundWhateverPartsItsMembers) {
  const std::string bytes = made_up_bytes(40, 7);
  std::size_t found = 0;
  for (const qx::testing::ByteListNotation& notation : qx::testing::byte_list_notations()) {
    for (const std::string_view separator : {", ", ",", " ", "\t", "; ", ",\n  "}) {
      std::string list;
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        list += (i == 0 ? "" : std::string(separator)) + notation.spell(byte_at(bytes, i));
      }
      for (std::size_t shift = 0; shift < 64; ++shift) {
        SCOPED_TRACE(::testing::Message()
                     << notation.name << " parted by '" << separator << "' at " << shift);
        ASSERT_TRUE(list_rows_agree(std::string(shift, ' ') + "k = " + list + ";\n",
                                    std::numeric_limits<std::size_t>::max() / 2, &found));
      }
    }
  }
  // Most notations read on over most separators: the cases hand on lists.
  EXPECT_GT(found, qx::testing::byte_list_notations().size() * 64);
}

// The four rows in the table's order on one index and one sink, read as
// the scan's rows, which leave out each unit the index holds none of the
// candidates of, or as the reference judge's, which ask every unit.
CollectingSink numeric_rows(const std::string& layer, bool plain, std::size_t budget,
                            std::size_t stop_after) {
  CollectingSink sink;
  sink.plain = plain;
  sink.budget = budget;
  sink.stop_after = stop_after;
  const decoders::LayerIndex index(layer);
  for (const Decoder& d : numeric_notation_decoders()) {
    if (sink.segments.size() >= stop_after) break;
    d.find(layer, index, sink);
  }
  return sink;
}

// A string's views and other short layers hold few of the rows'
// candidates, mostly one kind or none, and a row asks only the units that
// read at the kinds a layer holds. What the rows hand on must be what
// every unit asked hands on: each unit's candidate alone and beside
// another's, in short layers at every length about the index's blocks and
// runs, mixed at random, with keys in every notation among them, within
// room for all, for a little and for none, a sink that stops early, and
// the project's own sources.
TEST(NumericNotations, TheRowsLeaveOutOnlyUnitsThatWouldHandOnNothing) {
  // One candidate of a unit each (and some of none): list bytes and
  // decimals, "&H" and "#x", escapes of bytes and code points, "U+",
  // percent escapes and printf's, hex text, colon hex and a printable run
  // with a digit.
  static constexpr std::string_view kFragments[] = {
      "0x2d",
      "45",
      "-7",
      "&H2d",
      "#x2d",
      "\\x2d",
      "\\u{2d}",
      "U+002D",
      "%u002D",
      "%2d",
      "%s\\n",
      "+",
      "\\n",
      "\\\\x2d",
      "ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23",
      "deadbeef 01234567 89abcdef",
      "v1.2.3-rc4_build5678901234xyz",
      "0x1234",
      "(u8)0x2d, ",
      "30h, ",
  };
  static constexpr std::string_view kProse = "the quick brown fox jumps over the lazy dog; ";
  std::uint32_t seed = 11;
  const auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const std::size_t all = std::numeric_limits<std::size_t>::max() / 2;
  const std::size_t never = std::numeric_limits<std::size_t>::max();
  std::size_t found = 0;
  const auto agree = [&](const std::string& layer, std::size_t budget, std::size_t stop_after) {
    const CollectingSink fast = numeric_rows(layer, false, budget, stop_after);
    const CollectingSink plain = numeric_rows(layer, true, budget, stop_after);
    found += fast.segments.size();
    ASSERT_TRUE(readings_agree(fast, plain, layer));
  };
  const auto prose = [&](std::size_t length) {
    std::string out;
    while (out.size() < length) out += kProse;
    out.resize(length);
    return out;
  };
  // Each fragment alone and beside each other, at lengths about a block.
  for (const std::string_view fragment : kFragments) {
    for (const std::string_view other : kFragments) {
      for (const std::size_t lead : {0, 1, 15, 16, 17, 47, 63, 64, 65}) {
        const std::string layer = prose(lead) + std::string(fragment) + " " + std::string(other);
        SCOPED_TRACE(::testing::Message() << fragment << " and " << other << " after " << lead);
        agree(layer, all, never);
        if (::testing::Test::HasFatalFailure()) return;
        agree(prose(lead) + std::string(fragment), all, never);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
  // Keys in every notation, alone and among the fragments, within each room.
  std::vector<std::string> keys;
  for (const Notation& notation : written_notations()) {
    if (notation.text_only) continue;
    keys.push_back(notation.before + notation.write(qx::testing::pkcs8_private_key_der()).text +
                   notation.after);
  }
  for (int round = 0; round < 600; ++round) {
    std::string layer = prose(next() % 80);
    const std::size_t count = next() % 12;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t pick = next() % 10;
      if (pick == 0) {
        layer += keys[next() % keys.size()];
      } else if (pick < 4) {
        layer += prose(next() % 70);
      } else {
        layer += kFragments[next() % std::size(kFragments)];
      }
    }
    SCOPED_TRACE(::testing::Message() << "round " << round);
    for (const std::size_t budget : {all, std::size_t{40}, std::size_t{0}}) {
      agree(layer, budget, round % 5 == 0 ? 1 : never);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  // The keys and fragments hand on segments: the cases read, not only pass.
  EXPECT_GT(found, keys.size());
  for (const std::string& file : project_files("src/mcp-types")) {
    SCOPED_TRACE(file.substr(0, 80));
    agree(file, all, never);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// The hex row passes over the printable runs too short to hold a line of
// colon hex in one loop over the index's runs; the reference judge's asks
// for each run in turn. Runs of every length about a line's before a
// stretch, two stretches in one run, the second read on from where the
// first one ended, and a run cut short by the room must be read alike.
TEST(NumericNotations, ColonHexPassesOverTheShortRunsAsAReadingOfEachRunDoes) {
  const std::string bytes = made_up_bytes(60, 9);
  const auto colon_hex = [&](std::size_t per_line, char separator) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i != 0)
        out += i % per_line == 0 ? std::string(1, separator) + "\n" : std::string(1, separator);
      out += printed("%02x", byte_at(bytes, i));
    }
    return out;
  };
  const auto run_of = [](std::size_t length) {
    std::string out;
    for (std::size_t k = 0; k < length; ++k) out += "k1_"[k % 3];
    return out;
  };
  const std::size_t all = std::numeric_limits<std::size_t>::max() / 2;
  const std::size_t never = std::numeric_limits<std::size_t>::max();
  std::size_t found = 0;
  for (const std::size_t per_line : {std::size_t{13}, std::size_t{16}, std::size_t{60}}) {
    for (const char separator : {':', '-'}) {
      const std::string stretch = colon_hex(per_line, separator);
      for (std::size_t length = 20; length <= 42; ++length) {
        SCOPED_TRACE(::testing::Message() << per_line << " a line, '" << separator << "', a run of "
                                          << length << " before");
        const std::string runs = run_of(length) + " " + run_of(length / 2) + "\n";
        for (const std::string& layer :
             {runs + stretch + "\n", runs + run_of(length) + "=" + stretch + "\n" + runs,
              runs + stretch + "=" + stretch + " " + runs + stretch}) {
          for (const std::size_t budget : {all, std::size_t{70}}) {
            const CollectingSink fast = numeric_rows(layer, false, budget, never);
            const CollectingSink plain = numeric_rows(layer, true, budget, never);
            found += fast.segments.size();
            ASSERT_TRUE(readings_agree(fast, plain, layer));
          }
        }
      }
    }
  }
  // The stretches are handed on, not only passed over.
  EXPECT_GT(found, 3u * 2 * 23 * 3);
}

}  // namespace
}  // namespace qx::types::numeric_notations_test
