/*
 * Decides whether grounding runs and for how long, and turns its hits into pack text and reply
 * JSON. The switches read the current settings on each call and fall back to a default when a
 * value is unset. The renderers, the summary and the JSON form walk the hits in the order given,
 * so the caller's ranking fixes both numbering and output order. Headline, relevance and follow-up
 * call of a hit come from context_recall_hints.hpp; the warnings and the reading rules around them
 * are added here.
 */
#include "mcp-tools/domains/grounding/context_grounding.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "mcp-tools/domains/grounding/context_recall_hints.hpp"
#include "mcp-types/json/json_or_null.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

constexpr std::chrono::milliseconds kGroundingWaitDefault{3000};
constexpr std::uint64_t kGroundingWaitMinMs = 500;
constexpr std::uint64_t kGroundingWaitMaxMs = 10000;
constexpr std::size_t kSummaryTopKinds = 4;
constexpr std::string_view kGroundingPolicyRevision = "grounding-evidence-v3";

// Matched as substrings of lowercased text, so entries must be lowercase, and a short one such as
// "no output" already covers the longer ones that contain it. Keep the array size equal to the
// number of phrases: a size too large would add empty views, and an empty phrase is found in every
// text.
constexpr std::array<std::string_view, 22> kHistoricalStatusPhrases = {
    "unexecuted",
    "unrun",
    "unanswered",
    "no response",
    "no output",
    "zero output",
    "empty placeholder",
    "produced no response",
    "produced no output",
    "produced the empty placeholder",
    "assistant produced no response",
    "assistant produced no output",
    "checklist was not executed",
    "not executed",
    "not run",
    "remains fully unexecuted",
    "remains unanswered",
    "remains unrun",
    "remains incomplete",
    "remains pending",
    "status ping unanswered",
    "silent failure",
};

// Hits and counts keep their member defaults, so a caller can report this selection through the
// same JSON path as a real one.
GroundingSelection fallback_selection(std::string status) {
  GroundingSelection selection;
  selection.status = std::move(status);
  selection.selection_mode = "shadow";
  return selection;
}

// At most one status warning per hit: a past failure state says the most,
// then a successor, then plain age.
enum class HitWarning { None, HistoricalStatus, Superseded, Stale };

// The order of the tests is the priority. A hit that is both stale and "superseded" gets the
// successor warning, and a superseded one is warned about even when its stale flag is unset. Any
// other stale_reason adds no warning by itself.
HitWarning hit_warning(const GroundingHit& hit) {
  if (hit.historical_status_claim) return HitWarning::HistoricalStatus;
  if (hit.stale_reason && *hit.stale_reason == "superseded") return HitWarning::Superseded;
  if (hit.stale) return HitWarning::Stale;
  return HitWarning::None;
}

// Each piece begins with a line break and ends without one, so the warnings and the conflict note
// can be appended to the same line.
void append_compact_hit(std::string& out, std::size_t number, const GroundingHit& hit) {
  out +=
      fmt::format("\n  {}. {} ({}) \u2192 {}", number, grounding_hit_headline(hit),
                  grounding_hit_relevance(hit), grounding_hit_follow_up(hit, hit.search_keywords));
  switch (hit_warning(hit)) {
    case HitWarning::HistoricalStatus:
      out += " [historical status claim; verify newer work before treating as current]";
      break;
    case HitWarning::Superseded:
      out += " [superseded; follow the successor instead]";
      break;
    case HitWarning::Stale:
      out += " [verify freshness before relying]";
      break;
    case HitWarning::None:
      break;
  }
  // Kept apart from the switch because a conflict can accompany any status warning; one hit may
  // show both.
  if (hit.conflict_note) {
    out += fmt::format(" [DECISION_CONFLICT: {}; confirm which stands before relying on either]",
                       *hit.conflict_note);
  }
}

// Unlike the compact form, each piece here ends its own line, so a warning or conflict note
// becomes an indented line below the hit.
void append_full_hit(std::string& out, std::size_t number, const GroundingHit& hit) {
  out += fmt::format("{}. **{}** (kind: `{}`, {})\n   \u2192 {}\n", number,
                     grounding_hit_headline(hit), hit.kind, grounding_hit_relevance(hit),
                     grounding_hit_follow_up(hit, hit.search_keywords));
  switch (hit_warning(hit)) {
    case HitWarning::HistoricalStatus:
      out +=
          "   ! Historical status claim: prior no-output/unexecuted/unanswered evidence only. "
          "Verify newer work before treating it as current.\n";
      break;
    case HitWarning::Superseded:
      out += "   ! Superseded: a newer item replaced this one. Use the successor, not this hit.\n";
      break;
    case HitWarning::Stale:
      out +=
          "   ! Time-sensitive and stale: refresh this source before using it to plan or "
          "implement.\n";
      break;
    case HitWarning::None:
      break;
  }
  if (hit.conflict_note) {
    out += fmt::format(
        "   ! Decision conflict: {}. Confirm with the user which decision stands before relying "
        "on either; supersede the loser.\n",
        *hit.conflict_note);
  }
}

}  // namespace

// Grounding is on unless clearly switched off: an unset value or an unknown word such as
// "disabled" leaves it on.
bool grounding_enabled() {
  const auto& value = types::current_settings().grounding_enabled;
  if (!value) return true;
  const std::string word = types::env_parse::normalise_word(*value);
  return !(word == "0" || word == "no" || word == "off" || word == "false");
}

// Bounds the wait on both sides: "200" becomes 500 ms, "1500" stays, "60000" becomes 10000 ms. As
// "0" also becomes 500 ms, this setting cannot remove the wait. Text that is not a count gives the
// default and is not clamped.
std::chrono::milliseconds grounding_wait_timeout() {
  const auto& value = types::current_settings().grounding_timeout_ms;
  if (!value) return kGroundingWaitDefault;
  const auto ms = types::env_parse::count(types::trim_white_space(*value));
  if (!ms) return kGroundingWaitDefault;
  return std::chrono::milliseconds(std::clamp(*ms, kGroundingWaitMinMs, kGroundingWaitMaxMs));
}

bool grounding_rollout_configured() {
  const types::Settings& settings = types::current_settings();
  return settings.grounding_rollout.has_value() || settings.grounding_force_shadow.has_value();
}

GroundingSelection grounding_selection_disabled() { return fallback_selection("disabled"); }

GroundingSelection grounding_selection_unavailable() { return fallback_selection("unavailable"); }

// Reports status, mode and counts; the hits themselves go out through grounding_hits_to_json.
nlohmann::json grounding_shadow_summary_json(const GroundingSelection& selection) {
  return nlohmann::json{
      {"status", selection.status},
      {"selection_mode", selection.selection_mode},
      {"policy_revision", kGroundingPolicyRevision},
      {"shadow_hit_count", selection.shadow_hit_count},
      {"legacy_hit_count", selection.legacy_hit_count},
      {"overlap_count", selection.overlap_count},
  };
}

// Lowercasing first lets "Checklist was NOT RUN" match "not run". Just ASCII letters are folded,
// which is enough because the phrases are ASCII.
bool is_historical_status_claim(std::string_view text) {
  const std::string lowered = types::ascii_lowercase(text);
  return std::any_of(
      kHistoricalStatusPhrases.begin(), kHistoricalStatusPhrases.end(),
      [&](std::string_view phrase) { return lowered.find(phrase) != std::string::npos; });
}

std::string render_grounding_block(const std::vector<GroundingHit>& hits, bool compact) {
  // Without this return, an empty list would still print the heading and the rules about hits that
  // are not there.
  if (hits.empty()) return {};
  std::string out;
  if (compact) {
    out +=
        "\n[GROUNDING] Prior work for this message \u2014 read BEFORE code search OR clarifying "
        "questions:";
    // Numbers shown to the reader start at 1, the index at 0.
    for (std::size_t i = 0; i < hits.size(); ++i) append_compact_hit(out, i + 1, hits[i]);
    out +=
        "\n  RULE: if a hit answers a question you were about to ask the user (which env? which "
        "region? which DB? what's the deadline?), READ IT INSTEAD. Asking the user something a "
        "runbook/decision/doc/transcript already records is wasted turns.";
    out +=
        "\n  FRESHNESS: time-sensitive hits marked stale-check are evidence, not current truth; "
        "refresh with the suggested tool call before planning or implementing from them.";
    out +=
        "\n  HISTORICAL-STATUS: no-output/unexecuted/unanswered snapshots describe prior failure "
        "state only; verify newer commits, events, or probes before treating them as current.";
    out +=
        "\n  Skip if irrelevant. session(action=\"ground\", user_message=\"...\") for a one-shot "
        "bundle.\n";
    return out;
  }
  // Full form: its pieces end in line breaks, whereas the compact form mostly opens with them.
  // Text moved from one form to the other needs its breaks adjusted.
  out +=
      "\U0001F9ED [GROUNDING] Prior work matching your message \u2014 read these BEFORE searching "
      "code OR asking clarifying questions:\n";
  for (std::size_t i = 0; i < hits.size(); ++i) append_full_hit(out, i + 1, hits[i]);
  out +=
      "\n\u26A0\uFE0F Anti-pattern: asking the user a fact a runbook / decision / doc / "
      "transcript already records.\n";
  out +=
      "If a hit above answers a question you were about to ask (which env? which DB? which "
      "region? when's the deadline?), READ THE HIT INSTEAD of asking the user. Each redundant "
      "clarifying turn costs the user time and breaks flow.\n";
  out +=
      "\nFreshness rule: decisions, transcript continuity, snapshots, plans, and tasks are "
      "time-sensitive. When a hit is marked stale-check, use it as a lead and refresh it before "
      "relying on it for planning or implementation. Historical-status hits are prior "
      "failure/status evidence, not current truth.\n";
  out +=
      "\nSkip if truly irrelevant. Reading 1\u20132 anchors here often avoids both a multi-pass "
      "repo search and a clarifying-question round trip.\n";
  out += "One-shot bundle: `session(action=\"ground\", user_message=\"...\")`.\n\n";
  return out;
}

// Makes one pass over the hits. Counts cover all of them, while the list of kinds stops growing at
// kSummaryTopKinds.
GroundingSummary summarize_grounding_hits(const std::vector<GroundingHit>& hits) {
  GroundingSummary summary;
  summary.hit_count = static_cast<std::uint32_t>(hits.size());
  std::optional<types::Timestamp> newest;
  std::optional<types::Timestamp> oldest;
  for (const GroundingHit& hit : hits) {
    // Keeps the first distinct kinds in hit order, not the most frequent: decision, doc, decision,
    // hit, task, plan, lesson gives decision, doc, task, plan. The generic "hit" and an empty kind
    // take no slot. The linear search stays cheap because the list holds at most four entries.
    if (summary.top_kinds.size() < kSummaryTopKinds && !hit.kind.empty() && hit.kind != "hit" &&
        std::find(summary.top_kinds.begin(), summary.top_kinds.end(), hit.kind) ==
            summary.top_kinds.end()) {
      summary.top_kinds.push_back(hit.kind);
    }
    // A substring test, so a compound kind that contains "decision" counts too, even if it found
    // no place in top_kinds.
    if (hit.kind.find("decision") != std::string::npos) ++summary.decision_count;
    if (hit.stale) ++summary.stale_count;
    // Hits without a source timestamp do not affect the range. With a single dated hit, newest and
    // oldest are the same moment; with none, both stay unset.
    if (hit.source_timestamp) {
      if (!newest || *newest < *hit.source_timestamp) newest = hit.source_timestamp;
      if (!oldest || *hit.source_timestamp < *oldest) oldest = hit.source_timestamp;
    }
  }
  if (newest) summary.newest_source_at = newest->to_rfc3339();
  if (oldest) summary.oldest_source_at = oldest->to_rfc3339();
  return summary;
}

// Takes the summary by value so that its strings can be moved out without touching the caller's
// copy. Missing dates and an empty kind list are left out of the object, not written as null.
nlohmann::json grounding_summary_json(GroundingSummary summary) {
  nlohmann::json out = {
      {"hit_count", summary.hit_count},
      {"decision_count", summary.decision_count},
      {"stale_count", summary.stale_count},
  };
  if (summary.newest_source_at) out["newest_source_at"] = std::move(*summary.newest_source_at);
  if (summary.oldest_source_at) out["oldest_source_at"] = std::move(*summary.oldest_source_at);
  if (!summary.top_kinds.empty()) {
    out["top_kinds"] = types::json_array_of_strings(summary.top_kinds);
  }
  return out;
}

nlohmann::json grounding_hits_to_json(const std::vector<GroundingHit>& hits) {
  // Starts as an explicit array so that no hits yields [] and not null.
  nlohmann::json out = nlohmann::json::array();
  for (const GroundingHit& hit : hits) {
    nlohmann::json item = {
        {"kind", hit.kind},
        {"title", hit.title},
        {"score", hit.score},
        {"id_hint", types::json_or_null(hit.id_hint)},
        {"id_field", types::json_or_null(hit.id_field)},
        {"date", types::json_or_null(hit.date)},
        {"source_timestamp", hit.source_timestamp
                                 ? nlohmann::json(hit.source_timestamp->to_rfc3339())
                                 : nlohmann::json(nullptr)},
        {"age_days", hit.age_days ? nlohmann::json(*hit.age_days) : nlohmann::json(nullptr)},
        {"stale", hit.stale},
        {"historical_status_claim", hit.historical_status_claim},
        {"search_keywords", hit.search_keywords},
        {"conflict_note", types::json_or_null(hit.conflict_note)},
    };
    // These three keys appear just when set, while the absent optional fields above are written as
    // null; readers must allow for both. The first star opens the optional, the second reaches the
    // JSON inside JsonValue.
    if (hit.retrieval_provenance) item["retrieval_provenance"] = **hit.retrieval_provenance;
    if (hit.source_project_id) item["source_project_id"] = *hit.source_project_id;
    if (hit.stale_reason) item["stale_reason"] = *hit.stale_reason;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace qx::tools
