/*
 * Checks how RFC 3339 text becomes a Timestamp, how it is written back, and how far apart two
 * instants are. Parsing turns any offset into UTC and the offset itself is not kept, so written
 * text can differ from what was read while naming the same instant. Several tests therefore parse
 * the output again and compare values. Refused text is checked by its exact message.
 */
#include "mcp-types/time/timestamp.hpp"

#include <gtest/gtest.h>

namespace qx::types {
namespace {

// The offset is taken away to reach UTC: 10:00 at -03:30 is 13:30Z, and midnight at +01:00 falls
// on the day before. A fraction is written with three, six or nine digits, so .1 becomes .100, and
// a tenth digit is dropped.
TEST(Timestamp, AcceptedFormsAndTheirUtcText) {
  const std::pair<const char*, const char*> cases[] = {
      {"1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
      {"2024-05-01t10:00:00z", "2024-05-01T10:00:00Z"},
      {"2024-05-01 10:00:00-03:30", "2024-05-01T13:30:00Z"},
      {"2024-02-29T23:59:59.1+00:00", "2024-02-29T23:59:59.100Z"},
      {"2024-01-01T00:00:00.000001+01:00", "2023-12-31T23:00:00.000001Z"},
      {"2024-01-01T00:00:00.1234567891Z", "2024-01-01T00:00:00.123456789Z"},
      {"1969-12-31T23:59:59Z", "1969-12-31T23:59:59Z"},
  };
  for (const auto& [text, utc] : cases) {
    auto t = Timestamp::parse_rfc3339(text);
    // Fatal, because the next line reads the value, which a failed parse does not have.
    ASSERT_TRUE(t.ok()) << text << ": " << t.error();
    EXPECT_EQ(t->to_rfc3339(), utc) << text;
  }
  // The last second before the epoch is -1, not 0.
  EXPECT_EQ(Timestamp::parse_rfc3339("1969-12-31T23:59:59Z")->seconds, -1);
}

// Fewest picks the shortest of no digits, three, six or nine that loses nothing: 1000 ns needs six
// and 7 ns needs nine.
TEST(Timestamp, OffsetFormWritesPlusZeroAndTheSameFraction) {
  const std::pair<Timestamp, const char*> cases[] = {
      {{0, 0}, "1970-01-01T00:00:00+00:00"},
      {{1714557600, 100000000}, "2024-05-01T10:00:00.100+00:00"},
      {{1714557600, 1000}, "2024-05-01T10:00:00.000001+00:00"},
      {{1714557600, 7}, "2024-05-01T10:00:00.000000007+00:00"},
      {{-1, 0}, "1969-12-31T23:59:59+00:00"},
  };
  for (const auto& [t, text] : cases) {
    EXPECT_EQ(t.to_rfc3339(Rfc3339Offset::PlusZero, Rfc3339Fraction::Fewest), text);
    EXPECT_EQ(Timestamp::parse_rfc3339(text).value(), t) << text;
  }
}

// Text that stops early, a wrong character, text left over and a field out of range each have
// their own message. Trailing blanks are not trimmed, hour 24 is refused, and February 29 needs a
// leap year.
TEST(Timestamp, RefusedFormsWithTheParserMessage) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "premature end of input"},
      {"2024-05-01", "premature end of input"},
      {"2024-05-01T10:00:00", "premature end of input"},
      {"2024-05-01T10:00", "premature end of input"},
      {"2024-5-01T10:00:00Z", "input contains invalid characters"},
      {"2024-05-01T10:00:00.Z", "input contains invalid characters"},
      {"2024-05-01T10:00:00+0200", "input contains invalid characters"},
      {"2024-05-01T10:00:00Z ", "trailing input"},
      {"2023-02-29T00:00:00Z", "input is out of range"},
      {"2024-05-01T24:00:00Z", "input is out of range"},
      {"2024-05-01T10:00:00+24:00", "input is out of range"},
  };
  for (const auto& [text, message] : cases) {
    auto t = Timestamp::parse_rfc3339(text);
    ASSERT_FALSE(t.ok()) << text;
    EXPECT_EQ(t.error(), message) << text;
  }
}

}  // namespace
}  // namespace qx::types

namespace qx::types {
namespace {

// Offset and fraction are independent choices. Nanos writes nine digits even for a whole second,
// and the PlusZero form shows UTC, so 10:00:00.5+02:00 is written as 08:00:00.500000000+00:00.
TEST(Timestamp, OffsetAndFractionChoices) {
  struct Case {
    const char* text;
    Rfc3339Offset offset;
    Rfc3339Fraction fraction;
    const char* written;
  };
  const Case cases[] = {
      {"2024-05-01T10:00:00Z", Rfc3339Offset::PlusZero, Rfc3339Fraction::Fewest,
       "2024-05-01T10:00:00+00:00"},
      {"2024-05-01T10:00:00Z", Rfc3339Offset::Z, Rfc3339Fraction::Nanos,
       "2024-05-01T10:00:00.000000000Z"},
      {"2024-05-01T10:00:00.5+02:00", Rfc3339Offset::PlusZero, Rfc3339Fraction::Nanos,
       "2024-05-01T08:00:00.500000000+00:00"},
      {"2024-05-01T10:00:00.25Z", Rfc3339Offset::PlusZero, Rfc3339Fraction::Fewest,
       "2024-05-01T10:00:00.250+00:00"},
  };
  for (const auto& k : cases) {
    auto t = Timestamp::parse_rfc3339(k.text);
    ASSERT_TRUE(t.ok()) << k.text;
    const std::string written = t->to_rfc3339(k.offset, k.fraction);
    EXPECT_EQ(written, k.written) << k.text;
    // Every form reads back as the same instant.
    EXPECT_EQ(Timestamp::parse_rfc3339(written).value(), *t) << written;
  }
}

// The nanoseconds must count before the cut: from 10.9 to 12.1 is 1.2 s, hence 1, although the
// seconds fields differ by 2. The other way is -1.2 s, hence -1 and not -2. In the last row the
// exact difference is -281'835'071'998.75 s.
TEST(WholeSecondsBetween, TruncatesTowardZeroAndNeverOverflows) {
  struct Case {
    // The result is positive when "to" is the later instant.
    Timestamp from, to;
    std::int64_t seconds;
  };
  const auto at = [](const char* text) { return Timestamp::parse_rfc3339(text).value(); };
  const Case cases[] = {
      {{10, 0}, {12, 500'000'000}, 2},
      {{10, 900'000'000}, {12, 100'000'000}, 1},
      {{12, 100'000'000}, {10, 900'000'000}, -1},
      {{10, 500'000'000}, {10, 100'000'000}, 0},
      // Far apart: as nanoseconds the difference would not fit 64 bits.
      {at("1069-01-01T00:00:00Z"), at("9999-12-31T23:59:59.999999999Z"), 281'835'071'999},
      {at("9999-12-31T23:59:59.5Z"), at("1069-01-01T00:00:00.75Z"), -281'835'071'998},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(whole_seconds_between(c.from, c.to), c.seconds)
        << c.from.seconds << "." << c.from.nanos << " -> " << c.to.seconds << "." << c.to.nanos;
  }
}

}  // namespace
}  // namespace qx::types
