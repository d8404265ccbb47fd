/*
 * Fits a whole search reply, prose and structured content together, first under a byte limit and
 * then, when exact counting is enabled and ready, under a token target derived from that limit.
 * The byte stage measures the rendered reply, shrinks structured content and prose in turn, and
 * falls back to fixed short texts. The token stage rebuilds the reply from the byte-fitted one
 * with a falling byte budget until its counted tokens leave room for a tokenizer report, then
 * tries to attach that report. One wire context and one structured-content switch are used through
 * a whole fitting, so that every size describes the same output form.
 */
#include "mcp-tools/domains/search/budget/wire_budget.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "mcp-tools/domains/search/budget/guided_result.hpp"
#include "mcp-tools/domains/search/budget/prose_fit.hpp"
#include "mcp-tools/domains/search/budget/structured_budget.hpp"
#include "mcp-tools/o200k.hpp"
#include "mcp-tools/wire_report.hpp"
#include "mcp-tools/wire_result.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

using nlohmann::json;

// Limit for the second, tighter fit. The first limit cannot be lower: it is at least this value
// before the configured maximum is applied, and that maximum is clamped to 10000 or more.
constexpr std::uint64_t kSecondStructuredFitBytes = 10000;
constexpr std::string_view kSearchHardFloorSurface = "search";

// The writable switch and envelope every measurement of one fitting uses.
struct SearchFitting {
  bool structured_switch_on;
  // Held by reference, so the context has to outlive the fitting; the entry points keep it in a
  // local or in the settings passed in.
  const WireContext& context;
};

// With the switch off the structured value is left out even when one is given, which matches what
// `SearchReplySizer` counts.
types::ToolResult search_reply_from(std::string text, const json* structured, bool is_error,
                             const SearchFitting& f) {
  types::ToolResult r;
  r.content.push_back(types::ContentItem::text(std::move(text)));
  if (structured != nullptr && f.structured_switch_on) {
    r.structured_content = types::JsonValue(types::to_structured_object(*structured));
  }
  r.is_error = is_error;
  return r;
}

bool search_reply_fits(std::string_view text, const json& structured, std::uint64_t budget,
                const SearchFitting& f) {
  return SearchReplySizer(&structured, f.structured_switch_on, f.context).bytes(text) <= budget;
}

// Moves a byte offset back onto the start of a character.
std::size_t char_start_at_or_before(std::string_view text, std::size_t at) {
  // An offset at or past the end returns the end, which also keeps `text[at]` in range. In UTF-8 a
  // byte of the form 10xxxxxx continues a character: if a two-byte character starts at 4, offset 5
  // moves back to 4.
  if (at >= text.size()) return text.size();
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

ComposedReply compose_fitted_reply(std::string_view text, json structured, std::uint64_t budget,
                      const SearchFitting& f) {
  std::string x = precut_search_text(text, budget);

  // Gives the structured part half the budget, but not less than 10000 and not more than the
  // configured maximum. With a maximum of 24000, a budget of 60000 gives 24000, 30000 gives 15000
  // and 12000 gives 10000.
  const std::uint64_t first_limit =
      std::min(std::max(budget / 2, kSecondStructuredFitBytes), search_max_structured_bytes());
  json s1 = fit_structured_content_to_budget(std::move(structured), first_limit);
  if (search_reply_fits(x, s1, budget, f)) return {std::move(x), types::JsonValue(std::move(s1))};
  std::string x2 = fit_search_prose_to_budget(x, s1, budget, f.structured_switch_on, f.context);
  // Measured again because the cutter returns an empty string when no prefix with its note fits,
  // and an empty text may or may not fit beside the structured part.
  if (search_reply_fits(x2, s1, budget, f)) return {std::move(x2), types::JsonValue(std::move(s1))};
  json s3 = fit_structured_content_to_budget(std::move(s1), kSecondStructuredFitBytes);
  // Cuts from `x` again rather than from `x2`, so space freed by the smaller structured part can
  // go back to the prose.
  std::string x3 = fit_search_prose_to_budget(x, s3, budget, f.structured_switch_on, f.context);
  if (search_reply_fits(x3, s3, budget, f)) return {std::move(x3), types::JsonValue(std::move(s3))};
  // Not measured here; `prefit_with` checks the finished reply and moves on to its fixed texts if
  // it is too large.
  return {std::string(), types::JsonValue(std::move(s3))};
}

std::string joined_text_items(const types::ToolResult& r) {
  std::string out;
  // A flag is used instead of testing `out` for emptiness, so an empty first text still gets its
  // separator: "" and "a" join to a newline followed by "a".
  bool first = true;
  for (const auto& item : r.content) {
    const auto* t = std::get_if<types::ContentItem::Text>(&item.item);
    if (t == nullptr) continue;
    if (!first) out += '\n';
    first = false;
    out += t->text;
  }
  return out;
}

json structured_or_empty_results(const types::ToolResult& r) {
  if (r.structured_content) return r.structured_content->get();
  return json{{"results", json::array()}};
}

// Tries the result unchanged, then a composed reply, then the refusal text with its object, and
// last a bare omission text that is returned unmeasured. The error flag is carried through each
// form. A refitted reply has a single text item, so content items of other kinds do not survive.
types::ToolResult prefit_with(types::ToolResult result, std::uint64_t limit, const SearchFitting& f) {
  if (tool_result_wire_bytes(result, f.context) <= limit) return result;
  const bool is_error = result.is_error;
  ComposedReply composed =
      compose_fitted_reply(joined_text_items(result), structured_or_empty_results(result), limit, f);
  types::ToolResult fitted =
      search_reply_from(std::move(composed.text), &composed.structured.get(), is_error, f);
  if (tool_result_wire_bytes(fitted, f.context) <= limit) return fitted;
  const json refusal = wire_budget_refusal_object(limit);
  types::ToolResult invariant = search_reply_from(std::string(kWireBudgetRefusalText), &refusal, is_error, f);
  if (tool_result_wire_bytes(invariant, f.context) <= limit) return invariant;
  return search_reply_from(std::string(kWireOmittedText), nullptr, is_error, f);
}

// Leaves the result without structured content, so the caller has to put the value back before
// returning that result.
std::optional<json> take_search_structured(types::ToolResult& r) {
  if (!r.structured_content) return std::nullopt;
  std::optional<json> out(r.structured_content->take());
  r.structured_content.reset();
  return out;
}

void put_search_structured(types::ToolResult& r, std::optional<json> structured) {
  if (structured) {
    r.structured_content = types::JsonValue(std::move(*structured));
  } else {
    r.structured_content.reset();
  }
}

}  // namespace

std::uint64_t parse_search_max_wire_bytes(const std::optional<std::string_view>& value) {
  if (!value) return kWireBytesDefault;
  const auto n = types::env_parse::count(types::trim_white_space(*value));
  if (!n) return kWireBytesDefault;
  return std::clamp(*n, kWireBytesMin, kWireBytesMax);
}

std::uint64_t search_max_wire_bytes() {
  const auto& v = types::current_settings().search_max_wire_bytes;
  return parse_search_max_wire_bytes(v ? std::optional<std::string_view>(*v) : std::nullopt);
}

SearchWirePolicy derive_search_wire_policy(const std::optional<std::string>& tokenizer,
                                           std::string_view caller_scope_hash,
                                           const WireContext& context) {
  return decide_wire_tokenizer(
      tokenizer ? std::optional<std::string_view>(*tokenizer) : std::nullopt, caller_scope_hash,
      context);
}

SearchWireSettings current_search_wire_settings(const SearchWirePolicy& policy) {
  return {current_wire_context(), policy};
}

// Bounds the text that later steps have to scan. With a budget of 5, a text of 10 bytes is
// returned whole and one of 11 is cut: both halve to 5, and the odd length tells them apart.
std::string precut_search_text(std::string_view text, std::uint64_t budget) {
  // text.size() > 2 * budget, without overflow
  if (text.size() / 2 < budget || (text.size() / 2 == budget && text.size() % 2 == 0)) {
    return std::string(text);
  }
  const bool cached = text.find(kSearchCachedMarker) != std::string_view::npos;
  const std::uint64_t reserve = kPreCutNote.size() + (cached ? kSearchCachedLine.size() : 0);
  // Doubling cannot overflow here, because the check above let through only texts longer than
  // twice the budget. The notes are paid for in advance; if they alone use up the room, no prose
  // is kept.
  const std::uint64_t room = 2 * budget > reserve ? 2 * budget - reserve : 0;
  std::string x(text.substr(0, char_start_at_or_before(text, static_cast<std::size_t>(room))));
  x += kPreCutNote;
  if (cached) x += kSearchCachedLine;
  return x;
}

ComposedReply compose_search_reply_within_bytes(std::string_view text, json structured,
                                                std::uint64_t budget) {
  const WireContext context = current_wire_context();
  return compose_fitted_reply(text, std::move(structured), budget,
                 SearchFitting{types::include_structured_content(), context});
}

types::ToolResult prefit_search_result_to_bytes(types::ToolResult result, std::uint64_t limit) {
  const WireContext context = current_wire_context();
  return prefit_with(std::move(result), limit, SearchFitting{types::include_structured_content(), context});
}

void attach_total_latency_ms(types::ToolResult& result,
                             std::chrono::steady_clock::time_point started_at) {
  if (!result.structured_content || !result.structured_content->get().is_object()) return;
  const auto elapsed = std::chrono::steady_clock::now() - started_at;
  std::int64_t ms = 0;
  // A zero or negative duration is reported as 0, and so is anything shorter than one millisecond,
  // since the conversion truncates.
  if (elapsed.count() > 0) {
    const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    ms = std::min<std::int64_t>(whole, std::numeric_limits<std::int64_t>::max());
  }
  result.structured_content->get()["total_latency_ms"] = ms;
}

types::ToolResult fit_search_result_to_wire_budget(
    types::ToolResult result, const SearchWireSettings& settings,
    std::optional<std::chrono::steady_clock::time_point> started_at) {
  const WireContext& context = settings.context;
  const SearchWirePolicy& policy = settings.policy;
  const SearchFitting f{types::include_structured_content(), context};
  const std::uint64_t w = search_max_wire_bytes();
  // Turns bytes into tokens at four bytes each, rounding up: 24000 gives 6000 and 24001 gives
  // 6001.
  const std::uint64_t target = (w + 3) / 4;

  types::ToolResult r0 = prefit_with(std::move(result), w, f);
  if (started_at) attach_total_latency_ms(r0, *started_at);
  // Without an exact count there is nothing to enforce in tokens, so the byte-fitted reply is
  // final.
  if (!policy.final_count_enabled || !policy.exact_arm || !wire_tokenizer_warmed()) return r0;
  // The passes below measure replies that differ only in their cut.
  const O200kCountMemo memo;

  const bool is_error = r0.is_error;
  // Replaces the reply with a fixed text when it cannot be counted or brought under the target.
  // The error flag is kept, so a failed search still reads as one.
  auto fallback = [&] {
    types::ToolResult out;
    out.content.push_back(types::ContentItem::text(std::string(kSearchWireFallbackText)));
    out.is_error = is_error;
    count_wire_fallback_outcome(kSearchHardFloorSurface, render_wire_envelope(out, context), target);
    return out;
  };
  auto count = [&](const types::ToolResult& r) { return measure_wire_envelope(r, context); };

  // A report already in the reply would be counted and copied into every rebuild, so it is removed
  // before the first count.
  if (r0.structured_content && r0.structured_content->get().is_object()) {
    r0.structured_content->get().erase("wire_tokenizer");
  }
  const auto first = count(r0);
  if (!first) return fallback();

  const std::string x = joined_text_items(r0);
  const json v = structured_or_empty_results(r0);
  const bool report_wanted = r0.structured_content.has_value() && context.include_structured;
  const std::uint64_t reserve = report_wanted ? kReportReserveTokens : 0;
  // Room for the report is taken off beforehand, so that content within this smaller target can
  // normally carry it.
  const std::uint64_t content_target = target > reserve ? target - reserve : 0;
  // Starts each time from the same prose and structured value, so cuts and notes from one pass do
  // not pile up in the next.
  auto rebuild = [&](std::uint64_t budget) {
    ComposedReply c = compose_fitted_reply(x, v, budget, f);
    return search_reply_from(std::move(c.text), &c.structured.get(), is_error, f);
  };

  std::uint64_t budget = std::max(w > 4 * reserve ? w - 4 * reserve : 0, kExactByteFloor);
  types::ToolResult r = report_wanted ? rebuild(budget) : r0;
  std::uint64_t passes = 0;
  while (true) {
    const auto m = count(r);
    if (!m) return fallback();
    if (m->exact_tokens <= content_target) break;
    // Scales the budget by how far the count overshot: 40000 bytes measured at 12000 tokens
    // against a target of 9000 gives 30000. The divisor is above zero because it exceeds the
    // content target.
    std::uint64_t next = budget * content_target / m->exact_tokens;
    // Takes at least one byte off per pass, but does not go below the floor; once the floor is
    // reached the next test ends the loop.
    next = std::max(std::min(next, budget - 1), kExactByteFloor);
    if (next >= budget) break;
    budget = next;
    r = rebuild(budget);
    if (++passes == kExactReductionPasses) break;
  }

  // Stamped after the passes so that it covers their time, and before the count so that its digits
  // are included.
  if (started_at) attach_total_latency_ms(r, *started_at);
  const auto last = count(r);
  if (!last || last->exact_tokens > target) return fallback();
  // The content fits the target but has eaten into the report's reserve. With a target of 6000 and
  // a reserve of 500, a count of 5700 is returned without the report.
  if (last->exact_tokens > content_target) {
    count_wire_hard_floor(kSearchHardFloorSurface, "report_omitted_within_target");
    return r;
  }

  std::optional<json> structured = take_search_structured(r);
  WireEnforcementSummary summary;
  summary.before = first;
  summary.target_tokens = target;
  summary.enforcement_iterations = passes;
  const auto reported = attach_wire_tokenizer_report(
      structured,
      [&] {
        types::ToolResult probe;
        probe.content = r.content;
        probe.is_error = r.is_error;
        put_search_structured(probe, structured);
        return render_wire_envelope(probe, context);
      },
      policy, context, kSearchReportSurface, summary);
  if (!reported) {
    take_wire_tokenizer_field(structured);
    return fallback();
  }
  // The reply keeps its report only if it is within the target with the report included and the
  // report passes the enforcement check.
  if (reported->exact_tokens <= target &&
      wire_tokenizer_enforced(structured, policy, target, reported->proxy_tokens,
                              reported->exact_tokens)) {
    put_search_structured(r, std::move(structured));
    return r;
  }
  // Otherwise the report is taken out again, and the reply is counted without it, since the
  // content alone may still be within the target.
  const bool removed = take_wire_tokenizer_field(structured);
  put_search_structured(r, std::move(structured));
  const auto bare = count(r);
  if (!bare || bare->exact_tokens > target) return fallback();
  count_wire_hard_floor(kSearchHardFloorSurface,
                        removed ? "report_removed_within_target" : "report_omitted_within_target");
  return r;
}

}  // namespace qx::tools
