/*
 * Judges whether a query reads as a code symbol and writes a search call to suit it. The builder
 * trims the query, picks the mode word, escapes the query into a quoted argument and adds an
 * output format for counting questions and symbols. Mode words are looked up by enum value, so the
 * table and the enum must keep the same order.
 */
#include "mcp-types/text/code_identifier.hpp"

#include <utf8proc.h>

#include <array>

#include "mcp-types/text/unicode_alphanumeric.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::types {

namespace {

constexpr std::array<std::string_view, 7> kModeWords = {
    "hybrid", "semantic", "keyword", "pattern", "exhaustive", "refactor", "team"};

constexpr std::array<std::string_view, 11> kQuestionWords = {
    "how", "what", "where", "why", "when", "which", "who", "does", "is", "can", "should"};

// Takes in letter numbers such as Roman numerals and other numbers such as fractions, not just
// decimal digits.
bool is_numeric_code_point(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

bool is_counting_question(std::string_view lower) {
  for (std::string_view prefix : {"how many ", "count ", "count of ", "number of ", "total "}) {
    if (lower.starts_with(prefix)) return true;
  }
  // Catches the question further inside the text, as in "so how many tests are there".
  return lower.find("how many") != std::string_view::npos &&
         lower.find("are there") != std::string_view::npos;
}

// Working byte by byte cannot split a character, since the bytes of a multi-byte UTF-8 sequence
// are all 0x80 or above and match neither case.
void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string_view suggested_mode_word(SuggestedSearchMode mode) {
  const auto index = static_cast<std::size_t>(mode);
  return index < kModeWords.size() ? kModeWords[index] : kModeWords[0];
}

bool looks_like_code_identifier(std::string_view text) {
  const std::string_view query = trim_white_space(text);
  if (query.empty() || query.find(' ') != std::string_view::npos || query.size() == 1) {
    return false;
  }
  bool has_upper = false;
  bool has_lower = false;
  // Holds until a character is neither a capital, a number nor an underscore. A colon clears it
  // too, so "A::B" is refused while "HTTP2" is accepted.
  bool all_upper_numeric_underscore = true;
  for (std::size_t i = 0; i < query.size();) {
    const Utf8Char ch = decode_utf8_at(query, i);
    if (ch.length == 0) return false;
    i += ch.length;
    const char32_t c = ch.code_point;
    if (c != U':' && c != U'_' && !is_unicode_alphanumeric(c)) return false;
    const auto cp = static_cast<utf8proc_int32_t>(c);
    const bool upper = utf8proc_isupper(cp) != 0;
    has_upper = has_upper || upper;
    has_lower = has_lower || utf8proc_islower(cp) != 0;
    if (!upper && c != U'_' && !is_numeric_code_point(c)) all_upper_numeric_underscore = false;
  }
  const bool mixed_or_underscore =
      (has_upper && has_lower) || query.find('_') != std::string_view::npos;
  // Under three bytes, capitals alone are not enough: "ID" is refused, "Id" and "_a" are accepted,
  // and so is the longer "MAX".
  if (query.size() < 3) return mixed_or_underscore;
  return all_upper_numeric_underscore || mixed_or_underscore;
}

// With a bare name, keyword mode and the query "parseArgs", the result is search(mode="keyword",
// query="parseArgs", output_format="minimal").
std::string build_search_call_suggestion(bool bare_name, SuggestedSearchMode mode,
                                         std::string_view query) {
  const std::string_view trimmed = trim_white_space(query);
  std::string out = bare_name ? "search" : "mcp__quorvelantrix__search";
  out += "(mode=\"";
  out += mode == SuggestedSearchMode::Hybrid && trimmed.empty() ? std::string_view{"auto"}
                                                                : suggested_mode_word(mode);
  out += "\", query=\"";
  if (trimmed.empty()) {
    out += "...";
  } else {
    append_escaped(out, trimmed);
  }
  out += '"';

  std::string_view format;
  // Lower-cased first because the phrases are compared byte for byte.
  if (is_counting_question(unicode_lowercase(trimmed))) {
    format = "count";
  } else if (looks_like_code_identifier(trimmed)) {
    format = mode == SuggestedSearchMode::Exhaustive || mode == SuggestedSearchMode::Refactor
                 ? "paths"
                 : "minimal";
  }
  if (!format.empty()) {
    out += ", output_format=\"";
    out += format;
    out += '"';
  }
  out += ')';
  return out;
}

bool starts_with_any_word(std::string_view text, std::span<const std::string_view> words) {
  for (std::string_view word : words) {
    if (text.starts_with(word)) return true;
  }
  return false;
}

std::span<const std::string_view> question_words() { return kQuestionWords; }

}  // namespace qx::types
