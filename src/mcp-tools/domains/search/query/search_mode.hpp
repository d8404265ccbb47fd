// The modes a code search runs in, their names (which label stages, metrics,
// log routes and reply lines) and the parser of the agent's mode word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qx::tools {

// Values are the codes the mode is known by; keep the order.
enum class SearchMode : std::uint8_t {
  hybrid = 0,
  semantic = 1,
  keyword = 2,
  pattern = 3,
  exhaustive = 4,
  refactor = 5,
  team = 6,
  crawl = 7,
  guided = 8,
  fuzzy = 9,
  vector = 10,
};
inline constexpr std::size_t SEARCH_MODE_COUNT = 11;

// "hybrid", "semantic", ... "vector".
std::string_view search_mode_label(SearchMode mode);

// Full Unicode lower-casing, no trimming, then the word table; any word it
// does not hold ("auto" and the empty text among them) is hybrid.
SearchMode parse_search_mode(std::string_view word);

// Whether a call's mode word asks for guided search: present, not blank
// once trimmed, and the trimmed word parses as guided.
bool is_guided_mode_word(const std::optional<std::string>& mode);

}  // namespace qx::tools
