/*
 * Runs query strings through the predicates that describe a query's shape and wording, mostly as
 * tables of a query and the expected answer. The shape tests look at syntax such as regex signs,
 * code operators, identifiers and question forms; the word tests look for vocabulary such as
 * documentation, memory or build terms. Several predicates answer differently for nearly the same
 * text, and the rows put such neighbours side by side. The last test combines a search mode, the
 * query length and a set of signals into the decision whether to search local files.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "mcp-tools/domains/search/query/query_shape.hpp"
#include "mcp-tools/domains/search/query/query_words.hpp"
#include "mcp-types/client_error.hpp"

namespace qx::tools {
namespace {

using QueryBoolCase = std::pair<std::string, bool>;

// Takes a plain function pointer, so it fits predicates with exactly this signature. The rows own
// their text as std::string, which lets tables include queries built at run time.
void expect_query_table(bool (*test)(std::string_view), std::initializer_list<QueryBoolCase> cases) {
  for (const auto& [query, expected] : cases) {
    SCOPED_TRACE(query);
    EXPECT_EQ(test(query), expected);
  }
}

TEST(QueryShape, RegexSyntax) {
  // Two characters "f(", 61 letters and ")" make 64 bytes, the longest call-like text that still
  // counts as a regex. The next string has 65 and is refused.
  const std::string call_64 = "f(" + std::string(61, 'a') + ")";
  const std::string call_65 = "f(" + std::string(62, 'a') + ")";
  expect_query_table(has_regex_syntax, {
                                    {"   ", false},
                                    {"foo\\d+", true},
                                    {"(?:x)", true},
                                    {"^start", true},
                                    {"the end$", true},
                                    {"foo.*bar", true},
                                    {"alpha | beta", false},
                                    {"alpha|beta", true},
                                    {"[a] [b]", false},  // brackets balance, but a blank
                                    {"[ab]", true},
                                    {"x{2}", true},
                                    {"foo( bar )", false},
                                    {"foo(bar)", true},
                                    {call_64, true},
                                    {call_65, false},
                                    {"foo(bar", false},
                                    {"c++", true},
                                    {"how does this work?", false},
                                    {"what?", false},
                                    {"a??", true},
                                    {"fo?o", true},
                                    {"fo?o bar", false},
                                });
}

// The operator test is broad: the apostrophe in "don't stop" is enough for true, so a positive
// answer alone does not prove that the query is code.
TEST(QueryShape, CodeOperatorAndCodeIdentifier) {
  expect_query_table(has_code_operator, {
                                     {"src/main.rs", true},
                                     {"don't stop", true},
                                     {"a::b", true},
                                     {"x => y", true},
                                     {"a->b", true},
                                     {"call(x)", true},
                                     {"plain words only", false},
                                 });
  // Each word is judged by itself, with punctuation around it removed, as in "user_id," and
  // "(getUser)". Capitals alone are not enough: "HTTP" fails, "HTTP_CODE" passes by its
  // underscore. One dot is not a sign either, which keeps file names like "main.rs" out, while the
  // two dots of "a.b.c" are.
  expect_query_table(contains_code_identifier, {
                                            {"fix the bug", false},
                                            {"a_ b_", false},  // two-byte words are skipped
                                            {"update user_id, please", true},
                                            {"HTTP status", false},
                                            {"HTTP_CODE", true},
                                            {"open main.rs", false},
                                            {"open a.b.c", true},
                                            {"call getUser now", true},
                                            {"(getUser)", true},
                                            {"foo->bar", true},
                                            {"self.userId", true},
                                            {"x.y_z", false},  // one dot, neither shape
                                        });
}

// The more a query looks like code, the lower its threshold: 0.4 for a bare identifier, 0.48 for a
// sentence that holds one, 0.55 for plain words and 0.6 for question forms. "island hopping" gets
// 0.6 because the question test is a prefix test and the text starts with "is".
TEST(QueryShape, HybridRetryThreshold) {
  const std::pair<std::string_view, double> cases[] = {
      {"getUserById", 0.4},
      {"Foo::bar", 0.4},
      {"please rename user_id everywhere", 0.48},
      {"  How does caching work", 0.6},
      {"island hopping", 0.6},
      {"parse config files", 0.55},
  };
  for (const auto& [query, expected] : cases) {
    SCOPED_TRACE(query);
    // Compares doubles exactly, which works while the thresholds are plain constants; a value
    // reached by arithmetic could miss in its last bit.
    EXPECT_EQ(hybrid_retry_threshold(query), expected);
  }
}

// Two words are too few, so "fix parser" fails. Quotes, paths, wildcards and code identifiers each
// rule a longer query out. The question mark is accepted at the end, as in "why is this slow?",
// but not inside, as in "is it? really". A bar with blanks around it does no harm.
TEST(QueryShape, NaturalLanguageQuery) {
  expect_query_table(is_natural_language_query, {
                                             {"fix parser", false},
                                             {"open src/main.rs now", false},
                                             {"how does caching work", true},
                                             {"\"how does caching\"", false},
                                             {"why is this slow?", true},
                                             {"what is a* here", false},
                                             {"is it? really", false},
                                             {"explain user_id handling please", false},
                                             {"one two | three", true},
                                         });
}

// The kind of error decides what is read. A validation error must mention the team, in any case of
// letters. For HTTP the status alone counts: 400, 404 and 422 give true whatever the message says,
// and 403 gives false even though its text names the team. A network error is false in spite of
// the same word.
TEST(QueryShape, TeamSearchScopeError) {
  using types::ClientError;
  const std::pair<ClientError, bool> cases[] = {
      {ClientError::Validation{"TEAM search is not enabled"}, true},
      {ClientError::Validation{"query is empty"}, false},
      {ClientError::Http{400, "bad", {}, {}}, true},
      {ClientError::Http{404, "missing", {}, {}}, true},
      {ClientError::Http{422, "unprocessable", {}, {}}, true},
      {ClientError::Http{403, "team forbidden", {}, {}}, false},
      {ClientError::Network{"team unreachable"}, false},
  };
  for (const auto& [error, expected] : cases) {
    SCOPED_TRACE(types::to_string(error));
    EXPECT_EQ(is_team_search_scope_error(error), expected);
  }
}

// Some words are enough alone, others need a verb: "docs parser" is a lookup, but "the plan"
// becomes one with "Show" in front. Code terms cancel it, as "api.ts" and "function" do here. A
// verb without a documentation word, as in "list all users", is not enough.
TEST(QueryShape, DocsLookupQuery) {
  expect_query_table(is_docs_lookup_query, {
                                        {"list the roadmap documents", true},
                                        {"list the roadmap docs for api.ts", false},
                                        {"docs parser", true},
                                        {"read the documents", true},
                                        {"the plan", false},
                                        {"Show the PLAN", true},
                                        {"open function spec", false},
                                        {"list all users", false},
                                        {"", false},
                                    });
}

// Two limits apply, 160 bytes and ten words, both inclusive. Outer blanks are trimmed before the
// bytes are counted, so the padded 160 still passes, and a query of blanks alone is refused as
// empty.
TEST(QueryShape, LocalSearchQueryLength) {
  expect_query_table(is_local_search_query, {
                                         {"", false},
                                         {"  \t ", false},
                                         {std::string(160, 'a'), true},
                                         {std::string(161, 'a'), false},
                                         {"  " + std::string(160, 'a') + "  ", true},
                                         {"a b c d e f g h i j", true},
                                         {"a b c d e f g h i j k", false},
                                     });
}

// Terms must match as whole words: "lessons_learned" and "the planner" hold known words and still
// fail. A path in the query turns the answer around, as "docs for the parser" and "docs for
// src/parser.rs" show. "show the plan page" is false here although is_docs_lookup_query accepts
// "Show the PLAN", so the two tests can't replace each other.
TEST(QueryWords, MemoryContext) {
  expect_query_table(query_requests_memory_context, {
                                                 {"what did we decide about retries", false},
                                                 {"recent decisions about retries", true},
                                                 {"Lessons about retries", true},
                                                 {"notes from a past session", true},
                                                 {"docs for the parser", true},
                                                 {"docs for src/parser.rs", false},
                                                 {"show the plan page", false},
                                                 {"lessons_learned", false},
                                                 {"the planner", false},
                                             });
}

// Either an identifier shape or a known code or UI word is enough. "getuserbyid" has no capitals
// or underscores to show a shape and is no known word. Hyphens separate words, so "tabs-and-chips"
// matches, but "tablet" does not; detect_search_intent is looser and finds "tab" inside
// "timetables".
TEST(QueryWords, CodeIntent) {
  expect_query_table(query_has_code_intent, {
                                         {"getUserById", true},
                                         {"  Parser ", true},
                                         {"getuserbyid", false},
                                         {"get user", false},
                                         {"the parser.py thing", true},
                                         {"the Sidebar layout", true},
                                         {"tabs-and-chips", true},
                                         {"Foo::bar", true},
                                         {"tablet stand", false},
                                     });
}

TEST(QueryWords, CrossProjectBuildArtifactsAndIdentifierStyle) {
  // Matches with case, unlike detect_search_intent, which accepts "Team-Wide". A caller that wants
  // any case has to lower the text first.
  expect_query_table(query_mentions_cross_project, {
                                                {"team-wide search", true},
                                                {"Team-Wide search", false},
                                                {"list all projects", true},
                                                {"my team", false},
                                            });
  // Ignores case and looks at names rather than letter runs: "dist/" counts, the same four letters
  // in "distance" don't.
  expect_query_table(query_mentions_build_artifacts, {
                                                  {"check dist/ folder", true},
                                                  {"distance", false},
                                                  {"Node_Modules size", true},
                                                  {"app.js.map", true},
                                              });
  // An arrow by itself is not enough: "obj->getValue" passes through its camel-case name,
  // "obj->method" fails. Regex and glob forms are excluded first, which is why "foo(bar)" and
  // "foo::*" are false. In "where is Foo::bar?" the mark at the end is tolerated, but once "now"
  // follows it the query is refused.
  expect_query_table(is_identifier_style_query, {
                                             {"Foo::bar", true},
                                             {"obj->getValue", true},
                                             {"obj->method", false},
                                             {"Foo bar", false},
                                             {"foo::*", false},
                                             {"where is Foo::bar? now", false},
                                             {"where is Foo::bar?", true},
                                             {"foo(bar)", false},  // reads as a regex
                                             {"  ", false},
                                         });
}

TEST(QueryWords, WantsLocalFileSearch) {
  // Eleven words, one over the limit that is_local_search_query allows, so a true result with this
  // query means that the length was not considered.
  const std::string long_query = "a b c d e f g h i j k";
  struct Case {
    SearchMode mode;
    std::string query;
    // Rows name just the signals they set and leave the others at their defaults, so a row with
    // empty braces describes a search with no signal at all.
    LocalSearchSignals signals;
    bool expected;
  };
  // The disabled signal wins even for exhaustive, which otherwise needs no other signal. With
  // require_empty set, earlier results stop the search. Without results, pattern runs at any
  // length, while keyword, hybrid and exhaustive keep the length limit. The detail_query signal is
  // enough for keyword but not for semantic.
  const Case cases[] = {
      {SearchMode::exhaustive, "x", {.disabled = true}, false},
      {SearchMode::pattern, "x", {.no_results = false, .require_empty = true}, false},
      {SearchMode::pattern, long_query, {.no_results = true, .require_empty = true}, true},
      {SearchMode::hybrid, "x", {.no_results = true, .require_empty = true}, true},
      {SearchMode::hybrid, long_query, {.no_results = true, .require_empty = true}, false},
      {SearchMode::keyword, "x", {.detail_query = true}, true},
      {SearchMode::keyword, "x", {.no_results = true}, true},
      {SearchMode::keyword, long_query, {.no_results = true}, false},
      {SearchMode::keyword, "x", {}, false},
      {SearchMode::pattern, long_query, {.no_results = true}, true},
      {SearchMode::pattern, "x", {}, false},
      {SearchMode::exhaustive, "x", {}, true},
      {SearchMode::exhaustive, long_query, {}, false},
      {SearchMode::semantic, "x", {.no_results = true}, true},
      {SearchMode::semantic, "x", {.detail_query = true}, false},
      {SearchMode::hybrid, "   ", {.no_results = true}, false},
  };
  for (const Case& c : cases) {
    // The query "x" appears in many rows, so the mode's label goes into the trace to narrow down
    // which one failed.
    SCOPED_TRACE(std::string(search_mode_label(c.mode)) + " " + c.query);
    EXPECT_EQ(wants_local_file_search(c.mode, c.query, c.signals), c.expected);
  }
}

}  // namespace
}  // namespace qx::tools
