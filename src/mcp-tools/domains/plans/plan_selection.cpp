/*
 * Merges plan lists and picks one plan from them, either the latest actionable one or the best
 * match for a lookup text. A lookup is normalised once and tried in falling strictness: equal
 * title, title containing it, any text containing it, and finally a score over its separate words.
 * Titles and texts go through the same normalisation as the lookup, which is what makes plain
 * string comparison work. Candidates are handled as pointers into a list that must stay alive, and
 * the chosen plan is copied out before that list goes away.
 */
#include "mcp-tools/domains/plans/plan_selection.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "mcp-tools/domains/plans/plan_records.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_alphanumeric.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Words too common to tell plans apart. They must be lowercase, as tokens are lowercased before
// the lookup, and the array size must be kept equal to the number of entries.
constexpr std::array<std::string_view, 32> kPlanStopWords = {
    "and",  "are",  "can",  "for",  "has",  "its",   "mcp",   "run",   "see",    "the",     "was",
    "data", "does", "from", "have", "into", "look",  "plan",  "pull",  "that",   "this",    "tool",
    "were", "with", "about", "after", "check", "there", "please", "should", "already", "retrieve"};

bool is_plan_stop_word(std::string_view word) {
  return std::find(kPlanStopWords.begin(), kPlanStopWords.end(), word) != kPlanStopWords.end();
}

// A plan without a status reads as "draft" and so counts as actionable.
bool plan_is_actionable(const json& plan) {
  return !is_terminal_plan_status(plan_status_or_default(plan));
}

// The first present of the four time keys; a present non-string stops the
// search with an empty text.
std::string plan_recency_text(const json& plan) {
  // These texts are compared as strings, so later sorts higher only while the timestamps share one
  // sortable format, such as ISO 8601 in the same zone. A plan without a time has an empty text
  // and ranks last.
  for (std::string_view key : {"updated_at", "updatedAt", "created_at", "createdAt"}) {
    if (const json* value = types::json_member(plan, key)) {
      return value->is_string() ? value->get<std::string>() : std::string();
    }
  }
  return {};
}

std::string plan_match_title(const json& plan) {
  return normalize_plan_match_text(plan_title_or_default(plan));
}

// True when `a` ranks above `b` in the latest-actionable order (position
// breaks the last tie outside).
bool plan_ranks_above(const json& a, const json& b) {
  const bool act_a = plan_is_actionable(a);
  const bool act_b = plan_is_actionable(b);
  // Each key decides only when the ones before it are equal: an unfinished plan beats a finished
  // one even if the finished one was updated later.
  if (act_a != act_b) return act_a;
  const bool live_a = plan_shows_activity(a);
  const bool live_b = plan_shows_activity(b);
  if (live_a != live_b) return live_a;
  return plan_recency_text(a) > plan_recency_text(b);
}

std::optional<json> best_latest_actionable(const std::vector<const json*>& plans) {
  if (plans.empty()) return std::nullopt;
  const json* best = plans.front();
  for (std::size_t i = 1; i < plans.size(); ++i) {
    // Ranking is strict, so on a full tie the earlier plan stays. Finished plans are not filtered
    // out: if there are no others, the best of them is returned.
    if (plan_ranks_above(*plans[i], *best)) best = plans[i];
  }
  return *best;
}

// The pointers refer to elements of the given vector, so it must outlive the result and must not
// be changed meanwhile.
template <class Test>
std::vector<const json*> plans_where(const std::vector<json>& plans, Test test) {
  std::vector<const json*> out;
  for (const json& plan : plans) {
    if (test(plan)) out.push_back(&plan);
  }
  return out;
}

// Maximal runs of Unicode letters and digits.
std::vector<std::string> alphanumeric_runs(std::string_view text) {
  std::vector<std::string> runs;
  std::string current;
  for (std::size_t i = 0; i < text.size();) {
    const types::Utf8Char c = types::decode_utf8_at(text, i);
    // A length of 0 from the decoder still moves on by one byte; without that the loop would never
    // end.
    const std::size_t width = c.length == 0 ? 1 : c.length;
    if (types::is_unicode_alphanumeric(c.code_point)) {
      current.append(text.substr(i, width));
    } else if (!current.empty()) {
      runs.push_back(std::move(current));
      // A moved-from string has unspecified content, so it is cleared before the next run is
      // collected.
      current.clear();
    }
    i += width;
  }
  if (!current.empty()) runs.push_back(std::move(current));
  return runs;
}

void push_unique_token(std::vector<std::string>& tokens, std::string token) {
  if (std::find(tokens.begin(), tokens.end(), token) == tokens.end())
    tokens.push_back(std::move(token));
}

}  // namespace

// Joins the words with single spaces and lowercases ASCII letters: "  Fix   Daily Recap " becomes
// "fix daily recap". Other letters keep their case, so they match only when written the same way.
std::string normalize_plan_match_text(std::string_view text) {
  std::string joined;
  for (std::string_view word : types::split_white_space(text)) {
    if (word.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return types::ascii_lowercase(joined);
}

// Normalising later turns the line feeds into spaces, so a phrase can match across two fields:
// title "Fix login" and content "page errors" contain "login page".
std::string plan_search_text(const json& plan) {
  std::string out;
  bool first = true;
  for (std::string_view key : {"title", "content", "description"}) {
    if (const std::string* text = types::json_string_member(plan, key)) {
      if (!first) out += '\n';
      out += *text;
      first = false;
    }
  }
  return out;
}

bool plan_shows_activity(const json& plan) {
  if (!plan.is_object()) return false;
  if (plan_progress(plan) > 0) return true;
  if (const std::string* status = types::json_string_member(plan, "status")) {
    if (types::ascii_lowercase(types::trim_white_space(*status)) == "active") return true;
  }
  for (std::string_view key : {"tasks", "steps"}) {
    const json* list = types::json_member(plan, key);
    if (list != nullptr && list->is_array() && !list->empty()) return true;
  }
  return false;
}

std::vector<json> merge_unique_plans(std::span<const json* const> replies) {
  std::vector<json> out;
  std::unordered_set<std::string> seen;
  for (const json* reply : replies) {
    if (reply == nullptr || !reply->is_array()) continue;
    for (const json& plan : *reply) {
      if (const std::string* id = types::json_string_member(plan, "id")) {
        // The first record of an id is kept, so the order of the replies decides which copy wins.
        // Plans without a string id cannot be compared and are all kept.
        if (!seen.insert(*id).second) continue;
      }
      out.push_back(plan);
    }
  }
  return out;
}

std::optional<json> pick_latest_actionable(const json& plans) {
  if (!plans.is_array()) return std::nullopt;
  std::vector<const json*> all;
  for (const json& plan : plans) all.push_back(&plan);
  return best_latest_actionable(all);
}

std::optional<json> latest_actionable_in_lists(std::span<const json* const> replies) {
  const std::vector<json> merged = merge_unique_plans(replies);
  // The test accepts every plan; the call only turns the merged list into the pointers that
  // best_latest_actionable expects.
  return best_latest_actionable(plans_where(merged, [](const json&) { return true; }));
}

// Adds the word and, for words of five bytes or more, a rough singular, so that a plural in the
// query finds the singular in a plan. "queries" adds "queries" and "query", "tests" adds "tests"
// and "test". Shorter words than three bytes and stop words add nothing.
void add_query_token(std::vector<std::string>& tokens, std::string_view word) {
  std::string token = types::ascii_lowercase(types::trim_white_space(word));
  if (token.size() < 3 || is_plan_stop_word(token)) return;
  std::optional<std::string> stem;
  if (token.size() >= 5 && token.ends_with("ies")) {
    stem = token.substr(0, token.size() - 3) + "y";
  } else if (token.size() >= 5 && token.ends_with("s")) {
    // Every trailing s goes, so "process" gives "proce". That is harmless for matching, since
    // tokens are searched as substrings and "proce" is still found in "process".
    std::string cut = token;
    while (!cut.empty() && cut.back() == 's') cut.pop_back();
    stem = std::move(cut);
  }
  push_unique_token(tokens, std::move(token));
  if (stem && stem->size() > 2) push_unique_token(tokens, std::move(*stem));
}

std::vector<std::string> plan_query_tokens(std::string_view normalized_lookup) {
  std::vector<std::string> tokens;
  for (const std::string& run : alphanumeric_runs(normalized_lookup)) add_query_token(tokens, run);
  return tokens;
}

// Expects q already normalised and tokens made from it. Whole-phrase matches get fixed scores;
// otherwise each token found counts 240 in the title and 120 in the text, with bonuses for two
// title hits and three text hits. For the lookup "tests login" and a plan holding just the title
// "Login tests", the tokens tests, test and login all hit both: 720 + 360 + 600 + 300 = 1980.
std::int64_t score_plan_candidate(const json& plan, std::string_view q,
                                  std::span<const std::string> tokens) {
  // An empty text is found in every string, so without this each plan would score as a title
  // match.
  if (q.empty()) return 0;
  const std::string title = plan_match_title(plan);
  const std::string text = normalize_plan_match_text(plan_search_text(plan));
  if (title == q) return 10000;
  if (title.find(q) != std::string::npos) return 8000;
  if (text.find(q) != std::string::npos) return 6000;
  if (tokens.empty()) return 0;
  std::int64_t in_title = 0;
  std::int64_t in_text = 0;
  for (const std::string& token : tokens) {
    if (title.find(token) != std::string::npos) ++in_title;
    if (text.find(token) != std::string::npos) ++in_text;
  }
  if (in_title == 0 && in_text == 0) return 0;
  std::int64_t score = 240 * in_title + 120 * in_text;
  if (in_title >= 2) score += 600;
  if (in_text >= 3) score += 300;
  return score;
}

std::optional<json> select_plan_candidate(std::span<const json* const> replies,
                                          std::string_view lookup) {
  const std::string q = normalize_plan_match_text(lookup);
  // A blank lookup means no wish for a certain plan, so the latest actionable one is returned.
  if (q.empty()) return latest_actionable_in_lists(replies);
  const std::vector<json> candidates = merge_unique_plans(replies);
  // Each stage looks at all candidates before the next, looser one starts, so an exact title wins
  // over a newer plan that only contains the phrase. Within a stage the latest-actionable order
  // decides.
  if (auto exact = best_latest_actionable(
          plans_where(candidates, [&](const json& p) { return plan_match_title(p) == q; }))) {
    return exact;
  }
  if (auto titled = best_latest_actionable(plans_where(candidates, [&](const json& p) {
        return plan_match_title(p).find(q) != std::string::npos;
      }))) {
    return titled;
  }
  if (auto texted = best_latest_actionable(plans_where(candidates, [&](const json& p) {
        return normalize_plan_match_text(plan_search_text(p)).find(q) != std::string::npos;
      }))) {
    return texted;
  }
  // At this point no candidate contains the whole phrase, so the scores below come from single
  // tokens only.
  const std::vector<std::string> tokens = plan_query_tokens(q);
  const json* best = nullptr;
  std::int64_t best_score = 0;
  for (const json& plan : candidates) {
    const std::int64_t score = score_plan_candidate(plan, q, tokens);
    if (score <= 0) continue;
    bool better = best == nullptr || score > best_score;
    if (!better && score == best_score) {
      const bool act = plan_is_actionable(plan);
      const bool best_act = plan_is_actionable(*best);
      // Equal scores are settled by actionable first, then by recency; activity is not considered
      // here, and on a full tie the earlier plan stays.
      better = act != best_act ? act : plan_recency_text(plan) > plan_recency_text(*best);
    }
    if (better) {
      best = &plan;
      best_score = score;
    }
  }
  // No token hit anywhere gives none, not an unrelated plan.
  if (best == nullptr) return std::nullopt;
  return *best;
}

}  // namespace qx::tools
