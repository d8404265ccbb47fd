/*
 * Shrinks a reply's text and structured content towards a token limit and reports what was given
 * up. The main run measures the incoming reply, puts its own report into the structured object so
 * that the report's size counts too, drops structured members one at a time, and cuts text only
 * when that is not enough. Filling in the report can push the reply over again, so more tests and
 * text passes come after it. Estimates read cached lengths, so a change to text or members must
 * refresh them first. With structured content switched off, the text alone is fitted.
 */
#include "mcp-tools/domains/context/context_wire_budget.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "mcp-tools/domains/context/context_budget.hpp"
#include "mcp-tools/wire_report.hpp"
#include "mcp-tools/wire_result.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/metrics/metrics.hpp"

namespace qx::tools {

namespace {

using nlohmann::json;

constexpr int kEstimateRounds = 4;
constexpr std::string_view kCompactedLine =
    "\n[WIRE_BUDGET] Whole-wire context compacted to the requested token envelope.";

// The serialised length of an object whose members come and go, kept per
// member so that a fit test after a removal costs nothing.
class MemberLengths {
 public:
  explicit MemberLengths(const json& object) {
    for (const auto& [key, value] : object.items()) set(key, value);
  }
  void set(const std::string& key, const json& value) {
    // Takes the old length out first; otherwise a replaced value would be counted twice, and
    // emplace() below would keep the old entry.
    erase(key);
    std::optional<std::size_t> n;
    const auto k = ContextWireMeasurer::text_length(key);
    const auto v = ContextWireMeasurer::value_length(value);
    if (k && v) n = *k + 3 + *v;  // quotes and colon
    if (n) {
      sum_ += *n;
    } else {
      // A member whose length cannot be worked out is counted, not summed, so removing it later
      // makes the total known again.
      ++unwritable_;
    }
    members_.emplace(key, n);
  }
  void erase(std::string_view key) {
    const auto it = members_.find(key);
    if (it == members_.end()) return;
    if (it->second) {
      sum_ -= *it->second;
    } else {
      --unwritable_;
    }
    members_.erase(it);
  }
  std::optional<std::size_t> length() const {
    if (unwritable_ != 0) return std::nullopt;
    const std::size_t n = members_.size();
    // Two braces, the members, and a comma between neighbours. For {"a":1,"b":22} the members are
    // 1+3+1=5 and 1+3+2=6, so the length is 2+11+1=14.
    return 2 + sum_ + (n == 0 ? 0 : n - 1);
  }

 private:
  std::map<std::string, std::optional<std::size_t>, std::less<>> members_;
  std::size_t sum_ = 0;
  std::size_t unwritable_ = 0;
};

bool non_negative_integer(const json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

// Call only after non_negative_integer() has said yes: a negative value would wrap to a huge
// count.
std::uint64_t as_count(const json& v) {
  return v.is_number_unsigned() ? v.get<std::uint64_t>()
                                : static_cast<std::uint64_t>(v.get<std::int64_t>());
}

json upstream_estimate(const json& structured) {
  const json* report = types::json_member(structured, "wire_budget");
  if (report == nullptr) return nullptr;
  const json* after = types::json_member(*report, "estimated_tokens_after");
  if (after == nullptr || !non_negative_integer(*after)) return nullptr;
  return *after;
}

std::string_view budget_outcome(std::uint64_t before, std::uint64_t after, std::uint64_t limit) {
  // The final size is judged first, so a reply that was cut and is still too big is not called
  // degraded. With a limit of 1128, going from 1500 to 1100 is "degraded" and from 1500 to 1200 is
  // "hard_floor".
  if (after > limit) return "hard_floor";
  if (before > limit) return "degraded";
  return "within_budget";
}

void record_budget_metrics(std::uint64_t before, std::uint64_t after,
                           std::optional<std::uint64_t> requested, std::string_view outcome) {
  types::record_histogram("mcp_context_wire_tokens_before", {}, static_cast<double>(before));
  types::record_histogram("mcp_context_wire_tokens_after", {}, static_cast<double>(after));
  if (requested) {
    types::record_histogram("mcp_context_wire_budget_requested", {},
                            static_cast<double>(*requested));
  }
  types::increment_counter("mcp_context_wire_budget_outcomes_total", {{"outcome", outcome}});
}

types::ToolResult text_reply(std::string text) {
  types::ToolResult r;
  r.content.push_back(types::ContentItem::text(std::move(text)));
  return r;
}

std::uint64_t limit_for(std::uint64_t requested) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Adds without wrapping: 1000 gives 1128, while a request too close to the maximum gives the
  // maximum. A wrapped sum would be a tiny limit.
  return requested > max - kContextEnvelopeTokens ? max : requested + kContextEnvelopeTokens;
}

ContextWireBudgetRun compact_text_only(std::string text, std::uint64_t requested,
                                       ContextWireMeasurer& measurer) {
  const std::uint64_t limit = limit_for(requested);
  const std::uint64_t before = measurer.tokens(text, nullptr);
  if (before > limit) {
    text = "[WIRE_BUDGET] compacted; requested=" + std::to_string(requested) +
           ", envelope=" + std::to_string(kContextEnvelopeTokens) +
           "t, estimator=" + std::string(kContextWireEstimator) + "\n" + text;
  }
  TextBudgetOutcome fitted = fit_context_text_with(text, measurer, std::nullopt, limit);
  const std::uint64_t after = measurer.tokens(fitted.text, nullptr);
  const std::string_view outcome = budget_outcome(before, after, limit);
  record_budget_metrics(before, after, std::nullopt, outcome);
  spdlog::debug(
      "context MCP text-only whole-wire budget requested_tokens={} target_tokens={} "
      "estimated_tokens_before={} estimated_tokens_after={} dropped_text_blocks={} "
      "truncated_text={}",
      requested, limit, before, after, fitted.dropped_text_blocks, fitted.truncated_text);
  return {text_reply(std::move(fitted.text)), before, after, outcome, measurer.measurements()};
}

}  // namespace

const std::vector<std::string_view>& structured_drop_order() {
  // Earlier names are given up first, so moving one changes what survives a tight budget. The
  // report's key must stay out, since the run still writes to it after the drops.
  static const std::vector<std::string_view> order = {
      "why_this_context",      "_timing",          "proactive_context",
      "conversation_audit",    "snapshot_insights", "post_compact_restore",
      "team_priority_signals", "team_governance",  "team_recommendations",
      "team_context",          "tool_results",     "suggested_tools",
      "suggested_rules",       "semantic_intent",  "manifest",
      "vcs_context",           "recent_decisions", "memory_nodes",
      "flash_suggestions",     "items",            "matched_skills_typed",
      "matched_skills",        "lessons",          "remember_items",
      "instructions",          "summary",          "context",
      "grounding_hits",
  };
  return order;
}

void push_unique_string(std::vector<std::string>& list, std::string_view name) {
  if (std::find(list.begin(), list.end(), name) == list.end()) list.emplace_back(name);
}

ContextWireBudgetRun run_context_wire_budget(std::string text, json structured,
                                             std::uint64_t requested, const WireContext& context) {
  ContextWireMeasurer measurer(context);
  if (!types::include_structured_content()) {
    return compact_text_only(std::move(text), requested, measurer);
  }
  const std::uint64_t limit = limit_for(requested);
  const bool carried = measurer.carries_structured();

  // Lengths are only worked out when the structured part reaches the wire.
  std::optional<std::size_t> text_len = ContextWireMeasurer::text_length(text);
  std::optional<MemberLengths> members;
  // The outer optional says that there is a structured part, the inner one whether its length is
  // known. When the transport does not carry the part, members stays empty and must not be
  // dereferenced.
  auto structured_len = [&]() -> std::optional<std::optional<std::size_t>> {
    if (!carried) return std::optional<std::size_t>(0);
    return members->length();
  };
  auto estimate = [&] { return measurer.tokens(text_len, structured_len()); };
  auto fits = [&] { return estimate() <= limit; };

  std::uint64_t before = 0;
  if (!carried) {
    before = estimate();
  } else if (structured.is_object()) {
    members.emplace(structured);
    before = estimate();
  } else {
    before = measurer.tokens(text_len, ContextWireMeasurer::structured_length(structured));
  }
  // Read before the old report is removed below; afterwards the figure is gone.
  const json upstream = upstream_estimate(structured);
  // The report needs an object to live in, so any other value moves under a key: [1,2] becomes
  // {"value":[1,2]}.
  if (!structured.is_object()) {
    structured = json{{"value", std::move(structured)}};
    if (carried) members.emplace(structured);
  }

  auto report = [&]() -> json& { return structured["wire_budget"]; };
  // Must follow a write to the report whenever an estimate comes later; otherwise the cached
  // length is that of the old report.
  auto report_changed = [&] {
    if (carried) members->set("wire_budget", report());
  };
  (void)types::json_map_remove(structured, "wire_budget");
  // Goes in before any member is dropped, with provisional figures, so that fits() allows for its
  // size. The figure in before does not include this report, so a reply just under the limit can
  // end up over it.
  structured["wire_budget"] = json{
      {"requested_tokens", requested},
      {"envelope_tokens", kContextEnvelopeTokens},
      {"estimated_tokens_before", before},
      {"estimated_tokens_after", 0},
      {"dropped_structured_field_count", 0},
      {"dropped_text_block_count", 0},
      {"truncated_text", false},
      {"estimator", kContextWireEstimator},
      {"upstream_estimated_tokens", upstream},
      {"hard_floor_exceeded", false},
  };
  report_changed();

  std::vector<std::string> dropped;
  auto drop_while_over = [&](const auto& keys) {
    for (const auto& key : keys) {
      // Tested before each removal, so dropping stops as soon as the reply fits and the later keys
      // survive.
      if (fits()) return;
      if (types::json_map_remove(structured, key)) push_unique_string(dropped, key);
      if (carried) members->erase(key);
    }
  };
  drop_while_over(structured_drop_order());
  if (!fits()) {
    // Names are collected first, since removing members while iterating over them would break the
    // iteration. The report itself is left out.
    std::vector<std::string> rest;
    for (const auto& [key, value] : structured.items()) {
      if (key != "wire_budget") rest.push_back(key);
    }
    std::sort(rest.begin(), rest.end());
    drop_while_over(rest);
  }

  std::uint64_t dropped_blocks = 0;
  bool truncated = false;
  // May run up to three times, so block counts add up and the truncated flag stays set once set.
  // The length is refreshed here because estimates read it, not the text.
  auto text_pass = [&] {
    TextBudgetOutcome fitted = fit_context_text_with(text, measurer, structured_len(), limit);
    text = std::move(fitted.text);
    text_len = ContextWireMeasurer::text_length(text);
    dropped_blocks += fitted.dropped_text_blocks;
    truncated = truncated || fitted.truncated_text;
  };

  if (!fits()) {
    // The notice is added only when the incoming reply was too big, not when the new report alone
    // tipped it over.
    if (before > limit) text += kCompactedLine;
    text_len = ContextWireMeasurer::text_length(text);
    text_pass();
  }
  report()["dropped_structured_field_count"] = dropped.size();
  report()["dropped_text_block_count"] = dropped_blocks;
  report()["truncated_text"] = truncated;
  report()["dropped_structured_fields"] = types::json_array_of_strings(dropped);
  report_changed();

  // The list of dropped names may itself cost too much. It goes before more text is cut, and the
  // count of dropped fields remains.
  if (!fits()) {
    report().erase("dropped_structured_fields");
    report_changed();
    text_pass();
  }
  // Writing the figure changes the length being measured, so this repeats until the written and
  // measured values agree or the rounds run out. If 998 is written and the reply then measures
  // 999, 999 is written, and a next measurement of 999 ends the loop.
  for (int round = 0; round < kEstimateRounds; ++round) {
    const std::uint64_t m = estimate();
    const json& written = report()["estimated_tokens_after"];
    if (non_negative_integer(written) && as_count(written) == m) break;
    report()["estimated_tokens_after"] = m;
    report_changed();
  }
  // The longer figure may have tipped the reply over. Text cut here makes the written estimate
  // stale, hence the fresh one below.
  if (!fits()) text_pass();

  const std::uint64_t final_estimate = estimate();
  report()["estimated_tokens_after"] = final_estimate;
  report()["dropped_text_block_count"] = dropped_blocks;
  report()["truncated_text"] = truncated;
  report()["hard_floor_exceeded"] = final_estimate > limit;

  const std::string_view outcome = budget_outcome(before, final_estimate, limit);
  record_budget_metrics(before, final_estimate, requested, outcome);
  spdlog::debug(
      "context MCP whole-wire budget requested_tokens={} envelope_tokens={} target_tokens={} "
      "estimated_tokens_before={} estimated_tokens_after={} dropped_structured_fields={} "
      "dropped_text_blocks={} truncated_text={}",
      requested, kContextEnvelopeTokens, limit, before, final_estimate, dropped.size(),
      dropped_blocks, truncated);

  types::ToolResult reply = text_reply(std::move(text));
  reply.structured_content = types::JsonValue(types::to_structured_object(std::move(structured)));
  return {std::move(reply), before, final_estimate, outcome, measurer.measurements()};
}

types::ToolResult compact_context_wire_budget(std::string text, json structured,
                                              std::uint64_t requested_tokens) {
  return run_context_wire_budget(std::move(text), std::move(structured), requested_tokens,
                                 current_wire_context())
      .reply;
}

types::ToolResult omitted_context_reply(bool is_error, const WireContext& context,
                                        std::uint64_t limit) {
  types::ToolResult reply = text_reply(std::string(kContextOmittedText));
  // Set before the envelope is rendered for counting. The count's result is ignored, so this reply
  // is returned whatever its own size.
  reply.is_error = is_error;
  (void)count_wire_fallback_outcome("context", render_wire_envelope(reply, context), limit);
  return reply;
}

}  // namespace qx::tools
