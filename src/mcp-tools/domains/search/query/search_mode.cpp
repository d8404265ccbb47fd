/*
 * Translates between search modes and words: a label table indexed by the enum value gives the
 * names, and a word table with aliases parses input. Both directions fall back to hybrid for a
 * value they do not know.
 */
#include "mcp-tools/domains/search/query/search_mode.hpp"

#include <array>
#include <utility>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

// Indexed by the enum's numeric value, so the order must follow SearchMode. An initializer list
// that is too short still compiles and leaves empty labels at the end.
constexpr std::array<std::string_view, SEARCH_MODE_COUNT> kSearchModeLabels = {
    "hybrid", "semantic", "keyword", "pattern", "exhaustive", "refactor",
    "team",   "crawl",    "guided",  "fuzzy",   "vector",
};

// Several words may map to one mode; "hybrid" needs no entry because unmatched words already give
// it.
constexpr std::pair<std::string_view, SearchMode> kSearchModeWords[] = {
    {"semantic", SearchMode::semantic},     {"keyword", SearchMode::keyword},
    {"text", SearchMode::keyword},          {"pattern", SearchMode::pattern},
    {"regex", SearchMode::pattern},         {"exhaustive", SearchMode::exhaustive},
    {"refactor", SearchMode::refactor},     {"team", SearchMode::team},
    {"crawl", SearchMode::crawl},           {"deep", SearchMode::crawl},
    {"guided", SearchMode::guided},         {"navigate", SearchMode::guided},
    {"fuzzy", SearchMode::fuzzy},           {"typo", SearchMode::fuzzy},
    {"vector", SearchMode::vector},         {"knn", SearchMode::vector},
};

}  // namespace

std::string_view search_mode_label(SearchMode mode) {
  const auto index = static_cast<std::size_t>(mode);
  return index < kSearchModeLabels.size() ? kSearchModeLabels[index] : kSearchModeLabels[0];
}

SearchMode parse_search_mode(std::string_view word) {
  const std::string lowered = types::unicode_lowercase(word);
  for (const auto& [text, mode] : kSearchModeWords) {
    if (lowered == text) return mode;
  }
  return SearchMode::hybrid;
}

bool is_guided_mode_word(const std::optional<std::string>& mode) {
  if (!mode) return false;
  // Trimmed here because the parser does not trim: " Navigate " becomes "Navigate", parses as
  // guided and returns true.
  const std::string_view trimmed = types::trim_white_space(*mode);
  return !trimmed.empty() && parse_search_mode(trimmed) == SearchMode::guided;
}

}  // namespace qx::tools
