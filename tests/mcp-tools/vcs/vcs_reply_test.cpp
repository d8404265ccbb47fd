// What the agent gets back from the vcs tool: the summary's count read
// from the reply's shape, the reply itself as structured content, and the
// service's failures passed through unchanged.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/domains/vcs/operations.hpp"
#include "vcs_fixture.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;

// A bare array counts its elements. An object counts the first list found under the known keys,
// and anything without such a list counts as 1, while an empty list counts as 0.
TEST(VcsReplyCount, ReadsTheFirstListOfTheReply) {
  struct Case {
    json reply;
    std::size_t count;
  };
  // The keys have a fixed order of their own: "notifications" wins over "links" and gives 0,
  // although "links" sorts first in the JSON object. "data" is not among the keys, so its two
  // elements are not counted and the result is 1.
  const std::vector<Case> cases = {
      {json::array({1, 2, 3}), 3},
      {json::array(), 0},
      {{{"items", {1, 2}}, {"projects", {1, 2, 3}}}, 2},
      {{{"items", 5}, {"projects", {1}}}, 1},
      {{{"notifications", json::array()}, {"links", {1, 2}}}, 0},
      {{{"links", {1, 2, 3, 4}}}, 4},
      {{{"automations", "three"}}, 1},
      {{{"total", 9}, {"data", {1, 2}}}, 1},
      {json::object(), 1},
      {nullptr, 1},
      {"text", 1},
      {7, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(count_reply_items(c.reply), c.count) << c.reply.dump();
}

class VcsReplies : public VcsToolFixture {};

// Follows one reply along both ways out: its count goes into the text, its content into the
// structured part.
TEST_F(VcsReplies, TheReplyIsTheStructuredContentAndTheTextOnlyItsSummary) {
  // A bare array of three is wrapped under "items", since structured content has to be an object.
  routes->answer_with(R"([{"filename":"a.c"},{"filename":"b.c"},{"filename":"c.c"}])");
  auto sent =
      send(in_ws({{"action", " Get_Pull_Diff "}, {"repo_ref", "acme/api"}, {"number", 42}}));
  ASSERT_TRUE(sent.outcome) << types::to_string(sent.outcome.error());
  ASSERT_TRUE(sent.request);
  EXPECT_EQ(sent.request->target, kVcsRepoPrefix + "/pulls/42/files");
  EXPECT_EQ(text_of(sent.outcome), "Retrieved 3 changed files.");
  ASSERT_EQ(sent.outcome->content.size(), 1u);
  EXPECT_EQ(
      content_of(sent.outcome),
      json({{"items", {{{"filename", "a.c"}}, {{"filename", "b.c"}}, {{"filename", "c.c"}}}}}));
  EXPECT_FALSE(sent.outcome->is_error);

  // A null reply holds no list, so the count falls to 1, and the structured content becomes an
  // empty object.
  routes->answer_with("null");
  auto empty = send(in_ws({{"action", "list_repos"}}));
  EXPECT_EQ(text_of(empty.outcome), "Found 1 repositories.");
  EXPECT_EQ(content_of(empty.outcome), json::object());

  // This action's summary has no count, so the "items" that is no list affects nothing and is
  // passed on as sent.
  routes->answer_with(R"({"status":"queued","items":"later"})");
  auto fixed = send(in_ws({{"action", "delete_repo"}, {"repo_ref", "acme/api"}}));
  EXPECT_EQ(text_of(fixed.outcome), "Repository disconnected.");
  EXPECT_EQ(content_of(fixed.outcome), json({{"status", "queued"}, {"items", "later"}}));
}

TEST_F(VcsReplies, ServiceFailuresReachTheCallerUnchanged) {
  struct Case {
    int status;
    const char* code;
    types::ApiErrorCode expected;
  };
  for (const Case& c : {Case{404, "NOT_FOUND", types::ApiErrorCode::NotFound},
                        Case{422, "VALIDATION_ERROR", types::ApiErrorCode::ValidationError}}) {
    routes->fail_with(c.status, c.code);
    // send tolerates at most one request and the last check demands one, so together they prove
    // exactly one, which matters for a merge.
    auto sent = send(in_ws({{"action", "merge_pull"}, {"repo_ref", "acme/api"}, {"number", 3}}));
    ASSERT_FALSE(sent.outcome) << c.status;
    // The lookup gives a null pointer when the error is of another kind, so it is asserted before
    // any field is read.
    const auto* http = sent.outcome.error().get<types::ClientError::Http>();
    ASSERT_NE(http, nullptr) << types::to_string(sent.outcome.error());
    EXPECT_EQ(http->status, c.status);
    EXPECT_EQ(http->code, c.expected);
    EXPECT_NE(http->message.find("refused on demand"), std::string::npos) << http->message;
    // Sent once: the tool itself tries nothing again.
    EXPECT_TRUE(sent.request);
  }
}

}  // namespace
}  // namespace qx::tools::testing
