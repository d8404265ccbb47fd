#include "mcp-tools/domains/search/query/query_shape.hpp"

#include <algorithm>
#include <array>

#include "mcp-tools/domains/search/query/query_terms.hpp"
#include "mcp-tools/domains/search/query/query_words.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/text/code_identifier.hpp"
#include "mcp-types/text/unicode_alphanumeric.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

bool has(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

bool has_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return has(text, n); });
}

std::size_t count_of(std::string_view text, char c) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), c));
}

// The characters of a word, or none when it is not UTF-8.
std::optional<std::vector<char32_t>> code_points(std::string_view word) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < word.size();) {
    const types::Utf8Char ch = types::decode_utf8_at(word, i);
    if (ch.length == 0) return std::nullopt;
    out.push_back(ch.code_point);
    i += ch.length;
  }
  return out;
}

bool is_core_char(char32_t c) {
  return types::is_unicode_alphanumeric(c) || c == U'.' || c == U':' || c == U'_';
}

bool is_snake_like(std::string_view core, const std::vector<char32_t>& chars) {
  return has(core, "_") && std::all_of(chars.begin(), chars.end(), [](char32_t c) {
           return types::is_unicode_alphanumeric(c) || c == U'_';
         });
}

bool is_camel_like(std::string_view core, const std::vector<char32_t>& chars) {
  if (core.size() <= 2) return false;
  const bool upper_after_first =
      std::any_of(chars.begin() + 1, chars.end(), types::is_unicode_uppercase);
  const bool lower = std::any_of(chars.begin(), chars.end(), types::is_unicode_lowercase);
  return upper_after_first && lower && std::all_of(chars.begin(), chars.end(), is_core_char);
}

// The word without leading and trailing characters other than letters,
// digits, ".", ":" and "_".
std::string_view core_of(std::string_view word) {
  std::size_t begin = std::string_view::npos;
  std::size_t end = 0;
  for (std::size_t i = 0; i < word.size();) {
    const types::Utf8Char ch = types::decode_utf8_at(word, i);
    const std::size_t length = ch.length == 0 ? 1 : ch.length;
    if (ch.length != 0 && is_core_char(ch.code_point)) {
      if (begin == std::string_view::npos) begin = i;
      end = i + length;
    }
    i += length;
  }
  return begin == std::string_view::npos ? std::string_view{} : word.substr(begin, end - begin);
}

bool word_is_code_identifier(std::string_view word) {
  if (word.size() < 3) return false;
  const std::string_view core = core_of(word);
  const auto chars = code_points(core);
  if (core.empty() || !chars) return false;
  if (has_any(core, {"::", "->", "=>"})) return true;
  const bool shaped = is_snake_like(core, *chars) || is_camel_like(core, *chars);
  if (has(core, ".")) return shaped || count_of(core, '.') >= 2;
  return shaped;
}

}  // namespace

bool has_regex_syntax(std::string_view query) {
  const std::string_view t = types::trim_white_space(query);
  if (t.empty()) return false;
  if (has_any(t, {"\\b", "\\s", "\\d", "\\w", "\\(", "\\)", "(?:"})) return true;
  if (has_any(t, {"(?=", "(?!", "(?<=", "(?<!", ".*", ".+"}) || t.starts_with('^') ||
      t.ends_with('$')) {
    return true;
  }
  if (has(t, "|") && !has(t, " | ")) return true;
  const bool blank = types::has_white_space(t);
  if (has(t, "[") && count_of(t, '[') == count_of(t, ']') && !blank) return true;
  if (has(t, "{") && has(t, "}") && types::has_ascii_digit(t)) return true;
  if ((has(t, "(") || has(t, ")")) && !blank && t.size() < 65 &&
      count_of(t, '(') == count_of(t, ')')) {
    return true;
  }
  if (has(t, "+") && !blank && types::has_ascii_letter(t)) return true;
  if (!has(t, "?")) return false;
  if (t.ends_with('?')) return t.substr(0, t.size() - 1).find('?') != std::string_view::npos && !blank;
  return !blank;
}

bool has_code_operator(std::string_view query) {
  return has_any(query, {"::", "->", "=>"}) ||
         query.find_first_of("(){}[]/\"'") != std::string_view::npos;
}

bool contains_code_identifier(std::string_view query) {
  const auto words = types::split_white_space(query);
  return std::any_of(words.begin(), words.end(), word_is_code_identifier);
}

double hybrid_retry_threshold(std::string_view query) {
  if (is_identifier_style_query(query) || types::looks_like_code_identifier(query)) return 0.4;
  if (contains_code_identifier(query)) return 0.48;
  const std::string lower = types::ascii_lowercase(types::trim_white_space_start(query));
  if (types::starts_with_any_word(lower, types::question_words())) return 0.6;
  return 0.55;
}

bool is_natural_language_query(std::string_view query) {
  const std::string_view t = types::trim_white_space(query);
  if (types::split_white_space(t).size() < 3) return false;
  if (quoted_phrase(t)) return false;
  if (contains_code_identifier(t) || has_code_operator(t)) return false;
  if (has(t, "*") || (has(t, "?") && !t.ends_with('?'))) return false;
  return !has_regex_syntax(t);
}

bool is_team_search_scope_error(const types::ClientError& error) {
  if (const auto* validation = error.get<types::ClientError::Validation>()) {
    return has(types::unicode_lowercase(validation->text), "team");
  }
  if (const auto* http = error.get<types::ClientError::Http>()) {
    return http->status == 400 || http->status == 404 || http->status == 422;
  }
  return false;
}

bool is_docs_lookup_query(std::string_view query) {
  const std::string q = types::unicode_lowercase(types::trim_white_space(query));
  if (q.empty()) return false;
  if (has_any(q, {".rs", ".ts", ".js", "src/", "crates/", "function ", "class "})) return false;
  // Containment: "doc" and "spec" also stand for their longer forms.
  if (!has_any(q, {"doc", "spec", "plan", "roadmap"})) {
    return false;
  }
  if (has_any(q, {"list", "show", "find", "open", "read", "lookup", "look up", "get"})) return true;
  return q.starts_with("docs ") || q.starts_with("doc ");
}

bool is_local_search_query(std::string_view query) {
  const std::string_view t = types::trim_white_space(query);
  return !t.empty() && t.size() <= 160 && types::split_white_space(t).size() <= 10;
}

}  // namespace qx::tools
