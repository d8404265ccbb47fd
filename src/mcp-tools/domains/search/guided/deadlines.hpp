// The one end-to-end budget of a guided search: its deadlines, the degraded
// reply that stands in for a search that ran out of it, and the latency
// histogram of every finished guided reply.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "mcp-tools/domains/search/request/input.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/protocol/tool.hpp"

namespace qx::tools {

using SearchClock = std::chrono::steady_clock;

// The budget of a guided call, fixed.
inline constexpr std::chrono::seconds GUIDED_SEARCH_BUDGET{5};

// Every other search ends its hosted searches, fallbacks and enrichments
// included, by this long after its start: one request's time limit, so
// that a service that answers slowly holds the whole search no longer
// than it may hold one request, and a time-out names the time that passed.
inline constexpr std::chrono::seconds SEARCH_DEADLINE{30};

inline constexpr std::string_view GUIDED_TIMEOUT_REASON = "end_to_end_timeout";
inline constexpr std::string_view GUIDED_TIMEOUT_LINE =
    "Navigator synthesis exceeded its bounded latency budget; the raw evidence remains usable.";

struct GuidedDeadlines {
  SearchClock::time_point started_at;
  SearchClock::time_point soft_deadline;  // four fifths of the budget in
  SearchClock::time_point early_cutoff;   // soft deadline, or a margin before the hard one
  SearchClock::time_point hard_deadline;  // start + budget
  SearchClock::duration budget{};
};

GuidedDeadlines compute_guided_deadlines(SearchClock::time_point start,
                                         SearchClock::duration budget);

// Whole milliseconds from `from` to `now`; 0 when the clock reads earlier.
std::int64_t elapsed_ms_since(SearchClock::time_point from, SearchClock::time_point now);

// Rendered, not fitted to the wire budget (the caller fits it).
types::ToolResult build_guided_timeout_reply(const SearchInput& input,
                                             const std::optional<types::Uuid>& workspace_id,
                                             const std::optional<types::Uuid>& project_id,
                                             const GuidedDeadlines& deadlines,
                                             SearchClock::time_point now = SearchClock::now());

// One sample of mcp_guided_search_total_latency_ms: the reply's own integer
// `total_latency_ms` when it has one, else the time since `start`; never
// below 0.
void record_guided_total_latency(const types::ToolResult& reply, SearchClock::time_point start,
                                 SearchClock::time_point now = SearchClock::now());

// What a guided call answers when its search is still running at the hard
// deadline: the timeout reply for the input's copy, fitted to the wire
// budget; counts the degraded call and records its latency.
types::ToolResult guided_end_to_end_timeout_reply(const SearchInput& input,
                                                  const GuidedDeadlines& deadlines);

}  // namespace qx::tools
