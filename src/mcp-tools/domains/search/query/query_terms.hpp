// Word lists read out of a search query: identifier terms, path tokens, the
// quoted phrase, and the word tests the memory and code intent checks use.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::client {
struct SearchResult;
}  // namespace qx::client

namespace qx::tools {

// Lower-cased words that look like code identifiers (an underscore, or both
// letter cases), without stop words, short or all-digit words; longest
// first, then in byte order; no duplicates.
std::vector<std::string> split_query_terms(std::string_view query);

// Whether the hit's path, location, breadcrumb or content (lower-cased)
// holds one of the terms; false without terms.
bool result_matches_query_terms(const client::SearchResult& hit,
                                std::span<const std::string> terms);

// The trimmed text inside one pair of double or single quotes around the
// trimmed query; none when not quoted that way or blank inside.
std::optional<std::string> quoted_phrase(std::string_view query);

// Every word of the query and its parts split at "_", "-" and "/", ASCII
// lower-cased, at least two bytes, sorted, no duplicates.
std::vector<std::string> query_path_tokens(std::string_view query);
// The path tokens worth matching against paths (common short words left out).
std::vector<std::string> path_hint_tokens(std::string_view query);

// `term` in `text` with no ASCII letter, digit or "_" right before or after
// it; a term holding a blank is a plain substring test. Case-sensitive.
bool contains_term(std::string_view text, std::string_view term);

// The maximal runs of ASCII letters and digits of a text, each once, in
// byte order.
using QueryWordSet = std::set<std::string, std::less<>>;
QueryWordSet query_word_set(std::string_view text);
bool any_word_in_set(std::span<const std::string_view> words, const QueryWordSet& set);

// One token of ASCII letters, digits and "_" that holds "_" or two adjacent
// letters of different case ("snake_case", "camelCase", "Search").
bool looks_like_identifier(std::string_view text);

}  // namespace qx::tools
