// The whole-wire budget of the context reply: text and structured content
// fitted together, as the request's transport writes them, into the
// requested token count plus a fixed envelope. Structured members go first
// (a fixed order, then the rest by name), then the text budget drops or
// shortens text blocks; a `wire_budget` report in the structured content
// says what was done.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-tools/wire_tokens.hpp"
#include "mcp-types/protocol/tool.hpp"

namespace qx::tools {

inline constexpr std::uint64_t kContextEnvelopeTokens = 128;
inline constexpr std::string_view kContextOmittedText =
    "[WIRE_BUDGET] Exact context exceeded this token envelope; context was omitted. Retry with a "
    "larger max_tokens.";

// The top-level structured keys removed first, in this order.
const std::vector<std::string_view>& structured_drop_order();

types::ToolResult compact_context_wire_budget(std::string text, nlohmann::json structured,
                                              std::uint64_t requested_tokens);

// One compaction, measured for a given wire context, with what it did.
struct ContextWireBudgetRun {
  types::ToolResult reply;
  std::uint64_t estimated_before = 0;
  std::uint64_t estimated_after = 0;
  std::string_view outcome;        // "within_budget", "degraded" or "hard_floor"
  std::uint64_t measurements = 0;  // fit tests taken, the text budget's included
};
ContextWireBudgetRun run_context_wire_budget(std::string text, nlohmann::json structured,
                                             std::uint64_t requested_tokens,
                                             const WireContext& context);

// The reply that takes the place of the whole context when an exact count
// cannot be brought inside `limit`; counts its hard-floor outcome.
types::ToolResult omitted_context_reply(bool is_error, const WireContext& context,
                                        std::uint64_t limit);

void push_unique_string(std::vector<std::string>& list, std::string_view name);

}  // namespace qx::tools
