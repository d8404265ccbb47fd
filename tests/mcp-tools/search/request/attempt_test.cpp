// One hosted attempt per mode: the endpoint and search type, the learning
// fields, the refused modes and the results made from a paths-only reply.
#include "mcp-tools/domains/search/request/attempt.hpp"

#include "mcp-tools/search/request/ladder_fixture.hpp"

namespace qx::tools {
namespace {

using namespace ladder_testing;
using nlohmann::json;

// Adds nothing to the shared ladder fixture; it just gives these tests a suite name of their own.
class DirectAttempt : public LadderServiceTest {};

TEST_F(DirectAttempt, EachModePostsToItsEndpointWithItsSearchType) {
  struct Case {
    SearchMode mode;
    SearchEndpoint endpoint;
    const char* search_type;
  };
  const Case cases[] = {
      {SearchMode::hybrid, endpoint::HYBRID, "hybrid"},
      {SearchMode::semantic, endpoint::SEMANTIC, "semantic"},
      {SearchMode::keyword, endpoint::KEYWORD, "keyword"},
      {SearchMode::pattern, endpoint::PATTERN, "pattern"},
      {SearchMode::exhaustive, endpoint::EXHAUSTIVE, "exhaustive"},
      {SearchMode::refactor, endpoint::REFACTOR, "refactor"},
      {SearchMode::team, endpoint::TEAM, "team"},
      {SearchMode::crawl, endpoint::CRAWL, "crawl"},
  };
  for (const Case& c : cases) {
    // The path in the canned hit differs per row, for example "hit.keyword", so finding it in the
    // reply shows that this endpoint answered and not a neighbour.
    search->set_reply(c.endpoint, hits_reply({std::string("hit.") + c.search_type}));
    auto done = attempt_direct_api_search(api(), request_for("needle"), c.mode);
    ASSERT_TRUE(done.reply.ok()) << c.search_type;
    EXPECT_EQ(done.reply->results.at(0).file_path, std::string("hit.") + c.search_type);
    // Each endpoint stands in one row of the table, so a count of 1 holds without clearing the
    // recorded calls between rows.
    ASSERT_EQ(count(c.endpoint), 1u) << c.search_type;
    const json body = search->bodies(c.endpoint).at(0);
    EXPECT_EQ(body["search_type"], c.search_type);
    EXPECT_EQ(body["query"], "needle");
  }
}

TEST_F(DirectAttempt, RefusedModesSendNothing) {
  // These three modes have no endpoint of their own in the table above. They must fail with a
  // validation error naming the mode, before any request is made.
  for (SearchMode mode : {SearchMode::guided, SearchMode::fuzzy, SearchMode::vector}) {
    auto done = attempt_direct_api_search(api(), request_for("q"), mode);
    ASSERT_FALSE(done.reply.ok());
    EXPECT_EQ(types::to_string(done.reply.error()),
              "Validation error: " + std::string(search_mode_label(mode)) +
                  " is not a direct API search attempt mode");
    EXPECT_FALSE(done.learning_request_id.has_value());
  }
  // Checked after the loop so that one number covers the three refused modes together.
  EXPECT_EQ(search->search_call_count(), 0u);
}

// Learning needs the opt-in and both ids. With one id missing, even a true opt-in is dropped from
// the body; an explicit false is still sent, without a request id.
TEST_F(DirectAttempt, LearningFieldsFollowTheOptInAndBothIds) {
  struct Case {
    const char* name;
    std::optional<bool> opt_in;
    bool workspace;
    bool project;
    // Whether the caller's request already carries a learning id, which the attempt has to strip
    // when learning does not apply.
    bool incoming_id;
    // What the body carries: opt-in key (absent: none) and whether an id is sent.
    std::optional<bool> sent_opt_in;
    bool sent_id;
  };
  const Case cases[] = {
      {"opted in, both ids", true, true, true, false, true, true},
      {"opted in, project missing", true, true, false, false, std::nullopt, false},
      {"opted in, workspace missing", true, false, true, true, std::nullopt, false},
      {"opted out with a stale id", false, true, true, true, false, false},
      {"no opt-in at all", std::nullopt, true, true, true, std::nullopt, false},
  };
  // Recognisable leftover id. The rows that set it expect no id in the body, so passing it through
  // unchanged would fail the test.
  const types::Uuid stale = ladder_uuid("dddddddd-0000-4000-8000-0000000000ff");
  std::vector<std::string> drawn;
  for (const Case& c : cases) {
    // The fixture keeps recording across iterations. Without this reset, bodies(...).at(0) would
    // return the first row's body for the later rows too.
    search->clear_calls();
    client::SearchRequest request = request_for("q");
    request.code_rerank_learning_opt_in = c.opt_in;
    if (c.workspace) request.workspace_id = ladder_uuid(kLadderWs);
    if (c.project) request.project_id = ladder_uuid(kLadderProject);
    if (c.incoming_id) request.code_rerank_learning_request_id = stale;
    auto done = attempt_direct_api_search(api(), request, SearchMode::keyword);
    ASSERT_TRUE(done.reply.ok()) << c.name;
    const json body = search->bodies(endpoint::KEYWORD).at(0);
    // A missing key and a key holding false are different outcomes here: the opted-out row expects
    // false in the body, while the row with no opt-in expects no key.
    if (c.sent_opt_in) {
      EXPECT_EQ(body.value("code_rerank_learning_opt_in", json()), *c.sent_opt_in) << c.name;
    } else {
      EXPECT_FALSE(body.contains("code_rerank_learning_opt_in")) << c.name;
    }
    EXPECT_EQ(body.contains("code_rerank_learning_request_id"), c.sent_id) << c.name;
    // The id handed back to the caller has to agree with the body, so that a later step can refer
    // to the id that was really sent.
    EXPECT_EQ(done.learning_request_id.has_value(), c.sent_id) << c.name;
    if (c.sent_id) {
      const std::string sent = body["code_rerank_learning_request_id"];
      EXPECT_EQ(sent, done.learning_request_id->to_string()) << c.name;
      // In the 8-4-4-4-12 text form hyphens sit at indexes 8, 13, 18 and 23, so index 14 opens the
      // third group and index 19 the fourth.
      EXPECT_EQ(sent[14], '4') << sent;  // version 4
      // The top two bits of this digit are fixed at 10, which leaves 1000 to 1011 in binary, the
      // hex digits 8, 9, a and b.
      EXPECT_NE(std::string("89ab").find(sent[19]), std::string::npos) << sent;  // variant 10
      drawn.push_back(sent);
    }
  }
  // A second opted-in attempt draws a fresh id.
  search->clear_calls();
  client::SearchRequest again = request_for("q");
  again.code_rerank_learning_opt_in = true;
  again.workspace_id = ladder_uuid(kLadderWs);
  again.project_id = ladder_uuid(kLadderProject);
  auto second = attempt_direct_api_search(api(), again, SearchMode::keyword);
  ASSERT_TRUE(second.learning_request_id.has_value());
  // One row of the table expects an id, so one was collected. This also guards the drawn[0] read
  // below.
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_NE(second.learning_request_id->to_string(), drawn[0]);
}

TEST_F(DirectAttempt, PathsOnlyReplyBecomesResultsAndErrorsPassThrough) {
  // An empty results list next to a filled paths list is what triggers the conversion; order is
  // kept, so "a.rs" becomes result 0.
  search->set_response(endpoint::PATTERN, R"({"results":[],"paths":["a.rs","b.rs"]})");
  auto done = attempt_direct_api_search(api(), request_for("q"), SearchMode::pattern);
  ASSERT_TRUE(done.reply.ok());
  ASSERT_EQ(done.reply->results.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& r = done.reply->results[i];
    const std::string path = i == 0 ? "a.rs" : "b.rs";
    // The bare path stands in for the id, the file path and the location, since the reply offers
    // nothing else to identify the hit.
    EXPECT_EQ(r.id, path);
    EXPECT_EQ(r.file_path, path);
    EXPECT_EQ(r.location, path);
    // Details that a path cannot supply must stay unset and not be filled with made-up defaults.
    EXPECT_FALSE(r.score || r.title || r.content || r.breadcrumb || r.start_line);
  }
  // Results present: the paths are left alone.
  search->set_response(endpoint::PATTERN,
                       R"({"results":[{"id":"x","file_path":"x.rs"}],"paths":["a.rs"]})");
  done = attempt_direct_api_search(api(), request_for("q"), SearchMode::pattern);
  // Merging the paths in would give two results, x.rs and a.rs; a size of 1 shows they were
  // ignored.
  ASSERT_EQ(done.reply->results.size(), 1u);

  search->set_reply(endpoint::KEYWORD, qx::testing::replies::error(404, "Project not found"));
  done = attempt_direct_api_search(api(), request_for("q"), SearchMode::keyword);
  ASSERT_FALSE(done.reply.ok());
  // The HTTP kind must survive the attempt, so a caller can tell a server refusal from the
  // validation error given for a refused mode.
  EXPECT_EQ(done.reply.error().kind(), types::ClientErrorKind::Http);
}

}  // namespace
}  // namespace qx::tools
