/*
 * Reorders served search results in up to three passes, run in a fixed order: symbol anchors,
 * score fusion, then token demotion. Each pass works on the list the one before it left, and its
 * stable sort keeps that order among ties. The passes share the reply state, where they record
 * stages and notes; token demotion also lowers scores and stores its count. Results are moved
 * between vectors, so indices taken before a pass do not hold after it.
 */
#include "mcp-tools/domains/search/ranking/rerank.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "mcp-tools/domains/search/query/query_terms.hpp"
#include "mcp-tools/domains/search/query/query_words.hpp"
#include "mcp-tools/domains/search/run_state/search_run.hpp"
#include "mcp-types/text/code_identifier.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

// The slashes on both sides make a marker match a whole folder name: "/build/" is not found in
// "src/building/a.c". "/.next.bak" has no closing slash and so also matches longer names such as
// "/.next.bak2/".
constexpr std::array<std::string_view, 13> ARTIFACT_OR_DOC_MARKERS = {
    "/openapi/",      "/essentials/", "/generated/", "/gen/",  "/dist/",  "/build/",   "/target/",
    "/node_modules/", "/coverage/",   "/vendor/",    "/docs/", "/.next/", "/.next.bak"};

// The bonuses add up to at most 3 * 0.08 + 0.16 + 0.06 = 0.46, so fusion cannot lift a hit over
// one whose base score is more than 0.46 higher.
constexpr double TOKEN_BONUS = 0.08;
constexpr std::size_t TOKEN_BONUS_CAP = 3;
constexpr double PHRASE_BONUS = 0.16;
constexpr double PATH_BONUS = 0.06;
constexpr double DEMOTION_FACTOR = 0.1;

bool rerank_fusion_mode(SearchMode mode) {
  return mode == SearchMode::hybrid || mode == SearchMode::keyword ||
         mode == SearchMode::exhaustive || mode == SearchMode::refactor;
}

// Compact rows without score and content carry nothing to judge.
bool rerank_judgeable(const client::SearchResult& r, bool compact) {
  return !compact || r.score.has_value() || (r.content.has_value() && !r.content->empty());
}

bool rerank_common_gate(const std::vector<client::SearchResult>& results, bool compact) {
  // One result or none cannot be reordered, so both passes that use this gate stop here.
  if (results.size() < 2) {
    return false;
  }
  return !compact || std::any_of(results.begin(), results.end(),
                                 [](const auto& r) { return rerank_judgeable(r, true); });
}

// Reorders `results` by `order` (indices into the old list); true when any
// result moved.
bool rerank_apply_order(std::vector<client::SearchResult>& results,
                        const std::vector<std::size_t>& order) {
  bool moved = false;
  std::vector<client::SearchResult> sorted;
  sorted.reserve(results.size());
  // `order` must name each old index exactly once: a repeated index would read a moved-from
  // result, and a missing one would lose a result.
  for (std::size_t i = 0; i < order.size(); ++i) {
    moved = moved || order[i] != i;
    sorted.push_back(std::move(results[order[i]]));
  }
  results = std::move(sorted);
  return moved;
}

}  // namespace

bool is_artifact_or_doc_path(std::string_view file_path) {
  std::string path = types::ascii_lowercase(file_path);
  std::replace(path.begin(), path.end(), '\\', '/');
  return std::any_of(ARTIFACT_OR_DOC_MARKERS.begin(), ARTIFACT_OR_DOC_MARKERS.end(),
                     [&](std::string_view m) { return path.find(m) != std::string::npos; });
}

std::vector<std::string> verification_tokens(std::string_view query) {
  std::vector<std::string> tokens;
  for (const auto& word : types::split_white_space(query)) {
    const std::string lower = types::unicode_lowercase(word);
    // The length counts UTF-8 bytes, so a single non-ASCII letter passes.
    if (lower.size() < 2) {
      continue;
    }
    tokens.push_back(lower);
    std::size_t start = 0;
    while (start <= lower.size()) {
      const std::size_t end = lower.find_first_of("-._", start);
      const std::string part = lower.substr(start, end == std::string::npos ? end : end - start);
      // "Foo.get_user" gives "foo.get_user", "foo", "get" and "user". A word without separators
      // equals its only part and is not added twice. Repeated words in the query do stay repeated,
      // which is harmless to an any-match test.
      if (part.size() >= 2 && part != lower) {
        tokens.push_back(part);
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return tokens;
}

void anchor_rerank(SearchReplyState& state, std::string_view query, bool compact) {
  // Dereferences `served` without a check, so callers must make sure it is set; the same holds for
  // the other two passes.
  auto& results = state.served->response.results;
  if (!rerank_common_gate(results, compact)) {
    return;
  }
  const std::string symbol = unquoted_query(query);
  // Only symbol-like queries go on: either code punctuation in the query as given, or unquoted
  // text that looks like an identifier. Plain prose leaves the order alone.
  if (!is_identifier_style_query(query) && !types::looks_like_code_identifier(symbol)) {
    return;
  }
  const auto terms = split_query_terms(symbol);
  if (terms.empty()) {
    return;
  }
  struct Flags {
    bool anchor = false;
    bool demote = false;
  };
  std::vector<Flags> flags(results.size());
  std::size_t anchors = 0;
  std::size_t demoted = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // Rows that cannot be judged keep both flags false and so rank between the anchors and the
    // demoted rows.
    if (!rerank_judgeable(results[i], compact)) {
      continue;
    }
    flags[i].anchor = result_matches_query_terms(results[i], terms);
    // A matching term outweighs the folder: a hit under "/docs/" that holds the symbol is an
    // anchor and is not demoted.
    flags[i].demote =
        !flags[i].anchor && is_artifact_or_doc_path(results[i].file_path.value_or(""));
    anchors += flags[i].anchor ? 1 : 0;
    demoted += flags[i].demote ? 1 : 0;
  }
  // Without any anchor, artifact paths are not demoted either, as nothing better has been found to
  // put before them.
  if (anchors == 0) {
    return;
  }
  std::vector<std::size_t> order(results.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts into three tiers: [docs hit, plain hit, anchor] becomes [anchor, plain hit, docs hit].
  // Within a tier the former order stands.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (flags[a].anchor != flags[b].anchor) return flags[a].anchor;
    return !flags[a].demote && flags[b].demote;
  });
  if (rerank_apply_order(results, order)) {
    state.stages.add("symbol_anchor_rerank");
    add_search_note(state.notes,
                    fmt::format("Symbol/identifier rerank prioritized {} exact anchor match(es) "
                                "and demoted {} likely artifact/doc path result(s).",
                                anchors, demoted));
  }
}

void fusion_rerank(SearchReplyState& state, std::string_view query, SearchMode mode, bool compact) {
  auto& results = state.served->response.results;
  if (!rerank_fusion_mode(mode) || !rerank_common_gate(results, compact)) {
    return;
  }
  // Lowered before splitting, since the word set is case-sensitive. A query without ASCII letters
  // or digits yields no tokens and ends the pass.
  const auto tokens = query_word_set(types::unicode_lowercase(query));
  if (tokens.empty()) {
    return;
  }
  const std::string phrase = types::unicode_lowercase(unquoted_query(query));
  struct Fused {
    double fused = 0;
    double base = 0;
  };
  std::vector<Fused> scores(results.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    const auto& r = results[i];
    const double base = r.score.value_or(0);
    // Rows skipped below still take part in the sort with their plain base score, which is 0 when
    // the score is missing.
    scores[i] = {base, base};
    if (compact && !r.score.has_value() && (!r.content.has_value() || r.content->empty())) {
      continue;
    }
    // The spaces between the fields keep a token, which holds only letters and digits, from
    // matching across the end of one field and the start of the next.
    const std::string haystack = types::unicode_lowercase(fmt::format(
        "{} {} {}", r.content.value_or(""), r.file_path.value_or(""), r.location.value_or("")));
    const std::string path = types::unicode_lowercase(r.file_path.value_or(""));
    std::size_t found = 0;
    bool in_path = false;
    for (const auto& token : tokens) {
      // Counts distinct tokens, not occurrences, and matches substrings: "id" is also found in
      // "width".
      found += haystack.find(token) != std::string::npos ? 1 : 0;
      in_path = in_path || path.find(token) != std::string::npos;
    }
    // For the query "parse config" and a base of 0.50, content holding "parse config" and the path
    // "src/config.cpp" give two tokens (+0.16), the phrase (+0.16) and the path bonus (+0.06), or
    // 0.88. The fused value serves the sort only; the result's own score stays unchanged.
    double fused = base + TOKEN_BONUS * static_cast<double>(std::min(found, TOKEN_BONUS_CAP));
    if (phrase.size() >= 3 && haystack.find(phrase) != std::string::npos) fused += PHRASE_BONUS;
    if (in_path) fused += PATH_BONUS;
    scores[i].fused = fused;
  }
  std::vector<std::size_t> order(results.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Ties on the fused value go to the higher base score, then to the earlier position.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (scores[a].fused != scores[b].fused) return scores[a].fused > scores[b].fused;
    return scores[a].base > scores[b].base;
  });
  if (rerank_apply_order(results, order)) {
    state.stages.add("post_rank_fusion");
    add_search_note(state.notes,
                    "Applied token-aware post-rank fusion to prioritize exact path/content "
                    "matches.");
  }
}

void token_demotion(SearchReplyState& state, std::string_view query, SearchMode mode,
                    bool compact) {
  auto& results = state.served->response.results;
  // Compact rows are left out altogether: without full content, a missing word would prove little.
  if (!rerank_fusion_mode(mode) || results.size() < 2 || compact) {
    return;
  }
  const auto tokens = verification_tokens(query);
  // Without a word to look for nothing failed the check.
  if (tokens.empty()) {
    return;
  }
  std::size_t demoted = 0;
  for (auto& r : results) {
    const std::string content = types::unicode_lowercase(r.content.value_or(""));
    const std::string path = types::unicode_lowercase(r.file_path.value_or(""));
    const std::string location = types::unicode_lowercase(r.location.value_or(""));
    const bool contains = std::any_of(tokens.begin(), tokens.end(), [&](const std::string& t) {
      return content.find(t) != std::string::npos || path.find(t) != std::string::npos ||
             location.find(t) != std::string::npos;
    });
    if (!contains) {
      // Lowers the score itself, for example from 0.8 to 0.08, so later readers see the reduced
      // value. A hit without a score is still counted and sorts as 0.
      if (r.score.has_value()) {
        *r.score *= DEMOTION_FACTOR;
      }
      ++demoted;
    }
  }
  if (demoted == 0) {
    return;
  }
  // Sorts the whole list by score, not just the demoted hits; equal scores keep the order of the
  // earlier passes.
  std::stable_sort(results.begin(), results.end(), [](const auto& a, const auto& b) {
    return a.score.value_or(0) > b.score.value_or(0);
  });
  // Recorded as soon as one hit was demoted, even if the sort changed no position; the other two
  // passes report only actual moves.
  state.token_demotions = demoted;
  state.stages.add("token_demotion");
  add_search_note(
      state.notes,
      fmt::format("Demoted {} result(s) that did not contain query terms after token verification.",
                  demoted));
}

void rerank_served_results(SearchReplyState& state, std::string_view query, SearchMode mode) {
  if (!state.served.has_value()) {
    return;
  }
  // A filled path list marks a compact reply. It is read once, so the three passes agree on it.
  const bool compact = !state.served->response.paths.empty();
  anchor_rerank(state, query, compact);
  fusion_rerank(state, query, mode, compact);
  token_demotion(state, query, mode, compact);
}

void rerank_served_results(SearchRun& run) {
  if (!run.reply.served.has_value()) {
    return;
  }
  // Uses the mode that produced the served reply, which decides whether fusion and demotion run.
  rerank_served_results(run.reply, run.input.query, run.reply.served->executed_mode);
}

}  // namespace qx::tools
