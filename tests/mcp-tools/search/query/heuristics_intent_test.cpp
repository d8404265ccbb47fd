/*
 * Feeds tables of queries to the search-mode heuristics and compares the chosen mode together with
 * the exact reason text. detect_search_intent picks a mode from the query and an optional
 * workspace default; resolve_search_mode sits in front of it and hands over when the caller's mode
 * word is absent, blank or "auto". Because several rules can fit one query, many rows exist to fix
 * which rule wins, so a reordering of the rules shows up as a changed reason even where the mode
 * stays the same. The last test covers a separate check, the one on continuation cursors.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "mcp-tools/domains/search/query/intent.hpp"
#include "mcp-tools/domains/search/query/mode_resolution.hpp"

namespace qx::tools {
namespace {

// The reasons are compared as whole strings, so a reworded message in the detector has to be
// changed here too. They tell apart rules that give the same mode: hybrid alone is reached with
// five different reasons in the first table.
constexpr std::string_view kIntentDefaulted = "Defaulted to fallback mode for broad discovery.";
constexpr std::string_view kIntentTeam = "Detected team/cross-project intent.";
constexpr std::string_view kIntentAllOccurrences =
    "Detected all-occurrences intent; exhaustive mode is complete.";
constexpr std::string_view kIntentPattern = "Detected glob/regex pattern.";
constexpr std::string_view kIntentCrawl =
    "Workspace default_search_mode is crawl; using deep multi-modal search.";
constexpr std::string_view kIntentQuoted = "Detected quoted exact-match query.";
constexpr std::string_view kIntentSymbolHeavy =
    "Detected symbol-heavy code syntax query; using keyword mode for strict first-pass matching.";
constexpr std::string_view kIntentIdentifier =
    "Detected identifier-like query; using keyword mode for precise symbol matching.";
constexpr std::string_view kIntentCodeLocation =
    "Detected code-location/bugfix question; hybrid balances semantic + exact code retrieval.";
constexpr std::string_view kIntentQuestionWithCode =
    "Detected natural-language query with code identifiers; hybrid balances semantic + keyword.";
constexpr std::string_view kIntentQuestion =
    "Detected natural-language query; semantic mode is a better fit.";
constexpr std::string_view kIntentShort = "No specific intent detected; used default fallback mode.";
constexpr std::string_view kIntentWordsWithCode =
    "Detected multi-word query with code/UI terms; hybrid balances semantic + keyword.";
constexpr std::string_view kIntentWords =
    "Detected multi-word query; hybrid mode balances semantic understanding with keyword "
    "matching.";

// One row of the table. An empty workspace_default stands for a workspace without a setting; the
// text is handed to the detector as it is, so aliases such as "deep" can be tried.
struct IntentCase {
  std::string_view query;
  std::optional<std::string_view> workspace_default;
  SearchMode mode;
  std::string_view reason;
};

// The rows fix the precedence. "foo|bar" stays pattern under a crawl default, but "getUserById"
// under "deep" becomes crawl, so the default is weighed after the pattern rule and before the
// quote and identifier rules. Other defaults matter further down: "retries never stop" has three
// words and takes "keyword", while the five words of "parse config files quickly now" give hybrid
// despite that default.
TEST(SearchIntent, FirstMatchingRuleDecides) {
  const IntentCase cases[] = {
      {"   ", std::nullopt, SearchMode::hybrid, kIntentDefaulted},
      {"  ", "semantic", SearchMode::semantic, kIntentDefaulted},
      {"search Team-Wide for retries", std::nullopt, SearchMode::team, kIntentTeam},
      // The phrases come before the glob and the identifier tests.
      {"find all user_id reads", std::nullopt, SearchMode::exhaustive, kIntentAllOccurrences},
      {"find all *.rs", std::nullopt, SearchMode::exhaustive, kIntentAllOccurrences},
      {"src/**/*.ts", std::nullopt, SearchMode::pattern, kIntentPattern},
      {"is what?s here", std::nullopt, SearchMode::pattern, kIntentPattern},
      // A lone trailing "?" is no wildcard.
      {"is this ready?", std::nullopt, SearchMode::semantic, kIntentQuestion},
      {"foo|bar", std::nullopt, SearchMode::pattern, kIntentPattern},
      {"foo|bar", "crawl", SearchMode::pattern, kIntentPattern},
      {"parse tokens", "crawl", SearchMode::crawl, kIntentCrawl},
      {"getUserById", "deep", SearchMode::crawl, kIntentCrawl},
      {"'retry budget'", std::nullopt, SearchMode::keyword, kIntentQuoted},
      {"\"retry budget\"", std::nullopt, SearchMode::keyword, kIntentQuoted},
      {"\"", std::nullopt, SearchMode::keyword, kIntentQuoted},
      {"SessionManager->ensureBinding", std::nullopt, SearchMode::keyword, kIntentSymbolHeavy},
      {"getUserById", std::nullopt, SearchMode::keyword, kIntentIdentifier},
      {"MAX_RETRIES", std::nullopt, SearchMode::keyword, kIntentIdentifier},
      // No identifier term, one word: the default.
      {"foo->bar", "semantic", SearchMode::semantic, kIntentShort},
      {"where is the auth handler defined", std::nullopt, SearchMode::hybrid, kIntentCodeLocation},
      {"where is the auth middleware defined", std::nullopt, SearchMode::hybrid,
       kIntentQuestionWithCode},
      {"how does caching work", std::nullopt, SearchMode::semantic, kIntentQuestion},
      {"how does the sidebar collapse", std::nullopt, SearchMode::hybrid, kIntentQuestionWithCode},
      {"why does user_id vanish", std::nullopt, SearchMode::hybrid, kIntentQuestionWithCode},
      // Prefix tests: "island" starts like "is", "timetables" holds "tab".
      {"island ferry schedules", std::nullopt, SearchMode::semantic, kIntentQuestion},
      {"island ferry timetables", std::nullopt, SearchMode::hybrid, kIntentQuestionWithCode},
      {"retries never stop", std::nullopt, SearchMode::hybrid, kIntentShort},
      {"retries never stop", "keyword", SearchMode::keyword, kIntentShort},
      {"parse config files quickly now", "keyword", SearchMode::hybrid, kIntentWords},
      {"render the dashboard widget grid", std::nullopt, SearchMode::hybrid, kIntentWordsWithCode},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the trace names
  // the query that failed.
  for (const IntentCase& c : cases) {
    SCOPED_TRACE(c.query);
    const DetectedIntent intent = detect_search_intent(c.query, c.workspace_default);
    EXPECT_EQ(intent.mode, c.mode);
    EXPECT_EQ(intent.reason, c.reason);
  }
}

// Three conditions must hold at once: a question form, a code word, and a location or fix word.
// "where is the request handler" has all three. Dropping one is enough for false, as the rows with
// trailing remarks show.
TEST(SearchIntent, CodeLocationQuestionNeedsQuestionFormCodeWordAndLocationOrFix) {
  const std::pair<std::string_view, bool> cases[] = {
      {"where is the request handler", true},
      {"how do I fix the css overflow", true},
      {"Which file defines the parser?", true},
      {"what does this do", false},
      {"what is the module layout", false},  // a code word, no location or fix word
      {"the handler is broken", false},      // no question form
      {"wherever the handler lives", false},  // "where" needs its blank
      {"   ", false},
  };
  for (const auto& [query, expected] : cases) {
    SCOPED_TRACE(query);
    EXPECT_EQ(is_code_location_question(query), expected);
  }
}

// An explicit word is trimmed and lower-cased before it is looked up, so " KNN " gives vector. An
// unknown word such as "symantic" still counts as explicit: it ends in hybrid with detected false,
// and the query is not examined.
TEST(SearchModeResolution, ExplicitWordsWinAutoAndBlankDetect) {
  struct Case {
    std::optional<std::string_view> word;
    bool detected;
    SearchMode mode;
    std::string_view explanation;
  };
  constexpr std::string_view kIntentExplicit = "Using explicit mode from input.";
  const Case cases[] = {
      {std::nullopt, true, SearchMode::keyword, kIntentIdentifier},
      {"", true, SearchMode::keyword, kIntentIdentifier},
      {" \t", true, SearchMode::keyword, kIntentIdentifier},
      {" AuTo ", true, SearchMode::keyword, kIntentIdentifier},
      {"Semantic", false, SearchMode::semantic, kIntentExplicit},
      {"symantic", false, SearchMode::hybrid, kIntentExplicit},
      {" KNN ", false, SearchMode::vector, kIntentExplicit},
      {"hybrid", false, SearchMode::hybrid, kIntentExplicit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word.value_or("<none>"));
    // The query is the same for each row and would be detected as keyword. A row that expects
    // another mode therefore proves that the mode word was used instead of detection.
    const ResolvedSearchMode resolved = resolve_search_mode(c.word, "getUserById", std::nullopt);
    EXPECT_EQ(resolved.detected, c.detected);
    EXPECT_EQ(resolved.mode, c.mode);
    EXPECT_EQ(resolved.explanation, c.explanation);
  }
}

// Without the third argument, two plain words could not end in crawl, so this fails if the
// resolver forgets to pass the workspace default on to detection.
TEST(SearchModeResolution, DetectionSeesTheWorkspaceDefault) {
  const ResolvedSearchMode resolved = resolve_search_mode("auto", "two words", "crawl");
  EXPECT_TRUE(resolved.detected);
  EXPECT_EQ(resolved.mode, SearchMode::crawl);
  EXPECT_EQ(resolved.explanation, kIntentCrawl);
}

// The result is empty for an accepted cursor and an error code otherwise. The empty cursor passes,
// and so does one of exactly the maximum length, while one byte more is refused. Non-ASCII text is
// allowed; control characters, the double quote and the backslash are not.
TEST(ContinuationCursor, LengthFirstThenTransportCharacters) {
  const std::string at_limit(MAX_CONTINUATION_CURSOR_BYTES, 'a');
  const std::string over_limit(MAX_CONTINUATION_CURSOR_BYTES + 1, 'a');
  std::string over_with_quote = over_limit;
  // This cursor breaks both rules. Its row expects the length code, which fixes the order of the
  // two checks.
  over_with_quote[10] = '"';
  // The literals "a\x7F" "b" are split because a hex escape takes in as many hex digits as follow,
  // and b is one of them. U+0085 is written as its two UTF-8 bytes, so the check has to recognise
  // control characters beyond ASCII.
  const std::pair<std::string, std::optional<std::string_view>> cases[] = {
      {"", std::nullopt},
      {at_limit, std::nullopt},
      {"caf\xC3\xA9-\xE6\x97\xA5", std::nullopt},
      {over_limit, CURSOR_EXCEEDS_MAX_BYTES},
      {over_with_quote, CURSOR_EXCEEDS_MAX_BYTES},
      {"a\tb", CURSOR_INVALID_TRANSPORT_CHARACTERS},
      {"a\nb", CURSOR_INVALID_TRANSPORT_CHARACTERS},
      {"a\x7F" "b", CURSOR_INVALID_TRANSPORT_CHARACTERS},
      {"a\xC2\x85" "b", CURSOR_INVALID_TRANSPORT_CHARACTERS},  // U+0085
      {"a\"b", CURSOR_INVALID_TRANSPORT_CHARACTERS},
      {"a\\b", CURSOR_INVALID_TRANSPORT_CHARACTERS},
  };
  for (const auto& [cursor, expected] : cases) {
    // Cuts the oversized cursors down so that a failure message stays readable; the check below
    // still gets the full text.
    SCOPED_TRACE(cursor.size() > 40 ? cursor.substr(0, 40) : cursor);
    EXPECT_EQ(validate_continuation_cursor(cursor), expected);
  }
  // Pins the text of the codes themselves, since the table above compares against the constants
  // and would not notice a renamed value.
  EXPECT_EQ(CURSOR_EXCEEDS_MAX_BYTES, "cursor_exceeds_max_bytes");
  EXPECT_EQ(CURSOR_INVALID_TRANSPORT_CHARACTERS, "cursor_contains_invalid_transport_characters");
}

}  // namespace
}  // namespace qx::tools
