/*
 * Turns RFC 3339 text into a count of UTC seconds plus nanoseconds and back, reads the current
 * time, and measures whole seconds between two instants. Parsing moves one cursor left to right
 * through steps that return null or an error message, so the first failing step decides the error.
 * Date and time-of-day ranges are checked after the whole text has been consumed, and calendar
 * arithmetic then gives the count. Writing splits the count into a day and a time of day and fills
 * a stack buffer, with the fraction and offset chosen by the arguments.
 */
#include "mcp-types/time/timestamp.hpp"

#include <date/date.h>

#include <chrono>
#include <cstdio>
#include <string_view>

namespace qx::types {
namespace {

constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kTooShort = "premature end of input";
constexpr const char* kTooLong = "trailing input";
constexpr const char* kOutOfRange = "input is out of range";

// Walks the fixed shape; the date library only does calendar arithmetic,
// since its own parser takes shapes RFC 3339 does not allow.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // On failure the cursor stays at the offending byte and `out` holds the digits read so far, so a
  // caller must not use it. For "07" the value goes 0, then 0 * 10 + 7 = 7.
  const char* digits(std::size_t count, int& out) {
    out = 0;
    for (std::size_t k = 0; k < count; ++k) {
      if (pos_ >= text_.size()) return kTooShort;
      const char c = text_[pos_];
      if (c < '0' || c > '9') return kInvalid;
      out = out * 10 + (c - '0');
      ++pos_;
    }
    return nullptr;
  }
  // Takes one byte that may be any member of `allowed`: "Tt " means three possible separators, not
  // a three-byte sequence.
  const char* literal(std::string_view allowed) {
    if (pos_ >= text_.size()) return kTooShort;
    if (allowed.find(text_[pos_]) == std::string_view::npos) return kInvalid;
    ++pos_;
    return nullptr;
  }
  // The cast keeps bytes from 0x80 on non-negative, so -1 can only mean the end of the text.
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  // Has no bounds check; call it after peek() has shown a byte.
  void eat() { ++pos_; }
  bool done() const { return pos_ >= text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

qx::Result<Timestamp, std::string> Timestamp::parse_rfc3339(std::string_view text) {
  Scanner s(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  const char* e = nullptr;
  // The || chain stops at the first non-null message and leaves it in `e`, so no step runs after a
  // failed one.
  if ((e = s.digits(4, year)) || (e = s.literal("-")) || (e = s.digits(2, month)) ||
      (e = s.literal("-")) || (e = s.digits(2, day)) || (e = s.literal("Tt ")) ||
      (e = s.digits(2, hour)) || (e = s.literal(":")) || (e = s.digits(2, minute)) ||
      (e = s.literal(":")) || (e = s.digits(2, second))) {
    return qx::err(std::string(e));
  }
  std::uint32_t nanos = 0;
  if (s.peek() == '.') {
    s.eat();
    int count = 0;
    while (s.peek() >= '0' && s.peek() <= '9') {
      // Digits past the ninth are consumed but cut off, not rounded, which keeps the value at or
      // below 999999999.
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s.peek() - '0');
      ++count;
      s.eat();
    }
    if (count == 0) return qx::err(std::string(s.done() ? kTooShort : kInvalid));
    // Scales a short fraction to nanoseconds: ".25" gives 25 with two digits, and seven
    // multiplications make it 250000000.
    for (int k = count; k < 9; ++k) nanos *= 10;
  }
  int offset_minutes = 0;
  const int z = s.peek();
  if (z == 'Z' || z == 'z') {
    s.eat();
  } else if (z == '+' || z == '-') {
    s.eat();
    int oh = 0, om = 0;
    if ((e = s.digits(2, oh)) || (e = s.literal(":")) || (e = s.digits(2, om))) {
      return qx::err(std::string(e));
    }
    if (oh > 23 || om > 59) return qx::err(std::string(kOutOfRange));
    // Holds the offset with its written sign and is subtracted below: "+02:00" gives 120, so 10:00
    // becomes 08:00 UTC.
    offset_minutes = (oh * 60 + om) * (z == '-' ? -1 : 1);
  } else {
    return qx::err(std::string(z < 0 ? kTooShort : kInvalid));
  }
  if (!s.done()) return qx::err(std::string(kTooLong));
  // A second of 60 is refused, so leap seconds do not parse.
  if (hour > 23 || minute > 59 || second > 59) return qx::err(std::string(kOutOfRange));
  const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                 date::day{static_cast<unsigned>(day)}};
  // Catches dates such as 30 February before the conversion to days, which needs a valid date.
  if (!ymd.ok()) return qx::err(std::string(kOutOfRange));
  Timestamp out;
  const auto instant = date::sys_days(ymd) + std::chrono::hours(hour) +
                       std::chrono::minutes(minute) + std::chrono::seconds(second) -
                       std::chrono::minutes(offset_minutes);
  out.seconds = instant.time_since_epoch().count();
  out.nanos = nanos;
  return out;
}

namespace {

// Fills exactly `width` characters from the right, zero-padded and without a terminator: 7 at
// width 2 gives "07". Digits that do not fit are dropped.
void put_digits(char* at, unsigned value, int width) {
  for (int k = width - 1; k >= 0; --k) {
    at[k] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

// Written by hand: replies carry hundreds of these, and the formatted-print
// machinery cost more than the rest of the record writer around them.
std::string Timestamp::to_rfc3339(Rfc3339Offset offset, Rfc3339Fraction fraction) const {
  const date::sys_seconds instant{std::chrono::seconds(seconds)};
  // Rounds down rather than toward zero, so -1 second is day -1 at 23:59:59 and the time of day is
  // never negative.
  const auto days = std::chrono::floor<date::days>(instant);
  const date::year_month_day ymd{days};
  const date::hh_mm_ss<std::chrono::seconds> tod{instant - days};
  const int year = static_cast<int>(ymd.year());
  char buf[40];
  std::size_t n = 0;
  if (year >= 0 && year <= 9999) {
    put_digits(buf, static_cast<unsigned>(year), 4);
    n = 4;
  } else {
    n = static_cast<std::size_t>(std::snprintf(buf, sizeof buf, "%04d", year));
  }
  char* at = buf + n;
  at[0] = '-';
  put_digits(at + 1, static_cast<unsigned>(ymd.month()), 2);
  at[3] = '-';
  put_digits(at + 4, static_cast<unsigned>(ymd.day()), 2);
  at[6] = 'T';
  put_digits(at + 7, static_cast<unsigned>(tod.hours().count()), 2);
  at[9] = ':';
  put_digits(at + 10, static_cast<unsigned>(tod.minutes().count()), 2);
  at[12] = ':';
  put_digits(at + 13, static_cast<unsigned>(tod.seconds().count()), 2);
  // The length of "-MM-DDTHH:MM:SS".
  n += 15;
  int width = 0;
  unsigned shown = nanos;
  if (fraction == Rfc3339Fraction::Nanos) {
    width = 9;
  } else if (nanos != 0) {
    // The coarser unit is tested first because its multiples also pass the second test: 250000000
    // gives ".250", 1234000 gives ".001234".
    if (nanos % 1000000 == 0) {
      width = 3;
      shown = nanos / 1000000;
    } else if (nanos % 1000 == 0) {
      width = 6;
      shown = nanos / 1000;
    } else {
      width = 9;
    }
  }
  if (width != 0) {
    buf[n] = '.';
    put_digits(buf + n + 1, shown, width);
    n += 1 + static_cast<std::size_t>(width);
  }
  std::string out;
  const std::string_view suffix = offset == Rfc3339Offset::Z ? "Z" : "+00:00";
  out.reserve(n + suffix.size());
  out.append(buf, n).append(suffix);
  return out;
}

Timestamp Timestamp::now() {
  const auto now = std::chrono::system_clock::now();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  return Timestamp{
      seconds.time_since_epoch().count(),
      static_cast<std::uint32_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds).count())};
}

std::int64_t whole_seconds_between(const Timestamp& from, const Timestamp& to) {
  std::int64_t seconds = to.seconds - from.seconds;
  const std::int64_t nanos = std::int64_t{to.nanos} - std::int64_t{from.nanos};
  // Drops a started second: from 10.9 to 12.1 the difference is 2 with negative nanos, hence 1.
  // The next line mirrors this for negative spans.
  if (seconds > 0 && nanos < 0) --seconds;
  if (seconds < 0 && nanos > 0) ++seconds;
  return seconds;
}

}  // namespace qx::types
