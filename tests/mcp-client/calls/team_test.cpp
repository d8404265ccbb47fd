// Team priorities and transcript topics: limits, reply shapes, the
// unoffered-endpoint rule; and the coordination check-in and session
// restore bodies with their scope defaults.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/calls/coordination.hpp"
#include "mcp-client/calls/restore.hpp"
#include "mcp-client/calls/team.hpp"
#include "mcp-client/client_fixture.hpp"

namespace qx::testing {
namespace {

using nlohmann::json;

constexpr std::string_view kTeamWs = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kTeamProj = "33333333-3333-4333-8333-333333333333";
constexpr std::string_view kTeamDefaultProj = "44444444-4444-4444-8444-444444444444";

class TeamCallsTest : public ClientFixture {};

TEST(TeamLimits, Clamped) {
  const std::pair<std::optional<std::int64_t>, std::int64_t> topics[] = {
      {std::nullopt, 8}, {0, 1}, {-3, 1}, {1, 1}, {25, 25}, {40, 25}};
  for (const auto& [given, sent] : topics) EXPECT_EQ(client::transcript_topic_limit(given), sent);
  const std::pair<std::optional<std::int64_t>, std::int64_t> priorities[] = {
      {std::nullopt, 10}, {0, 1}, {50, 50}, {51, 50}};
  for (const auto& [given, sent] : priorities)
    EXPECT_EQ(client::team_priority_limit(given), sent);
}

TEST_F(TeamCallsTest, TopicsRequestAndReplyShapes) {
  const std::string list = R"([{"topic":"auth"},{"label":"db","confidence":1}])";
  struct Case {
    const char* name;
    std::string reply;
    std::vector<std::string> topics;
  };
  const Case cases[] = {
      {"items", R"({"items":)" + list + "}", {"auth", "db"}},
      {"signals", R"({"signals":)" + list + "}", {"auth", "db"}},
      {"items wins", R"({"items":[{"topic":"x"}],"signals":)" + list + "}", {"x"}},
      {"null items is not replaced", R"({"items":null,"signals":)" + list + "}", {}},
      {"bare array", list, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fake.clear_requests();
    fake.route("POST", "/api/v1/team/transcript-topics/search", replies::json(k.reply));
    auto got = client::search_team_transcript_topics(make_client(), "  why  ", std::nullopt);
    ASSERT_TRUE(got.ok()) << types::to_string(got.error());
    std::vector<std::string> topics;
    for (const auto& s : *got) topics.push_back(s.topic);
    EXPECT_EQ(topics, k.topics);
    const auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, R"({"limit":8,"query":"  why  "})");
  }
}

TEST_F(TeamCallsTest, UnofferedEndpointsReadAsEmpty) {
  auto c = make_client();
  for (int status : {404, 501, 500}) {
    SCOPED_TRACE(status);
    fake.route("POST", "/api/v1/team/transcript-topics/search", replies::error(status, "x"));
    fake.route("GET", "/api/v1/team/priority", replies::error(status, "x"));
    auto topics = client::search_team_transcript_topics(c, "q", 5);
    auto priorities = client::fetch_team_priorities(c);
    EXPECT_EQ(topics.ok(), status != 500);
    EXPECT_EQ(priorities.ok(), status != 500);
    if (topics.ok()) {
      EXPECT_TRUE(topics->empty());
    }
    if (priorities.ok()) {
      EXPECT_TRUE(priorities->empty());
    }
  }
}

TEST_F(TeamCallsTest, PrioritiesQueryAndReading) {
  fake.route("GET", "/api/v1/team/priority",
             replies::json(R"({"items":[{"kind":"task","name":"Ship","priority":"high"},)"
                           R"({"kind":1,"title":"skipped"},"skipped",)"
                           R"({"kind":"doc","title":7,"due_date":"2026-01-01","status":"open"}],)"
                           R"("priorities":[{"kind":"ignored","title":"t"}]})"));
  auto got = client::fetch_team_priorities(make_client(), 70);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].title, "Ship");
  EXPECT_EQ((*got)[0].priority, std::optional<std::string>("high"));
  EXPECT_EQ((*got)[1].title, "untitled");
  EXPECT_EQ((*got)[1].due_at, std::optional<std::string>("2026-01-01"));
  EXPECT_EQ((*got)[1].status, std::optional<std::string>("open"));
  EXPECT_EQ(fake.requests().at(0).query, "limit=50");
}

TEST(TeamReaders, TopicSignals) {
  const json elements = json::parse(R"([
    {"topic":"a","confidence":0.5,"participant_count":-2,"updated_at":"t1","content_shared":true},
    {"topic":5,"label":"not used"},
    {"topic":""},
    {"label":"b","participant_count":1.5,"last_discussed_at":"t2","updated_at":"t3",
     "owner_user_id":"u","content_shared":"yes"},
    {"topic":"c","participant_count":18446744073709551615},
    null])");
  const auto s = client::transcript_topic_signals(elements);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].confidence, std::optional<double>(0.5));
  EXPECT_EQ(s[0].participant_count, std::optional<std::int64_t>(-2));
  EXPECT_EQ(s[0].last_discussed_at, std::optional<std::string>("t1"));
  EXPECT_TRUE(s[0].content_shared);
  EXPECT_EQ(s[1].topic, "b");
  EXPECT_FALSE(s[1].participant_count.has_value());
  EXPECT_EQ(s[1].last_discussed_at, std::optional<std::string>("t2"));
  EXPECT_FALSE(s[1].content_shared);
  EXPECT_FALSE(s[2].participant_count.has_value());
}

TEST_F(TeamCallsTest, CheckInBodyAndScopeDefaults) {
  fake.route("POST", "/api/v1/coordination/check-in", replies::json(R"({"ok":true})"));
  auto cfg = config();
  cfg.default_project_id = std::string(kTeamDefaultProj);
  auto c = make_client(cfg);
  struct Case {
    const char* name;
    client::CoordinationCheckIn input;
    json body;
  };
  const auto ws = types::Uuid::parse(kTeamWs).value();
  const Case cases[] = {
      {"default project despite a workspace, array metadata dropped",
       {"s1", std::nullopt, types::JsonValue(json::array({1})), ws, std::nullopt},
       {{"project_id", kTeamDefaultProj}, {"session_id", "s1"}, {"workspace_id", kTeamWs}}},
      {"empty metadata object and empty summary kept",
       {"s2", "", types::JsonValue(json::object()), std::nullopt,
        types::Uuid::parse(kTeamProj).value()},
       {{"metadata", json::object()},
        {"project_id", kTeamProj},
        {"session_id", "s2"},
        {"task_summary", ""}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fake.clear_requests();
    auto reply = client::coordination_check_in(c, k.input);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->get(), (json{{"ok", true}}));
    EXPECT_EQ(fake.requests().at(0).body, k.body.dump());
  }
}

TEST_F(TeamCallsTest, RestoreBodyAlwaysHasSevenMembers) {
  fake.route("POST", "/api/v1/session/restore", replies::json(R"({"restored":false})"));
  auto cfg = config();
  cfg.default_project_id = std::string(kTeamDefaultProj);
  auto c = make_client(cfg);

  client::SessionRestoreRequest with_ws;
  with_ws.workspace_id = types::Uuid::parse(kTeamWs).value();
  with_ws.include_durable_context = false;
  with_ws.max_snapshots = -1;
  ASSERT_TRUE(client::restore_session(c, with_ws).ok());
  EXPECT_EQ(fake.requests().at(0).body,
            R"({"include_durable_context":false,"max_snapshots":-1,"project_id":null,)"
            R"("session_id":null,"snapshot_id":null,"trigger":null,"workspace_id":")" +
                std::string(kTeamWs) + R"("})");

  const json bare = client::session_restore_body({}, types::ClientConfig{}).value.get();
  EXPECT_EQ(bare.size(), 7u);
  for (const auto& [name, value] : bare.items()) EXPECT_TRUE(value.is_null()) << name;
  EXPECT_EQ(client::session_restore_body({}, cfg).value.get().at("project_id"), kTeamDefaultProj);
}

}  // namespace
}  // namespace qx::testing
