/*
 * Scores listed items against a piece of text and turns the ranking into one id, a refusal or a
 * list of candidates. resolve_item_reference returns early for a UUID; other text goes through
 * unwrap_list_envelope, rank_lookup_candidates and resolve_lookup_candidates in turn.
 * exact_lookup_matches uses the same ranking but keeps the exact matches alone. The later steps
 * rely on the best candidate standing first, because they look at the front of the list without
 * sorting it again. No state is kept between calls.
 */
#include "mcp-tools/domains/memory/lookup.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/memory/doc_match.hpp"
#include "mcp-tools/domains/memory/listing.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

constexpr std::int64_t kIdScore = 10000;
constexpr std::int64_t kEqualTitleScore = 9000;
constexpr std::int64_t kTitleContainsScore = 7200;
constexpr std::int64_t kTextContainsScore = 6600;
// Measured on the normalised title. A short title such as "api" would turn up inside many
// unrelated texts, so below this length it can only score by the word rule.
constexpr std::size_t kTextContainsMinTitleBytes = 8;
constexpr std::int64_t kWordBaseScore = 2500;
// Less than LOOKUP_AMBIGUITY_MARGIN, so one more word found does not settle a choice: 2800 for two
// words against 2650 for one is still ambiguous.
constexpr std::int64_t kPerWordScore = 150;
// More than the margin, so a title holding all the words stands clear of one that misses a word:
// for a two-word text, 3400 against 2650.
constexpr std::int64_t kAllWordsBonus = 600;
constexpr std::string_view kUntitled = "(untitled)";

// Members are tried in the order given, and one that is blank or yields no string gives way to the
// next. An item with no usable title still gets a placeholder, so that it can be found by its id.
std::string candidate_title(const nlohmann::json& item, std::span<const std::string_view> members) {
  for (const std::string_view name : members) {
    const std::string* text = types::json_string_member(item, name);
    if (text == nullptr) continue;
    const std::string_view trimmed = types::trim_white_space(*text);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(kUntitled);
}

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
  return a.size() == b.size() && types::ascii_lowercase(a) == types::ascii_lowercase(b);
}

// The score of the word rule, or none when no word of the text is found.
std::optional<std::int64_t> word_overlap_score(std::string_view normalized_title,
                                               std::string_view normalized_text) {
  std::int64_t words = 0;
  std::int64_t found = 0;
  std::size_t start = 0;
  // The bound is inclusive because `start` may equal the size after a trailing space; substr then
  // gives an empty word, which is skipped. After the last word `start` is size + 1, which ends the
  // loop.
  while (start <= normalized_text.size()) {
    std::size_t end = normalized_text.find(' ', start);
    if (end == std::string_view::npos) end = normalized_text.size();
    const std::string_view word = normalized_text.substr(start, end - start);
    if (!word.empty()) {
      ++words;
      // This is a substring test, so "plan" is found in "planning". A word repeated in the text
      // counts once for each time it occurs.
      if (normalized_title.find(word) != std::string_view::npos) ++found;
    }
    start = end + 1;
  }
  if (found == 0) return std::nullopt;
  // With the text "deploy api guide", a title holding two of the words scores 2500 + 300 = 2800;
  // one holding all three scores 2500 + 450 + 600 = 3550.
  return kWordBaseScore + kPerWordScore * found + (found == words ? kAllWordsBonus : 0);
}

// Numbers from 1 and ends each line with a newline, so a caller that wants no trailing break has
// to trim it.
std::string candidate_lines(std::span<const LookupCandidate> candidates) {
  std::string lines;
  const std::size_t shown = std::min(candidates.size(), LOOKUP_LISTED_CANDIDATES);
  for (std::size_t i = 0; i < shown; ++i) {
    lines += fmt::format("{}. **{}** (id: {})\n", i + 1, candidates[i].title,
                         candidates[i].id.to_string());
  }
  return lines;
}

types::ClientError lookup_refusal(std::string text) {
  return types::ClientError(types::ClientError::Validation{std::move(text)});
}

nlohmann::json supersede_candidates_value(std::string_view text,
                                          std::span<const LookupCandidate> candidates) {
  nlohmann::json listed = nlohmann::json::array();
  const std::size_t shown = std::min(candidates.size(), LOOKUP_LISTED_CANDIDATES);
  for (std::size_t i = 0; i < shown; ++i) {
    listed.push_back({{"id", candidates[i].id.to_string()},
                      {"score", candidates[i].score},
                      {"title", candidates[i].title}});
  }
  // The nested braces become a JSON object because each inner pair starts with a string.
  return {{"candidates", std::move(listed)}, {"lookup", std::string(text)}, {"resolved", false}};
}

std::string supersede_candidates_text(std::string_view text,
                                      std::span<const LookupCandidate> candidates) {
  std::string out = fmt::format(
      "[CANDIDATES] Multiple nodes match \"{}\"; nothing was superseded. Retry supersede_node "
      "with node_id set to one of:\n",
      text);
  out += candidate_lines(candidates);
  out.resize(types::trim_white_space_end(out).size());
  return out;
}

}  // namespace

std::vector<LookupCandidate> rank_lookup_candidates(const nlohmann::json& items,
                                                    std::string_view text,
                                                    std::span<const std::string_view> members,
                                                    std::size_t limit) {
  std::vector<LookupCandidate> ranked;
  const std::string_view query = types::trim_white_space(text);
  if (query.empty() || !items.is_array()) return ranked;
  // Kept beside `query` because ids are compared with the trimmed text, while titles are compared
  // in normalised form on both sides.
  const std::string normalized_query = normalize_match_text(query);

  for (const nlohmann::json& item : items) {
    // An item without a parsable id is dropped, since a candidate has to end in an id the caller
    // can use.
    const std::string* id_text = types::json_string_member(item, "id");
    if (id_text == nullptr) continue;
    auto id = types::Uuid::parse(*id_text);
    if (!id) continue;
    LookupCandidate candidate{candidate_title(item, members), id.value(), 0, false};

    if (equals_ascii_case_insensitive(query, candidate.id.to_string())) {
      candidate.score = kIdScore;
      candidate.exact = true;
    } else {
      // An empty needle is found in every string, so without this check each title would score as
      // containing the text.
      if (normalized_query.empty()) continue;
      const std::string normalized_title = normalize_match_text(candidate.title);
      if (normalized_title == normalized_query) {
        candidate.score = kEqualTitleScore;
        candidate.exact = true;
      } else if (normalized_title.find(normalized_query) != std::string::npos) {
        candidate.score = kTitleContainsScore;
      } else if (normalized_title.size() >= kTextContainsMinTitleBytes &&
                 normalized_query.find(normalized_title) != std::string::npos) {
        candidate.score = kTextContainsScore;
      } else if (auto words = word_overlap_score(normalized_title, normalized_query)) {
        candidate.score = *words;
      } else {
        // Items that match no rule are left out rather than kept at 0, so each ranked score is at
        // least 2650.
        continue;
      }
    }
    ranked.push_back(std::move(candidate));
  }

  // The stable sort leaves items with equal score and title in listing order, which keeps the
  // result repeatable.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const LookupCandidate& a, const LookupCandidate& b) {
                     if (a.score != b.score) return a.score > b.score;
                     return a.title < b.title;
                   });
  // Cut only after sorting; stopping the loop early would keep the first items instead of the best
  // ones.
  if (ranked.size() > limit) ranked.resize(limit);
  return ranked;
}

bool lookup_is_ambiguous(std::span<const LookupCandidate> candidates) {
  if (candidates.size() < 2 || candidates[0].exact) return false;
  // Needs the best-first order. 7200 against 7200 is ambiguous; 7200 against 6600 is not, as 6600
  // + 200 falls short of 7200.
  return candidates[1].score > 0 &&
         candidates[1].score + LOOKUP_AMBIGUITY_MARGIN >= candidates[0].score;
}

Result<ResolvedReference, types::ClientError> resolve_lookup_candidates(
    std::string_view label, std::string_view text, std::span<const LookupCandidate> candidates) {
  // Must come first: front() below is undefined on an empty span.
  if (candidates.empty()) {
    return qx::err(lookup_refusal(fmt::format(
        "No {} found matching \"{}\". Use list_{} to inspect available IDs.", label, text, label)));
  }
  if (lookup_is_ambiguous(candidates)) {
    return qx::err(lookup_refusal(
        fmt::format("Multiple {} match \"{}\". Retry with an explicit id from the list below, or "
                    "pass delete_all=true to remove ALL exact-title matches in one call:\n\n",
                    label, text) +
        candidate_lines(candidates)));
  }
  const LookupCandidate& best = candidates.front();
  ResolvedReference chosen{best.id, std::nullopt};
  if (!best.exact) {
    chosen.note =
        fmt::format("Resolved \"{}\" to {} (id: {}).", text, best.title, best.id.to_string());
  }
  return chosen;
}

Result<ResolvedReference, types::ClientError> resolve_item_reference(
    std::string_view label, std::string_view text, const nlohmann::json& listing,
    std::span<const std::string_view> members) {
  if (auto id = types::Uuid::parse(types::trim_white_space(text))) {
    return ResolvedReference{id.value(), std::nullopt};
  }
  // Points into `listing`, so it is used only while that value is alive. A listing without a list
  // ranks as empty and ends in the "No ... found" refusal.
  const nlohmann::json* items = unwrap_list_envelope(listing);
  const std::vector<LookupCandidate> ranked =
      items == nullptr ? std::vector<LookupCandidate>()
                       : rank_lookup_candidates(*items, text, members, LOOKUP_RESOLVE_LIMIT);
  return resolve_lookup_candidates(label, text, ranked);
}

std::vector<LookupCandidate> exact_lookup_matches(const nlohmann::json& listing,
                                                  std::string_view text,
                                                  std::span<const std::string_view> members) {
  const nlohmann::json* items = unwrap_list_envelope(listing);
  if (items == nullptr) return {};
  // The wider limit leaves room for many items that share one title, where resolving needs only
  // the top few.
  std::vector<LookupCandidate> ranked =
      rank_lookup_candidates(*items, text, members, LOOKUP_EXACT_LIMIT);
  std::erase_if(ranked, [](const LookupCandidate& c) { return !c.exact; });
  return ranked;
}

// Text and JSON are built from the same span with the same cap, so both name the same candidates
// in the same order.
types::ToolResult render_supersede_candidates(std::string_view text,
                                              std::span<const LookupCandidate> candidates) {
  return tool_result_from_text_and_json(supersede_candidates_text(text, candidates),
                                        supersede_candidates_value(text, candidates));
}

types::ToolResult render_supersede_candidates(std::string_view text,
                                              std::span<const LookupCandidate> candidates,
                                              bool structured) {
  return tool_result_from_text_and_json(supersede_candidates_text(text, candidates),
                                        supersede_candidates_value(text, candidates), structured);
}

}  // namespace qx::tools
