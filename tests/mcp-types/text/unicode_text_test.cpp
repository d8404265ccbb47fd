/*
 * Fixes the behaviour of the shared UTF-8 helpers: validating and decoding, trimming and
 * collapsing white space, cutting by bytes or by characters, and writing quoted or optional values
 * for display. Most inputs sit on a border, such as a sequence cut short, an overlong form or a
 * blank outside ASCII. The helpers differ in their unit, bytes for some and code points for
 * others, and in what they do with broken input, so the tables matter most where two of them look
 * alike. No state passes between the tests.
 */
#include "mcp-types/text/unicode_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qx::types {
namespace {

TEST(Text, Utf8Validity) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9", true},           // é
      {"\xF0\x9F\x98\x80", true},   // emoji
      {"\xC3", false},              // cut short
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.bytes), c.valid) << c.bytes;
  // Each broken byte here becomes one U+FFFD, written EF BF BD. The literals are split before "b"
  // because it is a hex digit and would be read as part of the \x escape.
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b\xC3"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST(Text, DecodeOneCodePointAndTrimTheStart) {
  EXPECT_EQ(trim_white_space_start("\u3000 a \u00a0"), "a \u00a0");
  const std::string_view text = "a\u00e9\U0001F600\xC0\xAF";
  // The position is a byte offset: "a" is at 0, the accented letter at 1 and 2, the emoji at 3 to
  // 6, and the overlong pair starts at 7. A length of 0 means that nothing could be decoded, so a
  // loop that advances by length must check for it.
  const Utf8Char e = decode_utf8_at(text, 1);
  EXPECT_EQ(e.code_point, U'\u00e9');
  EXPECT_EQ(e.length, 2u);
  EXPECT_EQ(decode_utf8_at(text, 3).code_point, U'\U0001F600');
  EXPECT_EQ(decode_utf8_at(text, 7).length, 0u);  // overlong
}

TEST(Text, ControlCharacters) {
  struct Case {
    std::string_view text;
    bool control;
  };
  const Case cases[] = {
      {"plain \u00e9 text", false},
      {"tab\there", true},
      {"del\x7f", true},
      {"next\u0085line", true},
      {"\u00a0nbsp", false},
      {"\xC2", false},  // cut sequence
      {"\x9f", true},   // a stray byte judged by its value
  };
  // The lone \xC2 is no control character because its value lies above 0x9F, where the C1 controls
  // end.
  for (const auto& c : cases) {
    EXPECT_EQ(has_control_character(c.text), c.control) << c.text;
  }
}

// U+180E is a format character without the White_Space property, so trimming must stop at it.
TEST(Text, MongolianVowelSeparatorIsNotWhiteSpace) {
  EXPECT_EQ(trim_white_space(" \u180e"), "\u180e");
  EXPECT_EQ(trim_white_space("   "), "");
}

TEST(Text, TrimAndFold) {
  EXPECT_EQ(trim_white_space("\u3000\t a b \u2028\u00a0"), "a b");
  EXPECT_EQ(trim_white_space_end("  a  "), "  a");
  EXPECT_EQ(trim_white_space("\u200b x"), "\u200b x");  // zero-width space is not White_Space
  EXPECT_EQ(trim_white_space("\xe2\x80"), "\xe2\x80");  // truncated UTF-8 stays
  // Only A to Z change; the bytes of the accented capital pass through untouched.
  EXPECT_EQ(ascii_lowercase("AbC\u00c9"), "abc\u00c9");
  // Three code points in eight bytes: one, three and four.
  EXPECT_EQ(count_scalar_values("a\u2014\U0001F600"), 3u);
}

TEST(Text, WhiteSpaceDigitsAndLettersAnywhere) {
  struct Case {
    std::string_view text;
    bool white_space;
    bool digit;
    bool letter;
  };
  const Case cases[] = {
      {"", false, false, false},
      {"abc", false, false, true},
      {"a1", false, true, true},
      {"x\u3000y", true, false, true},    // ideographic space
      {"\u200b", false, false, false},    // zero-width space is not White_Space
      {"\u180e", false, false, false},    // nor the Mongolian vowel separator
      {"\xe2\x80 ", true, false, false},  // a broken sequence is no blank, the blank after it is
      {"\xc2\xa0", true, false, false},   // no-break space
      {"\u00e9\u0661", false, false, false},  // no ASCII letter or digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(has_white_space(c.text), c.white_space);
    EXPECT_EQ(has_ascii_digit(c.text), c.digit);
    EXPECT_EQ(has_ascii_letter(c.text), c.letter);
  }
}

// The limit counts code points of the result, not of the input. Leading white space is dropped and
// each inner run becomes one blank, so "  a \t\n b  " with limit 3 gives "a b". With limit 2 it
// gives "a ", so a result may end in a blank.
TEST(Text, CollapsedWhitespacePrefix) {
  struct Case {
    std::string_view text;
    std::size_t n;
    std::string_view want;
  };
  const Case cases[] = {
      {"", 3, ""},
      {"abc", 0, ""},
      {"abc", 10, "abc"},
      {"\u00e9\U0001F600x", 2, "\u00e9\U0001F600"},
      {"  a \t\n b  ", 3, "a b"},
      {"  a \t\n b  ", 2, "a "},
      {"a\u3000\u2028b\u00a0\u00a0c", 100, "a b c"},
      {"\u200bx y", 3, "\u200bx "},  // zero-width space is no White_Space
      {" \r\n ", 5, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(collapse_whitespace_prefix(c.text, c.n), c.want) << c.text << " " << c.n;
  }
}

// A character that starts before the limit is kept whole, so the result can be longer than the
// limit: an emoji with limit 1 yields all four of its bytes. Use prefix_within_bytes where the
// limit is a hard one.
TEST(Text, PrefixBeforeByteKeepsAStraddlingCharacterWhole) {
  const std::string euro = "\xE2\x82\xAC";
  const std::string grin = "\xF0\x9F\x98\x80";
  const struct {
    // The rows own their strings because some are joined with +, and a view of such a temporary
    // would dangle.
    std::string text;
    std::size_t limit;
    std::string want;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"abc", 10, "abc"},
      {"abc", 0, ""},
      {"", 5, ""},
      {"a" + euro, 1, "a"},
      {"a" + euro + "b", 2, "a" + euro},
      {euro + "b", 3, euro},
      {grin + "z", 1, grin},
      {grin + "z", 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prefix_before_byte(c.text, c.limit), c.want) << c.text << " / " << c.limit;
  }
}

// Here the limit is never exceeded. In "a" and a euro sign with limit 3, the sign fills bytes 1 to
// 3 and would need a limit of 4, so only "a" remains.
TEST(Text, PrefixWithinBytesLeavesAStraddlingCharacterOut) {
  const std::string euro = "\xE2\x82\xAC";
  const std::string grin = "\xF0\x9F\x98\x80";
  const struct {
    std::string text;
    std::size_t limit;
    std::string want;
  } cases[] = {
      {"abcd", 3, "abc"},
      {"abc", 3, "abc"},
      {"", 5, ""},
      {"a" + euro, 3, "a"},
      {"a" + euro + "b", 4, "a" + euro},
      {grin + "z", 3, ""},
      {"ab" + grin, 5, "ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prefix_within_bytes(c.text, c.limit), c.want) << c.text << " / " << c.limit;
  }
}

// The count is in code points, and a count past the end returns the whole text.
TEST(Text, TakeFirstCharsNeverSplitsACharacter) {
  const struct {
    std::string_view text;
    std::size_t count;
    std::string_view want;
  } cases[] = {
      {"a\u2014\U0001F600b", 0, ""},
      {"a\u2014\U0001F600b", 2, "a\u2014"},
      {"a\u2014\U0001F600b", 3, "a\u2014\U0001F600"},
      {"a\u2014\U0001F600b", 4, "a\u2014\U0001F600b"},
      {"a\u2014\U0001F600b", 99, "a\u2014\U0001F600b"},
      {"e\u0301x", 1, "e"},  // a combining mark is a character of its own
      {"", 3, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(take_first_chars(c.text, c.count), c.want) << c.text << " / " << c.count;
  }
}

TEST(Text, QuotedForm) {
  using namespace std::string_literals;
  struct Case {
    // An owned string, since one row contains a NUL and needs the s suffix to keep it.
    std::string in;
    std::string_view out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\t\n\r\0"s, R"("\t\n\r\0")"},
      {"\x01\x1b\x1f\x7f", R"("\u{1}\u{1b}\u{1f}\u{7f}")"},
      {"a\xc2\x85z", R"("a\u{85}z")"},                       // C1 control
      {"e\xcc\x81", R"("e\u{301}")"},                        // combining acute accent
      {"\xcc\x81start", R"("\u{301}start")"},                // a mark with nothing before it
      {"O\xe2\x83\x9d", R"("O\u{20dd}")"},                   // enclosing mark
      {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},        // precomposed letters stay
      {"a\xc2\xa0" "b", R"("a\u{a0}b")"},                    // no-break space
      {"\xe2\x80\x8b\xef\xbb\xbf", R"("\u{200b}\u{feff}")"}, // format characters
      {"x\xe2\x80\xa8y", R"("x\u{2028}y")"},                 // line separator
      {"\xee\x80\x80", R"("\u{e000}")"},                     // private use
      {"\xf4\x8f\xbf\xbf", R"("\u{10ffff}")"},               // unassigned
      {"\xe6\x97\xa5\xe6\x9c\xac \xe2\x9c\x93 \xc2\xb7 \xe2\x80\x94",
       "\"\xe6\x97\xa5\xe6\x9c\xac \xe2\x9c\x93 \xc2\xb7 \xe2\x80\x94\""},
      {"\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", "\"\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd\""},  // skin tone
      {"bad\xff\xc3", "\"bad\xff\xc3\""},  // bytes that are not UTF-8 are kept
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_text(c.in), c.out) << c.in;

  // append_quoted adds to what the string already holds.
  std::string sink = "title=";
  append_quoted(sink, "a\"");
  EXPECT_EQ(sink, R"(title="a\"")");
}

// Text inside Some(...) goes through the same quoting as above, while numbers stand bare. An empty
// string that is present gives Some("") and so stays distinct from None. The largest unsigned
// 64-bit value must not turn negative on the way.
TEST(Text, OptionalForm) {
  EXPECT_EQ(optional_form(std::optional<std::string>()), "None");
  EXPECT_EQ(optional_form(std::optional<std::string>("0 9 * * \"1\"")),
            R"(Some("0 9 * * \"1\""))");
  EXPECT_EQ(optional_form(std::optional<std::string_view>("")), R"(Some(""))");
  EXPECT_EQ(optional_form(std::optional<std::int32_t>(3)), "Some(3)");
  EXPECT_EQ(optional_form(std::optional<std::int32_t>(-1)), "Some(-1)");
  EXPECT_EQ(optional_form(std::optional<std::uint64_t>(18446744073709551615ULL)),
            "Some(18446744073709551615)");
  EXPECT_EQ(optional_form(std::optional<std::int64_t>()), "None");
}

}  // namespace
}  // namespace qx::types
