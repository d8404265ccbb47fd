/*
 * Exercises the passes that reorder a served reply: exact symbol anchors, token fusion, and
 * demotion of results that lack the query's words. Each pass edits the reply state in place and
 * may record a stage name, a note or a counter, so the tests check these next to the new order.
 * Some cases call a single pass directly, others the entry point that chooses the passes by mode
 * and result count. The token splitter and the path markers behind these passes are checked on
 * their own.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/domains/search/ranking/rerank.hpp"

namespace qx::tools {
namespace {

client::SearchResult ranked(std::string path, std::optional<double> score,
                            std::string content = {}) {
  client::SearchResult r;
  r.id = path;
  r.file_path = std::move(path);
  r.score = score;
  // Empty content leaves the field unset, which gives a result without text rather than one with
  // an empty text.
  if (!content.empty()) r.content = std::move(content);
  return r;
}

SearchReplyState with_results(std::vector<client::SearchResult> results) {
  SearchReplyState state;
  state.served = ServedResponse{};
  state.served->response.results = std::move(results);
  return state;
}

std::vector<std::string> order_of(const SearchReplyState& state) {
  std::vector<std::string> out;
  // Reads the path without a check, so each result in the state must have one.
  for (const auto& r : state.served->response.results) out.push_back(*r.file_path);
  return out;
}

TEST(ReplyRerank, AnchorPassPutsExactSymbolFirst) {
  auto state = with_results({ranked("repo/docs/guide.md", 0.9, "How to configure"),
                             ranked("src/config.rs", 0.5, "fn parse_config() {}")});
  anchor_rerank(state, "parse_config", false);
  EXPECT_EQ(order_of(state), (std::vector<std::string>{"src/config.rs", "repo/docs/guide.md"}));
  EXPECT_TRUE(state.stages.contains("symbol_anchor_rerank"));
  EXPECT_EQ(state.notes,
            "Symbol/identifier rerank prioritized 1 exact anchor match(es) and demoted 1 likely "
            "artifact/doc path result(s).");

  // A single result has nothing to be ordered against, so neither a stage nor a note may appear
  // even though its text matches.
  auto single = with_results({ranked("src/config.rs", 0.5, "parse_config")});
  rerank_served_results(single, "parse_config", SearchMode::hybrid);
  EXPECT_EQ(single.stages.size(), 0u);
  EXPECT_FALSE(single.notes.has_value());
}

// The unrelated hit leads by just 0.05, which the two matching words outweigh in hybrid mode.
// Semantic mode must keep the service's order, since a meaning-based hit need not contain the
// words.
TEST(ReplyRerank, FusionPrefersTokenMatchesAndSkipsSemantic) {
  auto results = std::vector<client::SearchResult>{
      ranked("src/other.rs", 0.50, "unrelated text"),
      ranked("src/retry.rs", 0.45, "the retry budget is spent"),
  };
  auto semantic = with_results(results);
  rerank_served_results(semantic, "retry budget", SearchMode::semantic);
  EXPECT_EQ(order_of(semantic), (std::vector<std::string>{"src/other.rs", "src/retry.rs"}));
  EXPECT_FALSE(semantic.notes.has_value());

  auto hybrid = with_results(results);
  fusion_rerank(hybrid, "retry budget", SearchMode::hybrid, false);
  EXPECT_EQ(order_of(hybrid), (std::vector<std::string>{"src/retry.rs", "src/other.rs"}));
  EXPECT_TRUE(hybrid.stages.contains("post_rank_fusion"));
  // Stored scores stay as the service gave them.
  EXPECT_EQ(hybrid.served->response.results[0].score, 0.45);

  // The matching result already leads, 0.9 against 0.1, and the pass must then report no stage and
  // no note.
  auto settled = with_results(
      {ranked("src/retry.rs", 0.9, "retry budget"), ranked("src/other.rs", 0.1, "nothing")});
  fusion_rerank(settled, "retry budget", SearchMode::keyword, false);
  EXPECT_FALSE(settled.stages.contains("post_rank_fusion"));
  EXPECT_FALSE(settled.notes.has_value());
}

// Tokens keep query order, each compound followed by its pieces. Pieces shorter than two bytes are
// dropped, so "a" vanishes and "x_y" stands alone.
TEST(ReplyRerank, VerificationTokens) {
  EXPECT_EQ(verification_tokens("how to fix login-form"),
            (std::vector<std::string>{"how", "to", "fix", "login-form", "login", "form"}));
  EXPECT_EQ(verification_tokens("a config.rs x_y"),
            (std::vector<std::string>{"config.rs", "config", "rs", "x_y"}));
}

// The two results without a query word are counted. The scored one falls to a tenth, 0.8 to 0.08,
// and so drops below the untouched 0.3. The unscored one gains no score and sorts last. "login
// form" satisfies "login-form" through its pieces.
TEST(ReplyRerank, TokenDemotionCountsUnscoredResults) {
  auto state = with_results({ranked("src/a.rs", std::nullopt, "nothing here"),
                             ranked("src/b.rs", 0.8, "nothing either"),
                             ranked("src/login.rs", 0.3, "login form")});
  token_demotion(state, "login-form", SearchMode::hybrid, false);
  EXPECT_EQ(state.token_demotions, 2u);
  EXPECT_EQ(order_of(state), (std::vector<std::string>{"src/login.rs", "src/b.rs", "src/a.rs"}));
  EXPECT_DOUBLE_EQ(*state.served->response.results[1].score, 0.08);
  EXPECT_FALSE(state.served->response.results[2].score.has_value());
  EXPECT_EQ(state.notes,
            "Demoted 2 result(s) that did not contain query terms after token verification.");

  // A query without a word of two bytes has nothing to verify: no result
  // failed, none is demoted.
  auto wordless = with_results({ranked("src/a.rs", 0.9), ranked("src/b.rs", 0.5)});
  token_demotion(wordless, "a ! ?", SearchMode::keyword, false);
  EXPECT_EQ(wordless.token_demotions, 0u);
  EXPECT_DOUBLE_EQ(*wordless.served->response.results[0].score, 0.9);
  EXPECT_FALSE(wordless.notes.has_value());

  // With the last argument true the pass leaves the reply alone, although neither result contains
  // "login".
  auto compact = with_results({ranked("src/a.rs", 0.1), ranked("src/b.rs", 0.2)});
  compact.served->response.paths = {"src/a.rs"};
  token_demotion(compact, "login", SearchMode::hybrid, true);
  EXPECT_EQ(compact.token_demotions, 0u);
}

// Case and backslashes are normalised before the check. The marker has to be a folder, so a file
// named "docs.rs" is ordinary source.
TEST(ReplyRerank, ArtifactAndDocMarkers) {
  EXPECT_TRUE(is_artifact_or_doc_path("Repo\\Docs\\guide.md"));
  EXPECT_TRUE(is_artifact_or_doc_path("web/.next.bak/x.js"));
  EXPECT_FALSE(is_artifact_or_doc_path("src/docs.rs"));
}

}  // namespace
}  // namespace qx::tools
