// What the tests of a tool's printed form of a key share: its lines made
// over as a text carries them (a listing's gutter, another line break),
// and both judges' verdicts on it, held to each other.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp-types/key_check/reference_judge.hpp"
#include "mcp-types/key_check/secret_content.hpp"
#include "support/text_encodings.hpp"

namespace qx::testing {

inline std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Every line of `text` behind `gutter`, the line's number standing for #.
inline std::string behind(std::string_view text, std::string_view gutter) {
  std::string out;
  std::size_t number = 40;
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t eol = std::min(text.find('\n', from), text.size());
    out += replaced(std::string(gutter), "#", std::to_string(number++));
    out += text.substr(from, eol - from);
    out += '\n';
    from = eol + 1;
  }
  return out;
}

// What stands around a tool's output where a text carries it. `placed`:
// the wrap only sets text before and after it, so the output stands in the
// wrapped text as it is.
struct Beside {
  std::string name;
  std::function<std::string(const std::string&)> wrap;
  bool placed = true;
};

// Each way a text carries the output, `lead` (what stands on the line
// before it, a command's or a name's) among them.
inline std::vector<Beside> besides(Beside lead) {
  return {
      {"alone", [](const std::string& t) { return t; }},
      std::move(lead),
      {"in prose",
       [](const std::string& t) { return "The key we used:\n\n" + t + "\nThat is all.\n"; }},
      {"in a JSON string", [](const std::string& t) { return "{\"k\": " + json_quoted(t) + "}"; },
       false},
      {"behind '> '", [](const std::string& t) { return behind(t, "> "); }, false},
      {"behind 'N | '", [](const std::string& t) { return behind(t, "# | "); }, false},
      {"behind a tab's line number in a JSON string",
       [](const std::string& t) { return "{\"k\": " + json_quoted(behind(t, "    #\t")) + "}"; },
       false},
      {"with CRLF", [](const std::string& t) { return replaced(t, "\n", "\r\n"); }, false},
  };
}

// What both judges say of `text`: the same spans, and a file of it.
inline types::TextJudgement judged_alike(const std::string& text) {
  const types::TextJudgement fast = types::private_keys_in(text);
  EXPECT_EQ(fast, types::reference_private_keys_in(text)) << "the judges disagree";
  const auto file = types::secret_content_of(text, true);
  const auto reference = types::reference_secret_content_of(text, true);
  EXPECT_EQ(file.has_value(), reference.has_value());
  EXPECT_EQ(file.has_value(), !fast.spans.empty()) << "a file and a text disagree";
  return fast;
}

}  // namespace qx::testing
