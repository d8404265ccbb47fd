// Every search reply is fitted to its transport before it leaves. The byte
// layer always runs: the reply's JSON must fit the byte limit W, the text
// cut and the structured content reduced with "[WIRE_BUDGET]" notes. The
// exact layer runs for callers the wire tokenizer policy selects: the reply
// as it travels must fit ceil(W / 4) o200k_base tokens, with the tokenizer
// report attached when there is room.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-tools/wire_tokens.hpp"
#include "mcp-types/protocol/tool.hpp"

namespace qx::tools {

inline constexpr std::uint64_t kWireBytesDefault = 32000;
inline constexpr std::uint64_t kWireBytesMin = 12000;
inline constexpr std::uint64_t kWireBytesMax = 96000;
inline constexpr std::uint64_t kExactByteFloor = 12000;
inline constexpr std::uint64_t kReportReserveTokens = 224;
inline constexpr int kExactReductionPasses = 8;
inline constexpr std::string_view kPreCutNote =
    "\n[WIRE_BUDGET] Additional search prose was omitted before envelope fitting.";
inline constexpr std::string_view kWireOmittedText =
    "[WIRE_BUDGET] Search response was omitted because the transport envelope is too small.";
inline constexpr std::string_view kSearchReportSurface = "search_tool_result_reported";

// QUORVELANTRIX_SEARCH_MAX_WIRE_BYTES, clamped; 32000 when unset or invalid.
std::uint64_t search_max_wire_bytes();
std::uint64_t parse_search_max_wire_bytes(const std::optional<std::string_view>& value);

// The policy word of one search reply. It is the request's wire tokenizer
// decision: non-o200k = `incompatible`, exact_eligible =
// `final_count_enabled`, enforced = canary_selected = `exact_arm`; all
// clear on an unset transport.
using SearchWirePolicy = WireTokenizerDecision;

// The policy for the call's effective tokenizer and caller-scope hash.
SearchWirePolicy derive_search_wire_policy(const std::optional<std::string>& tokenizer,
                                           std::string_view caller_scope_hash,
                                           const WireContext& context);

// The reply envelope and the policy, handed to the fitter together.
struct SearchWireSettings {
  WireContext context;
  SearchWirePolicy policy;
};
// The current request's context with the policy.
SearchWireSettings current_search_wire_settings(const SearchWirePolicy& policy);

// A text longer than 2 * budget bytes cut at a character boundary so that,
// with the pre-cut note (and the cached line for a cached text), it holds
// at most 2 * budget bytes; a shorter text as it is.
std::string precut_search_text(std::string_view text, std::uint64_t budget);

// Text and structured value whose one-text-item reply fits `budget`
// whenever the structured value can be made to fit (the search reply
// fitter).
struct ComposedReply {
  std::string text;
  types::JsonValue structured;
};
ComposedReply compose_search_reply_within_bytes(std::string_view text, nlohmann::json structured,
                                                std::uint64_t budget);

// A reply whose JSON size is at most `limit` whenever that is possible.
types::ToolResult prefit_search_result_to_bytes(types::ToolResult result, std::uint64_t limit);

// Sets `total_latency_ms` of object structured content to the whole
// milliseconds since `started_at`.
void attach_total_latency_ms(types::ToolResult& result,
                             std::chrono::steady_clock::time_point started_at);

// Never fails. `started_at` is the guided deadlines' start when the call
// has them.
types::ToolResult fit_search_result_to_wire_budget(
    types::ToolResult result, const SearchWireSettings& settings,
    std::optional<std::chrono::steady_clock::time_point> started_at);

}  // namespace qx::tools
