// One grounding hit per qualifying result of a reply: its kind, titles,
// age, staleness and scope, and the two passes that build the lists the
// selection compares.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "mcp-tools/domains/display/memory_titles.hpp"
#include "mcp-tools/domains/grounding/grounding.hpp"
#include "mcp-tools/domains/scope/conflict_notes.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

constexpr std::int64_t kHitSecondsPerDay = 86'400;
// An operational record passes only at a known age of 0 to 7 whole days; day 8 and an unknown age
// both drop it.
constexpr std::int64_t kHitNoiseDays = 8;
constexpr std::size_t kHitKeywordChars = 60;
constexpr std::size_t kHitDateBytes = 10;

// The order is the precedence: a result with score 0.4 and similarity 0.9 scores 0.4.
constexpr std::array<std::string_view, 3> kHitScoreKeys{"score", "similarity", "relevance"};
constexpr std::array<std::string_view, 4> kHitKindKeys{"kind", "type", "source_type", "result_type"};
constexpr std::array<std::string_view, 4> kHitKeywordKeys{"content_preview", "content", "summary",
                                                          "details"};
// Unlike the keyword keys, these are not alternatives: each one that holds text is joined into
// what the claim check reads.
constexpr std::array<std::string_view, 8> kHitClaimKeys{"content", "content_preview", "summary",
                                                        "description", "body", "text",
                                                        "value", "preview"};
constexpr std::array<std::string_view, 5> kHitSourceTimeKeys{"occurred_at", "captured_at", "updated_at",
                                                             "created_at", "timestamp"};
// Differs from the source time keys in order and members, so the date shown and the age can come
// from different fields: captured_at feeds only the age, started_at only the date.
constexpr std::array<std::string_view, 5> kHitDateKeys{"occurred_at", "created_at", "timestamp",
                                                       "started_at", "updated_at"};
constexpr std::array<std::string_view, 4> kHitNoiseKinds{"operation", "file_operation",
                                                         "command_execution", "permission_request"};
constexpr std::array<std::string_view, 5> kHitShortHorizonWords{"decision", "transcript", "conversation",
                                                                "session", "snapshot"};

// A plain substring test, not a word test: "plan" is found in "planning" and also in
// "explanation". The kind has to be in lower case already, as the words are.
bool hit_kind_has(std::string_view kind, std::string_view word) {
  return kind.find(word) != std::string_view::npos;
}

// A score held as a string is passed over and the next key is tried. With no number at all the
// score is 0, which the legacy pass still compares with its floor.
double hit_score(const json& result) {
  for (std::string_view key : kHitScoreKeys) {
    const auto it = result.find(key);
    if (it != result.end() && it->is_number()) return it->get<double>();
  }
  return 0;
}

// Goes from the most specific source to the least: a feed id backed by another feed field, the
// original type, the event type, then the general keys. The result is in lower case, which the
// noise and horizon tests rely on.
std::string hit_kind(const json& result) {
  if (const std::string* feed = types::json_string_member(result, "feed_id"); feed != nullptr) {
    if (result.contains("feed_name") || result.contains("item_id") || result.contains("item_kind")) {
      return "feed_item";
    }
  }
  if (auto kind = lowered_original_type(result)) return *std::move(kind);
  if (auto kind = lowered_event_type(result)) return *std::move(kind);
  for (std::string_view key : kHitKindKeys) {
    const auto it = result.find(key);
    if (it == result.end()) continue;
    // A value that is not a string ends the search instead of moving to the next key: kind 3
    // beside type "plan" gives "hit".
    if (!it->is_string()) return "hit";
    return types::ascii_lowercase(it->get_ref<const std::string&>());
  }
  return "hit";
}

// Decides only where the search keywords come from; the title itself is kept. The two prefixes are
// case-sensitive.
bool hit_title_is_placeholder(std::string_view title) {
  return is_placeholder_title(title) || title.starts_with("Memory ") || title.starts_with("Item ");
}

// The first non-blank text of the keys, each looked up in `metadata` first.
std::optional<std::string_view> hit_keyword_source(const json& result) {
  const auto metadata = result.find("metadata");
  const json* meta = metadata != result.end() && metadata->is_object() ? &*metadata : nullptr;
  for (std::string_view key : kHitKeywordKeys) {
    // Both holders are tried for one key before the next key, so a content_preview on the result
    // wins over a content in the metadata.
    for (const json* holder : {meta, &result}) {
      if (holder == nullptr) continue;
      const std::string* text = types::json_string_member(*holder, key);
      if (text == nullptr) continue;
      const std::string_view trimmed = types::trim_white_space(*text);
      if (!trimmed.empty()) return trimmed;
    }
  }
  return std::nullopt;
}

// Joins the title, the keywords and the claim texts into one string for a single check. Repeats
// are left in: outside the placeholder case the title and the keywords are the same text.
bool hit_historical_claim(const json& result, const std::string& title, const std::string& keywords) {
  std::string joined;
  const auto add = [&joined](std::string_view text) {
    // The space keeps the last word of one text from running into the first word of the next.
    if (!joined.empty()) joined.push_back(' ');
    joined.append(text);
  };
  if (!types::trim_white_space(title).empty()) add(title);
  if (!types::trim_white_space(keywords).empty()) add(keywords);
  for (std::string_view key : kHitClaimKeys) {
    if (auto text = trimmed_text_field(result, key)) add(*text);
  }
  return is_historical_status_claim(joined);
}

// Checks the shape only, not the ranges of month and day, so "2024-13-45" passes here. The length
// test comes first because the fixed indexes depend on it.
bool hit_is_plain_date(std::string_view text) {
  if (text.size() != kHitDateBytes || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// Accepts RFC 3339 text, the same with a space or a small t before the time, and a bare date.
// "2024-05-01 10:00:00Z" is parsed as "2024-05-01T10:00:00Z", and "2024-05-01" as midnight UTC of
// that day.
std::optional<types::Timestamp> hit_parse_time(std::string_view text) {
  if (text.size() > kHitDateBytes && (text[kHitDateBytes] == 't' || text[kHitDateBytes] == ' ')) {
    std::string canonical(text);
    canonical[kHitDateBytes] = 'T';
    if (auto parsed = types::Timestamp::parse_rfc3339(canonical)) return *parsed;
  } else if (auto parsed = types::Timestamp::parse_rfc3339(text)) {
    return *parsed;
  }
  if (hit_is_plain_date(text)) {
    if (auto parsed = types::Timestamp::parse_rfc3339(std::string(text) + "T00:00:00Z")) return *parsed;
  }
  return std::nullopt;
}

// Text that does not parse does not end the search: an occurred_at of "last week" lets captured_at
// be tried next.
std::optional<types::Timestamp> hit_source_time(const json& result) {
  for (std::string_view key : kHitSourceTimeKeys) {
    if (auto text = trimmed_text_field(result, key)) {
      if (auto parsed = hit_parse_time(*text)) return parsed;
    }
  }
  return std::nullopt;
}

// The first 10 bytes of the first long enough text; a cut inside a
// character steps back to the character's start.
std::optional<std::string> hit_date(const json& result) {
  const auto metadata = result.find("metadata");
  const json* meta = metadata != result.end() && metadata->is_object() ? &*metadata : nullptr;
  for (std::string_view key : kHitDateKeys) {
    // The result comes before its metadata here, the reverse of the keyword lookup. The text is
    // not parsed, so "yesterday at noon" would give "yesterday " with its trailing space.
    for (const json* holder : {&result, meta}) {
      if (holder == nullptr) continue;
      const std::string* text = types::json_string_member(*holder, key);
      if (text == nullptr || text->size() < kHitDateBytes) continue;
      std::size_t cut = kHitDateBytes;
      // Bytes of the form 10xxxxxx continue a UTF-8 character. With a three-byte character at
      // bytes 8 to 10 the cut goes from 10 to 9 to 8, which leaves the whole character out. Text
      // of exactly 10 bytes is taken whole.
      while (cut > 0 && cut < text->size() && (static_cast<unsigned char>((*text)[cut]) & 0xC0) == 0x80) {
        --cut;
      }
      return text->substr(0, cut);
    }
  }
  return std::nullopt;
}

// The default horizon of a kind that ages; none for one that never does.
std::optional<std::int64_t> hit_default_horizon(std::string_view kind) {
  // Tested before the short words, so a kind such as "plan_decision" gets 30 days and not 14.
  if (hit_kind_has(kind, "plan") || hit_kind_has(kind, "task")) return 30;
  for (std::string_view word : kHitShortHorizonWords) {
    if (hit_kind_has(kind, word)) return 14;
  }
  return std::nullopt;
}

// Hits that are not historical claims come first, then fresh ones, then the higher score, so a
// fresh hit at 0.3 stands before a stale one at 0.9. The legacy pass has already dropped scores
// that are not finite; a NaN here would break the strict ordering the sort needs.
bool hit_legacy_before(const GroundingHit& a, const GroundingHit& b) {
  if (a.historical_status_claim != b.historical_status_claim) return !a.historical_status_claim;
  if (a.stale != b.stale) return !a.stale;
  return a.score > b.score;
}

}  // namespace

// Lowered so that the result can be compared directly with the noise kinds and horizon words,
// which are written in lower case.
std::optional<std::string> lowered_original_type(const json& result) {
  if (auto text = trimmed_text_field(result, "original_type")) return types::ascii_lowercase(*text);
  return std::nullopt;
}

std::optional<std::string> lowered_event_type(const json& result) {
  if (auto text = trimmed_text_field(result, "event_type")) return types::ascii_lowercase(*text);
  return std::nullopt;
}

// The underscore names must match in full while the spaced ones match anywhere:
// "file_operation_log" is not noise, but "command execution result" is. Expects lower case.
bool is_operational_noise(std::string_view kind) {
  return std::find(kHitNoiseKinds.begin(), kHitNoiseKinds.end(), kind) != kHitNoiseKinds.end() ||
         hit_kind_has(kind, "command execution") || hit_kind_has(kind, "file operation");
}

namespace {

// What orders and admits a hit: its score, kind, age, staleness and claim.
// The rest of the hit is filled in only for the hits that are kept.
std::optional<GroundingHit> grounding_hit_core(const json& result, GroundingPass pass,
                                               const std::optional<RecallEvidenceScope>& scope,
                                               double min_score, const types::Timestamp& now) {
  if (!result.is_object()) return std::nullopt;
  GroundingHit hit;
  hit.score = hit_score(result);
  // The two passes have different gates. The candidate pass asks only that the provenance holds
  // for the scope and applies no score floor; the legacy pass looks only at the score. The finite
  // test is needed because NaN compares false with the floor and would slip through.
  if (pass == GroundingPass::candidate) {
    if (!provenance_contract_holds(locate_retrieval_provenance(result), scope)) return std::nullopt;
  } else if (!std::isfinite(hit.score) || hit.score < min_score) {
    return std::nullopt;
  }
  hit.kind = hit_kind(result);
  // Only snapshots are checked for a historical claim, and that claim decides staleness and order,
  // so their title and keywords are needed now. Other kinds get theirs in the finishing step,
  // after the cut to the limit.
  if (hit_kind_has(hit.kind, "snapshot")) {
    hit.title = derive_display_title(result);
    hit.search_keywords = hit.title;
    if (hit_title_is_placeholder(hit.title)) {
      if (auto source = hit_keyword_source(result)) {
        hit.search_keywords = first_line_excerpt(*source, kHitKeywordChars);
      }
    }
    hit.historical_status_claim = hit_historical_claim(result, hit.title, hit.search_keywords);
  }

  if (auto source = hit_source_time(result)) {
    hit.source_timestamp = *source;
    const std::int64_t seconds = types::whole_seconds_between(*source, now);
    // Whole days, rounded down: 90,000 seconds is 1 day. A source time ahead of the clock counts
    // as age 0. Without a readable time the age stays unset, and the hit can then never count as
    // aged.
    hit.age_days = seconds > 0 ? seconds / kHitSecondsPerDay : 0;
  }

  // The kind alone is not enough, since it names just one source: a feed entry whose event type is
  // "command_execution" has the kind "feed_item" and would otherwise pass as ordinary.
  const bool noise = is_operational_noise(hit.kind) ||
                     is_operational_noise(lowered_event_type(result).value_or("")) ||
                     is_operational_noise(lowered_original_type(result).value_or(""));
  if (noise && !(hit.age_days && *hit.age_days < kHitNoiseDays)) return std::nullopt;

  const auto status = trimmed_text_field(result, "status");
  const bool superseded = trimmed_text_field(result, "superseded_by").has_value() ||
                          (status && types::ascii_lowercase(*status) == "superseded");
  bool aged = false;
  if (hit.age_days) {
    if (const auto horizon = hit_default_horizon(hit.kind)) {
      // The comparison is strict: if the horizon comes back as 30, a hit of 30 days is still fresh
      // and one of 31 is aged.
      aged = *hit.age_days > grounding_stale_days(*horizon);
    }
  }
  hit.stale = superseded || hit.historical_status_claim || aged;
  // One reason is given even when several apply; being superseded outranks a historical claim,
  // which outranks age.
  if (superseded) {
    hit.stale_reason = "superseded";
  } else if (hit.historical_status_claim) {
    hit.stale_reason = "historical_status";
  } else if (aged) {
    hit.stale_reason = "aged";
  }
  return hit;
}

// The candidate pass only reaches here with a provenance whose scope held.
void grounding_hit_finish(const json& result, GroundingPass pass,
                          const std::optional<RecallEvidenceScope>& scope, GroundingHit& hit) {
  const json* provenance = locate_retrieval_provenance(result);
  if (provenance != nullptr) hit.retrieval_provenance = types::JsonValue(*provenance);
  if (auto identity = evidence_item_identity(result)) {
    hit.id_hint = std::move(identity->first);
    hit.id_field = std::move(identity->second);
  }
  // A snapshot normally arrives with the title and keywords its claim was judged on, and these are
  // kept. Other kinds arrive with an empty title.
  if (hit.title.empty()) {
    hit.title = derive_display_title(result);
    hit.search_keywords = hit.title;
    if (hit_title_is_placeholder(hit.title)) {
      if (auto source = hit_keyword_source(result)) {
        hit.search_keywords = first_line_excerpt(*source, kHitKeywordChars);
      }
    }
  }
  hit.conflict_note = render_possible_conflict_notes(result);
  // The legacy pass takes the project from the result's own fields. The candidate pass ignores
  // those and uses only what the provenance yields within the scope, so a bare project_id on the
  // result has no effect there.
  if (pass == GroundingPass::legacy) {
    if (auto project = trimmed_text_field(result, "source_project_id")) {
      hit.source_project_id = std::string(*project);
    } else if (auto fallback = trimmed_text_field(result, "project_id")) {
      hit.source_project_id = std::string(*fallback);
    }
  } else if (provenance != nullptr && scope) {
    const EvidenceSourceScope source_scope = provenance_source_scope(*provenance, *scope);
    // Both layers must hold a value before the id is read; otherwise no project is set on the hit.
    if (source_scope && *source_scope) hit.source_project_id = (*source_scope)->to_string();
  }
  hit.date = hit_date(result);
}

}  // namespace

// Judges one result by itself, with the same gates as the list but without its ordering or limit.
// Empty means the result was refused.
std::optional<GroundingHit> grounding_hit_from_result(const json& result, GroundingPass pass,
                                                      const std::optional<RecallEvidenceScope>& scope,
                                                      double min_score) {
  auto hit = grounding_hit_core(result, pass, scope, min_score, types::Timestamp::now());
  if (hit) grounding_hit_finish(result, pass, scope, *hit);
  return hit;
}

// Works in two steps: the cheap core for the results examined, then the finishing for those kept.
// It stores the pointers it is given, so they must be non-null and their results must outlive the
// call.
std::vector<GroundingHit> build_grounding_hits_of(std::span<const json* const> results, GroundingPass pass,
                                                  const std::optional<RecallEvidenceScope>& scope) {
  const double min_score = grounding_min_score();
  const auto limit = static_cast<std::size_t>(grounding_max_hits());
  // Read once, so that two results with the same source time get the same age even if a day
  // boundary passes during the loop.
  const types::Timestamp now = types::Timestamp::now();
  struct Built {
    GroundingHit hit;
    const json* result;
  };
  std::vector<Built> built;
  for (const json* result : results) {
    // The candidate pass keeps the order it is given, so its first hits are
    // already the ones kept.
    if (pass == GroundingPass::candidate && built.size() == limit) break;
    if (auto hit = grounding_hit_core(*result, pass, scope, min_score, now)) {
      built.push_back(Built{std::move(*hit), result});
    }
  }
  // The legacy pass has to see every result before cutting, since the best may stand last. The
  // sort is stable, so equal hits keep the order of the reply.
  if (pass == GroundingPass::legacy) {
    std::stable_sort(built.begin(), built.end(),
                     [](const Built& a, const Built& b) { return hit_legacy_before(a.hit, b.hit); });
  }
  // Cuts before the finishing step, so dropped hits cost no titles, notes or dates.
  if (built.size() > limit) built.resize(limit);
  std::vector<GroundingHit> hits;
  hits.reserve(built.size());
  for (Built& b : built) {
    grounding_hit_finish(*b.result, pass, scope, b.hit);
    hits.push_back(std::move(b.hit));
  }
  return hits;
}

// A reply that is not an object, or has no results array, gives an empty list and not an error.
// The items are pointers into the reply, so nothing is copied.
std::vector<GroundingHit> build_grounding_hits(const json& reply, GroundingPass pass) {
  if (!reply.is_object()) return {};
  const auto results = reply.find("results");
  if (results == reply.end() || !results->is_array()) return {};
  std::vector<const json*> items;
  items.reserve(results->size());
  for (const json& result : *results) items.push_back(&result);
  return build_grounding_hits_of(items, pass, recall_evidence_scope(reply));
}

}  // namespace qx::tools
