#include "mcp-tools/domains/search/query/query_terms.hpp"

#include <algorithm>
#include <array>

#include "mcp-client/records/search_response.hpp"
#include "mcp-tools/domains/search/query/quotes.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

constexpr std::array<std::string_view, 20> kTermStopWords = {
    "the",  "and",  "for",  "how",  "bug",  "with",  "that",  "this",  "from",  "into",
    "what", "when", "does", "test", "code", "file", "where", "which", "fixed", "tests"};

constexpr std::array<std::string_view, 23> kPathHintStopWords = {
    "and",  "app",  "for",  "how",  "lib",  "src",   "the",   "why",   "code",   "file",   "find",   "from",
    "into", "that", "this", "what", "with", "files", "query", "route", "where", "search", "project"};

constexpr bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_word_byte(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_'; }
constexpr bool is_term_byte(char c) { return is_word_byte(c) || c == ':'; }

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

void consider_term_part(std::string_view part, std::vector<std::string>& terms) {
  const std::string lower = types::ascii_lowercase(part);
  if (lower.size() < 3) return;
  if (std::all_of(lower.begin(), lower.end(), is_ascii_digit)) return;
  if (listed(kTermStopWords, lower)) return;
  const bool upper = std::any_of(part.begin(), part.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  const bool lower_letter =
      std::any_of(part.begin(), part.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  if (lower.find('_') == std::string::npos && !(upper && lower_letter)) return;
  if (std::find(terms.begin(), terms.end(), lower) == terms.end()) terms.push_back(lower);
}

void add_token(std::vector<std::string>& tokens, std::string_view token) {
  if (token.size() >= 2) tokens.emplace_back(token);
}

bool keep_path_hint(std::string_view token) {
  if (token.size() <= 2) {
    return token.starts_with('_') || (token.size() == 2 && token[1] == '_') ||
           token.find('/') != std::string_view::npos;
  }
  if (token.size() <= 7) return !listed(kPathHintStopWords, token);
  return true;
}

}  // namespace

std::vector<std::string> split_query_terms(std::string_view query) {
  std::vector<std::string> terms;
  std::size_t i = 0;
  while (i < query.size()) {
    if (!is_term_byte(query[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < query.size() && is_term_byte(query[end])) ++end;
    std::string_view raw = query.substr(i, end - i);
    while (true) {
      const std::size_t sep = raw.find("::");
      consider_term_part(raw.substr(0, sep), terms);
      if (sep == std::string_view::npos) break;
      raw.remove_prefix(sep + 2);
    }
    i = end;
  }
  std::sort(terms.begin(), terms.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  return terms;
}

bool result_matches_query_terms(const client::SearchResult& hit,
                                std::span<const std::string> terms) {
  if (terms.empty()) return false;
  std::string joined;
  bool first = true;
  for (const auto* field : {&hit.file_path, &hit.location, &hit.breadcrumb, &hit.content}) {
    if (!*field) continue;
    if (!first) joined += ' ';
    joined += **field;
    first = false;
  }
  const std::string text = types::unicode_lowercase(joined);
  return std::any_of(terms.begin(), terms.end(), [&](const std::string& term) {
    return text.find(term) != std::string::npos;
  });
}

std::optional<std::string> quoted_phrase(std::string_view query) {
  const std::string_view trimmed = types::trim_white_space(query);
  if (trimmed.size() < 2) return std::nullopt;
  const char first = trimmed.front();
  if ((first != '"' && first != '\'') || trimmed.back() != first) return std::nullopt;
  const std::string_view inner = types::trim_white_space(trimmed.substr(1, trimmed.size() - 2));
  if (inner.empty()) return std::nullopt;
  return std::string(inner);
}

std::vector<std::string> query_path_tokens(std::string_view query) {
  std::vector<std::string> tokens;
  const std::optional<std::string> phrase = quoted_phrase(query);
  if (phrase) add_token(tokens, types::ascii_lowercase(*phrase));
  // The words come from the phrase, else from the query without one pair of
  // quotes or backticks (overlay.hpp's unquoted_query, read the same way).
  const std::string_view unquoted =
      phrase ? std::string_view(*phrase) : types::trim_white_space(strip_matching_quotes(query));
  for (std::string_view word : types::split_white_space(unquoted)) {
    const std::size_t first = word.find_first_not_of("\"'`");
    if (first == std::string_view::npos) continue;
    word = word.substr(first, word.find_last_not_of("\"'`") - first + 1);
    const std::string lower = types::ascii_lowercase(word);
    add_token(tokens, lower);
    std::string_view rest = lower;
    while (true) {
      const std::size_t cut = rest.find_first_of("_-/");
      const std::string_view part = rest.substr(0, cut);
      if (part != lower) add_token(tokens, part);
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
  }
  std::sort(tokens.begin(), tokens.end());
  tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
  return tokens;
}

std::vector<std::string> path_hint_tokens(std::string_view query) {
  std::vector<std::string> tokens = query_path_tokens(query);
  std::erase_if(tokens, [](const std::string& token) { return !keep_path_hint(token); });
  return tokens;
}

bool contains_term(std::string_view text, std::string_view term) {
  if (term.empty()) return false;
  if (term.find(' ') != std::string_view::npos) return text.find(term) != std::string_view::npos;
  for (std::size_t at = text.find(term); at != std::string_view::npos;
       at = text.find(term, at + 1)) {
    const bool clear_before = at == 0 || !is_word_byte(text[at - 1]);
    const std::size_t after = at + term.size();
    const bool clear_after = after == text.size() || !is_word_byte(text[after]);
    if (clear_before && clear_after) return true;
  }
  return false;
}

QueryWordSet query_word_set(std::string_view text) {
  QueryWordSet words;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_ascii_letter(text[i]) && !is_ascii_digit(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && (is_ascii_letter(text[end]) || is_ascii_digit(text[end]))) ++end;
    words.emplace(text.substr(i, end - i));
    i = end;
  }
  return words;
}

bool any_word_in_set(std::span<const std::string_view> words, const QueryWordSet& set) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view word) { return set.contains(word); });
}

bool looks_like_identifier(std::string_view text) {
  const std::string_view token = types::trim_white_space(text);
  if (token.empty() || !std::all_of(token.begin(), token.end(), is_word_byte)) return false;
  if (token.find('_') != std::string_view::npos) return true;
  for (std::size_t i = 1; i < token.size(); ++i) {
    const char a = token[i - 1];
    const char b = token[i];
    if (is_ascii_letter(a) && is_ascii_letter(b) && (a >= 'a') != (b >= 'a')) return true;
  }
  return false;
}

}  // namespace qx::tools
