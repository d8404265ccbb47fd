/*
 * Reads the grounding settings, brings recall results into one shape and chooses which list of
 * hits a reply yields. The selection normalises the reply's results in place, builds the legacy
 * list from them, then builds the candidate list from a pool of pointers into that same reply,
 * where supplements stand in for the results they replace. Both lists are built in either mode so
 * that they can be compared; the mode only decides which one is returned. Settings are looked up
 * on each call, and unreadable text falls back to a default.
 */
#include "mcp-tools/domains/grounding/grounding.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-session/grounding_state.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/display/memory_titles.hpp"
#include "mcp-tools/local_path_guard.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

constexpr std::int64_t kGroundingMaxHitsCeiling = 12;
constexpr std::int64_t kGroundingStaleDaysFloor = 1;
constexpr std::int64_t kGroundingStaleDaysCeiling = 3650;

// Source in `metadata`, target in the result.
constexpr std::pair<std::string_view, std::string_view> kLiftedIdentifiers[] = {
    {"event_id", "event_id"},   {"transcript_id", "transcript_id"},
    {"doc_id", "doc_id"},       {"node_id", "node_id"},
    {"event_type", "event_type"}, {"original_type", "kind"},
    {"node_type", "node_type"}, {"content_preview", "content_preview"},
};

// Hints that name a result which is not a memory event.
constexpr std::string_view kNonEventHints[] = {"doc",           "document",       "node",
                                               "knowledgenode", "knowledge_node", "transcript"};

// A non-empty string member in ASCII lower case; none for anything else.
std::optional<std::string> lowered_hint(const nlohmann::json& result, std::string_view key) {
  // An empty string counts as no hint, just like a missing or non-string member, so callers have
  // one case to handle.
  const auto it = result.find(key);
  if (it == result.end() || !it->is_string()) return std::nullopt;
  const std::string& text = it->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return types::ascii_lowercase(text);
}

bool grounding_all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits after an optional sign (`signs` says which are allowed), as a
// number of the given type; none for anything else.
template <class Number>
std::optional<Number> grounding_whole_number(std::string_view text, std::string_view signs) {
  // std::from_chars never accepts a leading '+', so "+7" is parsed as "7". A sign missing from
  // `signs` stays in the digits and fails the digit test: "-7" is refused with "+" but parsed
  // whole with "+-".
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && signs.find(digits.front()) != std::string_view::npos) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (!grounding_all_digits(digits)) return std::nullopt;
  // from_chars takes the sign itself, so hand it the '-' back.
  const std::string_view parsed = negative ? text : digits;
  Number out{};
  const auto [end, ec] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), out);
  // A number too large for the type is refused here, not capped. With a 64-bit unsigned type,
  // 99999999999999999999 gives none, so grounding_max_hits answers its default of 5 and not the
  // ceiling of 12.
  if (ec != std::errc() || end != parsed.data() + parsed.size()) return std::nullopt;
  return out;
}

std::optional<double> grounding_decimal(std::string_view text) {
  std::string_view number = text;
  // One '+' is dropped because std::from_chars rejects it. In "+-1" and "++1" it stays, so the
  // parse fails instead of reading the rest as a number.
  if (number.size() > 1 && number.front() == '+' && number[1] != '-' && number[1] != '+') {
    number.remove_prefix(1);
  }
  if (number.empty()) return std::nullopt;
  double out = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), out);
  // Out of range is a parse too: the float syntax gives an infinity or zero.
  if (end != number.data() + number.size()) return std::nullopt;
  // std::from_chars reports the same error for too large and too small and leaves `out` unchanged,
  // so the result is chosen from the text: "1e400" becomes infinity, "-1e400" minus infinity and
  // "1e-400" zero.
  if (ec == std::errc::result_out_of_range) {
    const bool tiny = number.find("e-") != std::string_view::npos ||
                      number.find("E-") != std::string_view::npos;
    const bool minus = number.front() == '-';
    if (tiny) return minus ? -0.0 : 0.0;
    return minus ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (ec != std::errc()) return std::nullopt;
  return out;
}

std::string grounding_selection_event_text(std::string_view mode, std::size_t legacy,
                                           std::size_t candidate, std::uint64_t overlap,
                                           std::int64_t elapsed_us) {
  return fmt::format(
      "grounding selection target=mcp_tools::domains::grounding policy_revision={} "
      "selection_mode={} legacy_hit_count={} candidate_hit_count={} overlap_count={} "
      "elapsed_us={}",
      GROUNDING_POLICY_REVISION, mode, legacy, candidate, overlap, elapsed_us);
}

bool same_hit_identity(const GroundingHit& a, const GroundingHit& b) {
  // All three parts must agree, since the same id text may occur under another field or in another
  // project. Two hits without an id could match as well, which is why the overlap count skips
  // those first.
  return a.id_hint == b.id_hint && a.id_field == b.id_field && a.source_project_id == b.source_project_id;
}

}  // namespace

std::int64_t grounding_max_hits() {
  const auto& value = types::current_settings().grounding_max_hits;
  if (!value) return GROUNDING_DEFAULT_MAX_HITS;
  // Only '+' is allowed, so "-3" is no number here and gives the default, while " +20 " is
  // trimmed, read as 20 and capped to 12.
  const auto hits = grounding_whole_number<std::uint64_t>(types::trim_white_space(*value), "+");
  if (!hits) return GROUNDING_DEFAULT_MAX_HITS;
  if (*hits == 0) return 1;
  // The minimum is taken while the value is still unsigned; casting first could turn a huge number
  // negative and slip it under the ceiling.
  return static_cast<std::int64_t>(std::min<std::uint64_t>(*hits, kGroundingMaxHitsCeiling));
}

double grounding_min_score() {
  const auto& value = types::current_settings().grounding_min_score;
  if (!value) return GROUNDING_DEFAULT_MIN_SCORE;
  return grounding_decimal(types::trim_white_space(*value)).value_or(GROUNDING_DEFAULT_MIN_SCORE);
}

std::int64_t grounding_stale_days(std::int64_t default_days) {
  const auto& value = types::current_settings().grounding_stale_days;
  if (!value) return default_days;
  const auto days = grounding_whole_number<std::int64_t>(types::trim_white_space(*value), "+-");
  if (!days) return default_days;
  // A negative number is valid input and ends at the floor: "-5" gives 1, "9999" gives 3650.
  // `default_days` is returned above without this clamp.
  return std::clamp(*days, kGroundingStaleDaysFloor, kGroundingStaleDaysCeiling);
}

std::string grounding_selection_mode(const std::optional<std::string>& user_scope,
                                     const std::optional<types::Uuid>& workspace_id,
                                     const std::optional<types::Uuid>& project_id) {
  // The effective values are compared, not whether a setting is present, so an explicit "5" or an
  // unreadable limit still lets the rollout decide. A NaN score floor differs from every number
  // and therefore means shadow.
  if (grounding_max_hits() != GROUNDING_DEFAULT_MAX_HITS ||
      grounding_min_score() != GROUNDING_DEFAULT_MIN_SCORE) {
    return "shadow";
  }
  std::optional<std::string> workspace;
  if (workspace_id) workspace = workspace_id->to_string();
  std::optional<std::string> project;
  if (project_id) project = project_id->to_string();
  return evaluate_grounding_rollout(user_scope, workspace, project);
}

void normalize_search_result(nlohmann::json& result) {
  if (!result.is_object()) return;
  // The right side is evaluated before the member is created or overwritten, so the title is
  // derived from the result as it arrived. It also runs before the lifting below and replaces a
  // title the result already had.
  result["title"] = derive_display_title(result);
  const auto metadata = result.find("metadata");
  if (metadata != result.end() && metadata->is_object()) {
    // A copy: adding members to the result may move the metadata object.
    const nlohmann::json source = *metadata;
    // A member the result already has wins, even when it is null. `original_type` becomes `kind`
    // with its case unchanged, and the `result_type` fallback below is then not used.
    for (const auto& [from, to] : kLiftedIdentifiers) {
      if (result.contains(to)) continue;
      const auto value = source.find(from);
      if (value != source.end()) result[std::string(to)] = *value;
    }
  }
  if (!result.contains("kind")) {
    const auto type = result.find("result_type");
    if (type != result.end() && type->is_string()) {
      result["kind"] = types::ascii_lowercase(type->get_ref<const std::string&>());
    }
  }
  // A `source_kind` that is present shuts out `result_type` even when it is empty or not a string;
  // the hint is then none.
  const std::optional<std::string> hint = result.contains("source_kind")
                                              ? lowered_hint(result, "source_kind")
                                              : lowered_hint(result, "result_type");
  // This has to follow the lifting, so that an identifier found only in `metadata` also counts and
  // keeps `id` from being taken for an event.
  const bool identified = result.contains("event_id") || result.contains("doc_id") ||
                          result.contains("node_id") || result.contains("transcript_id");
  const bool non_event =
      hint && std::find(std::begin(kNonEventHints), std::end(kNonEventHints), *hint) !=
                  std::end(kNonEventHints);
  // For example, a result with just `id` "42" gains `event_id` "42", while one whose `result_type`
  // is "Document" keeps only its `id`.
  if (!identified && !non_event) {
    const auto id = result.find("id");
    if (id != result.end()) result["event_id"] = *id;
  }
}

GroundingSelection select_grounding_evidence(nlohmann::json& reply,
                                             const std::optional<std::string>& session_id,
                                             std::string_view selection_mode) {
  const auto started = std::chrono::steady_clock::now();
  if (!reply.is_object()) return grounding_selection_unavailable();
  const auto results = reply.find("results");
  if (results == reply.end() || !results->is_array()) return grounding_selection_unavailable();
  // Both lists read the normalised members, so this comes before any hit is built. Only `results`
  // is rewritten; the supplements are used as they came.
  for (nlohmann::json& result : *results) normalize_search_result(result);

  const bool shadow = selection_mode == "shadow";
  GroundingSelection selection;
  selection.selection_mode = std::string(selection_mode);
  // Shadow mode carries on because it returns the legacy list, which needs no supplements. In a
  // live mode the early return leaves the hits empty but the mode already filled in.
  if (!shadow) {
    const std::string* supplements = types::json_string_member(reply, "supplemental_status");
    if (supplements != nullptr && *supplements == "unavailable") {
      selection.status = "unavailable";
      return selection;
    }
  }

  const std::optional<RecallEvidenceScope> scope = recall_evidence_scope(reply);
  // From here until both lists are built, the reply must not change: the vectors hold bare
  // pointers to its array elements.
  std::vector<const nlohmann::json*> legacy_items;
  legacy_items.reserve(results->size());
  for (const nlohmann::json& result : *results) legacy_items.push_back(&result);
  std::vector<GroundingHit> legacy = build_grounding_hits_of(legacy_items, GroundingPass::legacy, scope);

  // The pool points into the reply and changes nothing in it: the results
  // the supplements replace, then the supplements, each kept once.
  static const nlohmann::json kNoSourceIds = nlohmann::json::array();
  const nlohmann::json* source_ids = types::json_member(reply, "supplemental_source_ids");
  if (source_ids == nullptr || !source_ids->is_array()) source_ids = &kNoSourceIds;
  std::vector<const nlohmann::json*> pool;
  // One set serves both loops, and results are offered first, so an accepted result wins over a
  // supplement with the same key. A result named in the source ids is not offered at all, even if
  // its supplement is then refused.
  EvidenceKeys seen;
  const auto offer = [&](const nlohmann::json& item) {
    if (accept_candidate_result(scope, seen, item)) pool.push_back(&item);
  };
  for (const nlohmann::json& result : *results) {
    if (!is_supplemented_result(*source_ids, result)) offer(result);
  }
  if (const nlohmann::json* extra = types::json_member(reply, "supplemental_results");
      extra != nullptr && extra->is_array()) {
    for (const nlohmann::json& item : *extra) offer(item);
  }
  // The candidate pass keeps the order it is given and cuts at the hit limit, so sorting
  // afterwards would be too late: the best evidence could already be gone.
  sort_candidate_pool(pool, session_id);
  std::vector<GroundingHit> candidate = build_grounding_hits_of(pool, GroundingPass::candidate, scope);

  std::uint64_t overlap = 0;
  for (const GroundingHit& hit : candidate) {
    if (!hit.id_hint) continue;
    // This counts candidate hits that have a legacy twin, not pairs, so one candidate adds at most
    // 1 however many legacy hits match it.
    if (std::any_of(legacy.begin(), legacy.end(),
                    [&](const GroundingHit& other) { return same_hit_identity(hit, other); })) {
      ++overlap;
    }
  }
  if (spdlog::should_log(spdlog::level::debug)) {
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const auto elapsed_us = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
    spdlog::debug("{}", grounding_selection_event_text(selection_mode, legacy.size(),
                                                       candidate.size(), overlap, elapsed_us));
  }
  // The sizes must be taken before the move below, which empties one of the two lists.
  selection.shadow_hit_count = candidate.size();
  selection.legacy_hit_count = legacy.size();
  selection.overlap_count = overlap;
  selection.hits = shadow ? std::move(legacy) : std::move(candidate);
  selection.status = selection.hits.empty() ? "no_evidence" : "available";
  return selection;
}

GroundingSelection select_grounding_evidence(nlohmann::json&& reply,
                                             const std::optional<std::string>& session_id,
                                             std::string_view selection_mode) {
  // A named rvalue reference is an lvalue, so this calls the overload above and does not recurse.
  // The temporary outlives the call, and with it the pointer pool.
  return select_grounding_evidence(reply, session_id, selection_mode);
}

void clear_session_grounding_unread(const std::shared_ptr<session::SessionManager>& sessions) {
  if (!sessions) return;
  // Without a usable local folder there is no state to address, and the call quietly does nothing.
  const auto folder = folder_on_this_disk(sessions->snapshot_state().folder_path);
  if (folder) session::clear_grounding_unread(*folder);
}

}  // namespace qx::tools
