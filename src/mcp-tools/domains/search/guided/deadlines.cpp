/*
 * Splits a guided call's time budget into deadlines and builds the reply for a call that used it
 * up. The timeout path renders a degraded reply, fits it to the wire budget, then counts it and
 * records its latency, in that order. All times come from the one steady clock and are measured
 * from the start stored in the deadlines. The latency recorder prefers the figure inside the reply
 * over the clock, so the histogram and the reply agree when the reply carries one.
 */
#include "mcp-tools/domains/search/guided/deadlines.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "mcp-client/records/guided_search.hpp"
#include "mcp-session/model_cache.hpp"
#include "mcp-tools/domains/search/budget/wire_budget.hpp"
#include "mcp-tools/domains/search/guided/guided_reply.hpp"
#include "mcp-tools/domains/search/request/request_checks.hpp"
#include "mcp-types/metrics/metrics.hpp"

namespace qx::tools {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// A twentieth of the budget reaches this cap at a budget of 2 s; longer budgets keep a margin of
// 100 ms.
constexpr milliseconds kGuidedCutoffMarginCap{100};

// Rounds down, so 1.9 ms counts as 1, and a zero or negative duration gives 0.
std::int64_t guided_whole_ms(SearchClock::duration d) {
  if (d <= SearchClock::duration::zero()) return 0;
  return duration_cast<milliseconds>(d).count();
}

}  // namespace

GuidedDeadlines compute_guided_deadlines(SearchClock::time_point start,
                                         SearchClock::duration budget) {
  // With a budget of 5 s the fifth is 1 s and the margin is the smaller of 250 ms and 100 ms. The
  // soft deadline then falls at 4 s, the hard one at 5 s, and the early cutoff at the earlier of 4
  // s and 4.9 s, which is 4 s.
  const auto fifth = duration_cast<SearchClock::duration>(duration_cast<nanoseconds>(budget) / 5);
  const auto margin = std::min<SearchClock::duration>(
      duration_cast<SearchClock::duration>(duration_cast<nanoseconds>(budget) / 20),
      kGuidedCutoffMarginCap);
  GuidedDeadlines d;
  d.started_at = start;
  d.budget = budget;
  d.soft_deadline = start + (budget - fifth);
  d.hard_deadline = start + budget;
  d.early_cutoff = std::min(d.soft_deadline, d.hard_deadline - margin);
  return d;
}

std::int64_t elapsed_ms_since(SearchClock::time_point from, SearchClock::time_point now) {
  return now <= from ? 0 : guided_whole_ms(now - from);
}

types::ToolResult build_guided_timeout_reply(const SearchInput& input,
                                             const std::optional<types::Uuid>& workspace_id,
                                             const std::optional<types::Uuid>& project_id,
                                             const GuidedDeadlines& deadlines,
                                             SearchClock::time_point now) {
  client::GuidedSearchApiResponse response;
  response.query = input.query;
  response.workspace_id = workspace_id;
  response.project_id = project_id;
  response.degraded = true;
  response.degradation_reason = std::string(GUIDED_TIMEOUT_REASON);
  // The reported latency is never below the budget: with 5 s, a reply built after 4,990 ms reports
  // 5000, and one built after 5,012 ms reports 5012.
  response.total_latency_ms = std::max(elapsed_ms_since(deadlines.started_at, now),
                                       guided_whole_ms(deadlines.budget));
  response.code_evidence_count = 0;
  response.memory_evidence_count = 0;
  GuidedReply rendered = render_guided_search_reply(response, input.intent,
                                                    guided_output_format(input),
                                                    std::string(GUIDED_TIMEOUT_LINE));
  return types::text_result_with_structured(std::move(rendered.text),
                                            std::move(rendered.structured.get()));
}

types::ToolResult guided_end_to_end_timeout_reply(const SearchInput& input,
                                                  const GuidedDeadlines& deadlines) {
  types::ToolResult reply =
      build_guided_timeout_reply(input, types::Uuid::parse_optional(input.workspace_id),
                                 types::Uuid::parse_optional(input.project_id), deadlines);
  // An over-long tokenizer counts as none here: the reply is owed anyway.
  auto normalized = normalize_search_tokenizer(input.tokenizer);
  const std::optional<std::string> tokenizer =
      normalized ? std::move(normalized).value() : std::nullopt;
  const std::optional<std::string> session_id = current_search_session_id();
  // The model is looked up by session, so without a session id the policy gets only the tokenizer,
  // if there is one.
  const std::optional<std::string> model =
      session_id ? session::lookup_cached_session_model(*session_id) : std::nullopt;
  // The scope is hashed from the input's own id strings, not from the parsed ids placed in the
  // reply, so an id that does not parse still counts here.
  const std::string caller_scope =
      search_caller_scope_hash(input.workspace_id, input.project_id, session_id, input.query);
  const WireContext wire = current_wire_context();
  const SearchWirePolicy policy =
      derive_search_wire_policy(resolve_requested_tokenizer(tokenizer, model), caller_scope, wire);
  types::ToolResult fitted = fit_search_result_to_wire_budget(
      std::move(reply), SearchWireSettings{wire, policy}, deadlines.started_at);
  types::increment_counter("mcp_guided_search_degraded_total",
                           {{"reason", GUIDED_TIMEOUT_REASON}});
  // Runs after the fitting, so the sample comes from the reply as it is sent.
  record_guided_total_latency(fitted, deadlines.started_at);
  return fitted;
}

void record_guided_total_latency(const types::ToolResult& reply, SearchClock::time_point start,
                                 SearchClock::time_point now) {
  // The elapsed time is the default; it stands when the reply has no structured object, no such
  // member or a value that is not an integer.
  std::int64_t latency = elapsed_ms_since(start, now);
  if (reply.structured_content && reply.structured_content->get().is_object()) {
    const nlohmann::json& object = reply.structured_content->get();
    const auto found = object.find("total_latency_ms");
    if (found != object.end() && found->is_number_integer()) {
      // The library's integer test also accepts unsigned values, so these are told apart first.
      // One above the signed 64-bit maximum would not survive the cast and leaves the elapsed time
      // in place.
      if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          latency = static_cast<std::int64_t>(value);
        }
      } else {
        latency = found->get<std::int64_t>();
      }
    }
  }
  // A reply can carry a negative integer of its own, so the clamp is applied last, to whichever
  // value was chosen.
  types::record_histogram("mcp_guided_search_total_latency_ms", {},
                          static_cast<double>(std::max<std::int64_t>(latency, 0)));
}

}  // namespace qx::tools
