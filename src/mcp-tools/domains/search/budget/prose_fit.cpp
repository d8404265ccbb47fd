#include "mcp-tools/domains/search/budget/prose_fit.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-tools/domains/search/budget/structured_budget.hpp"
#include "mcp-tools/wire_report.hpp"
#include "mcp-tools/wire_result.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

using nlohmann::json;

std::uint64_t tool_result_own_form_bytes(const types::ToolResult& result) {
  return measure_json_bytes_capped(types::tool_result_to_value(result), kUncapped).bytes;
}

}  // namespace

std::uint64_t escaped_text_bytes(std::string_view text) { return json_string_bytes(text) - 2; }

std::uint64_t tool_result_wire_bytes(const types::ToolResult& result) {
  return tool_result_wire_bytes(result, current_wire_context());
}

std::uint64_t tool_result_wire_bytes(const types::ToolResult& result, const WireContext& context) {
  const auto envelope = render_wire_envelope(result, context);
  const std::uint64_t wire = envelope ? envelope->size() : kUnmeasurableBytes;
  return std::max(wire, tool_result_own_form_bytes(result));
}

SearchReplySizer::SearchReplySizer(const json* structured, bool structured_switch_on,
                                   const WireContext& context, bool is_error) {
  types::ToolResult empty;
  empty.content.push_back(types::ContentItem::text(""));
  empty.is_error = is_error;
  if (structured != nullptr && structured_switch_on) {
    empty.structured_content = types::JsonValue(types::to_structured_object(*structured));
  }
  own_base_ = tool_result_own_form_bytes(empty);
  const auto wire_value = render_tool_result_wire_value(empty, context, structured_switch_on);
  if (const auto envelope = render_wire_envelope_value(wire_value, context)) {
    envelope_base_ = envelope->size();
  }
}

std::uint64_t SearchReplySizer::bytes_for(std::uint64_t escaped, bool text_is_utf8) const {
  // The text appears once in either form, written by the same escapes.
  const std::uint64_t own = own_base_ + escaped;
  const std::uint64_t wire =
      envelope_base_ && text_is_utf8 ? *envelope_base_ + escaped : kUnmeasurableBytes;
  return std::max(own, wire);
}

std::uint64_t SearchReplySizer::bytes(std::string_view text) const {
  return bytes_for(escaped_text_bytes(text), types::valid_utf8(text));
}

std::string fit_search_prose_to_budget(std::string_view prose, const json& structured,
                                       std::uint64_t budget) {
  return fit_search_prose_to_budget(prose, structured, budget, types::include_structured_content(),
                                    current_wire_context());
}

std::string fit_search_prose_to_budget(std::string_view prose, const json& structured,
                                       std::uint64_t budget, bool structured_switch_on,
                                       const WireContext& context) {
  const SearchReplySizer sizer(&structured, structured_switch_on, context);
  const auto marker_at = prose.find(kSearchCachedMarker);
  const bool cached = marker_at != std::string_view::npos;
  const std::size_t marker_end = cached ? marker_at + kSearchCachedMarker.size() : 0;

  // Character boundaries with the escaped length of the prefix before each;
  // a byte that starts no well-formed sequence is a character of its own
  // and makes every prefix that holds it unwritable on the wire. While the
  // text is ASCII a character index is its byte offset, so `cuts` is only
  // filled from the first other byte on.
  std::vector<std::size_t> cuts;
  std::vector<std::uint64_t> escaped;
  escaped.reserve(prose.size() + 1);
  std::size_t first_invalid = prose.size() + 1;
  std::uint64_t running = 0;
  static const auto ascii_escaped = [] {
    std::array<std::uint8_t, 128> table{};
    for (std::size_t b = 0; b < table.size(); ++b) {
      const char c = static_cast<char>(b);
      table[b] = static_cast<std::uint8_t>(escaped_text_bytes(std::string_view(&c, 1)));
    }
    return table;
  }();
  bool ascii_so_far = true;
  for (std::size_t i = 0; i < prose.size();) {
    escaped.push_back(running);
    // Replies are mostly ASCII: one byte, one character, a fixed escape.
    if (const auto b = static_cast<unsigned char>(prose[i]); b < 0x80) {
      if (!ascii_so_far) cuts.push_back(i);
      running += ascii_escaped[b];
      ++i;
      continue;
    }
    if (ascii_so_far) {
      ascii_so_far = false;
      cuts.reserve(prose.size() + 1);
      for (std::size_t at = 0; at < i; ++at) cuts.push_back(at);
    }
    cuts.push_back(i);
    const auto c = types::decode_utf8_at(prose, i);
    const std::size_t len = c.length == 0 ? 1 : c.length;
    if (c.length == 0 && first_invalid > prose.size()) first_invalid = i;
    running += escaped_text_bytes(prose.substr(i, len));
    i += len;
  }
  if (!ascii_so_far) cuts.push_back(prose.size());
  escaped.push_back(running);
  const auto cut_at = [&](std::size_t index) { return ascii_so_far ? index : cuts[index]; };

  const std::uint64_t note = escaped_text_bytes(kProseCutNote);
  const std::uint64_t cached_line = escaped_text_bytes(kSearchCachedLine);
  auto candidate_size = [&](std::size_t index) {
    const std::size_t cut = cut_at(index);
    std::uint64_t n = escaped[index];
    if (cut < prose.size()) n += note;
    if (cached && cut < marker_end) n += cached_line;
    return sizer.bytes_for(n, cut <= first_invalid);
  };
  auto build = [&](std::size_t index) {
    const std::size_t cut = cut_at(index);
    std::string out(prose.substr(0, cut));
    if (cut < prose.size()) out += kProseCutNote;
    if (cached && cut < marker_end) out += kSearchCachedLine;
    return out;
  };

  // Cut candidates carry the note and can outgrow a short whole prose, so
  // the whole prose is tried first: when its reply fits it stays as it is.
  if (candidate_size(escaped.size() - 1) <= budget) return std::string(prose);

  std::optional<std::size_t> best;
  std::size_t lo = 0;
  std::size_t hi = escaped.size() - 1;
  while (lo <= hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (candidate_size(mid) <= budget) {
      best = mid;
      lo = mid + 1;
    } else {
      if (mid == 0) break;
      hi = mid - 1;
    }
  }
  return best ? build(*best) : std::string();
}

}  // namespace qx::tools
