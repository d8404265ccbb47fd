// The agent's result limit and the opening block of the reply text: the
// one-line notes earlier steps prepared, in a fixed order, kept short for
// ordinary searches unless concise text is switched off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-tools/domains/search/run_state/reply_state.hpp"

namespace qx::tools {

struct SearchRun;

// `limit` raised to 1 and capped at 100; 100 without one.
std::size_t effective_result_limit(std::optional<std::int64_t> limit);

// Cuts results and paths to the limit; the "[OUTPUT_BUDGET]" note, if any.
std::optional<std::string> cut_to_result_limit(client::SearchResponse& response, std::size_t limit,
                                               std::optional<std::int64_t> offset);

// The reply's total, else the number of results.
std::uint64_t displayed_total(const client::SearchResponse& response);

struct OpeningNotes {
  std::optional<std::string> routing_warning;
  std::optional<std::string> checkout_note;
  std::optional<std::string> index_trust_line;
  std::optional<std::string> output_budget_note;
  // Set when the mode was chosen automatically.
  std::optional<SearchMode> auto_mode;
  std::string_view mode_reason;
  std::optional<std::string> scope_fallback_note;
  std::optional<std::string> enrichment_warning;
  std::optional<std::string> editor_advisory;
  std::optional<std::string> editor_authority;
  std::optional<std::string> route_lines;
  bool concise = true;
  bool no_hits = false;
};
std::string opening_block(const OpeningNotes& notes);

// `displayed_total` and `no_hits` of the served response as it stands.
void update_hit_totals(SearchReplyState& state);

void open_reply(SearchRun& run);

}  // namespace qx::tools
