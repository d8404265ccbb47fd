/*
 * Cuts a context reply to a token budget and, when the plan asks for exact counting and the
 * tokenizer is warmed, checks the cut by counting the rendered envelope. Otherwise a single
 * compaction pass is the answer. In the exact case every pass starts from the caller's text and
 * JSON, any report is stripped before counting, and the target shrinks in proportion to the
 * overshoot. Once the count fits, the report is attached and the whole is counted again. A reply
 * that cannot be counted or made to fit gives way to omitted_context_reply.
 */
#include "mcp-tools/domains/context/context_wire_fit.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mcp-tools/domains/context/context_wire_budget.hpp"
#include "mcp-tools/o200k.hpp"
#include "mcp-tools/wire_report.hpp"
#include "mcp-tools/wire_result.hpp"

namespace qx::tools {

namespace {

using nlohmann::json;

constexpr std::string_view kReportSurface = "context_tool_result_reported";

// Unsigned subtraction would wrap: 50 - 224 has to give 0 here, not a huge budget.
std::uint64_t minus_or_zero(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::optional<json> take_structured(types::ToolResult& reply) {
  if (!reply.structured_content) return std::nullopt;
  std::optional<json> out(reply.structured_content->take());
  reply.structured_content.reset();
  return out;
}

// Takes the structured part from the argument and ignores the reply's own, so the same `working`
// can be rebuilt with or without a report.
types::ToolResult with_structured(const types::ToolResult& reply,
                                  const std::optional<json>& structured) {
  types::ToolResult out;
  out.content = reply.content;
  out.is_error = reply.is_error;
  if (structured) out.structured_content = types::JsonValue(*structured);
  return out;
}

void drop_report(types::ToolResult& reply) {
  if (reply.structured_content && reply.structured_content->get().is_object()) {
    reply.structured_content->get().erase("wire_tokenizer");
  }
}

}  // namespace

std::string wire_tokenizer_identity(const WireTokenizerDecision& plan) {
  if (!plan.exact_arm || !wire_tokenizer_warmed()) return "mcp-wire-tokenizer-v1:proxy";
  std::string out = "mcp-wire-tokenizer-v1:o200k_base:";
  out += kO200kImplementation;
  out += ':';
  out += kO200kImplementationVersion;
  out += ":exact";
  return out;
}

types::ToolResult fit_context_reply_to_wire_budget(std::string text, json structured,
                                                   std::uint64_t budget_tokens, bool is_error,
                                                   const WireContext& context,
                                                   const WireTokenizerDecision& plan) {
  const std::uint64_t budget = std::clamp(budget_tokens, kContextBudgetMin, kContextBudgetMax);
  // Passes copies of the captured text and JSON, because later rounds need them whole.
  auto compact = [&](std::uint64_t target) {
    types::ToolResult r = run_context_wire_budget(text, structured, target, context).reply;
    r.is_error = is_error;
    return r;
  };
  if (!plan.final_count_enabled || !plan.exact_arm) {
    // Fitted once: the reply is handed over rather than copied, as it can
    // be as large as the service's reply it carries.
    types::ToolResult r =
        run_context_wire_budget(std::move(text), std::move(structured), budget, context).reply;
    r.is_error = is_error;
    return r;
  }
  types::ToolResult first = compact(budget);
  if (!wire_tokenizer_warmed()) return first;

  const std::uint64_t target = budget + kContextEnvelopeTokens;
  auto hard_floor = [&] { return omitted_context_reply(is_error, context, target); };
  // An exact count of the reply as it stands; none when it cannot be made.
  auto count = [&](const types::ToolResult& reply) { return measure_wire_envelope(reply, context); };

  types::ToolResult working = first;
  drop_report(working);
  const auto first_count = count(working);
  if (!first_count) return hard_floor();

  const std::uint64_t reserve =
      context.include_structured && types::include_structured_content()
          ? kContextStructuredReserve
          : 0;
  // Holds back room for the report before it exists. With the reserve at 224, a budget of 2000
  // leaves 1776, and a budget of 100 drops to 0 and is lifted to the minimum of 50.
  std::uint64_t content_target = std::max(minus_or_zero(budget, reserve), kContextBudgetMin);
  if (content_target != budget) {
    working = compact(content_target);
    drop_report(working);
  }
  const std::uint64_t envelope_target =
      std::max(minus_or_zero(target, reserve), kContextBudgetMin);

  std::uint64_t rounds = 0;
  // The count of `working` as it now stands, kept while it does not change.
  std::optional<WireTokenMeasurement> current = content_target == budget ? first_count : count(working);
  while (true) {
    if (!current) return hard_floor();
    const std::uint64_t exact = current->exact_tokens;
    if (exact <= envelope_target) break;
    // Scales by the overshoot: a content target of 1776 with an envelope target of 2000 and a
    // count of 2500 gives 1420. The divisor cannot be zero, since `exact` is above envelope_target
    // at this point.
    const std::uint64_t scaled = content_target * envelope_target / exact;
    const std::uint64_t next =
        std::max(std::min(scaled, content_target - 1), kContextBudgetMin);
    // At the minimum of 50 the next target is again 50, so another round would change nothing.
    if (next >= content_target) break;
    // Always from the reply as handed in, so cutting errors do not add up.
    working = compact(next);
    drop_report(working);
    content_target = next;
    current = count(working);
    if (++rounds == kContextShrinkRounds) break;
  }
  if (!current) return hard_floor();
  const std::uint64_t final_exact = current->exact_tokens;

  if (final_exact <= envelope_target) {
    // Moves the JSON out of `working`; the render callback puts it back through the reference to
    // `reported`, so it renders whatever `reported` holds when called.
    std::optional<json> reported = take_structured(working);
    WireEnforcementSummary summary;
    summary.before = first_count;
    summary.target_tokens = target;
    summary.enforcement_iterations = rounds;
    summary.hard_floor_exceeded = false;
    (void)attach_wire_tokenizer_report(
        reported,
        [&] { return render_wire_envelope(with_structured(working, reported), context); }, plan,
        context, kReportSurface, summary);
    types::ToolResult out = with_structured(working, reported);
    const auto again = count(out);
    if (!again) return hard_floor();
    if (again->exact_tokens <= target &&
        wire_tokenizer_enforced(reported, plan, target, again->proxy_tokens,
                                again->exact_tokens)) {
      return out;
    }
    // The report made the reply too large or did not pass the check, so the reply is tried without
    // it and counted once more before it goes out.
    const bool removed = take_wire_tokenizer_field(reported);
    out = with_structured(working, reported);
    const auto bare = count(out);
    if (!bare || bare->exact_tokens > target) return hard_floor();
    count_wire_hard_floor("context", removed ? "report_removed_within_target"
                                             : "report_omitted_within_target");
    return out;
  }
  // Fits the full target but not the part left after the reserve, so it goes out without a report.
  if (final_exact <= target) {
    count_wire_hard_floor("context", "report_omitted_within_target");
    return working;
  }
  return hard_floor();
}

}  // namespace qx::tools
