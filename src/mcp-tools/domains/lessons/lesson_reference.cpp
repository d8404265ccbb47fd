/*
 * Scores lesson records against what the caller typed and settles on one lesson or refuses.
 * rank_lesson_matches gives each usable candidate a score from its identifier or title and sorts
 * the list, best first. resolve_lesson_reference relies on that order: it decides from the first
 * two entries alone, so an unsorted list would give a wrong answer. Both refusals are Validation
 * errors whose text tells the caller how to retry.
 */
#include "mcp-tools/domains/lessons/lesson_reference.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mcp-tools/domains/memory/doc_match.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

constexpr std::int64_t kLessonIdScore = 10000;
constexpr std::int64_t kLessonTitleScore = 9000;
constexpr std::int64_t kTitleHoldsReference = 7200;
constexpr std::int64_t kReferenceHoldsTitle = 6500;
// One matched word is worth 140, less than this margin, so titles that differ by a single partial
// hit stay ambiguous: three of four words score 2820, two of four 2680, and 2820 is within 2680 +
// 200.
constexpr std::int64_t kAmbiguityMargin = 200;
constexpr std::size_t kAmbiguityListed = 5;

// The views point into the argument, so the normalized text must outlive the returned words.
// Repeated spaces yield no empty word.
std::vector<std::string_view> lesson_words(std::string_view normalized) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (start < normalized.size()) {
    std::size_t end = normalized.find(' ', start);
    if (end == std::string_view::npos) end = normalized.size();
    if (end > start) words.push_back(normalized.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// 0 when nothing of the reference is found in the title.
std::pair<std::int64_t, bool> lesson_score(const types::Uuid& id, std::string_view trimmed,
                                           std::string_view reference,
                                           std::span<const std::string_view> words,
                                           std::string_view title) {
  if (types::ascii_lowercase(trimmed) == id.to_string()) return {kLessonIdScore, true};
  // An empty string is found in every title, so without this check such a reference would match
  // each candidate at 7200.
  if (reference.empty()) return {0, false};
  if (title == reference) return {kLessonTitleScore, true};
  if (title.find(reference) != std::string_view::npos) return {kTitleHoldsReference, false};
  // Titles of seven bytes or fewer are left to the word count below; a title like "test" sits
  // inside too many longer references to mean much.
  if (title.size() > 7 && reference.find(title) != std::string_view::npos) {
    return {kReferenceHoldsTitle, false};
  }
  // Words match as substrings, so "test" is also found in "latest".
  const auto found = static_cast<std::int64_t>(std::count_if(
      words.begin(), words.end(),
      [&](std::string_view word) { return title.find(word) != std::string_view::npos; }));
  if (found == 0) return {0, false};
  const bool all = found == static_cast<std::int64_t>(words.size());
  // Two of three words give 2400 + 280 = 2680; three of three give 2400 + 420 + 600 = 3420.
  return {2400 + 140 * found + (all ? 600 : 0), false};
}

types::ClientError lesson_refusal(std::string text) {
  return types::ClientError(types::ClientError::Validation{std::move(text)});
}

}  // namespace

std::vector<LessonMatch> rank_lesson_matches(std::span<const nlohmann::json> candidates,
                                             std::string_view reference) {
  const std::string_view trimmed = types::trim_white_space(reference);
  if (trimmed.empty()) return {};
  const std::string normalized = normalize_match_text(trimmed);
  const std::vector<std::string_view> words = lesson_words(normalized);
  std::vector<LessonMatch> matches;
  for (const nlohmann::json& candidate : candidates) {
    const std::string* id_text = types::json_string_member(candidate, "id");
    if (id_text == nullptr) continue;
    auto id = types::Uuid::parse(*id_text);
    if (!id) continue;
    std::string title = lesson_display_title(candidate);
    // The title is scored in normalized form but kept as displayed. The temporary normalized text
    // lives until the call has returned plain values.
    const auto [score, exact] =
        lesson_score(*id, trimmed, normalized, words, normalize_match_text(title));
    if (score < 1) continue;
    matches.push_back({std::move(title), *id, score, exact});
  }
  std::stable_sort(matches.begin(), matches.end(), [](const LessonMatch& a, const LessonMatch& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.title < b.title;
  });
  return matches;
}

Result<ResolvedLesson, types::ClientError> resolve_lesson_reference(
    std::string_view reference, std::span<const LessonMatch> matches) {
  const std::string quoted = "\"" + std::string(reference) + "\"";
  if (matches.empty()) {
    return err(lesson_refusal("No lessons found matching " + quoted +
                              ". Use session(action=\"get_lessons\", query=" + quoted +
                              ") to inspect candidates."));
  }
  const LessonMatch& best = matches.front();
  // An exact hit skips the margin check and carries no note.
  if (best.exact) return ResolvedLesson{best.id, std::nullopt};
  if (matches.size() > 1 && matches[1].score > 0 &&
      best.score <= matches[1].score + kAmbiguityMargin) {
    std::string text = "Multiple lessons match " + quoted +
                       ". Please retry with an explicit lesson_id:\n\n";
    // The list shows the top entries by rank, including ones that lie outside the margin.
    const std::size_t listed = std::min(matches.size(), kAmbiguityListed);
    for (std::size_t i = 0; i < listed; ++i) {
      text += std::to_string(i + 1) + ". **" + matches[i].title +
              "** (id: " + matches[i].id.to_string() + ")\n";
    }
    return err(lesson_refusal(std::move(text)));
  }
  return ResolvedLesson{best.id, "Resolved lesson " + quoted + " to **" + best.title +
                                     "** (id: " + best.id.to_string() + ")."};
}

}  // namespace qx::tools
