// Decoding tables for the service records: each row runs one document
// through a record's text decoder and its value decoder.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>

#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_record.hpp"

namespace qx::client::testing {

// "ok " and the record written back as compact text, or the error's text.
template <class T>
std::string text_outcome(std::string_view text) {
  types::JsonReader in(text);
  auto r = types::json::read<T>(in);
  if (!r) return r.error().to_string();
  if (!in.finish()) return in.take_error().to_string();
  return "ok " + types::json::to_text(r.value());
}

template <class T>
std::string value_outcome(std::string_view text) {
  auto parsed = types::parse_json(text);
  if (!parsed) return "unparsed: " + parsed.error().to_string();
  auto r = types::json::from_value<T>(std::move(parsed).value());
  if (!r) return r.error().to_string();
  return "ok " + types::json::to_text(r.value());
}

struct Case {
  const char* label;
  std::string (*text)(std::string_view);
  std::string (*value)(std::string_view);
  std::string input;
  // "ok": both forms decode to the same record; "ok {...}": to this one.
  // Otherwise the value form's error; the text form gives the same message
  // followed by its position. `text_expected`, when set, is the text form's
  // whole outcome.
  std::string expected;
  std::string text_expected = {};
};

inline void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

inline void check(const Case& c) {
  SCOPED_TRACE(c.label);
  SCOPED_TRACE(c.input);
  const std::string text = c.text(c.input);
  const std::string value = c.value(c.input);
  if (!c.text_expected.empty()) {
    EXPECT_EQ(text, c.text_expected);
    EXPECT_EQ(value, c.expected);
    return;
  }
  if (c.expected == "ok") {
    EXPECT_EQ(text.substr(0, 3), "ok ") << text;
    EXPECT_EQ(value, text);
    return;
  }
  if (c.expected.starts_with("ok ")) {
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(value, c.expected);
    return;
  }
  EXPECT_EQ(value, c.expected);
  EXPECT_EQ(text.substr(0, c.expected.size() + 9), c.expected + " at line ") << text;
}

}  // namespace qx::client::testing

// The text and the value decoder of one type.
#define QX_FORMS(...)                                \
  &::qx::client::testing::text_outcome<__VA_ARGS__>, \
      &::qx::client::testing::value_outcome<__VA_ARGS__>
