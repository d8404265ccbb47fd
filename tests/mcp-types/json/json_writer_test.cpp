#include "mcp-types/json/json_writer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "mcp-types/protocol/protocol.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "support/utf8_block_texts.hpp"

namespace qx::types::json {
namespace {

using Json = nlohmann::json;

// Values whose text mixes every kind of token, escapes at and across the
// cut points of small chunks included.
std::vector<Json> sample_values() {
  std::string escapes;
  for (int i = 0; i < 40; ++i) escapes += "a\"\\\n\x01\xC3\xA9";
  return {
      Json(),
      Json(true),
      Json(-12),
      Json(18446744073709551615ULL),
      Json(0.1),
      Json(""),
      Json(escapes),
      Json::array(),
      Json::object(),
      Json{{"b", {1, 2.5, nullptr, false}}, {"a", Json::object()}, {escapes, escapes}},
      Json{{"results", Json::array({Json{{"id", "m1"}, {"title", std::string(300, 'x')}},
                                    Json{{"id", "m2"}, {"title", escapes}}})}},
  };
}

// Every ASCII byte at the edges of the 16-byte blocks the escape scan
// skips and in the tail after them, beside text that needs no escape.
TEST(JsonWriter, StringsAreWrittenAsTheLibraryDumpsThem) {
  for (const std::size_t length : {1u, 15u, 16u, 17u, 32u, 47u, 100u}) {
    for (const std::size_t at : {std::size_t{0}, length / 2, length - 1}) {
      for (int byte = 0; byte < 128; ++byte) {
        std::string text(length, 'a');
        if (length > 3) text.replace(1, 2, "\xC3\xA9");
        text[at] = static_cast<char>(byte);
        std::string written;
        write_string(written, text);
        ASSERT_EQ(written, Json(text).dump()) << "length " << length << " at " << at << " byte " << byte;
      }
    }
  }
}

// A string literal byte by byte, the plain form the block writer must
// match: every byte passes through but the two specials and the controls,
// whatever the bytes around them (malformed UTF-8 included).
std::string byte_by_byte_literal(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

// Contents as files hold them, written after text already in the output
// (which must stay), into outputs that must grow many times or not at all.
TEST(JsonWriter, FileContentsAreWrittenAsTheyAreByteByByte) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  std::string source;
  while (source.size() < (1u << 20)) {
    source += "\tif (a[i] == '\\\\') {\n\t\tputs(\"x\\ty\");\r\n\t}\n// caf\xC3\xA9 \xE2\x80\xA8\n";
  }
  struct Case {
    const char* name;
    std::string text;
    bool valid_utf8;
  };
  const std::vector<Case> cases = {
      {"empty", "", true},
      {"quotes and backslashes", "\"\\\"\\\\\"" + std::string(40, '"') + std::string(40, '\\'),
       true},
      {"every control byte, twice over a block edge", controls + controls + "x", true},
      {"DEL and the line separators pass", "\x7F\xE2\x80\xA8\xE2\x80\xA9", true},
      {"malformed UTF-8 passes", "\xFF\xFE\x80 lone \xC3 cut \xE2\x82 \xED\xA0\x80\"\x01", false},
      {"a megabyte without escapes", std::string(1u << 20, 'x'), true},
      {"a megabyte of six-byte escapes", std::string(1u << 20, '\x01'), true},
      {"source text", source, true},
  };
  for (const Case& c : cases) {
    for (const std::string prefix : {"", "{\"content\":"}) {
      for (const bool reserved : {false, true}) {
        std::string written = prefix;
        if (reserved) written.reserve(prefix.size() + c.text.size() + 64);
        write_string(written, c.text);
        ASSERT_EQ(written, prefix + byte_by_byte_literal(c.text)) << c.name;
        if (c.valid_utf8) ASSERT_EQ(written, prefix + Json(c.text).dump()) << c.name;
        EXPECT_EQ(string_written_length(c.text), written.size() - prefix.size()) << c.name;
      }
    }
  }
}

// Several escapes in one block, in runs and apart, at every place and
// density, and the text's last bytes past its last whole block: the short
// escapes alone, beside the control bytes next to them that take six
// bytes ('\v' among them, inside their range), and beside characters of
// two bytes, by both writers.
TEST(JsonWriter, GeneratedTextsWithEscapesAreWrittenAsByteByByte) {
  std::mt19937 random(20270103);
  const std::string short_escapes = "\"\\\n\r\t\b\f";
  const std::string any_escape = short_escapes + std::string("\x01\x1f\x00\v\x07\x0e", 6);
  for (const std::string& specials : {short_escapes, any_escape}) {
    for (int round = 0; round < 4000; ++round) {
      const std::size_t length = random() % 200;
      const unsigned density = 1 + random() % 16;  // one byte in `density` is special
      std::string text;
      while (text.size() < length) {
        if (random() % density == 0) {
          text.push_back(specials[random() % specials.size()]);
        } else if (random() % 32 == 0) {
          text += "\xC3\xA9";
        } else {
          text.push_back(static_cast<char>('a' + random() % 26));
        }
      }
      std::string written = "x";
      write_string(written, text);
      ASSERT_EQ(written, "x" + byte_by_byte_literal(text)) << "round " << round;
      std::string judged = "x";
      ASSERT_TRUE(write_utf8_string(judged, text));
      ASSERT_EQ(judged, written) << "round " << round;
    }
  }
}

// A text judged as UTF-8 in the escape scan is judged as the whole text
// is, and a bad one leaves the output as it was.
TEST(JsonWriter, Utf8StringsAreJudgedAsWholeTextsAndWrittenAsWriteStringWrites) {
  for (const std::string& text : testing::utf8_block_texts()) {
    const bool valid = valid_utf8(text);
    std::string written = "x";
    ASSERT_EQ(write_utf8_string(written, text), valid) << byte_by_byte_literal(text);
    ASSERT_EQ(written, valid ? "x" + byte_by_byte_literal(text) : "x")
        << byte_by_byte_literal(text);
  }
}

TEST(JsonWriter, LengthIsTheWrittenTextsAndStopsPastTheCap) {
  for (const Json& value : sample_values()) {
    const std::string text = dump(value);
    EXPECT_EQ(written_length(value).bytes, text.size()) << text;
    EXPECT_FALSE(written_length(value).exceeded) << text;
    if (text.size() > 1) {
      const WrittenLength capped = written_length(value, text.size() - 1);
      EXPECT_TRUE(capped.exceeded) << text;
      EXPECT_EQ(capped.bytes, text.size()) << text;
      EXPECT_FALSE(written_length(value, text.size()).exceeded) << text;
    }
  }
}

TEST(JsonWriter, ChunksJoinToTheWrittenTextAndStayNearTheirSize) {
  for (const std::size_t chunk : {1, 3, 7, 64, 4096}) {
    for (const Json& value : sample_values()) {
      std::string joined;
      std::size_t chunks = 0;
      const bool done = write_value_in_chunks(value, chunk, [&](std::string_view part) {
        EXPECT_FALSE(part.empty());
        // Under the size but for the last token, or a slice of a string
        // whose every byte took an escape.
        EXPECT_LE(part.size(), 7 * chunk + 32);
        joined.append(part);
        ++chunks;
        return true;
      });
      EXPECT_TRUE(done);
      EXPECT_EQ(joined, dump(value)) << "chunk " << chunk;
      // A number is one token, whatever its length.
      if (!value.is_number() && joined.size() > 2 * chunk + 16) {
        EXPECT_GT(chunks, 1u) << joined;
      }
    }
  }
}

TEST(JsonWriter, ChunksStopAtTheFirstRefusal) {
  const Json value{{"a", std::string(100, 'x')}, {"b", std::string(100, 'y')}};
  int asked = 0;
  EXPECT_FALSE(write_value_in_chunks(value, 16, [&](std::string_view) { return ++asked < 3; }));
  EXPECT_EQ(asked, 3);
}

TEST(JsonWriter, ResultEnvelopeInChunksIsTheEnvelopeText) {
  const Json id = "call-7";
  for (const Json* given : {&id, static_cast<const Json*>(nullptr)}) {
    for (const Json& result : sample_values()) {
      std::string joined;
      ASSERT_TRUE(result_envelope_in_chunks(given, result, 5, [&](std::string_view part) {
        joined.append(part);
        return true;
      }));
      EXPECT_EQ(joined, result_envelope(given, result));
      Json whole = Json::object();
      whole["id"] = given != nullptr ? *given : Json();
      whole["jsonrpc"] = "2.0";
      whole["result"] = result;
      EXPECT_EQ(joined, dump(whole));
    }
  }
}

}  // namespace
}  // namespace qx::types::json
