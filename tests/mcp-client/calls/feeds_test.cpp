// Feed calls: the grounding query (limit clamp, trimmed and cut text), the
// ensure body's scope rule, and the feed wording of not-found and rate-limit
// errors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/calls/feeds.hpp"
#include "mcp-client/client_fixture.hpp"

namespace qx::testing {
namespace {

using nlohmann::json;

// Pins the feed calls at two levels. The path and body builders are pure, so their output is
// compared as exact text, while the sending calls run through a client against the fake service,
// whose recorded requests are read back afterwards. Routes have to be in place before the call
// that needs them, and the recorded targets carry the /api/v1 prefix that the builders leave out.
// The error tests look at both the kind of error and its wording.
constexpr std::string_view kFeedWorkspace = "56565656-5656-4565-8565-565656565656";
constexpr std::string_view kFeedProject = "78787878-7878-4787-8787-787878787878";
// Differs from kFeedProject, so a body shows whether its project came from the configuration or
// from the argument.
constexpr std::string_view kFeedDefaultProject = "9a9a9a9a-9a9a-49a9-89a9-9a9a9a9a9a9a";

class FeedCallsTest : public ClientFixture {
 protected:
  // Each id is held parsed for the arguments and as text for splicing into expected strings.
  types::Uuid workspace = types::Uuid::parse(kFeedWorkspace).value();
  types::Uuid project = types::Uuid::parse(kFeedProject).value();
  std::string ws = std::string(kFeedWorkspace);
  std::string pj = std::string(kFeedProject);
};

TEST_F(FeedCallsTest, GroundPathClampsTheLimitAndShapesTheQuery) {
  const std::string base = "/feeds/ground?workspace_id=" + ws;
  EXPECT_EQ(client::ground_feeds_path(workspace, std::nullopt, std::nullopt, std::nullopt), base);
  // The sent limit stays within 1 to 10: 0 rises to 1, 3 and 10 pass as they are, and 11 and
  // 65535, the largest value of the type, drop to 10. An unset limit is left out, not sent as a
  // default.
  const std::pair<std::uint16_t, std::string_view> limits[] = {{0, "1"}, {3, "3"}, {10, "10"}, {11, "10"}, {65535, "10"}};
  for (auto [limit, sent] : limits) {
    EXPECT_EQ(client::ground_feeds_path(workspace, std::nullopt, std::nullopt, limit),
              base + "&limit=" + std::string(sent))
        << limit;
  }
  // The text is passed before the limit but sent after it; the parameter order is fixed by the
  // builder.
  EXPECT_EQ(client::ground_feeds_path(workspace, project, std::string("x"), 3),
            base + "&project_id=" + pj + "&limit=3&query=x");
  // Unicode white space counts as blank and is trimmed.
  EXPECT_EQ(client::ground_feeds_path(workspace, std::nullopt, std::string(" \t\u3000\n"), std::nullopt), base);
  // The no-break space in front and the tab behind are trimmed, while the inner space stays as
  // %20. The ampersand has to become %26, or it would end the query value and start another
  // parameter.
  EXPECT_EQ(client::ground_feeds_path(workspace, std::nullopt, std::string("\u00a0 a b&c \t"), std::nullopt),
            base + "&query=a%20b%26c");
  // 240 characters, not bytes: a two-byte letter is one character and two
  // percent groups.
  std::string long_text;
  // 300 letters take 600 bytes. The cut keeps 240 letters, so 480 bytes and as many percent
  // groups; a cut at 240 bytes would keep only 120 letters.
  for (int i = 0; i < 300; ++i) long_text += "\u00e9";
  std::string expected = base + "&query=";
  for (int i = 0; i < 240; ++i) expected += "%C3%A9";
  EXPECT_EQ(client::ground_feeds_path(workspace, std::nullopt, long_text, std::nullopt), expected);
}

TEST_F(FeedCallsTest, GroundAndGetSendAndReturnTheReplyUnchanged) {
  // Routes match newest first: the ground route must come after /feeds/:id.
  fake.route("GET", "/api/v1/feeds/:id", replies::json(R"({"id":"f","name":"Team"})"));
  fake.route("GET", "/api/v1/feeds/ground", replies::json(R"({"items":[{"id":"i1"}],"total":1})"));
  // Serves here simply as a feed id.
  const auto feed = types::Uuid::parse(kFeedDefaultProject).value();
  auto c = make_client();
  auto grounded = client::ground_feeds(c, workspace, std::nullopt, std::string("deploy"), 5);
  ASSERT_TRUE(grounded.ok()) << types::to_string(grounded.error());
  EXPECT_EQ(grounded->get()["items"][0]["id"], "i1");
  auto got = client::get_feed(c, feed);
  ASSERT_TRUE(got.ok()) << types::to_string(got.error());
  EXPECT_EQ(got->get()["name"], "Team");
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  // No project was given, so project_id is absent rather than empty.
  EXPECT_EQ(sent[0].target, "/api/v1/feeds/ground?workspace_id=" + ws + "&limit=5&query=deploy");
  EXPECT_EQ(sent[1].target, "/api/v1/feeds/" + feed.to_string());
}

TEST_F(FeedCallsTest, EnsureBodyScopeRule) {
  types::ClientConfig cfg;
  cfg.default_workspace_id = ws;
  cfg.default_project_id = std::string(kFeedDefaultProject);
  const std::string dp = std::string(kFeedDefaultProject);

  // With neither id given, both come from the configuration. The comparison is on raw text, so the
  // alphabetical member order is part of what is checked.
  EXPECT_EQ(client::ensure_feed_body("project", std::nullopt, std::nullopt, cfg)->text,
            R"({"kind":"project","project_id":")" + dp + R"(","workspace_id":")" + ws + R"("})");
  // For this kind the configured project is not used, and project_id is still written, as null.
  EXPECT_EQ(client::ensure_feed_body("workspace", std::nullopt, std::nullopt, cfg)->text,
            R"({"kind":"workspace","project_id":null,"workspace_id":")" + ws + R"("})");
  // "Project" is not "project".
  EXPECT_TRUE(client::ensure_feed_body("Project", std::nullopt, project, cfg)
                  ->value.get()["project_id"]
                  .is_null());
  // A given workspace keeps the configured project out.
  const auto other = types::Uuid::parse(kFeedProject).value();
  // The project constant plays the workspace here, which is why the expected workspace_id is pj.
  // The project is null although the configuration has one, so a configured project is not paired
  // with a workspace it may not belong to.
  EXPECT_EQ(client::ensure_feed_body("project", other, std::nullopt, cfg)->text,
            R"({"kind":"project","project_id":null,"workspace_id":")" + pj + R"("})");
  // An explicit project is kept beside an explicit workspace; only the configured one is held
  // back.
  EXPECT_EQ(client::ensure_feed_body("project", other, project, cfg)->value.get()["project_id"],
            pj);
  // Without any workspace a given project is still no scope.
  auto refused = client::ensure_feed_body("project", std::nullopt, project, types::ClientConfig{});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(types::to_string(refused.error()),
            "Validation error: workspace_id is required to ensure a feed. Run init(folder_path=\"...\") or pass "
            "workspace_id.");
}

TEST_F(FeedCallsTest, EnsurePostsTheBodyAndSendsNothingWithoutAWorkspace) {
  auto bare = make_client();
  ASSERT_FALSE(client::ensure_feed(bare, "project", std::nullopt, std::nullopt).ok());
  // The refusal happens before anything is sent, so the count of one further down belongs to the
  // second call alone.
  EXPECT_EQ(fake.request_count(), 0u);

  fake.route("POST", "/api/v1/feeds/ensure", replies::json(R"({"id":"feed-1"})"));
  auto r = client::ensure_feed(bare, "project", workspace, project);
  ASSERT_TRUE(r.ok()) << types::to_string(r.error());
  EXPECT_EQ(r->get()["id"], "feed-1");
  ASSERT_EQ(fake.request_count(), 1u);
  EXPECT_EQ(fake.requests()[0].body,
            R"({"kind":"project","project_id":")" + pj + R"(","workspace_id":")" + ws + R"("})");
}

TEST_F(FeedCallsTest, ErrorsReadInFeedWords) {
  // Registered before the ground route for the same reason as above: the other way round, the
  // grounding call would match :id and get the rate limit instead of the 404.
  fake.route("GET", "/api/v1/feeds/:id", replies::rate_limited("slow down", 7));
  fake.route("GET", "/api/v1/feeds/ground", replies::error(404, "route missing"));
  fake.route("POST", "/api/v1/feeds/ensure", replies::error(400, "bad kind"));
  auto c = make_client();
  c.set_retry_policy(client::RetryPolicy{std::chrono::milliseconds(1), std::chrono::milliseconds(1), 0.0, 0});

  auto missing = client::ground_feeds(c, workspace, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(missing.ok());
  // The typed get yields null when the error is of another kind, so the pointer is asserted before
  // it is read.
  const auto* http = missing.error().get<types::ClientError::Http>();
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->status, 404);
  EXPECT_EQ(http->code, types::ApiErrorCode::NotFound);
  // The text joins the label of the call, the fixed hint and, after the colon, the service's own
  // message.
  EXPECT_EQ(http->message,
            "Feed grounding not found. Context Feeds may not be enabled on this deployment "
            "(QUORVELANTRIX_FEEDS_API_ENABLED) or the id does not exist: route missing");

  // Any id matches the :id route, so the workspace id does for a feed id.
  auto limited = client::get_feed(c, workspace);
  ASSERT_FALSE(limited.ok());
  const auto* rate = limited.error().get<types::ClientError::RateLimited>();
  ASSERT_NE(rate, nullptr);
  EXPECT_EQ(rate->retry_after, 7u);
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // test.
  EXPECT_EQ(rate->message.rfind("Context Feeds rate limited (Feed): ", 0), 0u) << rate->message;

  auto refused = client::ensure_feed(c, "project", workspace, std::nullopt);
  ASSERT_FALSE(refused.ok());
  ASSERT_NE(refused.error().get<types::ClientError::Http>(), nullptr);
  // A 400 is neither not-found nor rate-limited, so the service's message arrives without a feed
  // label.
  EXPECT_EQ(refused.error().get<types::ClientError::Http>()->message, "bad kind");
}

TEST(MapFeedsApiError, OtherErrorsPassThroughAndSourceIsKept) {
  // The fourth member is the source, which has to survive when the message is rewritten.
  types::ClientError::Http not_found{404, "gone", types::ApiErrorCode::NotFound, std::string("cause")};
  auto mapped = client::map_feeds_api_error(not_found, "Feed item");
  const auto* http = mapped.get<types::ClientError::Http>();
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->source, std::optional<std::string>("cause"));
  EXPECT_EQ(http->message.rfind("Feed item not found. ", 0), 0u);
  EXPECT_EQ(types::to_string(client::map_feeds_api_error(types::ClientError::Timeout{30}, "Feed")),
            types::to_string(types::ClientError::Timeout{30}));
}

TEST(FeedListPath, ParametersInOrderCleanedAndBounded) {
  const auto ws = types::Uuid::parse(kFeedWorkspace).value();
  const auto project = types::Uuid::parse(kFeedProject).value();
  using Q = client::FeedListQuery;
  // The limit is held to 1 to 100 here, not 1 to 10 as for grounding. A cursor of 0 and a blank
  // include are dropped like unset ones, yet include_archived is sent even when false, because
  // false and unset are different requests.
  const struct {
    std::optional<types::Uuid> workspace, project;
    Q query;
    std::string want;
  } cases[] = {
      {std::nullopt, std::nullopt, Q{}, "/feeds"},
      {std::nullopt, std::nullopt, Q{.limit = 0}, "/feeds?limit=1"},
      {std::nullopt, std::nullopt, Q{.limit = 500}, "/feeds?limit=100"},
      {std::nullopt, std::nullopt, Q{.limit = 100}, "/feeds?limit=100"},
      {std::nullopt, std::nullopt, Q{.cursor = 0}, "/feeds"},
      {std::nullopt, std::nullopt, Q{.include = "  a b  "}, "/feeds?include=a%20b"},
      {std::nullopt, std::nullopt, Q{.include = "   "}, "/feeds"},
      {ws, project,
       Q{.include = "x&y=\xC3\xA9", .include_archived = false, .cursor = 7, .limit = 20},
       "/feeds?workspace_id=" + std::string(kFeedWorkspace) + "&project_id=" +
           std::string(kFeedProject) +
           "&include=x%26y%3D%C3%A9&include_archived=false&cursor=7&limit=20"},
      {std::nullopt, project, Q{.include_archived = true},
       "/feeds?project_id=" + std::string(kFeedProject) + "&include_archived=true"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client::feed_list_path(c.workspace, c.project, c.query), c.want);
  }
}

}  // namespace
}  // namespace qx::testing
