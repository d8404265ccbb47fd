// Strict streaming reader of JSON text. Positions are byte exact (line from
// 1, column = bytes of the line before the position), errors carry the fixed
// texts that reach users inside decoding errors, nesting is bounded by a
// depth budget of 128, and integers stay apart from fractions.
//
// The reader keeps the first error it meets; every step returns false once
// an error is set, so decoders just stop and hand the error up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/result.hpp"

namespace qx::types {

struct DecodeError {
  std::string message;
  // 0 when the error has no position (decoded from a parsed value).
  std::size_t line = 0;
  std::size_t column = 0;

  // "{message} at line {line} column {column}", or the message alone.
  std::string to_string() const;
  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

// A number as the text wrote it.
struct JsonNumber {
  enum class Kind : std::uint8_t { unsigned_int, signed_int, fraction };
  Kind kind = Kind::unsigned_int;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// How long lists are read when a reply may hold far more than anyone will
// look at: every list keeps its first `keep` elements, and each element
// after those is still read (and checked) whole, handed to `past` when set,
// and dropped. `past` names the list by list_key(), which stays the same
// while the parsed value is moved about, so the reader of a reply can match
// what it was handed with the list it finds afterwards; `index` is the
// element's place in its list (`keep` for the first one dropped, which is
// also where a list that reuses a freed list's key starts over).
struct ListBound {
  std::size_t keep = 0;
  std::function<void(const void* list, std::size_t index, nlohmann::json&& element)> past;
  std::size_t dropped = 0;  // elements dropped, all lists together
  // Bytes of the reply texts read under the bound, all together (set by
  // the client's reading of a success body).
  std::size_t text_bytes = 0;
};

// The name ListBound::past gives `list`; null for a value that is no list.
const void* list_key(const nlohmann::json& list);

// Member names that an object of the text gave more than once, which the
// parsed value no longer shows (it keeps the last): the object's place as a
// JSON pointer ("" for the whole text, "/params/arguments") and the name.
// The first `keep` are noted, in the order the text gives them.
struct RepeatedNames {
  struct Found {
    std::string pointer;
    std::string name;
  };
  std::size_t keep = 16;
  std::vector<Found> found;
};

class JsonReader {
 public:
  static constexpr int kEnd = -1;
  static constexpr int kDepthBudget = 128;

  explicit JsonReader(std::string_view text) noexcept : text_(text) {}
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  bool failed() const noexcept { return failed_; }
  const DecodeError& error() const noexcept { return error_; }
  DecodeError take_error() { return std::move(error_); }

  // Records an error positioned after the bytes consumed so far.
  bool fail(std::string message) { return fail_at(std::move(message), pos_); }
  // Records an error positioned just past the byte looked at next.
  bool fail_peek(std::string message) {
    return fail_at(std::move(message), pos_ < text_.size() ? pos_ + 1 : pos_);
  }
  // Records an error without a position: one found after the reading, in
  // values gathered on the way. An enclosing value may place it later.
  bool fail_unplaced(std::string message);
  bool error_unplaced() const noexcept { return failed_ && error_.line == 0; }
  // Gives an unplaced error the position after the bytes consumed so far.
  void place_error();

  // Skips white space and gives the next byte, or kEnd.
  int peek_ws() noexcept {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++pos_;
    }
    return kEnd;
  }
  int peek() const noexcept {
    return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : kEnd;
  }
  void eat() noexcept { ++pos_; }
  std::size_t offset() const noexcept { return pos_; }

  // The remaining letters of true, false or null, after the first was eaten.
  bool ident(std::string_view rest);
  // A string after its opening quote, escapes resolved. The view points into
  // the input or into a scratch buffer that the next string read reuses.
  bool string(std::string_view& out);
  // A number at its '-' or first digit.
  bool number(JsonNumber& out);
  // One step through an object's members after its '{' (`first` for the
  // first step): past the separator, the next member's name and its colon,
  // or past the closing '}'. `key` is a view as string() gives it.
  enum class MemberStep { Member, End, Malformed };
  MemberStep next_member(bool first, std::string_view& key);
  // Reads through one value, still checking it is well formed. Only
  // `as_read` spends the depth budget and checks numbers' range, so that it
  // fails exactly where value() would.
  bool skip_value(bool as_read = false);
  // One whole value into a parsed value: object members byte-ordered, the
  // last of repeated names kept.
  bool value(nlohmann::json& out);
  // value() of the member `name` of the text's top object, read by hand
  // around it: a name repeated inside is noted under `/name`, as parse_json
  // notes it. `name` must outlive the call.
  bool member_value(const std::string& name, nlohmann::json& out);

  // Opening an array or object spends one level of the budget.
  bool enter() {
    if (--depth_left_ == 0) return fail_peek("recursion limit exceeded");
    return true;
  }
  void leave() noexcept { ++depth_left_; }

  // Lists read from here on keep what `bound` lets them (no bound: all).
  void set_list_bound(ListBound* bound) noexcept { list_bound_ = bound; }
  // Names repeated in objects that value() reads from here on go to
  // `repeated` (none: not looked for).
  void set_repeated_names(RepeatedNames* repeated) noexcept { repeated_ = repeated; }
  ListBound* list_bound() const noexcept { return list_bound_; }

  // The value ahead is of the wrong kind: reads a scalar through (as the
  // error tells it) and fails with "invalid type: {found}, expected {..}".
  bool fail_invalid_type(std::string_view expected);
  // Only white space may follow the value.
  bool finish();

  // After a record or list ended badly without a position of its own, the
  // closing token is still consumed before the position is fixed.
  void close_object_after_error();
  void close_array_after_error();

 private:
  bool fail_at(std::string message, std::size_t at);
  void place_at(std::size_t at);
  bool escape(std::string& out);
  bool escaped_string(std::size_t start, bool beyond_ascii, std::string_view& out);
  // The reading of escaped_string, with (`kBlocks`) or without the blocks.
  template <bool kBlocks>
  bool escaped_string_as(std::size_t start, bool beyond_ascii, std::string_view& out);
  // A long stretch of short escapes of a string escaped_string reads,
  // 64 bytes a block where the processor compresses bytes.
  bool undo_escaped_blocks(const char*& from, const char* end, std::size_t& at, unsigned& high);
  bool unicode_escape(std::string& out);
  bool hex4(std::uint16_t& out);
  bool skip_string();
  bool skip_number();
  bool number_impl(JsonNumber& out, bool convert);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_left_ = kDepthBudget;
  bool failed_ = false;
  DecodeError error_;
  std::string scratch_;
  // Where escaped_string undoes a string's escapes.
  std::unique_ptr<char[]> undone_;
  std::size_t undone_size_ = 0;
  ListBound* list_bound_ = nullptr;
  // Where value() is, kept only while repeated names are looked for: a
  // member's name, or an element's index when `name` is null.
  struct PathStep {
    const std::string* name;
    std::size_t index;
  };
  void note_repeated_name(const std::string& name);
  RepeatedNames* repeated_ = nullptr;
  std::vector<PathStep> path_;
};

// Reads the array the reader is before element by element: `element` gets
// each index and must read through that element. A value that is no array
// is skipped as read and leaves `*is_array` (when given) false. False where
// reading the value whole would fail.
bool read_array_elements(JsonReader& reader, const std::function<bool(std::size_t)>& element,
                         bool* is_array = nullptr);

// Where the members of a reply object end, so that a structured copy of it
// can be the reply's own text with members written after them.
struct ReplyObjectEnd {
  std::size_t members_end = 0;  // the offset of the object's closing brace
  bool has_members = false;
};

// Reads a whole text that must be one object, member by member: `member`
// gets each name (a view valid until the next string is read) and must read
// through the value, or refuse the reply. None for a text parse_json would
// refuse, for one that is no object, and for a refused member.
std::optional<ReplyObjectEnd> read_reply_object(
    std::string_view text, const std::function<bool(std::string_view, JsonReader&)>& member);

// Parses a whole text (nothing but white space may follow the value), its
// lists cut as `bound` says when one is given.
qx::Result<nlohmann::json, DecodeError> parse_json(std::string_view text,
                                                   ListBound* bound = nullptr,
                                                   RepeatedNames* repeated = nullptr);

namespace json {
// How error texts tell a found value.
std::string found_string(std::string_view text);
std::string found_number(const JsonNumber& number);
std::string found_value(const nlohmann::json& value);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t count, std::string_view expected);
}  // namespace json

}  // namespace qx::types
