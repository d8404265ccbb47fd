// A guided search record as the two halves of the tool reply: the text the
// agent reads (raw evidence first, then guidance or the degraded notice) and
// the structured object.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/json/json_value.hpp"

namespace qx::client {
struct GuidedSearchApiResponse;
}

namespace qx::tools {

inline constexpr std::uint64_t kOutputCharsDefault = 24000;
inline constexpr std::uint64_t kOutputCharsMin = 4000;
inline constexpr std::uint64_t kOutputCharsMax = 200000;

// QUORVELANTRIX_SEARCH_MAX_OUTPUT_CHARS, clamped; 24000 when unset or
// invalid. Compared with byte lengths.
std::uint64_t search_max_output_chars();
std::uint64_t parse_search_max_output_chars(const std::optional<std::string_view>& value);

struct GuidedReply {
  std::string text;
  types::JsonValue structured;  // an object
};

GuidedReply render_guided_search_reply(const client::GuidedSearchApiResponse& record,
                                       const std::optional<std::string>& intent,
                                       const std::optional<std::string>& output_format,
                                       const std::optional<std::string>& degradation_message);
// The same with the output budget given.
GuidedReply render_guided_search_reply(const client::GuidedSearchApiResponse& record,
                                       const std::optional<std::string>& intent,
                                       const std::optional<std::string>& output_format,
                                       const std::optional<std::string>& degradation_message,
                                       std::uint64_t output_budget);

}  // namespace qx::tools
