#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/json/json_reader.hpp"

namespace qx::types {
namespace {

// A string with escapes is undone a block at a time; skipping one reads it
// byte by byte, and both must fail alike (the same text, the same place),
// and a string that reads must read as the packaged parser reads it.
struct Reading {
  bool ok = false;
  std::string value;
  std::string error;
};

Reading read_string(std::string_view text) {
  JsonReader reader(text);
  Reading out;
  if (reader.peek_ws() != '"') return out;
  reader.eat();
  std::string_view value;
  out.ok = reader.string(value);
  if (out.ok) {
    out.value = std::string(value);
    out.ok = reader.finish();
  }
  if (!out.ok) out.error = reader.error().to_string();
  return out;
}

Reading skip_string(std::string_view text) {
  JsonReader reader(text);
  Reading out;
  out.ok = reader.skip_value(true) && reader.finish();
  if (!out.ok) out.error = reader.error().to_string();
  return out;
}

void expect_read_as_elsewhere(const std::string& text) {
  SCOPED_TRACE(::testing::Message()
               << "text: "
               << nlohmann::json(text).dump(-1, ' ', true,
                                            nlohmann::json::error_handler_t::replace));
  const Reading read = read_string(text);
  const Reading skipped = skip_string(text);
  EXPECT_EQ(read.ok, skipped.ok);
  EXPECT_EQ(read.error, skipped.error);
  bool packaged_ok = true;
  nlohmann::json packaged;
  try {
    packaged = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception&) {
    packaged_ok = false;
  }
  EXPECT_EQ(read.ok, packaged_ok);
  if (read.ok && packaged_ok) EXPECT_EQ(read.value, packaged.get<std::string>());
}

// Fragments a string is made of: plain runs, every escape, code points as
// escapes and as UTF-8, and what makes a string fail.
const std::vector<std::string>& fragments() {
  static const std::vector<std::string> all = {
      "a",         "plain text ",  "0123456789abcdef",
      R"(\n)",     R"(\t)",        R"(\")",
      R"(\\)",     R"(\/)",        R"(\b)",
      R"(\f)",     R"(\r)",        R"(\u0041)",
      R"(\u00e9)", R"(\u20AC)",    R"(\ud83d\ude00)",
      "\xc3\xa9",  "\xe2\x82\xac", "\xf0\x9f\x98\x80",
      R"(\ud800)", R"(\udc00)",    R"(\ud83dx)",
      R"(\x)",     R"(\u12)",      R"(\uZZZZ)",
      "\x01",      "\n",           "\xff",
      "\xc3",      "\x7f",         "\\",
  };
  return all;
}

TEST(JsonReaderStrings, EveryEscapeAtEveryPlaceReadsAsTheOtherReadings) {
  // Each fragment at each offset across a block's edge, after and before a
  // first escape, and cut short.
  const std::vector<std::string>& all = fragments();
  for (std::size_t lead = 0; lead <= 34; ++lead) {
    for (const std::string& fragment : all) {
      const std::string body = std::string(lead % 17, 'x') + R"(\n)" + std::string(lead, 'y') +
                               fragment + std::string(lead % 5, 'z');
      expect_read_as_elsewhere("\"" + body + "\"");
      expect_read_as_elsewhere("\"" + body);
      expect_read_as_elsewhere("\"" + body + "\" ");
      expect_read_as_elsewhere("\"" + body + "\"x");
    }
  }
}

TEST(JsonReaderStrings, GeneratedStringsReadAsTheOtherReadings) {
  std::mt19937 random(20270103);
  const std::vector<std::string>& all = fragments();
  for (int round = 0; round < 3000; ++round) {
    std::string body;
    const std::size_t count = random() % 40;
    // Mostly well-formed strings: the failing fragments are the last third.
    const std::size_t choices = round % 4 == 0 ? all.size() : all.size() - 12;
    for (std::size_t k = 0; k < count; ++k) body += all[random() % choices];
    std::string text = "\"" + body + "\"";
    if (round % 7 == 0) text.resize(1 + random() % text.size());
    expect_read_as_elsewhere(text);
  }
  // One long text of code, as a message repeats it, escaped as a writer
  // escapes it.
  std::string code;
  while (code.size() < 100000) {
    code += "\tif (x == \"a\\b\") {\n\t\treturn 0x1f; // caf\xc3\xa9\n\t}\r\n";
  }
  expect_read_as_elsewhere(nlohmann::json(code).dump());
  EXPECT_EQ(read_string(nlohmann::json(code).dump()).value, code);
}

TEST(JsonReaderStrings, TextEscapedAgainAndAgainReadsAsTheOtherReadings) {
  // Text escaped over and over begins an escape at nearly every other byte,
  // read 64 bytes a block where the processor compresses bytes: runs of
  // escaped backslashes of every length, each short escape, plain bytes
  // and bytes past ASCII, with every fragment (each escape that ends a block's
  // run, a closing quote, a control byte, a broken escape) at every place
  // across three blocks' edges.
  const std::vector<std::string> units = {
      R"(\\)", R"(\")", R"(\\)", R"(\n)",       "k",         R"(\\\\)",  R"(\/)",     R"(\b)",
      R"(\f)", R"(\r)", R"(\t)", R"(\\\\\\\")", R"(\u00e9)", "\xc3\xa9", R"(\\\\\\)", "y",
  };
  const auto dense = [&](std::size_t bytes, std::size_t seed) {
    std::string out;
    for (std::size_t k = seed; out.size() < bytes; ++k)
      out += units[(k * 7 + k / 3) % units.size()];
    return out;
  };
  for (std::size_t lead = 0; lead <= 200; ++lead) {
    const std::string before = dense(lead, lead);
    for (const std::string& fragment : fragments()) {
      const std::string body = before + fragment + dense(lead % 70, lead + 1);
      expect_read_as_elsewhere("\"" + body + "\"");
      expect_read_as_elsewhere("\"" + body);
      expect_read_as_elsewhere("\"" + body + "\"x");
    }
  }
  // The worst text known, a key's JSON escaped twice and repeated, as a
  // request carries it: written by the packaged writer, read back whole.
  std::string flood;
  while (flood.size() < 200000) flood += R"({\\\"kty\\\":\\\"EC\\\",\\\"d\\\":\\\")";
  const std::string written = nlohmann::json(flood).dump();
  expect_read_as_elsewhere(written);
  EXPECT_EQ(read_string(written).value, flood);
}

}  // namespace
}  // namespace qx::types
