// The last step of every context reply: compaction to the useful-context
// budget and, for callers in the exact arm, exact o200k_base measurement of
// the reply as it goes on the wire, shrinking until the reply, its framing
// and the tokenizer report fit the budget plus the fixed envelope.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "mcp-tools/wire_tokens.hpp"
#include "mcp-types/protocol/tool.hpp"

namespace qx::tools {

inline constexpr std::uint64_t kContextBudgetMin = 50;
inline constexpr std::uint64_t kContextBudgetMax = 4000;
inline constexpr std::uint64_t kContextBudgetDefault = 2000;
inline constexpr int kContextShrinkRounds = 8;
inline constexpr std::uint64_t kContextStructuredReserve = 224;

// "mcp-wire-tokenizer-v1:proxy", or the exact identity when the decision is
// in the exact arm and the tokenizer is loaded.
std::string wire_tokenizer_identity(const WireTokenizerDecision& plan);

// `plan` is the call's decide_wire_tokenizer result; `context` its wire
// context (transport, id, title). `is_error` is the assembled reply's error
// flag (setup and timeout replies); it survives every road.
types::ToolResult fit_context_reply_to_wire_budget(std::string text, nlohmann::json structured,
                                                   std::uint64_t budget_tokens, bool is_error,
                                                   const WireContext& context,
                                                   const WireTokenizerDecision& plan);

}  // namespace qx::tools
