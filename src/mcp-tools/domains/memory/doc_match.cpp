/*
 * Scores documents against a few words and decides whether one of them is clearly meant.
 * score_doc_matches prepares the query once, gives each document the strongest phrase rule that
 * applies plus points for shared terms, then sorts and trims the list. pick_confident_doc reads
 * the fields written there, so it is meant to run on that output. Titles and queries are compared
 * only after normalize_match_text, while ids are compared as typed apart from letter case.
 */
#include "mcp-tools/domains/memory/doc_match.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

constexpr std::array<std::string_view, 35> kDocStopWords = {
    "an",   "in",    "me",       "of",        "on",     "to",     "up",      "and",
    "doc",  "for",   "get",      "mcp",       "see",    "the",    "docs",    "file",
    "from", "look",  "open",     "page",      "pull",   "read",   "repo",    "show",
    "view", "files", "pages",    "inside",    "lookup", "please", "within",  "project",
    "document", "documents", "quorvelantrix"};

constexpr std::array<std::string_view, 12> kDocIntentWords = {
    "doc",    "docs",    "spec",    "specs",    "guide",     "manual",
    "readme", "runbook", "document", "documents", "playbook", "reference"};

bool doc_word_listed(std::span<const std::string_view> words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

bool doc_contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Folds ASCII letters only; other bytes must be identical. Taking the character as unsigned char
// keeps bytes above 127 from turning negative.
bool doc_ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The view points into the JSON value and is valid only while that value is unchanged. An absent
// member, a non-string and a blank string all give an empty view.
std::string_view doc_trimmed_member(const nlohmann::json& value, const char* name) {
  if (!value.is_object()) return {};
  auto it = value.find(name);
  if (it == value.end() || !it->is_string()) return {};
  return types::trim_white_space(it->get_ref<const std::string&>());
}

// The words are views into the argument, so the normalized text must outlive the result.
std::vector<std::string_view> doc_words_of(std::string_view normalized) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < normalized.size()) {
    std::size_t end = normalized.find(' ', start);
    if (end == std::string_view::npos) end = normalized.size();
    if (end > start) out.push_back(normalized.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// What a query contributes to every document's score, worked out once.
struct PreparedDocQuery {
  // A view into the caller's query, which has to stay alive while documents are scored.
  std::string_view trimmed;
  std::string normalized;
  std::vector<std::string> terms;
  std::string stripped;
  std::vector<std::string> phrases;
  bool doc_intent = false;
};

PreparedDocQuery prepare_doc_query(std::string_view query) {
  PreparedDocQuery q;
  q.trimmed = types::trim_white_space(query);
  q.normalized = normalize_match_text(q.trimmed);
  q.terms = doc_query_terms(q.normalized);
  // The stripped query is the terms joined again: "the deploy guide" keeps its full form in
  // normalized and becomes "deploy guide" here.
  for (const auto& term : q.terms) {
    if (!q.stripped.empty()) q.stripped += ' ';
    q.stripped += term;
  }
  // Quotes are looked for in the trimmed text because normalizing removes them. They pair up from
  // the left, and an opening quote without a partner adds no phrase.
  std::optional<std::size_t> open;
  for (std::size_t i = 0; i < q.trimmed.size(); ++i) {
    if (q.trimmed[i] != '"') continue;
    if (!open) {
      open = i + 1;
      continue;
    }
    std::string phrase = normalize_match_text(q.trimmed.substr(*open, i - *open));
    if (!phrase.empty()) q.phrases.push_back(std::move(phrase));
    open.reset();
  }
  // Checked on all words and not on the terms: "doc" and "docs" are stop words too and would be
  // gone from the terms.
  for (std::string_view word : doc_words_of(q.normalized)) {
    if (doc_word_listed(kDocIntentWords, word)) {
      q.doc_intent = true;
      break;
    }
  }
  return q;
}

struct DocScore {
  std::int64_t score = 0;
  std::string_view source = "none";
  bool exact = false;
};

DocScore score_one_doc(const PreparedDocQuery& q, const nlohmann::json& doc) {
  const std::string_view title = doc_trimmed_member(doc, "title");
  // The title is the basis of matching, so a document without one scores 0 whatever its id is.
  if (title.empty()) return {};
  const std::string t = normalize_match_text(title);
  const std::string_view id = doc_trimmed_member(doc, "id");
  const std::string_view n = q.normalized;
  const std::string_view s = q.stripped;

  std::int64_t phrase = 0;
  std::string_view source = "none";
  bool exact = false;
  // Keeps the strongest rule with its name and exact flag, so the order of the checks does not
  // matter. The exact rules give 2000 or more and the others 1700 or less, which means a partial
  // match cannot displace an exact one.
  auto raise = [&](std::int64_t score, std::string_view name, bool is_exact) {
    if (score <= phrase) return;
    phrase = score;
    source = name;
    exact = is_exact;
  };
  if (!q.trimmed.empty() && !id.empty() && doc_ascii_iequal(q.trimmed, id)) {
    raise(2500, "doc_id", true);
  }
  // An empty needle is found in every string, and two titles without ASCII letters or digits both
  // normalize to nothing. These guards keep such texts from matching everything.
  if (!n.empty()) {
    if (n == t) raise(2200, "exact_title", true);
    if (n != t && doc_contains(t, n) && doc_words_of(n).size() >= 3) raise(1400, "query_substring", false);
    // The length limit keeps short titles from matching by accident: a document titled "API" is
    // not named by every query that contains those letters.
    if (doc_contains(n, t) && t.size() >= 12) raise(800, "title_in_query", false);
  }
  if (!s.empty()) {
    if (s == t) raise(2000, "normalized_title", true);
    if (s != t && doc_contains(t, s)) raise(1550, "normalized_substring", false);
    if (!doc_contains(t, s) && doc_contains(s, t) && t.size() >= 12) {
      raise(850, "title_in_stripped_query", false);
    }
  }
  for (const auto& p : q.phrases) {
    if (p == t) {
      raise(2100, "quoted_exact", true);
    } else if (doc_contains(t, p)) {
      raise(1700, "quoted_phrase", false);
    }
  }

  std::int64_t hits = 0;
  // Terms match anywhere in the title, inside words too, so "api" hits "rapid". A repeated term
  // counts each time.
  for (const auto& term : q.terms) hits += doc_contains(t, term) ? 1 : 0;
  if (hits == 0 && phrase == 0) return {};

  std::int64_t score = phrase + 120 * hits;
  const auto term_count = static_cast<std::int64_t>(q.terms.size());
  // A query of stop words only has no terms, and 0 hits of 0 must not earn the bonus. For "deploy
  // staging" and the title "Staging deploy notes" no phrase rule applies, and the score is 2 * 120
  // + 360 = 600.
  if (!q.terms.empty() && hits == term_count) {
    score += 360;
    if (phrase == 0) source = "all_terms";
  } else if (hits >= 3) {
    score += 180;
    if (phrase == 0) source = "strong_overlap";
  } else {
    // Two hits out of four terms give 240 + 80 = 320 when no phrase rule applied.
    if (hits == 2) score += 80;
    // One weak term of a longer query says nothing about the document.
    if (phrase == 0 && term_count >= 3 && hits == 1) return {};
    if (phrase == 0) source = "term_overlap";
  }
  // Added only after the early returns, so a word such as "guide" strengthens a match but cannot
  // create one.
  if (q.doc_intent) {
    score += 120;
    if (phrase == 0) source = "doc_intent_overlap";
  }
  return {score, source, phrase > 0 && exact};
}

std::optional<std::int64_t> doc_integer_score(const nlohmann::json& doc) {
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find("match_score");
  if (it == doc.end()) return std::nullopt;
  // The JSON library reports unsigned numbers as integers too, so they are checked first; a value
  // too large for the signed type counts as no score.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

std::string normalize_match_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  // Every byte of a non-ASCII character separates, so a character of several
  // bytes still yields one separator.
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
    if (!keep) {
      // A separator is only remembered and is written before the next kept character. Leading and
      // trailing ones therefore vanish: "--Foo, Bar!" becomes "foo bar".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return out;
}

std::vector<std::string> doc_query_terms(std::string_view normalized_query) {
  std::vector<std::string> out;
  for (std::string_view word : doc_words_of(normalized_query)) {
    if (word.size() < 2 || doc_word_listed(kDocStopWords, word)) continue;
    out.emplace_back(word);
  }
  return out;
}

std::vector<nlohmann::json> score_doc_matches(std::vector<nlohmann::json> docs,
                                              std::string_view query, std::size_t limit) {
  const PreparedDocQuery q = prepare_doc_query(query);
  struct Ranked {
    std::int64_t score;
    std::size_t position;
  };
  std::vector<Ranked> order;
  order.reserve(docs.size());
  for (std::size_t i = 0; i < docs.size(); ++i) {
    const DocScore s = score_one_doc(q, docs[i]);
    // Fields of these names already in the document are overwritten, so a list can be scored
    // again. Entries that are no objects have no title, score 0 and are dropped below.
    if (docs[i].is_object()) {
      docs[i]["match_score"] = s.score;
      docs[i]["match_source"] = s.source;
      docs[i]["exact_match"] = s.exact;
    }
    order.push_back({s.score, i});
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const Ranked& a, const Ranked& b) { return a.score > b.score; });
  std::vector<nlohmann::json> out;
  for (const Ranked& r : order) {
    if (out.size() >= limit) break;
    if (r.score == 0) continue;
    // Each position occurs once in the order, so moving the document out leaves nothing that is
    // read later.
    out.push_back(std::move(docs[r.position]));
  }
  return out;
}

// The result points into candidates and is valid only as long as that vector is left alone.
const nlohmann::json* pick_confident_doc(const std::vector<nlohmann::json>& candidates,
                                         std::string_view query) {
  const std::string_view trimmed = types::trim_white_space(query);
  const std::string normalized = normalize_match_text(trimmed);
  if (!normalized.empty()) {
    for (const auto& doc : candidates) {
      if (!doc.is_object()) continue;
      if (auto it = doc.find("exact_match"); it != doc.end() && it->is_boolean() && it->get<bool>()) {
        return &doc;
      }
      const std::string_view id = doc_trimmed_member(doc, "id");
      if (!id.empty() && doc_ascii_iequal(id, trimmed)) return &doc;
      const std::string_view title = doc_trimmed_member(doc, "title");
      if (!title.empty() && normalize_match_text(title) == normalized) return &doc;
    }
  }
  if (candidates.empty()) return nullptr;
  const nlohmann::json& first = candidates.front();
  if (!first.is_object()) return nullptr;
  const auto score = doc_integer_score(first);
  // 840 with a runner-up at 480 is a pick; 840 against 600 is ambiguous and gives null. A
  // runner-up without a readable score counts as 0.
  if (!score || *score < 700) return nullptr;
  if (candidates.size() >= 2) {
    const nlohmann::json& second = candidates[1];
    if (second.is_object() && doc_integer_score(second).value_or(0) >= 500) return nullptr;
  }
  return &first;
}

}  // namespace qx::tools
