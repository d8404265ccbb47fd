/*
 * Sorts a query into kinds (memory, code intent, cross-project, code symbol, build output) by
 * fixed word lists and syntax tests, and decides whether the local file search runs. The tests
 * hold no state. The memory check leans on the code-intent check when only a document word speaks
 * for memory, and the local search decision combines the search mode and caller-supplied signals
 * with a test of the query's shape.
 */
#include "mcp-tools/domains/search/query/query_words.hpp"

#include <algorithm>
#include <array>

#include "mcp-tools/domains/search/query/query_shape.hpp"
#include "mcp-tools/domains/search/query/query_terms.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

constexpr std::array<std::string_view, 4> kMemoryPhrases = {
    "past session", "previous session", "prior context", "saved guidance"};
constexpr std::array<std::string_view, 14> kMemoryWords = {
    "lesson",   "lessons",    "preference", "preferences", "memory",   "memories",
    "remember", "remembered", "decision",   "decisions",   "runbook",  "runbooks",
    "snapshot", "snapshots"};
constexpr std::array<std::string_view, 7> kDocumentWords = {"doc", "docs", "spec", "adr",
                                                            "rfc", "plan", "plans"};
// Matched anywhere in the text, so ".js" also hits "package.json"; a new marker must be
// distinctive enough to stand without word boundaries.
constexpr std::array<std::string_view, 8> kCodeMarkers = {"src/", "crates/", ".rs", ".ts",
                                                          ".tsx", ".js",     ".py", "::"};
constexpr std::array<std::string_view, 29> kCodeWords = {
    "function", "handler", "component", "module", "class", "symbol", "implementation",
    "implemented", "code", "file", "path", "ui", "dashboard", "tab", "tabs", "chip", "chips",
    "card", "cards", "header", "hero", "modal", "button", "buttons", "sidebar", "nav",
    "navigation", "page", "pages"};
constexpr std::array<std::string_view, 7> kCrossProjectPhrases = {
    "team-wide", "teamwide", "cross-project", "cross project", "across projects",
    "all workspaces", "all projects"};
constexpr std::array<std::string_view, 8> kBuildArtifactMarkers = {
    ".map", "source map", "sourcemap", "node_modules", ".next", "dist/", "build/", "coverage"};

template <std::size_t N>
bool any_whole_word(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return contains_term(text, w); });
}

bool passes_short_query_test(std::string_view query) { return is_local_search_query(query); }

}  // namespace

bool query_requests_memory_context(std::string_view query) {
  const std::string lower = types::ascii_lowercase(query);
  if (types::contains_any(lower, kMemoryPhrases)) return true;
  // Whole-word match, because "_" counts as part of a word: "memory" hits in "memory leak" but not
  // in "memory_pool".
  if (any_whole_word(lower, kMemoryWords)) return true;
  // Document words are weaker evidence than memory words, so code intent overrules them: "auth
  // spec" returns true, while "auth spec handler" returns false because "handler" is a code word.
  // A memory word has already returned true above, whatever code words stand beside it.
  if (any_whole_word(lower, kDocumentWords)) return !query_has_code_intent(query);
  return false;
}

bool query_has_code_intent(std::string_view query) {
  const std::string lower = types::ascii_lowercase(query);
  if (types::contains_any(lower, kCodeMarkers)) return true;
  // The word set splits at "_", unlike the whole-word test above, so "file_path" yields "file" and
  // "path" and counts as code.
  if (any_word_in_set(kCodeWords, query_word_set(lower))) return true;
  // Takes the query in its own case; the lowered copy would lose the case change that marks
  // "getUser" as an identifier.
  return looks_like_identifier(query);
}

bool query_mentions_cross_project(std::string_view query) {
  return types::contains_any(query, kCrossProjectPhrases);
}

bool is_identifier_style_query(std::string_view query) {
  const std::string_view t = types::trim_white_space(query);
  // A "*" anywhere rules the query out. A "?" passes only when the text ends in one, so
  // "Foo::bar?" gets through this step and "a?b::C" does not.
  if (t.empty() || t.find('*') != std::string_view::npos) return false;
  if (t.find('?') != std::string_view::npos && !t.ends_with('?')) return false;
  if (has_regex_syntax(t) || !has_code_operator(t)) return false;
  // Punctuation alone is not enough: some word must have an underscore or both letter cases, so
  // "std::sort" yields no terms and returns false.
  return !split_query_terms(t).empty();
}

bool query_mentions_build_artifacts(std::string_view query) {
  return types::contains_any(types::unicode_lowercase(query), kBuildArtifactMarkers);
}

bool wants_local_file_search(SearchMode mode, std::string_view query,
                             const LocalSearchSignals& signals) {
  if (signals.disabled) return false;
  // With require_empty set, any returned result stops the local search, even in exhaustive mode,
  // which otherwise ignores no_results. Pattern mode skips the query-shape test in both branches.
  if (signals.require_empty) {
    if (!signals.no_results) return false;
    return mode == SearchMode::pattern || passes_short_query_test(query);
  }
  switch (mode) {
    case SearchMode::keyword:
      // Keyword is the mode where compact rows for a detail query can start the local search
      // although results came back.
      return (signals.detail_query || signals.no_results) && passes_short_query_test(query);
    case SearchMode::pattern:
      return signals.no_results;
    case SearchMode::exhaustive:
      return passes_short_query_test(query);
    default:
      return signals.no_results && passes_short_query_test(query);
  }
}

}  // namespace qx::tools
