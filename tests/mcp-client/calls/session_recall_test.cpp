// The recall request against the fake service: its body, the ten-second
// entries per user (on a clock the test moves), the sweep after a memory
// write and the callers without a scope key; and the plain decision listing
// with its query string.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cache_clock.hpp"
#include "mcp-client/calls/session_recall.hpp"
#include "mcp-client/client_fixture.hpp"
#include "mcp-client/parity.hpp"
#include "mcp-client/request_context.hpp"

namespace qx::testing::calls_session_recall {
namespace {

using namespace std::chrono_literals;
using client::ListDecisionsQuery;
using client::SessionRecallRequest;
using nlohmann::json;
using types::Uuid;

constexpr std::string_view kWs = "3c8d2e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
constexpr std::string_view kProject = "0b5f3c1e-2a4d-4f6b-8c9e-1d2f3a4b5c6d";
constexpr std::string_view kDefaultWs = "11111111-2222-4333-8444-555555555555";
constexpr std::string_view kDefaultProject = "66666666-7777-4888-9999-aaaaaaaaaaaa";

Uuid uuid(std::string_view text) { return Uuid::parse(text).value(); }

constexpr std::string_view kRecallPath = "/api/v1/session/recall";

class SessionRecallCallTest : public CachedCallsTest {
 protected:
  void SetUp() override {
    fake.route("POST", std::string(kRecallPath), replies::json(R"({"results":[{"id":"r1"}]})"));
  }
  std::size_t recalls() {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) n += r.method == "POST" && r.path == kRecallPath;
    return n;
  }
  json last_body() { return json::parse(fake.requests().back().body); }
};

TEST_F(SessionRecallCallTest, BodyHoldsFiveMembersWithDefaultsAndNulls) {
  auto bare = make_client();
  ASSERT_TRUE(client::client_session_recall(bare, SessionRecallRequest{.query = "  why 500 "}).ok());
  EXPECT_EQ(fake.requests().back().body,
            R"({"include_decisions":null,"include_related":null,"project_id":null,)"
            R"("query":"  why 500 ","workspace_id":null})");

  auto configured = config();
  configured.default_workspace_id = std::string(kDefaultWs);
  configured.default_project_id = std::string(kDefaultProject);
  auto c = make_client(configured);
  // A given workspace keeps the configured project: each id falls back alone.
  ASSERT_TRUE(client::client_session_recall(
                  c, SessionRecallRequest{.query = "q", .workspace_id = uuid(kWs),
                                          .include_related = true, .include_decisions = false})
                  .ok());
  EXPECT_EQ(last_body(), json::parse(R"({"include_decisions":false,"include_related":true,)"
                                     R"("project_id":"66666666-7777-4888-9999-aaaaaaaaaaaa",)"
                                     R"("query":"q",)"
                                     R"("workspace_id":"3c8d2e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f"})"));
  ASSERT_TRUE(
      client::client_session_recall(c, SessionRecallRequest{.query = "q", .project_id = uuid(kProject)})
          .ok());
  EXPECT_EQ(last_body()["workspace_id"], kDefaultWs);
  EXPECT_EQ(last_body()["project_id"], kProject);
}

TEST_F(SessionRecallCallTest, OneUsersRepeatsComeFromTheCacheForTenSeconds) {
  auto c = cached_client();
  const SessionRecallRequest request{.query = "auth", .workspace_id = uuid(kWs)};
  client::with_request_user_scope("user-a", [&] {
    ASSERT_TRUE(client::client_session_recall(c, request).ok());
    clock.advance(9s);
    auto again = client::client_session_recall(c, request);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, json::parse(R"({"results":[{"id":"r1"}]})"));
  });
  EXPECT_EQ(recalls(), 1u);

  // Another user, and a flag set only by one request, are other entries.
  client::with_request_user_scope(
      "user-b", [&] { ASSERT_TRUE(client::client_session_recall(c, request).ok()); });
  client::with_request_user_scope("user-a", [&] {
    auto related = request;
    related.include_related = true;
    ASSERT_TRUE(client::client_session_recall(c, related).ok());
  });
  EXPECT_EQ(recalls(), 3u);

  clock.advance(2s);  // 11 s after the first store
  client::with_request_user_scope(
      "user-a", [&] { ASSERT_TRUE(client::client_session_recall(c, request).ok()); });
  EXPECT_EQ(recalls(), 4u);
}

TEST_F(SessionRecallCallTest, AMemoryWriteOfTheUserSweepsItsEntries) {
  fake.route("POST", "/api/v1/lessons", replies::json(R"({"id":"l1"})"));
  auto c = cached_client();
  const SessionRecallRequest request{.query = "deploy", .workspace_id = uuid(kWs)};
  client::with_request_user_scope("user-a", [&] {
    ASSERT_TRUE(client::client_session_recall(c, request).ok());
    client::LessonCaptureRequest lesson;
    lesson.workspace_id = uuid(kWs);
    lesson.title = "t";
    ASSERT_TRUE(client::capture_lesson(c, lesson).ok());
    ASSERT_TRUE(client::client_session_recall(c, request).ok());
    ASSERT_TRUE(client::client_session_recall(c, request).ok());
  });
  EXPECT_EQ(recalls(), 2u);
}

TEST_F(SessionRecallCallTest, FailuresAndAnonymousCallersAreNeverKept) {
  auto c = cached_client();
  const SessionRecallRequest request{.query = "q", .workspace_id = uuid(kWs)};
  // No scope key: every call asks.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(client::client_session_recall(c, request).ok());
  EXPECT_EQ(recalls(), 2u);
  EXPECT_EQ(c.cache().size(), 0u);

  fake.route("POST", std::string(kRecallPath), replies::error(400, "bad query"));
  client::with_request_user_scope("user-a", [&] {
    for (int i = 0; i < 2; ++i) {
      auto reply = client::client_session_recall(c, request);
      ASSERT_FALSE(reply.ok());
      const auto* http = reply.error().get<types::ClientError::Http>();
      ASSERT_NE(http, nullptr);
      EXPECT_EQ(http->status, 400);
    }
  });
  EXPECT_EQ(recalls(), 4u);
}

class ListDecisionsCallTest : public ClientFixture {
 protected:
  void SetUp() override {
    fake.route("GET", "/api/v1/memory/decisions", replies::json(R"({"results":[]})"));
  }
};

TEST_F(ListDecisionsCallTest, QueryStringOrderTrimAndEncoding) {
  auto configured = config();
  configured.default_project_id = std::string(kDefaultProject);
  auto c = make_client(configured);
  const struct {
    const char* label;
    ListDecisionsQuery query;
    const char* want;
  } cases[] = {
      {"all members",
       {.limit = 3, .query = "  db choice ", .category = " arch/ops ", .workspace_id = uuid(kWs)},
       "workspace_id=3c8d2e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f&"
       "project_id=66666666-7777-4888-9999-aaaaaaaaaaaa&query=db%20choice&category=arch%2Fops&"
       "limit=3"},
      {"blank texts and no limit",
       {.query = "   ", .category = "", .workspace_id = uuid(kWs), .project_id = uuid(kProject)},
       "workspace_id=3c8d2e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f&"
       "project_id=0b5f3c1e-2a4d-4f6b-8c9e-1d2f3a4b5c6d"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    auto reply = client::client_list_decisions(c, k.query);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(fake.requests().back().query, k.want);
  }
}

TEST_F(ListDecisionsCallTest, NoWorkspaceAnywhereSendsNothing) {
  auto c = make_client();
  auto reply = client::client_list_decisions(c, ListDecisionsQuery{.query = "x"});
  ASSERT_FALSE(reply.ok());
  const auto* v = reply.error().get<types::ClientError::Validation>();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->text, "workspace_id is required for decisions");
  EXPECT_EQ(fake.request_count(), 0u);
}

}  // namespace
}  // namespace qx::testing::calls_session_recall
