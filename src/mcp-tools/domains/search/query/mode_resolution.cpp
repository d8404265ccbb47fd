#include "mcp-tools/domains/search/query/mode_resolution.hpp"

#include <string>

#include "mcp-tools/domains/search/query/intent.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

ResolvedSearchMode resolve_search_mode(std::optional<std::string_view> mode_word,
                                       std::string_view query,
                                       std::optional<std::string_view> workspace_default_mode) {
  if (mode_word) {
    const std::string word = types::unicode_lowercase(types::trim_white_space(*mode_word));
    if (!word.empty() && word != "auto") {
      return {false, parse_search_mode(word), "Using explicit mode from input."};
    }
  }
  const DetectedIntent intent = detect_search_intent(query, workspace_default_mode);
  return {true, intent.mode, intent.reason};
}

std::optional<std::string_view> validate_continuation_cursor(std::string_view cursor) {
  if (cursor.size() > MAX_CONTINUATION_CURSOR_BYTES) return CURSOR_EXCEEDS_MAX_BYTES;
  for (std::size_t i = 0; i < cursor.size();) {
    const types::Utf8Char ch = types::decode_utf8_at(cursor, i);
    // A byte that starts no character is judged by its own value.
    const char32_t c =
        ch.length == 0 ? static_cast<char32_t>(static_cast<unsigned char>(cursor[i])) : ch.code_point;
    if (types::is_control_code_point(c) || c == U'"' || c == U'\\') {
      return CURSOR_INVALID_TRANSPORT_CHARACTERS;
    }
    i += ch.length == 0 ? 1 : ch.length;
  }
  return std::nullopt;
}

}  // namespace qx::tools
