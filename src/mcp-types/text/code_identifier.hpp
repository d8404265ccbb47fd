// Telling a code symbol from prose in a search query, and writing the
// `search` call that the hooks propose in place of a local grep, glob or
// file scan. Pure text functions, shared by the search tool, the hooks and
// `watch`.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qx::types {

// The mode a suggested search call names, as an index into its mode words.
enum class SuggestedSearchMode : std::uint8_t {
  Hybrid = 0,
  Semantic = 1,
  Keyword = 2,
  Pattern = 3,
  Exhaustive = 4,
  Refactor = 5,
  Team = 6,
};

// "hybrid", "semantic", "keyword", "pattern", "exhaustive", "refactor", "team".
std::string_view suggested_mode_word(SuggestedSearchMode mode);

// A single token of letters, digits (any script), ":" and "_" that reads
// as a symbol: mixed case, an underscore, or (3 bytes or more) all capitals
// and digits.
bool looks_like_code_identifier(std::string_view text);

// `search(mode="…", query="…"[, output_format="…"])`, under the prefixed
// name unless `bare_name`; a blank query becomes "..." (and mode "auto"
// for hybrid).
std::string build_search_call_suggestion(bool bare_name, SuggestedSearchMode mode,
                                         std::string_view query);

// The text begins with one of the words, byte for byte ("is" matches
// "issue").
bool starts_with_any_word(std::string_view text, std::span<const std::string_view> words);

// "how", "what", "where", "why", "when", "which", "who", "does", "is",
// "can", "should".
std::span<const std::string_view> question_words();

}  // namespace qx::types
