// The actions on what a feed holds, on the wire: items (its two requests
// in flight together), post, read, feedback, curate, runs and ground.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>

#include "feed_fixture.hpp"
#include "mcp-types/runtime.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;
namespace replies = qx::testing::replies;

class FeedItemsTest : public FeedFixture {};

const std::string kFeedPath = std::string("/api/v1/feeds/") + kFeedId;

TEST_F(FeedItemsTest, ItemsQueryParts) {
  struct Case {
    const char* name;
    json arguments;
    const char* query;
  };
  const Case cases[] = {
      {"defaults", {{"action", "items"}, {"feed_id", kFeedId}}, "view=latest&limit=20"},
      {"blank since", {{"action", "items"}, {"feed_id", kFeedId}, {"since", "   "}}, "view=latest&limit=20"},
      {"since encoded",
       {{"action", "items"}, {"feed_id", kFeedId}, {"since", " 2026-01-02T03:04:05+01:00 "}, {"view", "Unread"},
        {"cursor", 40}, {"limit", 0}},
       "view=unread&since=2026-01-02T03%3A04%3A05%2B01%3A00&cursor=40&limit=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FeedSent sent = send(c.arguments);
    ASSERT_TRUE(sent.outcome) << text_of(sent.outcome);
    ASSERT_EQ(sent.requests.size(), 2u);
    const auto& page = sent.requests[0].path == kFeedPath ? sent.requests[1] : sent.requests[0];
    const auto& feed = sent.requests[0].path == kFeedPath ? sent.requests[0] : sent.requests[1];
    EXPECT_EQ(feed.method + " " + feed.target, "GET " + kFeedPath);
    EXPECT_EQ(page.path, kFeedPath + "/items");
    EXPECT_EQ(page.query, c.query);
  }
  const FeedSent newest = send({{"action", "items"}, {"feed_id", kFeedId}, {"view", "newest"}});
  EXPECT_EQ(refusal_of(newest.outcome), "Invalid view: newest. Expected one of: latest, unread, posts, top");
  EXPECT_TRUE(newest.requests.empty());
}

TEST_F(FeedItemsTest, ItemsStructuredValueHoldsTheFeedAndThePage) {
  const FeedSent sent = send({{"action", "items"}, {"feed_id", kFeedId}, {"view", "top"}});
  ASSERT_TRUE(sent.outcome) << text_of(sent.outcome);
  const json content = content_of(sent.outcome);
  EXPECT_EQ(content["feed_id"], kFeedId);
  EXPECT_EQ(content["view"], "top");
  EXPECT_EQ(content["feed"]["name"], "Team");
  ASSERT_EQ(content["page"]["items"].size(), 1u);
  EXPECT_EQ(content["page"]["items"][0]["id"], kFeedItem);
}

TEST_F(FeedItemsTest, ItemsSurvivesAMissingFeedButNotAFailedPage) {
  fake.route("GET", kFeedPath, replies::error(404, "gone"));
  const FeedSent without_feed = send({{"action", "items"}, {"feed_id", kFeedId}});
  ASSERT_TRUE(without_feed.outcome) << text_of(without_feed.outcome);
  EXPECT_TRUE(content_of(without_feed.outcome)["feed"].is_null());
  EXPECT_EQ(content_of(without_feed.outcome)["page"]["items"].size(), 1u);

  fake.route("GET", kFeedPath + "/items", replies::error(404, "no items route"));
  fake.route("GET", kFeedPath, replies::json(R"({"id":"f0f0f0f0-0000-4000-8000-000000000001"})"));
  const FeedSent without_page = send({{"action", "items"}, {"feed_id", kFeedId}});
  ASSERT_FALSE(without_page.outcome);
  EXPECT_NE(types::to_string(without_page.outcome.error())
                .find("Feed not found. Context Feeds may not be enabled on this deployment "
                      "(QUORVELANTRIX_FEEDS_API_ENABLED) or the id does not exist: no items route"),
            std::string::npos)
      << types::to_string(without_page.outcome.error());
}

// Each reply is held until the other request has arrived, so the call can
// only finish when both were in flight together.
TEST_F(FeedItemsTest, ItemsSendsItsTwoRequestsTogether) {
  types::Runtime runtime(2);
  types::Runtime* previous = types::Runtime::current();
  types::Runtime::set_current(&runtime);
  auto arrived = std::make_shared<std::atomic<int>>(0);
  auto both = [arrived](qx::testing::Reply reply) {
    return [arrived, reply](const qx::testing::RecordedRequest&) {
      arrived->fetch_add(1);
      qx::testing::Reply held = reply;
      held.release_when = [arrived] { return arrived->load() >= 2; };
      held.delay = std::chrono::milliseconds(3000);
      return held;
    };
  };
  fake.route("GET", kFeedPath, both(replies::json(R"({"id":"f0f0f0f0-0000-4000-8000-000000000001"})")));
  fake.route("GET", kFeedPath + "/items", both(replies::json(R"({"items":[]})")));
  const auto started = std::chrono::steady_clock::now();
  const FeedSent sent = send({{"action", "items"}, {"feed_id", kFeedId}});
  const auto took = std::chrono::steady_clock::now() - started;
  types::Runtime::set_current(previous);
  runtime.shutdown(types::Deadline::after(std::chrono::seconds(1)));
  ASSERT_TRUE(sent.outcome) << text_of(sent.outcome);
  EXPECT_EQ(arrived->load(), 2);
  EXPECT_LT(took, std::chrono::milliseconds(2500));
}

TEST_F(FeedItemsTest, PostBody) {
  bind_session(kFeedWs, kFeedPj);
  const FeedSent sent = send({{"action", "post"},
                              {"feed_id", kFeedId},
                              {"title", "  Found it "},
                              {"content", "\nThe cache key was stale. "},
                              {"author_kind", "HUMAN"}});
  ASSERT_TRUE(sent.outcome) << text_of(sent.outcome);
  ASSERT_EQ(lines_of(sent.requests), std::vector<std::string>{"POST " + kFeedPath + "/posts"});
  json body = sent.body();
  EXPECT_TRUE(body["idempotency_key"].get<std::string>().starts_with("mcp-feed-"));
  body.erase("idempotency_key");
  // The session's project is not the agent's: it is not sent with the post.
  EXPECT_EQ(body, (json{{"author_kind", "human"},
                        {"content", "The cache key was stale."},
                        {"project_id", nullptr},
                        {"provenance", {{"product", "quorvelantrix-mcp"}, {"source", "feed_tool"}}},
                        {"tags", json::array()},
                        {"title", "Found it"}}));

  const FeedSent explicit_project = send({{"action", "post"}, {"feed_id", kFeedId}, {"title", "t"},
                                          {"content", "c"}, {"project_id", kFeedPj}, {"tags", "[\"x\"]"},
                                          {"idempotency_key", "k9"}});
  ASSERT_TRUE(explicit_project.outcome) << text_of(explicit_project.outcome);
  EXPECT_EQ(explicit_project.body()["project_id"], kFeedPj);
  EXPECT_EQ(explicit_project.body()["author_kind"], "agent");
  EXPECT_EQ(explicit_project.body()["tags"], json::array({"x"}));
  EXPECT_EQ(explicit_project.body()["idempotency_key"], "k9");
  EXPECT_EQ(feeds->items(kFeedId).size(), 3u);
}

TEST_F(FeedItemsTest, PostChecksComeBeforeTheCanonicalLookup) {
  bind_session(kFeedWs, std::nullopt);
  struct Case {
    json arguments;
    const char* message;
  };
  const Case cases[] = {
      {{{"action", "post"}, {"content", "c"}}, "title is required for post"},
      {{{"action", "post"}, {"title", "t"}, {"content", " "}}, "content is required for post"},
      {{{"action", "post"}, {"title", "t"}, {"content", "c"}, {"author_kind", "bot"}},
       "Invalid author_kind: bot. Expected one of: human, agent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const FeedSent sent = send(c.arguments);
    EXPECT_EQ(refusal_of(sent.outcome), c.message);
    EXPECT_TRUE(sent.requests.empty());
  }
  const FeedSent canonical = send({{"action", "post"}, {"title", "t"}, {"content", "c"}});
  ASSERT_TRUE(canonical.outcome) << text_of(canonical.outcome);
  ASSERT_EQ(canonical.requests.size(), 2u);
  EXPECT_EQ(canonical.requests[0].target, "/api/v1/feeds/ensure");
  EXPECT_TRUE(canonical.requests[1].target.ends_with("/posts"));
}

TEST_F(FeedItemsTest, ReadSequenceGivenOrTakenFromTheFeed) {
  struct Case {
    const char* name;
    json arguments;
    std::optional<std::string> feed_reply;
    std::vector<std::string> lines;
    const char* sequence;
  };
  const Case cases[] = {
      {"zero given", {{"action", "read"}, {"feed_id", kFeedId}, {"last_read_sequence", 0}}, {},
       {"POST " + kFeedPath + "/read"}, "0"},
      {"from the feed's data", {{"action", "read"}, {"feed_id", kFeedId}}, {},
       {"GET " + kFeedPath, "POST " + kFeedPath + "/read"}, "42"},
      {"feed without a sequence", {{"action", "read"}, {"feed_id", kFeedId}}, std::string(R"({"data":{}})"),
       {"GET " + kFeedPath, "POST " + kFeedPath + "/read"}, "0"},
      {"sequence beyond the signed range", {{"action", "read"}, {"feed_id", kFeedId}},
       std::string(R"({"latest_sequence":18446744073709551615})"),
       {"GET " + kFeedPath, "POST " + kFeedPath + "/read"}, "0"},
      {"fractional sequence", {{"action", "read"}, {"feed_id", kFeedId}},
       std::string(R"({"latest_sequence":4.5})"), {"GET " + kFeedPath, "POST " + kFeedPath + "/read"}, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.feed_reply) fake.route("GET", kFeedPath, replies::json(*c.feed_reply));
    const FeedSent sent = send(c.arguments);
    ASSERT_TRUE(sent.outcome) << text_of(sent.outcome);
    ASSERT_EQ(lines_of(sent.requests), c.lines);
    EXPECT_EQ(sent.requests.back().body, std::string(R"({"last_read_sequence":")") + c.sequence + "\"}");
  }
}

TEST_F(FeedItemsTest, ReadRefusesANegativeSequenceAfterResolvingTheFeed) {
  bind_session(kFeedWs, std::nullopt);
  const FeedSent sent = send({{"action", "read"}, {"last_read_sequence", -1}});
  EXPECT_EQ(refusal_of(sent.outcome), "last_read_sequence must be zero or positive");
  EXPECT_EQ(lines_of(sent.requests), std::vector<std::string>{"POST /api/v1/feeds/ensure"});

  fake.route("GET", kFeedPath, replies::error(500, "down"));
  const FeedSent failed = send({{"action", "read"}, {"feed_id", kFeedId}});
  EXPECT_FALSE(failed.outcome);
  for (const auto& r : failed.requests) EXPECT_NE(r.path, kFeedPath + "/read");
}

TEST_F(FeedItemsTest, FeedbackNeedsBothIdsAndAType) {
  struct Case {
    json arguments;
    const char* message;
  };
  bind_session(kFeedWs, kFeedPj);
  const Case cases[] = {
      {{{"action", "feedback"}, {"item_id", kFeedItem}, {"feedback_type", "positive"}},
       "feed_id is required for feedback"},
      {{{"action", "feedback"}, {"feed_id", kFeedId}, {"feedback_type", "positive"}},
       "item_id is required for feedback"},
      {{{"action", "feedback"}, {"feed_id", kFeedId}, {"item_id", "1"}}, "Invalid item_id: expected a UUID"},
      {{{"action", "feedback"}, {"feed_id", kFeedId}, {"item_id", kFeedItem}, {"feedback_type", "love"}},
       "Invalid feedback_type: love. Expected one of: positive, dismiss, hard_ignore, not_relevant"},
      {{{"action", "feedback"}, {"feed_id", kFeedId}, {"item_id", kFeedItem}, {"feedback_type", " "}},
       "feedback_type is required for feedback"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const FeedSent sent = send(c.arguments);
    EXPECT_EQ(refusal_of(sent.outcome), c.message);
    EXPECT_TRUE(sent.requests.empty());
  }
  const FeedSent sent =
      send({{"action", "feedback"}, {"feed_id", kFeedId}, {"item_id", kFeedItem}, {"feedback_type", " Dismiss "}});
  ASSERT_TRUE(sent.outcome) << text_of(sent.outcome);
  ASSERT_EQ(lines_of(sent.requests),
            std::vector<std::string>{"POST " + kFeedPath + "/items/" + kFeedItem + "/feedback"});
  EXPECT_EQ(sent.requests[0].body, R"({"feedback_type":"dismiss","note":null})");
}

TEST_F(FeedItemsTest, CurateAndRuns) {
  const FeedSent curate = send({{"action", "curate"}, {"feed_id", kFeedId}});
  ASSERT_TRUE(curate.outcome) << text_of(curate.outcome);
  ASSERT_EQ(lines_of(curate.requests), std::vector<std::string>{"POST " + kFeedPath + "/curate"});
  EXPECT_EQ(curate.requests[0].body, "{}");

  const FeedSent runs = send({{"action", "runs"}, {"feed_id", kFeedId}, {"limit", 500}});
  ASSERT_TRUE(runs.outcome) << text_of(runs.outcome);
  ASSERT_EQ(lines_of(runs.requests), std::vector<std::string>{"GET " + kFeedPath + "/runs?limit=100"});
  EXPECT_EQ(content_of(runs.outcome)["items"].size(), 1u);
  const FeedSent default_runs = send({{"action", "runs"}, {"feed_id", kFeedId}});
  EXPECT_EQ(default_runs.requests.at(0).query, "limit=20");
}

TEST_F(FeedItemsTest, GroundQuery) {
  const std::string long_query(300, 'q');
  struct Case {
    const char* name;
    json arguments;
    std::string query;
  };
  const Case cases[] = {
      {"defaults", {{"action", "ground"}, {"workspace_id", kFeedWs}},
       "workspace_id=11111111-1111-4111-8111-111111111111&limit=5"},
      {"limit above ten, project, query",
       {{"action", "ground"}, {"workspace_id", kFeedWs}, {"project_id", kFeedPj}, {"limit", 50},
        {"query", " fix login "}},
       "workspace_id=11111111-1111-4111-8111-111111111111&project_id=33333333-3333-4333-8333-333333333333&"
       "limit=10&query=fix%20login"},
      {"limit zero, long query", {{"action", "ground"}, {"workspace_id", kFeedWs}, {"limit", 0}, {"query", long_query}},
       "workspace_id=11111111-1111-4111-8111-111111111111&limit=1&query=" + std::string(240, 'q')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FeedSent sent = send(c.arguments);
    ASSERT_TRUE(sent.outcome) << text_of(sent.outcome);
    ASSERT_EQ(sent.requests.size(), 1u);
    EXPECT_EQ(sent.requests[0].path, "/api/v1/feeds/ground");
    EXPECT_EQ(sent.requests[0].query, c.query);
  }
  // Neither a feed id nor the configured default stands in for the scope.
  const FeedSent none = send({{"action", "ground"}, {"feed_id", kFeedId}}, kFeedDefaultWs);
  EXPECT_EQ(refusal_of(none.outcome),
            "workspace_id is required for ground. Run init(folder_path=\"...\") or pass workspace_id.");
  EXPECT_TRUE(none.requests.empty());
}

}  // namespace
}  // namespace qx::tools::testing
