// The wire size of a search tool result and the cutting of its prose to the
// longest prefix that still fits beside a given structured object.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-tools/wire_tokens.hpp"
#include "mcp-types/protocol/tool.hpp"

namespace qx::tools {

inline constexpr std::string_view kSearchCachedMarker = "[SEARCH_CACHED]";
inline constexpr std::string_view kProseCutNote =
    "\n[WIRE_BUDGET] Additional search prose was omitted; actionable evidence and controls remain "
    "in structured content.";
inline constexpr std::string_view kSearchCachedLine =
    "\n[SEARCH_CACHED] Cached response (wire-budgeted).\n";
inline constexpr std::uint64_t kUnmeasurableBytes = UINT64_MAX;

// The larger of the result's envelope on the current request's transport
// and its own compact form (`content`, `structuredContent`, `is_error`);
// the largest count when either cannot be written.
std::uint64_t tool_result_wire_bytes(const types::ToolResult& result);
std::uint64_t tool_result_wire_bytes(const types::ToolResult& result, const WireContext& context);

// Sizes of one-text-item replies beside one structured value, without
// building them: the reply around an empty text is measured once and a
// text adds its own escaped length. Equal to tool_result_wire_bytes of the
// reply built from the text and `to_structured_object` of the value (none:
// no structured content), under the switch given.
class SearchReplySizer {
 public:
  SearchReplySizer(const nlohmann::json* structured, bool structured_switch_on,
                   const WireContext& context, bool is_error = false);
  std::uint64_t bytes(std::string_view text) const;
  // Bytes of the parts around the text; a text of `escaped` bytes inside its
  // quotes (none: not UTF-8) makes a reply of this size.
  std::uint64_t bytes_for(std::uint64_t escaped, bool text_is_utf8) const;

 private:
  std::uint64_t own_base_ = 0;
  std::optional<std::uint64_t> envelope_base_;  // none: the envelope cannot be written
};

// Bytes a text occupies inside its JSON quotes.
std::uint64_t escaped_text_bytes(std::string_view text);

// The longest prefix of `prose` (with the cut note, and the cached line when
// the marker was cut away) whose reply beside `structured` fits `budget`;
// empty when none does. The structured value goes in under the process-wide
// switch; the second form takes the switch and the wire context.
std::string fit_search_prose_to_budget(std::string_view prose, const nlohmann::json& structured,
                                       std::uint64_t budget);
std::string fit_search_prose_to_budget(std::string_view prose, const nlohmann::json& structured,
                                       std::uint64_t budget, bool structured_switch_on,
                                       const WireContext& context);

}  // namespace qx::tools
