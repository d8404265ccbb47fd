/*
 * Checks how a search's raw input becomes the settled options of a request. Separate resolvers
 * settle the output format, limit, hot paths and memory choice, and the table rows pin their rules
 * and the order in which these apply. resolve_search_request_options then combines the input with
 * facts from its caller, clamps numbers into range and decides whether the reply may be cached. A
 * test sets just the facts it depends on and leaves the rest at their defaults.
 */
#include "mcp-tools/domains/search/request/request_options.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-types/agents/client_identity.hpp"
#include "mcp-types/digest/digest.hpp"

namespace qx::tools {
namespace {

using M = SearchMode;
using OptFlag = std::optional<bool>;
using OptText = std::optional<std::string>;

TEST(SearchOutputChoice, RowsApplyBeforeTheQueryHeuristic) {
  struct Case {
    OptFlag include_content;
    OptText output_format;
    M mode;
    const char* query;
    OptText want_format;
    bool want_content;
  };
  // A true flag beats the format: true with "paths" still gives full with content. An omitted flag
  // differs from false: the same count question in hybrid mode gives full content when nothing is
  // set, but "count" when the flag is false.
  const Case cases[] = {
      // The first matching row wins over the heuristic.
      {std::nullopt, std::nullopt, M::hybrid, "how many handlers are there", "full", true},
      {true, std::string("paths"), M::refactor, "UserService", "full", true},
      {std::nullopt, std::string("FULL"), M::exhaustive, "x", "full", true},
      {std::nullopt, std::string("paths"), M::hybrid, "x", "paths", false},
      {false, std::string("minimal"), M::hybrid, "x", "minimal", false},
      // The heuristic: count questions, then a lone identifier by mode.
      {false, std::nullopt, M::hybrid, "how many handlers are there", "count", false},
      {false, std::nullopt, M::hybrid, "  Number of routes", "count", false},
      {false, std::nullopt, M::keyword, "UserService", "full", false},
      {std::nullopt, std::nullopt, M::refactor, "UserService", "paths", false},
      {std::nullopt, std::nullopt, M::exhaustive, "user_service", "paths", false},
      {false, std::nullopt, M::hybrid, "UserService", std::nullopt, false},
      {std::nullopt, std::nullopt, M::refactor, "rename the service", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const OutputChoice got = resolve_output_choice(c.include_content, c.output_format, c.mode, c.query);
    EXPECT_EQ(got.output_format, c.want_format) << c.query;
    EXPECT_EQ(got.include_content, c.want_content) << c.query;
  }
}

TEST(SearchQueryWords, CountQuestionsAndVersionControlWords) {
  EXPECT_TRUE(query_is_count_question("count of files"));
  EXPECT_TRUE(query_is_count_question("TOTAL lines"));
  EXPECT_TRUE(query_is_count_question("tell me how many tests are there"));
  // The bare phrase, with nothing to count after it, is not a count question.
  EXPECT_FALSE(query_is_count_question("how many"));
  EXPECT_FALSE(query_is_count_question("counter reset"));

  EXPECT_TRUE(query_mentions_vcs("Fix the PR #12 regression"));
  EXPECT_TRUE(query_mentions_vcs("stage the parser"));  // "tag" inside a word counts
  EXPECT_FALSE(query_mentions_vcs("parse the config"));
}

TEST(SearchLimits, ClampedPerMode) {
  EXPECT_EQ(resolve_search_limit(0, M::hybrid, 10), 1);
  EXPECT_EQ(resolve_search_limit(1000, M::hybrid, 10), 100);
  EXPECT_EQ(resolve_search_limit(std::nullopt, M::keyword, 25), 25);
  // The default passes through the same clamp as a given limit, so 500 becomes 100.
  EXPECT_EQ(resolve_search_limit(std::nullopt, M::keyword, 500), 100);
  EXPECT_EQ(resolve_search_limit(1000, M::guided, 10), 30);
  EXPECT_EQ(resolve_search_limit(-4, M::guided, 10), 1);
  // Guided mode does not take the default of 10 as it stands; it gives 12.
  EXPECT_EQ(resolve_search_limit(std::nullopt, M::guided, 10), 12);
}

TEST(SearchHotPaths, KeepsEightPathsInOrderAndWeighsTheQuery) {
  // The eleven entries hold one blank and one repeat, leaving nine paths, a to i. After trimming,
  // slash conversion and sorting, the first eight are kept, so i is dropped. An untrimmed "
  // src/i.rs" would sort to the front, as a space comes before letters.
  const std::vector<std::string> paths = {" src/i.rs", "src\\b.rs", "src/a.rs", "src/h.rs",
                                          "src/g.rs",  "src/f.rs",  "",         "src/e.rs",
                                          "src/d.rs",  "src/c.rs",  "src/a.rs"};
  const auto profile = build_hot_paths_profile(paths, "parse config", "2026-01-01T00:00:00Z");
  ASSERT_TRUE(profile);
  ASSERT_EQ(profile->paths.size(), 8u);
  EXPECT_EQ(profile->paths.front().path, "src/a.rs");
  EXPECT_EQ(profile->paths[1].path, "src/b.rs");
  EXPECT_EQ(profile->paths.back().path, "src/h.rs");
  EXPECT_DOUBLE_EQ(profile->strength, 0.9);
  EXPECT_EQ(profile->paths.front().source, "active");
  EXPECT_EQ(profile->profile_version, 2);

  const auto long_query = build_hot_paths_profile(paths, "ab", "t");
  // From the same paths, the query "ab" gives 0.55 * 0.9 = 0.495 instead of 0.9, so strength
  // varies with the query.
  EXPECT_DOUBLE_EQ(long_query->strength, 0.55 * 0.9);
  const std::vector<std::string> blank = {" ", ""};
  EXPECT_FALSE(build_hot_paths_profile(blank, "parse", "t"));

  // The identity frames the version as four bytes, then each path and source.
  std::string buffer;
  // The length is given because the literal contains zero bytes; without it the string would end
  // at the first one and be empty. The four bytes hold 2, the profile version, highest byte first.
  types::push_framed_key_part(buffer, "profile_version", std::string("\0\0\0\2", 4));
  for (const HotPathEntry& e : profile->paths) {
    types::push_framed_key_part(buffer, "path", e.path);
    types::push_framed_key_part(buffer, "source", e.source);
  }
  // Neither the strength nor the timestamp given to the builder is framed, so profiles with the
  // same version, paths and sources share an identity.
  EXPECT_EQ(hot_paths_identity(*profile), types::sha256_hex(buffer));
  auto other = *profile;
  other.paths.pop_back();
  EXPECT_NE(hot_paths_identity(other), hot_paths_identity(*profile));
}

TEST(SearchMemoryDecision, FirstRuleThatApplies) {
  struct Case {
    OptFlag given;
    // The first flag marks a query that asks for memory, the second one with code intent.
    QueryMemorySignals query;
    bool project_known;
    M mode;
    bool include;
    const char* reason;
  };
  // Rows descend in priority. An explicit flag beats a query asking for memory, which beats a
  // known project: the second row sets both signals and the project and still includes memory. The
  // mode rule beats code intent, as the refactor row shows.
  const Case cases[] = {
      {false, {true, false}, false, M::hybrid, false, "explicit include_memory override"},
      {std::nullopt, {true, true}, true, M::keyword, true,
       "query explicitly requests memory/docs/history context"},
      {std::nullopt, {}, true, M::hybrid, false,
       "project-scoped code search defaults to code-only results"},
      {std::nullopt, {false, true}, false, M::refactor, false,
       "exact/code-oriented search mode defaults to code-only results"},
      {std::nullopt, {false, true}, false, M::crawl, false, "code intent suppresses memory noise"},
      {std::nullopt, {}, false, M::team, false, "code search defaults to code-only results"},
      {std::nullopt, {}, false, M::guided, false,
       "memory disabled by default for this search mode"},
  };
  for (const Case& c : cases) {
    const auto got = decide_memory_inclusion(c.given, c.query, c.project_known, c.mode);
    EXPECT_EQ(got.include_memory, c.include) << c.reason;
    EXPECT_EQ(got.reason, c.reason);
  }
}

SearchInput input_with(const char* query) {
  SearchInput in;
  in.query = query;
  return in;
}

TEST(SearchRequestOptions, ClampsAndDefaults) {
  SearchInput in = input_with("parse config");
  // These four values lie outside their ranges and are pulled to the nearest bound: 10 to 50, 0.5
  // to 1.0, 40 to 10 and -2 to 0.
  in.content_max_chars = 10;
  in.exact_match_boost = 0.5;
  in.context_lines = 40;
  in.offset = -2;
  RequestOptionFacts facts;
  facts.default_limit = 7;
  facts.memory = {true, "r"};
  const auto options = resolve_search_request_options(in, M::hybrid, facts);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->limit, 7);
  EXPECT_EQ(options->content_max_chars, 50);
  EXPECT_EQ(options->exact_match_boost, 1.0);
  EXPECT_EQ(options->context_lines, 10);
  EXPECT_EQ(options->offset, 0);
  EXPECT_TRUE(options->include_memory);
  EXPECT_FALSE(options->include_vcs);
  EXPECT_FALSE(options->hot_paths);
  EXPECT_FALSE(options->learning_request_id);

  in.content_max_chars.reset();
  // With no input value the default applies, and it is clamped as well: 20000 becomes 10000.
  facts.default_content_chars = 20000;
  EXPECT_EQ(resolve_search_request_options(in, M::hybrid, facts)->content_max_chars, 10000);
}

TEST(SearchRequestOptions, LearningOptInNeedsAnExactScope) {
  SearchInput in = input_with("q");
  in.code_rerank_learning_opt_in = true;
  RequestOptionFacts facts;
  // A known workspace is half of the required scope; with no chosen project the call is refused.
  facts.workspace_known = true;
  const auto refused = resolve_search_request_options(in, M::hybrid, facts);
  ASSERT_FALSE(refused);
  EXPECT_EQ(types::to_string(refused.error()),
            "Validation error: code_rerank_learning_opt_in requires an exact workspace_id and "
            "project_id scope");
  facts.project_chosen = true;
  // A user scope alone would make the call cacheable, as the first CacheEligibility row shows, so
  // the false below comes from the opt-in.
  facts.user_scope_available = true;
  const auto accepted = resolve_search_request_options(in, M::hybrid, facts);
  ASSERT_TRUE(accepted);
  EXPECT_TRUE(accepted->learning_request_id);
  EXPECT_FALSE(accepted->cache_eligible);  // an opted-in call never uses the cache
}

TEST(SearchRequestOptions, CacheEligibility) {
  struct Case {
    bool scope, no_locator, folder, changes, eligible;
  };
  // Caching needs a user scope, no folder that lacks a locator, and not both a known folder and
  // newer local changes. Newer changes without a known folder do not block it, as the fifth row
  // shows.
  const Case cases[] = {
      {true, false, false, false, true},  {false, false, false, false, false},
      {true, true, true, false, false},   {true, false, true, true, false},
      {true, false, false, true, true},   {true, false, true, false, true},
  };
  for (const Case& c : cases) {
    RequestOptionFacts facts;
    facts.user_scope_available = c.scope;
    facts.folder_without_locator = c.no_locator;
    facts.folder_known = c.folder;
    facts.local_changes_newer_than_index = c.changes;
    EXPECT_EQ(resolve_search_request_options(input_with("q"), M::hybrid, facts)->cache_eligible,
              c.eligible)
        << c.scope << c.no_locator << c.folder << c.changes;
  }
}

}  // namespace
}  // namespace qx::tools
