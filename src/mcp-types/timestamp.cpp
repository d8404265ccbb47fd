/*
 * Reads and writes instants as RFC 3339 text, takes the current time from the system clock, and
 * counts whole seconds between two instants. The parser checks the shape byte by byte with a
 * cursor, then the ranges, then shifts the local time by its offset to reach UTC. The writer works
 * from the stored UTC value, printing the date and time first, then the fraction, then the offset
 * suffix.
 */
#include "mcp-types/timestamp.hpp"

#include <date/date.h>

#include <chrono>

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

  // Null means success. The digit count is exact: "7" where two are wanted fails, either for lack
  // of input or on the byte that follows.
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
  // `allowed` is a set of alternatives for a single byte, and the cursor moves only on a match.
  const char* literal(std::string_view allowed) {
    if (pos_ >= text_.size()) return kTooShort;
    if (allowed.find(text_[pos_]) == std::string_view::npos) return kInvalid;
    ++pos_;
    return nullptr;
  }
  // -1 stands for the end of the text; the unsigned cast stops high bytes from turning into
  // negative values that could be mistaken for it.
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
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
  // Assignments inside || keep the first message in `e` and skip the remaining steps, which rely
  // on the cursor being where the previous step left it.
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
      // Further digits are still counted and consumed, so a long fraction is truncated to
      // nanoseconds instead of overflowing or being refused.
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s.peek() - '0');
      ++count;
      s.eat();
    }
    // Separates a text that ends at the dot from one such as "10:00:00.Z", where a wrong byte
    // follows it.
    if (count == 0) return qx::err(std::string(s.done() ? kTooShort : kInvalid));
    // Pads to nine digits: ".5" is read as 5 and multiplied by ten eight times, giving 500000000.
    // With nine or more digits the loop does not run.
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
    // The offset's range is checked before trailing input, unlike that of the date and time.
    if (oh > 23 || om > 59) return qx::err(std::string(kOutOfRange));
    offset_minutes = (oh * 60 + om) * (z == '-' ? -1 : 1);
  } else {
    // A negative `z` is the end of the text: the offset is missing, not malformed.
    return qx::err(std::string(z < 0 ? kTooShort : kInvalid));
  }
  if (!s.done()) return qx::err(std::string(kTooLong));
  if (hour > 23 || minute > 59 || second > 59) return qx::err(std::string(kOutOfRange));
  const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                 date::day{static_cast<unsigned>(day)}};
  if (!ymd.ok()) return qx::err(std::string(kOutOfRange));
  Timestamp out;
  // Subtracting the offset may cross midnight: 00:30 on 1 May at +02:00 becomes 22:30 on 30 April.
  const auto instant = date::sys_days(ymd) + std::chrono::hours(hour) +
                       std::chrono::minutes(minute) + std::chrono::seconds(second) -
                       std::chrono::minutes(offset_minutes);
  out.seconds = instant.time_since_epoch().count();
  out.nanos = nanos;
  return out;
}

std::string Timestamp::to_rfc3339(Rfc3339Offset offset, Rfc3339Fraction fraction) const {
  const date::sys_seconds instant{std::chrono::seconds(seconds)};
  // Flooring keeps the time of day between 00:00:00 and 23:59:59 for instants before 1970 too.
  const auto days = std::chrono::floor<date::days>(instant);
  const date::year_month_day ymd{days};
  const date::hh_mm_ss<std::chrono::seconds> tod{instant - days};
  char buf[64];
  int n =
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                    static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                    static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                    static_cast<int>(tod.seconds().count()));
  // The text is copied out here because `buf` is reused for the fraction.
  std::string out(buf, static_cast<std::size_t>(n));
  if (fraction == Rfc3339Fraction::Nanos) {
    n = std::snprintf(buf, sizeof buf, ".%09u", nanos);
    out.append(buf, static_cast<std::size_t>(n));
  } else if (nanos != 0) {
    // Picks the shortest exact form, coarsest first; 1500 nanoseconds is a multiple of neither
    // unit and prints as ".000001500".
    if (nanos % 1000000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%03u", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%06u", nanos / 1000);
    } else {
      n = std::snprintf(buf, sizeof buf, ".%09u", nanos);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  out += offset == Rfc3339Offset::Z ? "Z" : "+00:00";
  return out;
}

Timestamp Timestamp::now() {
  const auto now = std::chrono::system_clock::now();
  // With flooring the remainder is never negative and fits the unsigned field.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  return Timestamp{
      seconds.time_since_epoch().count(),
      static_cast<std::uint32_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds).count())};
}

std::int64_t whole_seconds_between(const Timestamp& from, const Timestamp& to) {
  std::int64_t seconds = to.seconds - from.seconds;
  const std::int64_t nanos = std::int64_t{to.nanos} - std::int64_t{from.nanos};
  // The two carries truncate toward zero: from 12.1 to 10.9 the difference is -2 with positive
  // nanos, hence -1. A difference of 0 seconds needs no carry.
  if (seconds > 0 && nanos < 0) --seconds;
  if (seconds < 0 && nanos > 0) ++seconds;
  return seconds;
}

}  // namespace qx::types
