// The mode a search call runs in (named by the agent or detected) and the
// check of a continuation cursor sent back by the agent.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "mcp-tools/domains/search/query/search_mode.hpp"

namespace qx::tools {

struct ResolvedSearchMode {
  bool detected = false;  // false: taken from the input's mode word
  SearchMode mode = SearchMode::hybrid;
  std::string_view explanation;  // static text
};

ResolvedSearchMode resolve_search_mode(std::optional<std::string_view> mode_word,
                                       std::string_view query,
                                       std::optional<std::string_view> workspace_default_mode);

inline constexpr std::size_t MAX_CONTINUATION_CURSOR_BYTES = 5654;
inline constexpr std::string_view CURSOR_EXCEEDS_MAX_BYTES = "cursor_exceeds_max_bytes";
inline constexpr std::string_view CURSOR_INVALID_TRANSPORT_CHARACTERS =
    "cursor_contains_invalid_transport_characters";

// None when the cursor may be used, else one of the two codes above. The same
// rule holds for the cursors a reply hands out.
std::optional<std::string_view> validate_continuation_cursor(std::string_view cursor);

}  // namespace qx::tools
