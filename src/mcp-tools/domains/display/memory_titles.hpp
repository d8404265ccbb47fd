// One short readable title per memory item (events, nodes, decisions,
// lessons, search hits, transcripts), whatever shape the service gave it,
// and the text lookups behind it that also read the item's `metadata`.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace qx::tools {

// Titles first (placeholders skipped), then a one-line preview cut to 80
// characters, then type and date, then kind and id; "Memory" at worst.
std::string derive_display_title(const nlohmann::json& item);

// For each key in order: the top-level text, then the one in `metadata`;
// the first that is not blank, trimmed, as a view into `item`.
std::optional<std::string_view> find_text_field_with_metadata_fallback(
    const nlohmann::json& item, std::initializer_list<std::string_view> keys);

// As above, except that a `metadata` text is taken as stored, even blank.
std::optional<std::string> lookup_display_field(const nlohmann::json& item,
                                                std::initializer_list<std::string_view> keys);

// The trimmed text's first line; longer than `max_chars` characters: its
// first `max_chars` characters and "...".
std::string first_line_preview(std::string_view text, std::size_t max_chars);
// The same first line, cut only when it is also longer than 31 bytes, so a
// short line of wide characters stays whole.
std::string first_line_excerpt(std::string_view text, std::size_t max_chars);

// Empty, "unknown", "untitled", "no title" or "(no title)" once trimmed and
// ASCII lower-cased.
bool is_placeholder_title(std::string_view title);

}  // namespace qx::tools
