/*
 * Pins down three text helpers with tables of input and expected answer. The first decides from
 * the shape of a text whether it names a code symbol. The second writes a suggested search call,
 * and its table shows that shape at work, since a symbol as query brings a terser output format.
 * The third tests a text against a list of prefixes. The tests share no state, so a new rule is a
 * new row.
 */
#include "mcp-types/text/code_identifier.hpp"

#include <gtest/gtest.h>

namespace qx::types {
namespace {

// Length is counted in bytes: "IO" has two and fails, while two accented capitals make four and
// pass. White space is dropped at the ends only, so one inner blank turns "AuthService Parser"
// into prose.
TEST(CodeIdentifier, TellsSymbolsFromProse) {
  struct Case {
    std::string_view text;
    bool identifier;
  };
  const Case cases[] = {
      {"", false},
      {"   ", false},
      {"parser", false},  // one lower-case word
      {"Parser", true},   // capitalised: mixed case
      {"AuthService", true},
      {"HTTP", true},  // capitals, three bytes or more
      {"IO", false},   // capitals, two bytes
      {"404", true},   // digits only
      {"42", false},
      {"parse_config", true},
      {"_x", true},            // short but underscored
      {"std::vector", false},  // "::" between lower-case parts
      {"Foo::bar", true},
      {"auth-service", false},  // hyphen
      {"x", false},
      {"X", false},
      {"AuthService Parser", false},
      {"Auth\tService", false},   // the tab is neither letter nor digit
      {"  AuthService\n", true},  // surrounding white space
      {"\u00c9\u00c9", true},     // two 2-byte capitals: four bytes
      {"\u00e9t\u00e9", false},   // lower-case only, any script
      {"\u0416\u0436", true},     // Cyrillic mixed case
      {"MAX_LEN2", true},
      {"a.b", false},
      {"\xff\xfe\xfd", false},  // not UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(looks_like_code_identifier(c.text), c.identifier) << "'" << c.text << "'";
  }
}

// The output format depends on both mode and query. Refactor and Exhaustive ask for paths even
// when the query is a symbol such as "HTTP"; "how many" in any letter case asks for a count; a
// symbol under Keyword or Hybrid gives minimal; other text gets no format at all. A blank query
// becomes "..." and turns Hybrid into "auto", while Semantic keeps its name.
TEST(CodeIdentifier, SuggestedCallPicksModeQueryAndFormat) {
  struct Case {
    // True writes plain search( and false the long prefixed tool name; the arguments follow the
    // same form.
    bool bare;
    SuggestedSearchMode mode;
    std::string_view query;
    std::string_view call;
  };
  const Case cases[] = {
      {false, SuggestedSearchMode::Keyword, "AuthService",
       R"(mcp__quorvelantrix__search(mode="keyword", query="AuthService", output_format="minimal"))"},
      {true, SuggestedSearchMode::Hybrid, "", R"(search(mode="auto", query="..."))"},
      {true, SuggestedSearchMode::Hybrid, " \t ", R"(search(mode="auto", query="..."))"},
      {true, SuggestedSearchMode::Semantic, "", R"(search(mode="semantic", query="..."))"},
      {true, SuggestedSearchMode::Refactor, "parse_config",
       R"(search(mode="refactor", query="parse_config", output_format="paths"))"},
      {true, SuggestedSearchMode::Exhaustive, " HTTP ",
       R"(search(mode="exhaustive", query="HTTP", output_format="paths"))"},
      {true, SuggestedSearchMode::Semantic, "how many handlers are there",
       R"(search(mode="semantic", query="how many handlers are there", output_format="count"))"},
      {true, SuggestedSearchMode::Hybrid, "which routes, how many are there",
       R"(search(mode="hybrid", query="which routes, how many are there", output_format="count"))"},
      {true, SuggestedSearchMode::Semantic, "HOW MANY tests",
       R"(search(mode="semantic", query="HOW MANY tests", output_format="count"))"},
      {true, SuggestedSearchMode::Hybrid, "totals by day",
       R"(search(mode="hybrid", query="totals by day"))"},
      // "total" without its blank is no counting question
      {true, SuggestedSearchMode::Hybrid, "total_count",
       R"(search(mode="hybrid", query="total_count", output_format="minimal"))"},
      {true, SuggestedSearchMode::Team, "where is auth handled",
       R"(search(mode="team", query="where is auth handled"))"},
      {true, SuggestedSearchMode::Keyword, R"(say "hi")",
       R"(search(mode="keyword", query="say \"hi\""))"},
      {true, SuggestedSearchMode::Pattern, R"(a\d+)", R"(search(mode="pattern", query="a\\d+"))"},
      {true, SuggestedSearchMode::Pattern, R"(\")", R"(search(mode="pattern", query="\\\""))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_search_call_suggestion(c.bare, c.mode, c.query), c.call) << c.query;
  }
}

TEST(CodeIdentifier, StartsWithAnyWordMatchesPrefixesBytewise) {
  EXPECT_TRUE(starts_with_any_word("issue tracker", question_words()));  // "is"
  EXPECT_TRUE(starts_with_any_word("however", question_words()));
  EXPECT_FALSE(starts_with_any_word("How does it work", question_words()));  // letter case kept
  // The text is not trimmed first, unlike in the two functions above, so one leading blank defeats
  // the match.
  EXPECT_FALSE(starts_with_any_word(" what", question_words()));
  // This also requires that the list holds no empty word, which would be a prefix of everything.
  EXPECT_FALSE(starts_with_any_word("", question_words()));
}

}  // namespace
}  // namespace qx::types
