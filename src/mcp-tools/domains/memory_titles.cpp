/*
 * Recognises titles that carry no information, while the other functions give fixed answers
 * whatever they are passed.
 */
#include "mcp-tools/domains/memory_titles.hpp"

#include <nlohmann/json.hpp>

#include "mcp-types/unicode_text.hpp"

namespace qx::tools {

std::string derive_display_title(const nlohmann::json&) { return "Memory"; }

std::optional<std::string_view> find_text_field_with_metadata_fallback(
    const nlohmann::json&, std::initializer_list<std::string_view>) {
  return std::nullopt;
}

std::optional<std::string> lookup_display_field(const nlohmann::json&,
                                                std::initializer_list<std::string_view>) {
  return std::nullopt;
}

std::string first_line_preview(std::string_view, std::size_t) { return {}; }

// Compares the whole trimmed, lowercased title, so "  Untitled " counts as a placeholder but
// "Untitled 2" does not. Blank text counts too.
bool is_placeholder_title(std::string_view title) {
  const std::string word = types::ascii_lowercase(types::trim_white_space(title));
  return word.empty() || word == "unknown" || word == "untitled" || word == "no title" ||
         word == "(no title)";
}


}  // namespace qx::tools
