// Compact JSON output. Two orders exist: a parsed value (nlohmann::json) is
// written with its object members in ascending byte order of their names,
// and typed records are written field by field in declaration order through
// the record layer, which uses the token writers below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace qx::types::json {

// A JSON string literal, quotes included.
void write_string(std::string& out, std::string_view text);
// write_string's literal when `text` is UTF-8, judged in the same scan;
// false, with nothing written, when it is not.
bool write_utf8_string(std::string& out, std::string_view text);
void write_uint(std::string& out, std::uint64_t value);
void write_int(std::string& out, std::int64_t value);
// Shortest form that reads back to the same double: "12.0", "0.7",
// "1e300", "1.5e-7".
void write_double(std::string& out, double value);
// A 32-bit fraction is written as the double it widens to, so 0.7f comes out
// as 0.699999988079071.
inline void write_float(std::string& out, float value) {
  write_double(out, static_cast<double>(value));
}
// The shortest form that reads back to the same float: 0.1f as "0.1".
void write_float_shortest(std::string& out, float value);

// Compact text of a parsed value, members in byte order.
void write_value(std::string& out, const nlohmann::json& value);
std::string dump(const nlohmann::json& value);

// write_value's text handed to `put` in chunks of about `chunk` bytes (a
// longer string is cut as well), so that a large value is never held as one
// text. Stops, false, at the first chunk `put` refuses.
using ChunkSink = std::function<bool(std::string_view chunk)>;
bool write_value_in_chunks(const nlohmann::json& value, std::size_t chunk, const ChunkSink& put);

// The length of write_value's text of a value, counted without writing it;
// the count stops once it passes `cap` and is then cap + 1 (the cap itself
// when it is the largest count).
struct WrittenLength {
  std::uint64_t bytes = 0;
  bool exceeded = false;
};
WrittenLength written_length(const nlohmann::json& value,
                             std::uint64_t cap = std::numeric_limits<std::uint64_t>::max());
// The length of write_string's literal of `text`, quotes included.
std::uint64_t string_written_length(std::string_view text);

// The shortest exact decimal of `value` without exponent, with ".0" added to
// whole numbers (the form error texts use: 12.0, 1000.0).
std::string float_display(double value);

}  // namespace qx::types::json
