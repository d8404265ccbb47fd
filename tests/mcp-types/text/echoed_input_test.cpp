/*
 * Checks the two steps that make outside text fit to repeat in a message or a log line: shortening
 * it, and escaping what could break or reorder the line. The two functions are tested apart and
 * share no state. Shortening must leave valid UTF-8 valid, so its cuts are tried at each byte
 * offset of a mixed-width text.
 */
#include "mcp-types/text/echoed_input.hpp"

#include <gtest/gtest.h>

#include <string>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::types {
namespace {

// The limit counts the bytes kept, and the ellipsis comes on top of it. With limit 4, "x", a
// four-byte emoji and "y" would be cut inside the emoji, which fills bytes 1 to 4, so the cut goes
// back to 1. Text that just fits gets no ellipsis.
TEST(CutEchoedInput, CutsOnACodePointBoundary) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  const Case cases[] = {
      {"tools/call", 10, "tools/call"},
      {"tools/call", 5, "tools\u2026"},
      {"", 0, ""},
      {"abc", 0, "\u2026"},
      // "é" is two bytes: a cut inside it backs off to before it.
      {"ab\u00e9cd", 3, "ab\u2026"},
      {"ab\u00e9cd", 4, "ab\u00e9\u2026"},
      // Four-byte sequence, cut after each of its bytes.
      {"x\U0001F600y", 2, "x\u2026"},
      {"x\U0001F600y", 4, "x\u2026"},
      {"x\U0001F600y", 5, "x\U0001F600\u2026"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cut_echoed_input(c.text, c.max), c.expected) << c.text << " / " << c.max;
  }
  const std::string huge(10'000'000, 'm');
  // Without a second argument the limit is kEchoedInputLimit.
  const std::string cut = cut_echoed_input(huge);
  EXPECT_EQ(cut, std::string(kEchoedInputLimit, 'm') + "\u2026");
}

TEST(CutEchoedInput, ValidTextStaysValid) {
  // Every cut of mixed-width text is still well-formed UTF-8.
  const std::string text = "a\u00e9\u4e2d\U0001F600b\u00e9\u4e2d\U0001F600";
  for (std::size_t max = 0; max <= text.size(); ++max) {
    EXPECT_TRUE(valid_utf8(cut_echoed_input(text, max))) << max;
  }
}

TEST(EscapeForLog, ControlsAndLineBreakersAreShownEscaped) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"/home/me/project", "/home/me/project"},
      {"caf\u00e9 \u4e2d \U0001F600", "caf\u00e9 \u4e2d \U0001F600"},
      {"a\\nb", "a\\nb"},  // a backslash stays a backslash
      {"/tmp/x\n2030-01-01T00:00:00Z  INFO forged", "/tmp/x\\n2030-01-01T00:00:00Z  INFO forged"},
      {"a\rb\tc", "a\\rb\\tc"},
      {"\x1b[31mred\x1b[0m", "\\u001b[31mred\\u001b[0m"},
      {std::string("nul\0end", 7), "nul\\u0000end"},
      {"del\x7f", "del\\u007f"},
      {"nel\u0085", "nel\\u0085"},
      {"ls\u2028ps\u2029", "ls\\u2028ps\\u2029"},
      {"rlo\u202eabc\u2066", "rlo\\u202eabc\\u2066"},
      {"bad\xff\xc3", "bad\\xff\\xc3"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_for_log(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace qx::types
