/*
 * Decodes and encodes C++ objects through tables that describe them: a Record lists fields, and a
 * field's Kind supplies the functions that read and write its slot. Reading starts from text
 * through a JsonReader or from an already parsed nlohmann value, and writing has the same two
 * forms. Records, lists, maps and tagged variants hand their members back to the members' Kinds,
 * so nesting is recursion over untyped slots. Text readers report errors through the reader and
 * value readers through a DecodeError; the target may be partly filled when false comes back.
 * Value readers may move strings and subtrees out of their input.
 */
#include "mcp-types/json/json_record.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <unordered_map>
#include <vector>
#include <nlohmann/json.hpp>

#include "mcp-types/json/json_writer.hpp"

namespace qx::types::json {
namespace {

using Object = nlohmann::json::object_t;
using Array = nlohmann::json::array_t;
// Stands for "no index". The largest size_t cannot be a place in a real list, so the find
// functions return a plain index and callers compare against this.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

std::string struct_expectation(const Record& record) {
  return "struct " + std::string(record.name);
}

// Told when an array ends too soon. A record named Point with 2 fields gives "struct Point with 2
// elements"; with 1 field the last word is singular.
std::string length_expectation(const Record& record) {
  const std::size_t count = record.fields.size();
  return "struct " + std::string(record.name) + " with " + std::to_string(count) +
         (count == 1 ? " element" : " elements");
}

std::string sequence_expectation(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " element" : " elements") + " in sequence";
}

// Told when a parsed array is longer than the record. For 2 fields the first wording is "2
// elements in sequence", while the second names no count. Reading text, a record of the second
// sort fails in end_array at the surplus element instead.
std::string too_long_expectation(const Record& record) {
  return record.too_long == LongArray::elements_in_sequence
             ? sequence_expectation(record.fields.size())
             : std::string("fewer elements in array");
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`": how the expected names of a
// refused word or member are listed.
void append_expected_names(std::string& out, std::span<const std::string_view> names) {
  // Both callers deal with an empty list beforehand, with a text of their own; here it would leave
  // a bare "one of " behind.
  if (names.size() == 1) {
    out.append("`").append(names[0]).append("`");
    return;
  }
  if (names.size() == 2) {
    out.append("`").append(names[0]).append("` or `").append(names[1]).append("`");
    return;
  }
  out.append("one of ");
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out.append(", ");
    out.append("`").append(names[i]).append("`");
  }
}

// Lists the fields' main names and leaves their aliases out. For fields x and y and a member z it
// gives "unknown field `z`, expected `x` or `y`".
std::string unknown_field(std::string_view name, const Record& record) {
  std::string out = "unknown field `";
  out.append(name).append("`, ");
  if (record.fields.empty()) return out + "there are no fields";
  std::vector<std::string_view> names;
  names.reserve(record.fields.size());
  for (const Field& f : record.fields) names.push_back(f.name);
  out.append("expected ");
  append_expected_names(out, names);
  return out;
}

// quoted("missing field", "id") gives "missing field `id`".
std::string quoted(std::string_view prefix, std::string_view name) {
  std::string out(prefix);
  out.append(" `").append(name).append("`");
  return out;
}

// Length and first byte tell most names apart before their bytes are
// compared: records are searched once per member read.
bool same_name(std::string_view a, std::string_view b) {
  // front() needs a byte to look at, so two empty names are settled as equal before it is called.
  return a.size() == b.size() && (a.empty() || (a.front() == b.front() && a == b));
}

// The first fit in declared order wins, by name or by either alias. An empty alias means there is
// none and must be passed over, or a member named "" would match the first field without an alias.
std::size_t find_field(const Record& record, std::string_view name) {
  const auto& fields = record.fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Field& f = fields[i];
    if (same_name(f.name, name) || (!f.alias.empty() && same_name(f.alias, name)) ||
        (!f.alias2.empty() && same_name(f.alias2, name))) {
      return i;
    }
  }
  return kNone;
}

// The names a record's fields answer to, side by side: a field's own
// description is large enough that looking through the fields for a name
// touches one cache line each, while these lie a few to a line. Worked out
// once per record and thread; small records are looked through directly.
class FieldFinder {
 public:
  // Keeps a reference to the record and a pointer into this thread's cache, so a finder belongs to
  // one reading on one thread. The pointer stays good while nested records add entries of their
  // own, because an unordered_map leaves its elements in place when it grows.
  explicit FieldFinder(const Record& record) : record_(record) {
    if (record.fields.size() >= kCompactFrom) names_ = &names_of(record);
  }
  // As find_field: the first field, in declared order, that the name fits.
  std::size_t find(std::string_view name) const {
    if (names_ == nullptr) return find_field(record_, name);
    for (const Name& n : *names_) {
      // The size test comes first and settles most misses without touching the name's bytes. Empty
      // names match by size alone, which keeps memcmp from being given the null pointer an empty
      // view may hold.
      if (n.size == name.size() && (n.size == 0 || std::memcmp(n.data, name.data(), n.size) == 0)) {
        return n.field;
      }
    }
    return kNone;
  }

 private:
  // Records with 5 fields or fewer go through find_field; from 6 on the compact list is built and
  // used.
  static constexpr std::size_t kCompactFrom = 6;
  // Borrows the bytes of a name in the record's description, so those must outlive the cache
  // entry. With 8-byte pointers an entry takes 16 bytes, four to a 64-byte cache line.
  struct Name {
    const char* data;
    std::uint32_t size;
    std::uint32_t field;
  };
  // `fields` and `count` remember which field array the names were taken from, so that names_of
  // can tell when the record at this address has another one.
  struct Names {
    const Field* fields = nullptr;
    std::size_t count = 0;
    std::vector<Name> names;
  };
  // One cache per thread needs no lock. Entries are found by the record's address and stay until
  // the thread ends.
  static const std::vector<Name>& names_of(const Record& record) {
    thread_local std::unordered_map<const Record*, Names> cache;
    Names& entry = cache[&record];
    // A new entry has a null pointer and a count of 0, so the first call for a record with fields
    // fills it. Later calls rebuild it if the field array has moved or changed its length; names
    // changed in place would go unnoticed.
    if (entry.fields != record.fields.data() || entry.count != record.fields.size()) {
      entry.fields = record.fields.data();
      entry.count = record.fields.size();
      entry.names.clear();
      for (std::size_t i = 0; i < record.fields.size(); ++i) {
        const Field& f = record.fields[i];
        const auto add = [&entry, i](std::string_view name) {
          entry.names.push_back({name.data(), static_cast<std::uint32_t>(name.size()),
                                 static_cast<std::uint32_t>(i)});
        };
        // The order of these three, inside a loop in declared order, is what makes find() agree
        // with find_field: a field's name and aliases come before those of later fields.
        add(f.name);
        if (!f.alias.empty()) add(f.alias);
        if (!f.alias2.empty()) add(f.alias2);
      }
    }
    return entry.names;
  }

  const Record& record_;
  const std::vector<Name>* names_ = nullptr;
};

// Which fields an object has named so far; no allocation for usual records.
class Seen {
 public:
  // Up to 256 fields fit in the four inline words. For 257 and more big_ gets one byte a field,
  // and its being non-empty is how test() and set() know which store is in use.
  explicit Seen(std::size_t n) {
    if (n > kSmall * 64) big_.resize(n);
  }
  // Field 70 is bit 6 of word 1, as 70 / 64 is 1 and 70 % 64 is 6. The index must be below the
  // count given to the constructor, as nothing here checks it.
  bool test(std::size_t i) const {
    return big_.empty() ? (small_[i / 64] >> (i % 64)) & 1U : big_[i] != 0;
  }
  void set(std::size_t i) {
    if (big_.empty()) {
      small_[i / 64] |= std::uint64_t{1} << (i % 64);
    } else {
      big_[i] = 1;
    }
  }

 private:
  static constexpr std::size_t kSmall = 4;
  std::uint64_t small_[kSmall] = {0, 0, 0, 0};
  std::vector<unsigned char> big_;
};

// Takes the colon that next_member leaves unread after a name. A missing colon is reported at the
// byte found in its place.
bool read_colon(JsonReader& in) {
  const int c = in.peek_ws();
  if (c == ':') {
    in.eat();
    return true;
  }
  return in.fail_peek(c == JsonReader::kEnd ? "EOF while parsing an object" : "expected `:`");
}

// Before each array element: true when one follows, false at the closing
// bracket (left unread) or on failure.
bool next_element(JsonReader& in, bool& first, bool& more) {
  // The return value tells success or failure, and `more` tells whether an element follows. At the
  // closing bracket the result is true with `more` false, and the caller has to eat the bracket.
  int c = in.peek_ws();
  if (c == JsonReader::kEnd) return in.fail_peek("EOF while parsing a list");
  if (c == ']') {
    more = false;
    return true;
  }
  // No comma is due before the first element. In "[,1]" the comma is therefore left for the
  // element's own reader to refuse.
  if (first) {
    first = false;
    more = true;
    return true;
  }
  if (c != ',') return in.fail_peek("expected `,` or `]`");
  in.eat();
  c = in.peek_ws();
  // Looked at here, after the comma, so that "[1,]" is told as a trailing comma and not as a bad
  // value.
  if (c == ']') return in.fail_peek("trailing comma");
  if (c == JsonReader::kEnd) return in.fail_peek("EOF while parsing a value");
  more = true;
  return true;
}

// Before each object member: reads its name into `key`; false at the
// closing brace (left unread) or on failure.
bool next_member(JsonReader& in, bool& first, bool& more, std::string_view& key) {
  // As in next_element, false means failure, while the end of the object is true with `more` false
  // and the brace unread. `key` is set just when `more` is true.
  int c = in.peek_ws();
  if (c == '}') {
    more = false;
    return true;
  }
  if (c == JsonReader::kEnd) return in.fail_peek("EOF while parsing an object");
  // From the second member on a comma must come first; after it `c` is the byte that should open
  // the next name. For the first member the byte already looked at is used.
  if (!first) {
    if (c != ',') return in.fail_peek("expected `,` or `}`");
    in.eat();
    c = in.peek_ws();
  }
  first = false;
  // A brace can reach this point only after a comma, since one without a comma has ended the
  // object above. So "{\"a\":1,}" is a trailing comma, and "{1" gives "key must be a string".
  if (c != '"') {
    if (c == '}') return in.fail_peek("trailing comma");
    if (c == JsonReader::kEnd) return in.fail_peek("EOF while parsing a value");
    return in.fail_peek("key must be a string");
  }
  in.eat();
  more = true;
  // The key may lie in the reader's scratch buffer, which the next string read reuses. Callers
  // that need the name after reading the value copy it first.
  return in.string(key);
}

// A value inside failed without a position (a tagged variant's members):
// the object or list around it ends first, then the error takes the place.
bool placed_in_object(JsonReader& in) {
  // An error that already has a position is left as it is. The result is false in both cases, so a
  // caller can return it directly from its failing path.
  if (in.error_unplaced()) {
    in.close_object_after_error();
    in.place_error();
  }
  return false;
}
bool placed_in_array(JsonReader& in) {
  if (in.error_unplaced()) {
    in.close_array_after_error();
    in.place_error();
  }
  return false;
}

// Ends an array whose wanted elements have been read: eats the bracket and gives back the nesting
// level spent on opening it. Whatever else stands here is an error, as no further element is
// expected.
bool end_array(JsonReader& in) {
  const int c = in.peek_ws();
  if (c == ']') {
    in.eat();
    in.leave();
    return true;
  }
  if (c == ',') {
    in.eat();
    // With the comma eaten, the next byte decides: "[1,]" is a trailing comma, while in "[1,2]"
    // read for a single field the 2 counts as trailing characters.
    return in.fail_peek(in.peek_ws() == ']' ? "trailing comma" : "trailing characters");
  }
  if (c == JsonReader::kEnd) return in.fail_peek("EOF while parsing a list");
  return in.fail_peek("trailing characters");
}

// The reader of a read_text_as_parsed, and its whole text, while it runs.
struct AsParsed {
  const JsonReader* reader = nullptr;
  std::string_view text;
};
// Kept beside the reader and not in it, so the Kind functions need no further parameter.
// read_text_as_parsed sets it and puts the earlier content back.
thread_local AsParsed as_parsed;

// Compares addresses, so a second reader made during the same reading, such as the probe of
// find_tag_ahead, does not count as the registered one.
bool read_as_parsed(const JsonReader& in) { return as_parsed.reader == &in; }

// A member no field keeps. Skipping spends no nesting budget and converts
// no number, so a reading that must fail where parse_json fails reads it.
bool skip_member_value(JsonReader& in) {
  if (!read_as_parsed(in)) return in.skip_value();
  nlohmann::json ignored;
  return in.value(ignored);
}

bool read_tag_text(JsonReader& in, const Tagged& tagged, std::size_t& index);

// A record's object; with `tagged`, the object of that variant whose tag was
// found ahead: its tag member is read and checked again, once.
bool read_object_text(JsonReader& in, const Record& record, void* obj,
                      const Tagged* tagged = nullptr) {
  // The level spent here is given back at the end on success alone. After an error the reader
  // takes no further steps, so the failing returns leave the budget as it is.
  if (!in.enter()) return false;
  in.eat();
  Seen seen(record.fields.size());
  const FieldFinder finder(record);
  bool first = true;
  bool tag_seen = false;
  for (;;) {
    bool more = false;
    std::string_view key;
    if (!next_member(in, first, more, key)) return false;
    if (!more) break;
    // Tested before the fields are searched, so the tag is not refused as unknown by a closed
    // record, nor put among its extra members.
    if (tagged != nullptr && key == tagged->tag) {
      if (tag_seen) {
        in.close_object_after_error();
        return in.fail(quoted("duplicate field", tagged->tag));
      }
      tag_seen = true;
      // The variant was chosen before this call, so the index is not used again. Reading the tag
      // here moves past it and checks its word in the main reader.
      std::size_t ignored = kNone;
      if (!read_colon(in) || !read_tag_text(in, *tagged, ignored)) return false;
      continue;
    }
    const std::size_t index = finder.find(key);
    // A member no field answers to is refused by a closed record, kept by a record with an extra
    // map, and otherwise read through and dropped.
    if (index == kNone) {
      if (record.closed) {
        in.close_object_after_error();
        return in.fail(unknown_field(key, record));
      }
      if (record.extra != nullptr) {
        // Copied before the value is read, since reading a string inside the value may overwrite
        // the buffer `key` points into. The name is entered in the map after the value has been
        // read whole.
        std::string name(key);
        nlohmann::json value;
        if (!read_colon(in) || !in.value(value)) return false;
        (*record.extra(obj))[std::move(name)] = JsonValue(std::move(value));
      } else if (!read_colon(in) || !skip_member_value(in)) {
        return false;
      }
      continue;
    }
    const Field& f = record.fields[index];
    // Counted by field and not by spelling, so a name and its alias in one object are a duplicate
    // too. The message gives the field's main name, whichever spelling was met.
    if (seen.test(index)) {
      in.close_object_after_error();
      return in.fail(quoted("duplicate field", f.name));
    }
    seen.set(index);
    if (!read_colon(in)) return false;
    // The slot lies inside the caller's object and is filled directly, so fields read before a
    // later error keep their new values.
    if (!f.kind().read_text(in, f.slot(obj))) return placed_in_object(in);
  }
  in.eat();
  // Done after the brace is eaten, so the error stands just past the object. The first missing
  // field in declared order is the one told; fields that are not required keep what the object
  // held before.
  for (std::size_t i = 0; i < record.fields.size(); ++i) {
    if (record.fields[i].presence == Presence::required && !seen.test(i)) {
      return in.fail(quoted("missing field", record.fields[i].name));
    }
  }
  in.leave();
  return true;
}

bool read_array_text(JsonReader& in, const Record& record, void* obj) {
  if (!in.enter()) return false;
  in.eat();
  bool first = true;
  // Turns false at the closing bracket and stays so. The loop then goes on without reading, to see
  // whether the fields left over may be missing.
  bool more = true;
  for (std::size_t i = 0; i < record.fields.size(); ++i) {
    const Field& f = record.fields[i];
    if (more && !next_element(in, first, more)) return false;
    if (!more) {
      // In the array form only defaulted fields may be left out. With 3 fields of which the second
      // is required, "[1]" fails at i = 1 with length 1, even if the third is defaulted.
      if (f.presence == Presence::defaulted) continue;
      in.close_array_after_error();
      return in.fail(invalid_length(i, length_expectation(record)));
    }
    if (!f.kind().read_text(in, f.slot(obj))) return placed_in_array(in);
  }
  // At this point the closing bracket is still unread, whether the array ended early or has
  // elements left, so end_array can close it or refuse the surplus.
  if (record.too_long != LongArray::elements_in_sequence) return end_array(in);
  // Counted to the end, as the length error names the whole array.
  std::size_t count = record.fields.size();
  // With 2 fields and "[1,2,3,4]" the two surplus elements are skipped one by one, and the count
  // of 4 goes into the message. If the array ended early the loop does not run and no length error
  // follows.
  while (more) {
    if (!next_element(in, first, more)) return false;
    if (!more) break;
    if (!in.skip_value()) return false;
    ++count;
  }
  in.eat();
  if (count > record.fields.size()) {
    return in.fail(invalid_length(count, sequence_expectation(record.fields.size())));
  }
  in.leave();
  return true;
}

template <class I>
bool integer_text(JsonReader& in, void* slot, std::string_view expected) {
  // number() has to start at a minus sign or a digit, so the first byte is checked here and other
  // kinds of value go to the type error.
  const int c = in.peek_ws();
  if (c == JsonReader::kEnd) return in.fail_peek("EOF while parsing a value");
  if (c != '-' && (c < '0' || c > '9')) return in.fail_invalid_type(expected);
  JsonNumber n;
  if (!in.number(n)) return false;
  switch (n.kind) {
    case JsonNumber::Kind::unsigned_int:
      // For int16_t the limit is 32767, so 40000 is refused. That is a value error and not a type
      // error, as an integer was found but does not fit.
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        return in.fail(invalid_value(found_number(n), expected));
      }
      *static_cast<I*>(slot) = static_cast<I>(n.u);
      return true;
    case JsonNumber::Kind::signed_int:
      // An unsigned target takes no number of the signed kind. For a signed one the lower limit
      // counts: int16_t takes -32768 and refuses -40000.
      if (std::is_unsigned_v<I> || n.i < static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
        return in.fail(invalid_value(found_number(n), expected));
      }
      *static_cast<I*>(slot) = static_cast<I>(n.i);
      return true;
    case JsonNumber::Kind::fraction:
      break;
  }
  // A number written as a fraction, such as 1.5, has the wrong type for an integer slot; it is not
  // rounded or cut.
  return in.fail(invalid_type(found_number(n), expected));
}

template <class I>
bool integer_value(nlohmann::json& in, void* slot, DecodeError& error, std::string_view expected) {
  using T = nlohmann::json::value_t;
  // Put into the reader's own number form, so that range checks and error texts follow the same
  // rules as integer_text.
  JsonNumber n;
  if (in.type() == T::number_unsigned) {
    n.u = in.get<std::uint64_t>();
  } else if (in.type() == T::number_integer) {
    const auto v = in.get<std::int64_t>();
    // A value built in code from a signed type can hold 5 as number_integer. Such a number is
    // treated as unsigned, so it passes into unsigned slots and is told in errors like a 5 read
    // from text.
    if (v >= 0) {
      n.u = static_cast<std::uint64_t>(v);
    } else {
      n.kind = JsonNumber::Kind::signed_int;
      n.i = v;
    }
  } else {
    error.message = invalid_type(found_value(in), expected);
    return false;
  }
  if (n.kind == JsonNumber::Kind::unsigned_int) {
    if (n.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
      error.message = invalid_value(found_number(n), expected);
      return false;
    }
    *static_cast<I*>(slot) = static_cast<I>(n.u);
    return true;
  }
  if (std::is_unsigned_v<I> || n.i < static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
    error.message = invalid_value(found_number(n), expected);
    return false;
  }
  *static_cast<I*>(slot) = static_cast<I>(n.i);
  return true;
}

template <class F>
bool fraction_text(JsonReader& in, void* slot, std::string_view expected) {
  const int c = in.peek_ws();
  if (c == JsonReader::kEnd) return in.fail_peek("EOF while parsing a value");
  if (c != '-' && (c < '0' || c > '9')) return in.fail_invalid_type(expected);
  JsonNumber n;
  if (!in.number(n)) return false;
  // Integers are accepted for a fraction slot, so 3 is read as 3.0. From 2^53 on neighbouring
  // integers can fall on the same double.
  double v = n.kind == JsonNumber::Kind::unsigned_int ? static_cast<double>(n.u)
             : n.kind == JsonNumber::Kind::signed_int ? static_cast<double>(n.i)
                                                      : n.f;
  // Take 9007199791611905, which is 2^53 + 2^29 + 1. As a double it rounds to 2^53 + 2^29, exactly
  // halfway between two floats, and then down to 2^53; converted directly it gives the nearer 2^53
  // + 2^30.
  if constexpr (std::is_same_v<F, float>) {
    // Integers go to float directly, as a double step could round twice.
    if (n.kind == JsonNumber::Kind::unsigned_int) {
      *static_cast<F*>(slot) = static_cast<float>(n.u);
      return true;
    }
    if (n.kind == JsonNumber::Kind::signed_int) {
      *static_cast<F*>(slot) = static_cast<float>(n.i);
      return true;
    }
  }
  *static_cast<F*>(slot) = static_cast<F>(v);
  return true;
}

template <class F>
bool fraction_value(nlohmann::json& in, void* slot, DecodeError& error, std::string_view expected) {
  using T = nlohmann::json::value_t;
  // Converts from the type the value is stored in, so integers reach float in one rounding, as in
  // fraction_text.
  switch (in.type()) {
    case T::number_unsigned:
      *static_cast<F*>(slot) = static_cast<F>(in.get<std::uint64_t>());
      return true;
    case T::number_integer:
      *static_cast<F*>(slot) = static_cast<F>(in.get<std::int64_t>());
      return true;
    case T::number_float:
      *static_cast<F*>(slot) = static_cast<F>(in.get<double>());
      return true;
    default:
      error.message = invalid_type(found_value(in), expected);
      return false;
  }
}

// A string read through, then handed to `parse` which may refuse it with
// the message to report.
template <class Parse>
bool string_then(JsonReader& in, std::string_view expected, Parse parse) {
  // The string is read to its closing quote before `parse` sees it, so a refusal is placed after
  // the whole string and not at the byte that was wrong.
  const int c = in.peek_ws();
  if (c == JsonReader::kEnd) return in.fail_peek("EOF while parsing a value");
  if (c != '"') return in.fail_invalid_type(expected);
  in.eat();
  std::string_view s;
  if (!in.string(s)) return false;
  std::string message;
  if (!parse(s, message)) return in.fail(std::move(message));
  return true;
}

constexpr std::string_view kUuidExpected = "a formatted UUID string";
constexpr std::string_view kTimeExpected = "an RFC 3339 formatted date and time string";

// Writes the slot only after parsing has succeeded, so a refused string leaves the earlier value.
// The parser's own text is kept behind a fixed prefix; time_into passes its text on without one.
bool uuid_into(std::string_view s, void* slot, std::string& message) {
  auto parsed = Uuid::parse(s);
  if (!parsed) {
    message = "UUID parsing failed: " + parsed.error();
    return false;
  }
  *static_cast<Uuid*>(slot) = *parsed;
  return true;
}

bool time_into(std::string_view s, void* slot, std::string& message) {
  auto parsed = Timestamp::parse_rfc3339(s);
  if (!parsed) {
    message = std::move(parsed).error();
    return false;
  }
  *static_cast<Timestamp*>(slot) = *parsed;
  return true;
}

}  // namespace

// Gives the index of the field that answers to the name or one of its aliases, for callers outside
// that do not know kNone.
std::optional<std::size_t> identify_field(const Record& record, std::string_view name) {
  const std::size_t index = find_field(record, name);
  if (index == kNone) return std::nullopt;
  return index;
}

// Reads a whole text into a slot while this reader is registered in as_parsed, which changes how
// dropped members and tagged objects are read. Bytes after the value other than white space make
// it fail, though the slot has been filled by then.
bool read_text_as_parsed(std::string_view text, const Kind& kind, void* slot, DecodeError& error) {
  JsonReader in(text);
  // Takes the earlier registration when it is made, so it must come before the assignment below,
  // and puts it back on return or exception. It is declared after `in` and so destroyed first,
  // which means as_parsed does not outlive the reader it points to.
  struct Scope {
    AsParsed saved = as_parsed;
    ~Scope() { as_parsed = saved; }
  } scope;
  as_parsed = AsParsed{&in, text};
  if (kind.read_text(in, slot) && in.finish()) return true;
  error = in.take_error();
  return false;
}

// ---- records ----

bool read_record_text(JsonReader& in, const Record& record, void* obj) {
  const int c = in.peek_ws();
  if (c == JsonReader::kEnd) return in.fail_peek("EOF while parsing a value");
  if (c == '{') return read_object_text(in, record, obj);
  // A record may also be written as an array of its fields by position. One with an extra map may
  // not, as an array has no names for extra members, and gets the type error.
  if (c == '[' && record.extra == nullptr) return read_array_text(in, record, obj);
  return in.fail_invalid_type(struct_expectation(record));
}

namespace {

// Members of parsed values in the order given: an object's (byte order) or
// the ones a tagged variant gathered (text order, repeats kept).
template <class Members>
bool read_members(Members& members, const Record& record, void* obj, DecodeError& error) {
  // Works on a map or on a vector of pairs alike. In a map a repeat can only come from an alias
  // beside its name, while the gathered vector may also hold the same name twice.
  Seen seen(record.fields.size());
  const FieldFinder finder(record);
  for (auto& [key, member] : members) {
    const std::size_t index = finder.find(key);
    if (index == kNone) {
      if (record.closed) {
        error.message = unknown_field(key, record);
        return false;
      }
      // The value is moved out of the input, which is left without it; the name is copied, since
      // the keys of a map cannot be changed.
      if (record.extra != nullptr) (*record.extra(obj))[key] = JsonValue(std::move(member));
      continue;
    }
    const Field& f = record.fields[index];
    if (seen.test(index)) {
      error.message = quoted("duplicate field", f.name);
      return false;
    }
    seen.set(index);
    // Members are taken in the container's order. For a parsed object that is byte order, so with
    // two bad members the error told is that of the name sorting first, not of the one written
    // first.
    if (!f.kind().read_value(member, f.slot(obj), error)) return false;
  }
  for (std::size_t i = 0; i < record.fields.size(); ++i) {
    if (record.fields[i].presence == Presence::required && !seen.test(i)) {
      error.message = quoted("missing field", record.fields[i].name);
      return false;
    }
  }
  return true;
}

// The array form by position. `too_few` is the expectation of the length
// error when an element is missing; `too_many` the error past the last.
template <class TooMany>
bool read_elements(std::span<nlohmann::json> elements, const Record& record, void* obj,
                   DecodeError& error, std::string_view too_few, TooMany too_many) {
  for (std::size_t i = 0; i < record.fields.size(); ++i) {
    const Field& f = record.fields[i];
    // Once the elements run out the loop goes on, as the remaining fields may still all be
    // defaulted. The first that is not ends it, with the number of elements present as the length.
    if (i >= elements.size()) {
      if (f.presence == Presence::defaulted) continue;
      error.message = invalid_length(i, too_few);
      return false;
    }
    if (!f.kind().read_value(elements[i], f.slot(obj), error)) return false;
  }
  // Checked after the fields, so a bad element among the first ones is told before a surplus. The
  // text is made by a callback to spare building it for arrays that fit.
  if (elements.size() > record.fields.size()) {
    error.message = too_many();
    return false;
  }
  return true;
}

}  // namespace

// Accepts the same two forms as read_record_text. `in` is consumed on the way: strings and kept
// subtrees may be moved out of it, also when the result is false.
bool read_record_value(nlohmann::json& in, const Record& record, void* obj, DecodeError& error) {
  if (in.is_object()) return read_members(in.get_ref<Object&>(), record, obj, error);
  if (in.is_array() && record.extra == nullptr) {
    auto& elements = in.get_ref<Array&>();
    // The expectation is passed as a view of a temporary string, which lives until this call
    // returns; read_elements copies it into the error and does not hold on to it.
    return read_elements(elements, record, obj, error, length_expectation(record), [&] {
      return invalid_length(elements.size(), too_long_expectation(record));
    });
  }
  error.message = invalid_type(found_value(in), struct_expectation(record));
  return false;
}

namespace {
// An absent value is settled by the first test: it is left out unless the record or the field asks
// for null, and the rule for empty values is then not looked at. An empty value that is not absent
// is left out only under omit_when_empty.
bool left_out(const Record& record, const Field& f, const Kind& kind, const void* slot) {
  if (kind.absent != nullptr && kind.absent(slot)) {
    return !record.absent_written_as_null && f.write != WriteRule::null_when_absent;
  }
  return f.write == WriteRule::omit_when_empty && kind.empty != nullptr && kind.empty(slot);
}

// The members of a record, each after a comma unless it is the first.
void write_members_text(std::string& out, const Record& record, const void* obj, bool first) {
  // slot() takes a mutable object because reading uses it as well; here the slots are only read.
  void* mutable_obj = const_cast<void*>(obj);
  for (const Field& f : record.fields) {
    const Kind& kind = f.kind();
    const void* slot = f.slot(mutable_obj);
    if (left_out(record, f, kind, slot)) continue;
    // The comma is decided after left_out, so a skipped field leaves no stray comma.
    // read_tagged_text's counterpart passes false for `first`, having already written the tag.
    if (!first) out.push_back(',');
    first = false;
    write_string(out, f.name);
    out.push_back(':');
    kind.write_text(out, slot);
  }
  // Extra members follow the declared fields. Their names are not compared with the fields' names,
  // so the map should not hold a name that is also written as a field.
  if (record.extra != nullptr) {
    for (const auto& [name, value] : *record.extra(mutable_obj)) {
      if (!first) out.push_back(',');
      first = false;
      write_string(out, name);
      out.push_back(':');
      write_value(out, *value);
    }
  }
}
}  // namespace

void write_record_text(std::string& out, const Record& record, const void* obj) {
  out.push_back('{');
  write_members_text(out, record, obj, true);
  out.push_back('}');
}

namespace {
// The record's fields in byte order of their names, worked out once per
// record and thread: members put in that order each go in at the end of
// the object, with no search among those before them.
std::span<const std::uint16_t> fields_by_name(const Record& record) {
  // Indexes are held in 16 bits, which covers records of up to 65536 fields.
  struct Order {
    const Field* fields = nullptr;
    std::vector<std::uint16_t> indexes;
  };
  thread_local std::unordered_map<const Record*, Order> orders;
  Order& order = orders[&record];
  // An entry is new, or was made for another field array, when this holds. Names "b", "a", "C"
  // then sort as 2, 1, 0, since upper case comes before lower case in byte order.
  if (order.fields != record.fields.data() || order.indexes.size() != record.fields.size()) {
    order.fields = record.fields.data();
    order.indexes.resize(record.fields.size());
    for (std::size_t i = 0; i < order.indexes.size(); ++i) order.indexes[i] = static_cast<std::uint16_t>(i);
    // Stable, so that of two fields of one name the later still wins.
    std::stable_sort(order.indexes.begin(), order.indexes.end(),
                     [&record](std::uint16_t a, std::uint16_t b) {
                       return record.fields[a].name < record.fields[b].name;
                     });
  }
  return order.indexes;
}
}  // namespace

void write_record_value(nlohmann::json& out, const Record& record, const void* obj) {
  void* mutable_obj = const_cast<void*>(obj);
  out = nlohmann::json::object();
  if (record.extra != nullptr) {
    // Extra members go in first, so a declared field of the same name overwrites them. Fields are
    // then placed by ordinary lookup, as with extras present the end of the object is no longer
    // the right spot for them.
    for (const auto& [name, value] : *record.extra(mutable_obj)) out[name] = *value;
    for (const Field& f : record.fields) {
      const Kind& kind = f.kind();
      const void* slot = f.slot(mutable_obj);
      if (left_out(record, f, kind, slot)) continue;
      kind.write_value(out[std::string(f.name)], slot);
    }
    return;
  }
  auto& members = out.get_ref<nlohmann::json::object_t&>();
  for (const std::uint16_t i : fields_by_name(record)) {
    const Field& f = record.fields[i];
    const Kind& kind = f.kind();
    const void* slot = f.slot(mutable_obj);
    if (left_out(record, f, kind, slot)) continue;
    // The null is a place holder that write_value replaces. If the name is already there,
    // emplace_hint returns the existing member, which is then written again.
    auto at = members.emplace_hint(members.end(), std::string(f.name), nullptr);
    kind.write_value(at->second, slot);
  }
}

// ---- lists ----

bool read_list_text(JsonReader& in, const ListOps& ops, void* list) {
  const int c = in.peek_ws();
  if (c == JsonReader::kEnd) return in.fail_peek("EOF while parsing a value");
  if (c != '[') return in.fail_invalid_type("a sequence");
  if (!in.enter()) return false;
  in.eat();
  const Kind& element = ops.element();
  ListBound* bound = in.list_bound();
  // Counts the elements read, kept or dropped. With keep = 2 and "[1,2,3,4]" the first two are
  // stored, the others are checked and let go, and `dropped` grows by 2.
  std::size_t count = 0;
  bool first = true;
  for (;;) {
    bool more = false;
    if (!next_element(in, first, more)) return false;
    if (!more) break;
    // Records have no one to hand a dropped element to: it is only checked.
    if (bound != nullptr && count >= bound->keep) {
      if (!in.skip_value()) return false;
      ++bound->dropped;
    } else if (!element.read_text(in, ops.emplace(list))) {
      // The element is added to the list before it is read, so after a failure the list ends with
      // an entry that is not fully read.
      return placed_in_array(in);
    }
    ++count;
  }
  return end_array(in);
}

// Applies no bound: a ListBound belongs to a text reader. The size is known here, so room is
// reserved once before the elements are added.
bool read_list_value(nlohmann::json& in, const ListOps& ops, void* list, DecodeError& error) {
  if (!in.is_array()) {
    error.message = invalid_type(found_value(in), "a sequence");
    return false;
  }
  const Kind& element = ops.element();
  auto& items = in.get_ref<Array&>();
  ops.reserve(list, items.size());
  for (auto& item : items) {
    if (!element.read_value(item, ops.emplace(list), error)) return false;
  }
  return true;
}

void write_list_text(std::string& out, const ListOps& ops, const void* list) {
  const Kind& element = ops.element();
  out.push_back('[');
  const std::size_t n = ops.size(list);
  for (std::size_t i = 0; i < n; ++i) {
    if (i != 0) out.push_back(',');
    element.write_text(out, ops.at(list, i));
  }
  out.push_back(']');
}

void write_list_value(nlohmann::json& out, const ListOps& ops, const void* list) {
  const Kind& element = ops.element();
  out = nlohmann::json::array();
  const std::size_t n = ops.size(list);
  for (std::size_t i = 0; i < n; ++i) {
    // The place is made first and then filled, so an element is built inside the array and need
    // not be moved there.
    out.push_back(nullptr);
    element.write_value(out.back(), ops.at(list, i));
  }
}

// ---- null ----

int read_null_text(JsonReader& in) {
  // Three outcomes: 1 for null read, 0 when something else is ahead, with at most white space
  // consumed so the caller can read it, and -1 for a word that starts with n but is not null, with
  // the error set in the reader.
  if (in.peek_ws() != 'n') return 0;
  in.eat();
  return in.ident("ull") ? 1 : -1;
}

bool is_null(const nlohmann::json& value) { return value.is_null(); }
void set_null(nlohmann::json& out) { out = nullptr; }
void write_null(std::string& out) { out.append("null"); }

// ---- enumerations ----

std::string unknown_variant(std::string_view word, const Enumeration& e) {
  // Also serves the tags of variants through unknown_tag. For the words "on" and "off" and an
  // input of "up" it gives "unknown variant `up`, expected `on` or `off`".
  std::string out = "unknown variant `";
  out.append(word).append("`, ");
  const auto& w = e.words;
  if (w.empty()) return out + "there are no variants";
  out.append("expected ");
  append_expected_names(out, w);
  return out;
}

namespace {
std::size_t find_word(const Enumeration& e, std::string_view word) {
  for (std::size_t i = 0; i < e.words.size(); ++i) {
    if (e.words[i] == word) return i;
  }
  return kNone;
}

bool read_word_text(JsonReader& in, const Enumeration& e, std::size_t& index) {
  const int c = in.peek_ws();
  if (c == JsonReader::kEnd) return in.fail_peek("EOF while parsing a value");
  if (c != '"') return in.fail_invalid_type("variant identifier");
  in.eat();
  std::string_view word;
  if (!in.string(word)) return false;
  // `word` is a view that the next string read may overwrite; it is used for the search and the
  // message before that can happen.
  index = find_word(e, word);
  if (index == kNone) return in.fail(unknown_variant(word, e));
  return true;
}
}  // namespace

// A word may stand alone, as in "on", or as the single name of an object whose value carries
// nothing: {"on":null} and {"on":{}} give the same index.
bool read_enum_text(JsonReader& in, const Enumeration& e, std::size_t& index) {
  const int c = in.peek_ws();
  if (c == '"') return read_word_text(in, e, index);
  if (c == JsonReader::kEnd) return in.fail_peek("EOF while parsing a value");
  if (c != '{') return in.fail_peek("expected value");
  if (!in.enter()) return false;
  in.eat();
  if (!read_word_text(in, e, index) || !read_colon(in)) return false;
  const int u = in.peek_ws();
  if (u == JsonReader::kEnd) return in.fail_peek("EOF while parsing a value");
  if (u == '{') {
    // An object without members stands for the unit as null does.
    nlohmann::json unit;
    // Read whole into a value, which may itself hold members; they are parsed before the object is
    // refused for not being empty.
    if (!in.value(unit)) return false;
    if (!unit.empty()) return in.fail(invalid_type("map", "unit"));
  } else {
    if (u != 'n') return in.fail_invalid_type("unit");
    in.eat();
    if (!in.ident("ull")) return false;
  }
  in.leave();
  const int close = in.peek_ws();
  if (close == '}') {
    in.eat();
    return true;
  }
  // A second member ends up here: after {"on":null a comma is met where only the closing brace may
  // stand, and is told as "expected value".
  return in.fail(close == JsonReader::kEnd ? "EOF while parsing an object" : "expected value");
}

bool read_enum_value(nlohmann::json& in, const Enumeration& e, std::size_t& index,
                     DecodeError& error) {
  if (in.is_string()) {
    const auto& word = in.get_ref<const std::string&>();
    index = find_word(e, word);
    if (index == kNone) {
      error.message = unknown_variant(word, e);
      return false;
    }
    return true;
  }
  if (in.is_object()) {
    auto& members = in.get_ref<Object&>();
    // Checked before begin() is dereferenced, which an empty object would not allow.
    if (members.size() != 1) {
      error.message = invalid_value("map", "map with a single key");
      return false;
    }
    auto& [word, value] = *members.begin();
    index = find_word(e, word);
    // The word is checked before its value, so with both wrong it is the unknown variant that is
    // told.
    if (index == kNone) {
      error.message = unknown_variant(word, e);
      return false;
    }
    if (!value.is_null() && !(value.is_object() && value.empty())) {
      error.message = invalid_type(found_value(value), "unit");
      return false;
    }
    return true;
  }
  error.message = invalid_type(found_value(in), "string or map");
  return false;
}

// `index` must be one of this enumeration's own, as the word is fetched without a check.
void write_enum_value(nlohmann::json& out, const Enumeration& e, std::size_t index) {
  out = std::string(e.words[index]);
}

// ---- scalar kinds ----

const Kind& KindOf<std::string>::get() {
  static constexpr Kind kind{
      [](JsonReader& in, void* s) {
        const int c = in.peek_ws();
        if (c == JsonReader::kEnd) return in.fail_peek("EOF while parsing a value");
        if (c != '"') return in.fail_invalid_type("a string");
        in.eat();
        std::string_view text;
        if (!in.string(text)) return false;
        // The view has to be copied, as it may point into the reader's scratch buffer. The form
        // for parsed values below can take the string over by moving it.
        static_cast<std::string*>(s)->assign(text);
        return true;
      },
      [](nlohmann::json& in, void* s, DecodeError& e) {
        if (!in.is_string()) {
          e.message = invalid_type(found_value(in), "a string");
          return false;
        }
        *static_cast<std::string*>(s) = std::move(in.get_ref<std::string&>());
        return true;
      },
      [](std::string& out, const void* s) {
        write_string(out, *static_cast<const std::string*>(s));
      },
      [](nlohmann::json& out, const void* s) { out = *static_cast<const std::string*>(s); }};
  return kind;
}

const Kind& KindOf<bool>::get() {
  static constexpr Kind kind{
      [](JsonReader& in, void* s) {
        const int c = in.peek_ws();
        if (c == JsonReader::kEnd) return in.fail_peek("EOF while parsing a value");
        if (c == 't' || c == 'f') {
          in.eat();
          // The first letter has chosen the word, and ident() checks the rest, so "tru" fails and
          // the slot keeps its earlier value.
          if (!in.ident(c == 't' ? "rue" : "alse")) return false;
          *static_cast<bool*>(s) = c == 't';
          return true;
        }
        return in.fail_invalid_type("a boolean");
      },
      [](nlohmann::json& in, void* s, DecodeError& e) {
        if (!in.is_boolean()) {
          e.message = invalid_type(found_value(in), "a boolean");
          return false;
        }
        *static_cast<bool*>(s) = in.get<bool>();
        return true;
      },
      [](std::string& out, const void* s) {
        out.append(*static_cast<const bool*>(s) ? "true" : "false");
      },
      [](nlohmann::json& out, const void* s) { out = *static_cast<const bool*>(s); }};
  return kind;
}

// Defines KindOf<T>::get() for one integer type. EXPECTED goes into error texts alone; the range
// comes from T itself, through integer_text and integer_value.
#define QX_INTEGER_KIND(T, EXPECTED)                                                  \
  const Kind& KindOf<T>::get() {                                                      \
    static constexpr Kind kind{                                                       \
        [](JsonReader& in, void* s) { return integer_text<T>(in, s, EXPECTED); },     \
        [](nlohmann::json& in, void* s, DecodeError& e) {                             \
          return integer_value<T>(in, s, e, EXPECTED);                                \
        },                                                                            \
        [](std::string& out, const void* s) {                                         \
          if constexpr (std::is_unsigned_v<T>) {                                      \
            write_uint(out, *static_cast<const T*>(s));                               \
          } else {                                                                    \
            write_int(out, *static_cast<const T*>(s));                                \
          }                                                                           \
        },                                                                            \
        [](nlohmann::json& out, const void* s) { out = *static_cast<const T*>(s); }}; \
    return kind;                                                                      \
  }
// The type's signedness picks write_uint or write_int at compile time. The 64-bit unsigned type is
// told in errors as "usize", so its text does not follow the pattern of the others.
QX_INTEGER_KIND(std::int16_t, "i16")
QX_INTEGER_KIND(std::uint16_t, "u16")
QX_INTEGER_KIND(std::int32_t, "i32")
QX_INTEGER_KIND(std::uint32_t, "u32")
QX_INTEGER_KIND(std::int64_t, "i64")
QX_INTEGER_KIND(std::uint64_t, "usize")
#undef QX_INTEGER_KIND

namespace {
// Non-finite numbers become null here as they do in the text form.
void fraction_to_value(nlohmann::json& out, double value) {
  if (std::isfinite(value)) {
    out = value;
  } else {
    out = nullptr;
  }
}
}  // namespace

const Kind& KindOf<float>::get() {
  static constexpr Kind kind{
      [](JsonReader& in, void* s) { return fraction_text<float>(in, s, "f32"); },
      [](nlohmann::json& in, void* s, DecodeError& e) {
        return fraction_value<float>(in, s, e, "f32");
      },
      [](std::string& out, const void* s) { write_float(out, *static_cast<const float*>(s)); },
      [](nlohmann::json& out, const void* s) {
        // A parsed value holds doubles, so the float is widened: 0.1f is stored as the double
        // nearest to 0.10000000149011612.
        fraction_to_value(out, static_cast<double>(*static_cast<const float*>(s)));
      }};
  return kind;
}

// Reads like the plain float kind and differs in how text is written. Its functions are copied
// from that kind on the first call, in the order of Kind's members, so a change of that order has
// to be followed here.
const Kind& shortest_float_kind() {
  static const Kind kind{
      kind_of<float>().read_text, kind_of<float>().read_value,
      [](std::string& out, const void* s) {
        write_float_shortest(out, *static_cast<const float*>(s));
      },
      kind_of<float>().write_value};
  return kind;
}

// The optional form of the kind above. It has to pass `absent` on as well: without it left_out
// could not tell an empty optional, and the field would be written as null where it should be
// omitted.
const Kind& optional_shortest_float_kind() {
  using O = std::optional<float>;
  static const Kind kind{
      kind_of<O>().read_text, kind_of<O>().read_value,
      [](std::string& out, const void* s) {
        const auto& o = *static_cast<const O*>(s);
        if (o) {
          write_float_shortest(out, *o);
        } else {
          write_null(out);
        }
      },
      kind_of<O>().write_value, kind_of<O>().absent};
  return kind;
}

const Kind& KindOf<double>::get() {
  static constexpr Kind kind{
      [](JsonReader& in, void* s) { return fraction_text<double>(in, s, "f64"); },
      [](nlohmann::json& in, void* s, DecodeError& e) {
        return fraction_value<double>(in, s, e, "f64");
      },
      [](std::string& out, const void* s) { write_double(out, *static_cast<const double*>(s)); },
      [](nlohmann::json& out, const void* s) {
        fraction_to_value(out, *static_cast<const double*>(s));
      }};
  return kind;
}

const Kind& KindOf<Uuid>::get() {
  static constexpr Kind kind{
      [](JsonReader& in, void* s) {
        return string_then(in, kUuidExpected,
                           [s](std::string_view t, std::string& m) { return uuid_into(t, s, m); });
      },
      [](nlohmann::json& in, void* s, DecodeError& e) {
        if (!in.is_string()) {
          e.message = invalid_type(found_value(in), kUuidExpected);
          return false;
        }
        // The parser writes its refusal straight into the error's message. The string is only
        // looked at, so the input keeps it.
        return uuid_into(in.get_ref<const std::string&>(), s, e.message);
      },
      [](std::string& out, const void* s) {
        write_string(out, static_cast<const Uuid*>(s)->to_string());
      },
      [](nlohmann::json& out, const void* s) { out = static_cast<const Uuid*>(s)->to_string(); }};
  return kind;
}

const Kind& KindOf<Timestamp>::get() {
  static constexpr Kind kind{
      [](JsonReader& in, void* s) {
        return string_then(in, kTimeExpected,
                           [s](std::string_view t, std::string& m) { return time_into(t, s, m); });
      },
      [](nlohmann::json& in, void* s, DecodeError& e) {
        if (!in.is_string()) {
          e.message = invalid_type(found_value(in), kTimeExpected);
          return false;
        }
        return time_into(in.get_ref<const std::string&>(), s, e.message);
      },
      [](std::string& out, const void* s) {
        write_string(out, static_cast<const Timestamp*>(s)->to_rfc3339());
      },
      [](nlohmann::json& out, const void* s) {
        out = static_cast<const Timestamp*>(s)->to_rfc3339();
      }};
  return kind;
}

// Takes a JSON value of whatever kind as it is, null included. From text it can fail on malformed
// input; from a parsed value there is nothing to check and the subtree is moved in.
const Kind& KindOf<JsonValue>::get() {
  static constexpr Kind kind{
      [](JsonReader& in, void* s) {
        nlohmann::json value;
        if (!in.value(value)) return false;
        *static_cast<JsonValue*>(s) = JsonValue(std::move(value));
        return true;
      },
      [](nlohmann::json& in, void* s, DecodeError&) {
        *static_cast<JsonValue*>(s) = JsonValue(std::move(in));
        return true;
      },
      [](std::string& out, const void* s) { write_value(out, **static_cast<const JsonValue*>(s)); },
      [](nlohmann::json& out, const void* s) { out = **static_cast<const JsonValue*>(s); }};
  return kind;
}

// ---- lenient decoding ----

bool read_strict_or_keep(nlohmann::json& in, void* slot, const Kind& kind) {
  // The reason for a refusal is thrown away and false tells the caller of it. The scalar kinds
  // above write their slot only after their checks, so there the earlier value stays; a record or
  // list may have been filled in part.
  DecodeError ignored;
  return kind.read_value(in, slot, ignored);
}

// Fails only for a value that is no object. Missing, repeated and unknown members are not errors
// here: `closed` and `required` are not consulted, and of a name and its alias the one later in
// byte order is read last.
bool read_record_lenient(nlohmann::json& in, const Record& record, void* obj) {
  if (!in.is_object()) return false;
  for (auto& [key, member] : in.get_ref<Object&>()) {
    const std::size_t index = find_field(record, key);
    if (index == kNone) {
      if (record.extra != nullptr) (*record.extra(obj))[key] = JsonValue(std::move(member));
      continue;
    }
    const Field& f = record.fields[index];
    f.read_lenient(member, f.slot(obj));
  }
  return true;
}

bool read_list_lenient(nlohmann::json& in, const ListOps& ops,
                       bool (*element)(nlohmann::json&, void*), void* list) {
  if (!in.is_array()) return false;
  auto& items = in.get_ref<Array&>();
  ops.reserve(list, items.size());
  // The result for one element is not looked at, so the list gets an entry for every item of the
  // array, also where an item was refused.
  for (auto& item : items) element(item, ops.emplace(list));
  return true;
}

// ---- maps of records and tagged variants ----

bool read_map_text(JsonReader& in, const MapOps& ops, void* map) {
  const int c = in.peek_ws();
  if (c == JsonReader::kEnd) return in.fail_peek("EOF while parsing a value");
  if (c != '{') return in.fail_invalid_type("a map");
  if (!in.enter()) return false;
  in.eat();
  const Kind& element = ops.element();
  bool first = true;
  for (;;) {
    bool more = false;
    std::string_view key_view;
    if (!next_member(in, first, more, key_view)) return false;
    if (!more) break;
    // Copied at once, as the value's reader may reuse the buffer behind the view. The entry is
    // made after the colon has been read, so a name without a colon adds nothing to the map.
    std::string key(key_view);
    if (!read_colon(in)) return false;
    // An error without a position, from a tagged variant inside, takes the one just after this
    // map's closing brace.
    if (!element.read_text(in, ops.slot(map, std::move(key)))) return placed_in_object(in);
  }
  in.eat();
  in.leave();
  return true;
}

bool read_map_value(nlohmann::json& in, const MapOps& ops, void* map, DecodeError& error) {
  if (!in.is_object()) {
    error.message = invalid_type(found_value(in), "a map");
    return false;
  }
  const Kind& element = ops.element();
  for (auto& [key, member] : in.get_ref<Object&>()) {
    // The value is read directly into the slot that `ops` gives for the name, so entries before a
    // failing one remain in the map.
    if (!element.read_value(member, ops.slot(map, std::string(key)), error)) return false;
  }
  return true;
}

void write_map_text(std::string& out, const MapOps& ops, const void* map) {
  // The callback captures nothing, so what it needs travels through the context pointer. `first`
  // has to live here, outside the callback, to last from one entry to the next.
  struct Writer {
    std::string& out;
    const Kind& element;
    bool first = true;
  } writer{out, ops.element()};
  out.push_back('{');
  ops.for_each(map, &writer, [](void* context, const std::string& key, const void* value) {
    auto& w = *static_cast<Writer*>(context);
    if (!w.first) w.out.push_back(',');
    w.first = false;
    write_string(w.out, key);
    w.out.push_back(':');
    w.element.write_text(w.out, value);
  });
  out.push_back('}');
}

void write_map_value(nlohmann::json& out, const MapOps& ops, const void* map) {
  struct Writer {
    nlohmann::json& out;
    const Kind& element;
  } writer{out, ops.element()};
  out = nlohmann::json::object();
  ops.for_each(map, &writer, [](void* context, const std::string& key, const void* value) {
    auto& w = *static_cast<Writer*>(context);
    // Indexing with a new name makes a null member, which the element's writer then fills in
    // place.
    w.element.write_value(w.out[key], value);
  });
}

namespace {

std::string tagged_expectation(const Tagged& tagged) {
  return "internally tagged enum " + std::string(tagged.name);
}

std::size_t find_alternative(const Tagged& tagged, std::string_view word) {
  for (std::size_t i = 0; i < tagged.alternatives.size(); ++i) {
    if (tagged.alternatives[i].tag == word) return i;
  }
  return kNone;
}

// Puts the tags in the form of an Enumeration, so an unknown tag is told in the same words as an
// unknown enumeration word. `words` has to stay alive until the message is built.
std::string unknown_tag(std::string_view word, const Tagged& tagged) {
  std::vector<std::string_view> words;
  words.reserve(tagged.alternatives.size());
  for (const Alternative& a : tagged.alternatives) words.push_back(a.tag);
  return unknown_variant(word, Enumeration{words});
}

// On success `index` is a valid place among the alternatives. An unknown word sets it to kNone and
// fails, so callers that go on can use it without a check.
bool read_tag_text(JsonReader& in, const Tagged& tagged, std::size_t& index) {
  const int c = in.peek_ws();
  if (c == JsonReader::kEnd) return in.fail_peek("EOF while parsing a value");
  if (c != '"') return in.fail_invalid_type("variant identifier");
  in.eat();
  std::string_view word;
  if (!in.string(word)) return false;
  index = find_alternative(tagged, word);
  if (index == kNone) return in.fail(unknown_tag(word, tagged));
  return true;
}

bool read_tag_value(const nlohmann::json& in, const Tagged& tagged, std::size_t& index,
                    DecodeError& error) {
  if (!in.is_string()) {
    error.message = invalid_type(found_value(in), "variant identifier");
    return false;
  }
  const auto& word = in.get_ref<const std::string&>();
  index = find_alternative(tagged, word);
  if (index == kNone) {
    error.message = unknown_tag(word, tagged);
    return false;
  }
  return true;
}

// The array form after its tag: the chosen record's members by position.
bool read_variant_elements(std::span<nlohmann::json> elements, const Tagged& tagged,
                           const Alternative& chosen, void* variant, DecodeError& error) {
  const Record& record = chosen.record();
  const std::size_t count = record.fields.size();
  // With an enum named Shape, a variant Circle and 2 fields this gives "struct variant
  // Shape::Circle with 2 elements"; without a variant name the record's own wording is used. The
  // tag is not counted, as `elements` starts after it.
  const std::string too_few = chosen.variant.empty()
                                  ? length_expectation(record)
                                  : "struct variant " + std::string(tagged.name) +
                                        "::" + std::string(chosen.variant) + " with " +
                                        std::to_string(count) +
                                        (count == 1 ? " element" : " elements");
  return read_elements(elements, record, chosen.emplace(variant), error, too_few,
                       [&] { return invalid_length(elements.size(), sequence_expectation(count)); });
}

// The tag's word, read by a second reader from the object at the start of
// `text` through the members before it; false when it is not found so.
bool find_tag_ahead(std::string_view text, const Tagged& tagged, std::size_t& index) {
  // Errors met here stay in the probe and do not reach the main reader. The caller then reads the
  // object in the ordinary way, which finds the same fault and gives it its proper position.
  JsonReader probe(text);
  if (probe.peek_ws() != '{') return false;
  probe.eat();
  bool first = true;
  for (;;) {
    bool more = false;
    std::string_view key;
    if (!next_member(probe, first, more, key) || !more) return false;
    if (key == tagged.tag) return read_colon(probe) && read_tag_text(probe, tagged, index);
    // Members before the tag are only skipped, as the main reader reads and checks them
    // afterwards. The tag's word is cheapest to find when it is written first.
    if (!read_colon(probe) || !probe.skip_value()) return false;
  }
}

bool read_tagged_object_text(JsonReader& in, const Tagged& tagged, void* variant) {
  // Read as parse_json would, the members need not be gathered as values
  // first when the tag can be found ahead.
  if (read_as_parsed(in)) {
    std::size_t index = kNone;
    // read_tagged_text has moved past the white space, so the offset is that of the opening brace.
    // It is a place in as_parsed.text because this very reader was made from that text.
    if (find_tag_ahead(as_parsed.text.substr(in.offset()), tagged, index)) {
      const Alternative& chosen = tagged.alternatives[index];
      return read_object_text(in, chosen.record(), chosen.emplace(variant), &tagged);
    }
  }
  if (!in.enter()) return false;
  in.eat();
  std::size_t index = kNone;
  // The variant is unknown until the tag turns up, so members are held as parsed values meanwhile.
  // A vector keeps their order in the text and their repeats, which lets read_members report
  // duplicate fields.
  std::vector<std::pair<std::string, nlohmann::json>> kept;
  bool first = true;
  for (;;) {
    bool more = false;
    std::string_view key;
    if (!next_member(in, first, more, key)) return false;
    if (!more) break;
    if (key == tagged.tag) {
      // `index` also serves as the mark that the tag was seen: a tag that was read without error
      // has set it to something other than kNone.
      if (index != kNone) {
        in.close_object_after_error();
        return in.fail(quoted("duplicate field", tagged.tag));
      }
      if (!read_colon(in) || !read_tag_text(in, tagged, index)) return false;
      continue;
    }
    std::string name(key);
    nlohmann::json value;
    if (!read_colon(in) || !in.value(value)) return false;
    kept.emplace_back(std::move(name), std::move(value));
  }
  in.eat();
  if (index == kNone) return in.fail(quoted("missing field", tagged.tag));
  in.leave();
  const Alternative& chosen = tagged.alternatives[index];
  DecodeError error;
  if (!read_members(kept, chosen.record(), chosen.emplace(variant), error)) {
    // The members were decoded after the object was read, so their places in the text are gone.
    // The error stays unplaced until an enclosing object or list gives it a position through
    // placed_in_object or placed_in_array.
    return in.fail_unplaced(std::move(error.message));
  }
  return true;
}

bool read_tagged_array_text(JsonReader& in, const Tagged& tagged, void* variant) {
  if (!in.enter()) return false;
  in.eat();
  bool first = true;
  bool more = false;
  if (!next_element(in, first, more)) return false;
  // The tag must be the first element, as in ["circle",5], so an empty array lacks it. The bracket
  // is consumed before the error is placed.
  if (!more) {
    in.close_array_after_error();
    return in.fail(quoted("missing field", tagged.tag));
  }
  std::size_t index = kNone;
  if (!read_tag_text(in, tagged, index)) return false;
  std::vector<nlohmann::json> rest;
  for (;;) {
    if (!next_element(in, first, more)) return false;
    if (!more) break;
    // The elements are gathered to the end before decoding, so malformed text later in the array
    // is told ahead of a wrong type earlier in it.
    if (!in.value(rest.emplace_back())) return false;
  }
  if (!end_array(in)) return false;
  DecodeError error;
  if (!read_variant_elements(rest, tagged, tagged.alternatives[index], variant, error)) {
    return in.fail_unplaced(std::move(error.message));
  }
  return true;
}

}  // namespace

bool read_tagged_text(JsonReader& in, const Tagged& tagged, void* variant) {
  const int c = in.peek_ws();
  if (c == JsonReader::kEnd) return in.fail_peek("EOF while parsing a value");
  if (c == '{') return read_tagged_object_text(in, tagged, variant);
  if (c == '[') return read_tagged_array_text(in, tagged, variant);
  return in.fail_invalid_type(tagged_expectation(tagged));
}

bool read_tagged_value(nlohmann::json& in, const Tagged& tagged, void* variant,
                       DecodeError& error) {
  std::size_t index = kNone;
  if (in.is_object()) {
    auto& members = in.get_ref<Object&>();
    // Looked up by name, so the tag may stand anywhere in the object. A parsed object holds one
    // member of a name, hence no check for a repeated tag.
    const auto tag = members.find(std::string(tagged.tag));
    if (tag == members.end()) {
      error.message = quoted("missing field", tagged.tag);
      return false;
    }
    if (!read_tag_value(tag->second, tagged, index, error)) return false;
    // Taken out after its word has been read and before the record sees the members; left in, it
    // would be unknown to a closed record or land among the extra members.
    members.erase(tag);
    const Alternative& chosen = tagged.alternatives[index];
    return read_members(members, chosen.record(), chosen.emplace(variant), error);
  }
  if (in.is_array()) {
    auto& elements = in.get_ref<Array&>();
    if (elements.empty()) {
      error.message = quoted("missing field", tagged.tag);
      return false;
    }
    if (!read_tag_value(elements.front(), tagged, index, error)) return false;
    // Steps over the tag without moving the others, so the first field of the record is read from
    // the second element.
    return read_variant_elements(std::span(elements).subspan(1), tagged, tagged.alternatives[index],
                                 variant, error);
  }
  error.message = invalid_type(found_value(in), tagged_expectation(tagged));
  return false;
}

void write_tagged_text(std::string& out, const Tagged& tagged, const void* variant) {
  // held() gives null for an alternative the variant does not hold, so the first one that answers
  // is written and the search ends.
  for (const Alternative& a : tagged.alternatives) {
    const void* record = a.held(variant);
    if (record == nullptr) continue;
    out.push_back('{');
    write_string(out, tagged.tag);
    out.push_back(':');
    write_string(out, a.tag);
    // False for `first`, as the tag is already there: a record with r = 5 becomes
    // {"type":"circle","r":5} if the tag is "type". A record whose fields are left out gives an
    // object with the tag alone.
    write_members_text(out, a.record(), record, false);
    out.push_back('}');
    return;
  }
  write_null(out);  // valueless after a throwing assignment
}

void write_tagged_value(nlohmann::json& out, const Tagged& tagged, const void* variant) {
  for (const Alternative& a : tagged.alternatives) {
    const void* record = a.held(variant);
    if (record == nullptr) continue;
    write_record_value(out, a.record(), record);
    // Set after the record, because write_record_value starts by replacing `out` with a new
    // object. It also overwrites a member of the same name, so the tag wins.
    out[std::string(tagged.tag)] = std::string(a.tag);
    return;
  }
  set_null(out);
}

}  // namespace qx::types::json
