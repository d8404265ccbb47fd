/*
 * Table-driven checks of the text helpers that read a search query: terms, quoted phrase, path
 * tokens, word set and identifier shape, plus the ordering of hot-path records. Most tables pair
 * an input with its full expected output, so element order and dropped duplicates are checked
 * along with the content. The query helpers return lower-cased terms, while matching a result
 * folds the result's own text. The last test sorts weighted records and has no tie to the query
 * helpers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/records/search_response.hpp"
#include "mcp-tools/domains/search/query/query_terms.hpp"
#include "mcp-tools/domains/search/request/cache_keys.hpp"

namespace qx::tools {
namespace {

using TermList = std::vector<std::string>;

// Longer terms come first and equal lengths fall back to alphabetical order, so "Zebra Apple"
// gives apple before zebra. A double colon splits a run but a single one stays inside it. Three
// bytes is the shortest term accepted here: "ab_" passes while "a_" does not.
TEST(QueryTerms, IdentifierTermsLongestFirstWithoutRepeats) {
  const std::pair<std::string_view, TermList> cases[] = {
      {"fix the parser crash", {}},
      {"user_id", {"user_id"}},
      {"getUserById", {"getuserbyid"}},
      {"Parser crashes", {"parser"}},  // a capitalised first word counts as mixed case
      {"SessionManager::ensureBinding", {"sessionmanager", "ensurebinding"}},
      {"12345 ab a_", {}},
      {"ab_ x_y", {"ab_", "x_y"}},
      {"The Tests Where", {}},  // stop words, whatever their case
      {"alphaBeta gammaDelta_x", {"gammadelta_x", "alphabeta"}},
      {"Zebra Apple", {"apple", "zebra"}},
      {"user_id then userId", {"user_id", "userid"}},
      {"user_id, user_id", {"user_id"}},
      {"Foo:bar", {"foo:bar"}},
      {"caf\xC3\xA9" "Bar", {"bar"}},  // the non-ASCII letter ends the run
  };
  for (const auto& [query, expected] : cases) {
    SCOPED_TRACE(query);
    EXPECT_EQ(split_query_terms(query), expected);
  }
}

TEST(QueryTerms, ResultMatchesTermsAnywhereInItsText) {
  client::SearchResult hit;
  hit.id = "UserId";
  hit.title = "UserId";
  // An empty term list matches nothing, rather than everything.
  EXPECT_FALSE(result_matches_query_terms(hit, {}));

  const TermList terms = {"userid"};
  EXPECT_FALSE(result_matches_query_terms(hit, terms));  // `id` and `title` are not read
  hit.content = "fn load() { let UserId = 1; }";
  EXPECT_TRUE(result_matches_query_terms(hit, terms));
  // Content is cleared so that the next match can come from the path alone.
  hit.content.reset();
  hit.file_path = "src/models/UserId.rs";
  EXPECT_TRUE(result_matches_query_terms(hit, terms));
  hit.file_path = "src/models/user.rs";
  hit.breadcrumb = "models > User";
  EXPECT_FALSE(result_matches_query_terms(hit, terms));
}

// Blanks are trimmed both outside and inside the quotes, and a phrase left empty counts as none.
// Both ends must carry the same quote character. A lone quote is first and last character at once,
// yet must not pass as a pair.
TEST(QueryTerms, QuotedPhrase) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"\"hello world\"", "hello world"},
      {"  ' spaced '  ", "spaced"},
      {"`tick`", std::nullopt},
      {"\"\"", std::nullopt},
      {"\"   \"", std::nullopt},
      {"\"", std::nullopt},
      {"\"mixed'", std::nullopt},
      {"plain", std::nullopt},
  };
  for (const auto& [query, expected] : cases) {
    SCOPED_TRACE(query);
    EXPECT_EQ(quoted_phrase(query), expected);
  }
}

// Tokens come back sorted and lower-cased. A compound word gives itself and its pieces:
// "src/user_id.rs" splits at the slash and underscore but not at the dot, hence "id.rs". Single
// letters are dropped, and a phrase in double quotes is also kept whole.
TEST(QueryTerms, PathTokensAndHints) {
  const std::pair<std::string_view, TermList> tokens[] = {
      {"\"Auth Flow\"", {"auth", "auth flow", "flow"}},
      {"`Auth Flow`", {"auth", "flow"}},
      {"a big-thing", {"big", "big-thing", "thing"}},
      {"src/user_id.rs", {"id.rs", "src", "src/user_id.rs", "user"}},
      {"'quoted' \"words\" `x`", {"quoted", "words"}},
      {"Same same SAME", {"same"}},
  };
  for (const auto& [query, expected] : tokens) {
    SCOPED_TRACE(query);
    EXPECT_EQ(query_path_tokens(query), expected);
  }
  // Hints are stricter than tokens: generic words such as "src" and "project" go, and so does the
  // two-letter "ab". Two-byte words holding an underscore or slash stay.
  const std::pair<std::string_view, TermList> hints[] = {
      {"search src handler", {"handler"}},
      {"x_ _y ab a/", {"_y", "a/", "x_"}},
      {"fooBar project repository", {"foobar", "repository"}},
  };
  for (const auto& [query, expected] : hints) {
    SCOPED_TRACE(query);
    EXPECT_EQ(path_hint_tokens(query), expected);
  }
}

// The underscore counts as part of a word, so "plan_b" does not contain "plan". Case is not folded
// here; both arguments must already agree in case.
TEST(QueryTerms, WholeTermContainment) {
  const std::tuple<std::string_view, std::string_view, bool> cases[] = {
      {"update the plan now", "plan", true},
      {"planner", "plan", false},
      {"airplane", "plan", false},
      {"plan_b", "plan", false},
      {"planplan plan", "plan", true},  // a miss does not end the search
      {"plan", "plan", true},
      {"my past sessions", "past session", true},
      {"Plan", "plan", false},
  };
  for (const auto& [text, term, expected] : cases) {
    SCOPED_TRACE(std::string(text) + " / " + std::string(term));
    EXPECT_EQ(contains_term(text, term), expected);
  }
}

TEST(QueryTerms, WordSetAndIdentifierShape) {
  EXPECT_EQ(query_word_set("where is foo::bar_baz?"),
            (QueryWordSet{"bar", "baz", "foo", "is", "where"}));
  // Both bytes of the accented letter act as separators, and the repeated pieces merge in the set.
  EXPECT_EQ(query_word_set("h\xC3\xA9llo h\xC3\xA9llo"), (QueryWordSet{"h", "llo"}));
  EXPECT_TRUE(query_word_set("--- ").empty());

  const std::string_view words[] = {"chip", "card"};
  EXPECT_TRUE(any_word_in_set(words, query_word_set("a card here")));
  EXPECT_FALSE(any_word_in_set(words, query_word_set("cards")));
  EXPECT_FALSE(any_word_in_set(words, {}));

  // Outer blanks are ignored. An underscore or a mix of cases is what qualifies, though "a1B" is
  // still refused.
  const std::pair<std::string_view, bool> shapes[] = {
      {"snake_case", true}, {"camelCase", true}, {"Search", true},   {"  spaced_out ", true},
      {"search", false},    {"ABC", false},      {"a1B", false},     {"two words", false},
      {"", false},          {"kebab-case", false}, {"caf\xC3\xA9", false},
  };
  for (const auto& [text, expected] : shapes) {
    SCOPED_TRACE(text);
    EXPECT_EQ(looks_like_identifier(text), expected);
  }
}

// Weight falls first, then path and source rise. NaN compares false with every number, so a plain
// comparison of weights could not give it a steady place; it is expected after 0.5.
TEST(HotPathRecords, HeavierFirstThenPathThenSource) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<HotPathEntry> records = {
      {"z.rs", 0.5, "active"}, {"b.rs", 0.9, "active"}, {"n.rs", nan, "active"},
      {"a.rs", 0.9, "recent"}, {"a.rs", 0.9, "active"}, {"ab.rs", 0.9, "active"},
  };
  sort_hot_path_records(records);
  std::vector<std::string> order;
  // The source is joined to the path because two records share "a.rs" at weight 0.9.
  for (const HotPathEntry& r : records) order.push_back(r.path + "|" + r.source);
  EXPECT_EQ(order, (std::vector<std::string>{"a.rs|active", "a.rs|recent", "ab.rs|active",
                                             "b.rs|active", "z.rs|active", "n.rs|active"}));
}

}  // namespace
}  // namespace qx::tools
