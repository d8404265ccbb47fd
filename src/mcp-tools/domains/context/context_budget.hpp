// The text-only budget of the context reply: the pack text cut into tagged
// blocks, each with a drop rank from its tag; whole blocks go from the least
// important rank up until the reply fits, and when only the blocks that are
// never dropped remain, they are shortened by characters behind a visible
// marker, keeping reminder wrappers balanced.
//
// Every fit test measures the whole reply (text and structured content) as
// the transport of the request being answered writes it, at one token per
// four bytes, rounded up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-tools/wire_tokens.hpp"

namespace qx::tools {

inline constexpr std::string_view kContextWireEstimator = "minified_json_utf8_bytes_div_4_ceil";
inline constexpr std::uint64_t kUnmeasurableTokens = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::string_view kTruncatedMarker = "\xE2\x80\xA6[truncated]";  // U+2026

struct ContextTextBlock {
  std::string text;  // whole lines, each with its line feed when the input had one
  std::uint64_t seq = 0;
  std::uint8_t rank = 1;  // 0 dropped first .. 3 never dropped, only shortened
};

struct TextBudgetOutcome {
  std::string text;
  std::uint64_t dropped_text_blocks = 0;
  bool truncated_text = false;  // shortened by characters
};

struct ContextLineClass {
  bool opens_block = false;
  std::uint8_t rank = 1;
};

ContextLineClass classify_context_line(std::string_view line);
// The blocks of a text in order; "</system-reminder>" lines outside a
// reminder are left out.
std::vector<ContextTextBlock> split_context_blocks(std::string_view text);
std::string render_context_blocks(const std::vector<ContextTextBlock>& blocks);
// At most `max_chars` characters, ending with the marker when cut (and with
// the reminder closer when the cut would leave a reminder open).
std::string truncate_context_text(std::string_view text, std::uint64_t max_chars);

// (bytes + 3) / 4 of the reply rendered for the current request's wire
// context; kUnmeasurableTokens when it cannot be rendered.
std::uint64_t estimate_context_wire_tokens(std::string_view text,
                                           const nlohmann::json* structured);

TextBudgetOutcome fit_context_text_to_wire_budget(std::string_view text,
                                                  const nlohmann::json* structured,
                                                  std::uint64_t budget_tokens);

// Rendered lengths without rendering: the envelope around an empty reply
// is rendered once per shape, and the text and structured parts add their
// own serialised lengths, so a fit test costs nothing for what did not
// change. Agrees with render_wire_envelope byte for byte.
class ContextWireMeasurer {
 public:
  explicit ContextWireMeasurer(WireContext context);

  // Serialised length of a text inside its quotes; none when not UTF-8.
  static std::optional<std::size_t> text_length(std::string_view text);
  // Serialised length of any JSON value; none when it cannot be written.
  static std::optional<std::size_t> value_length(const nlohmann::json& value);
  // Serialised length of a structured value as the wire shapes it (null
  // {}, array {"items":…}, scalar {"value":…}); none when it cannot be
  // written.
  static std::optional<std::size_t> structured_length(const nlohmann::json& value);

  // Whether structured content reaches the wire for this context.
  bool carries_structured() const { return carries_structured_; }

  // Byte length of the reply whose text part is `text_len` long and whose
  // structured part is `structured_len` long (outer none: no structured
  // content; inner none: unwritable). None when it cannot be rendered.
  std::optional<std::size_t> reply_length(std::optional<std::size_t> text_len,
                                          std::optional<std::optional<std::size_t>> structured_len);
  // The estimate of that reply; counts one measurement.
  std::uint64_t tokens(std::optional<std::size_t> text_len,
                       std::optional<std::optional<std::size_t>> structured_len);
  std::uint64_t tokens(std::string_view text, const nlohmann::json* structured);

  std::uint64_t measurements() const { return measurements_; }

 private:
  std::optional<std::size_t> base_length(bool with_structured);

  WireContext context_;
  bool carries_structured_ = false;
  std::optional<std::optional<std::size_t>> base_plain_;
  std::optional<std::optional<std::size_t>> base_structured_;
  std::uint64_t measurements_ = 0;
};

// The text budget over a measurer and the structured part's length as the
// caller already knows it (see ContextWireMeasurer::reply_length).
TextBudgetOutcome fit_context_text_with(std::string_view text, ContextWireMeasurer& measurer,
                                        std::optional<std::optional<std::size_t>> structured_len,
                                        std::uint64_t budget_tokens);

}  // namespace qx::tools
