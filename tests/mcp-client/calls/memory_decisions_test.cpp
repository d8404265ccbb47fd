// The decision trace against the fake: the service's decisions when it
// has some, else the workspace's decision events matched locally, with the
// reason the fallback was used.
#include "mcp-client/calls/memory_decisions.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake-service/memory_store.hpp"
#include "fake-service/session_calls_service.hpp"
#include "mcp-client/client_fixture.hpp"

namespace qx::testing::calls_memory_decisions {
namespace {

using client::DecisionTraceRequest;
using nlohmann::json;
using types::Uuid;

// Exercises the decision trace from its request body to its fallback. A trace posts to the service
// first; if that gives no decisions or fails, the workspace's events are listed with a GET and
// filtered here by type and query words. The fixture puts one store behind the fake, so seeded
// events can be reached by the trace as well as by the listing. Tests that need an empty or
// failing trace replace its route after the fixture has installed its own.
constexpr std::string_view kDtWs = "dec15100-0000-4000-8000-000000000001";
constexpr std::string_view kDtDefaultProject = "dec15100-0000-4000-8000-000000000002";

class DecisionTraceTest : public ClientFixture {
 protected:
  void SetUp() override {
    store = MemoryStore::install(fake);
    // The session service gets the same store object, so an event seeded once is visible through
    // both sets of routes.
    SessionCallsService::install(fake, store);
  }
  client::McpClient trace_client() {
    auto c = config();
    c.default_workspace_id = std::string(kDtWs);
    c.default_project_id = std::string(kDtDefaultProject);
    auto client = make_client(c);
    // Without retries a failing trace route is asked once and the fallback follows at once.
    client.set_retry_policy(client::RetryPolicy{.max_retries = 0});
    return client;
  }
  void seed(json fields) {
    // The scope is written last and replaces what the caller passed, so seeded events lie in the
    // default workspace and project of trace_client().
    fields["workspace_id"] = std::string(kDtWs);
    fields["project_id"] = std::string(kDtDefaultProject);
    store->seed(StoreKind::events, fields);
  }
  // The trace itself is a POST, so the recorded GET requests are the fallback listings; an empty
  // result means the fallback did not run.
  std::vector<RecordedRequest> listings() {
    std::vector<RecordedRequest> out;
    for (auto& r : fake.requests()) {
      if (r.method == "GET") out.push_back(r);
    }
    return out;
  }
  std::shared_ptr<MemoryStore> store;
};

TEST(DecisionTraceBody, MembersAndTerms) {
  types::ClientConfig config;
  config.default_project_id = std::string(kDtDefaultProject);
  DecisionTraceRequest request{.query = "Why Postgres?",
                               .workspace_id = Uuid::parse(kDtWs).value()};
  // The request names a workspace but no project, and the configured project must not join a
  // workspace given by the caller, so project_id is null.
  EXPECT_EQ(client::decision_trace_body(request, config).text,
            R"({"include_impact":null,"limit":null,"project_id":null,"query":"Why Postgres?",)"
            R"("workspace_id":")" +
                std::string(kDtWs) + R"("})");
  // Assigning a fresh request drops the workspace, and now the configured project is used. A limit
  // of 0 and a false flag are written as values and not mistaken for absent ones.
  request = {.query = "q", .limit = 0, .include_impact = false};
  const auto body = client::decision_trace_body(request, config).value.get();
  EXPECT_EQ(body["limit"], 0);
  EXPECT_EQ(body["include_impact"], false);
  EXPECT_EQ(body["project_id"], kDtDefaultProject);

  // Runs of blanks and the tab separate words, case folding reaches É as well, and the two-letter
  // "db" is dropped.
  EXPECT_EQ(client::decision_query_terms("why  Postgres ÉTÉ\tdb"),
            (std::vector<std::string>{"why", "postgres", "été"}));
  EXPECT_TRUE(client::decision_query_terms("a of to").empty());
}

TEST_F(DecisionTraceTest, ServiceDecisionsComeBackUnchanged) {
  seed({{"title", "Use Postgres"}, {"event_type", "decision"}});
  auto c = trace_client();
  const auto reply = client::trace_decisions(c, {.query = "postgres"});
  EXPECT_EQ(reply.get().at("total"), 1);
  EXPECT_FALSE(reply.get().contains("fallback_reason"));
  EXPECT_TRUE(listings().empty());

  // Decisions one level down, under data, count as a result too and must not start the fallback.
  fake.route("POST", "/api/v1/memory/search/decisions/trace",
             replies::json(R"({"data":{"decisions":[{"id":"d"}]}})"));
  const auto nested = client::trace_decisions(c, {.query = "x"});
  EXPECT_FALSE(nested.get().contains("fallback_reason")) << nested.get().dump();
}

TEST_F(DecisionTraceTest, EmptyResultMatchesDecisionEventsLocally) {
  fake.route("POST", "/api/v1/memory/search/decisions/trace",
             replies::json(R"({"decisions":[],"total":0})"));
  // The type is matched without regard to case. The next event contains the query word but is a
  // note, so it must stay out of the result.
  seed({{"title", "Adopt postgres"}, {"event_type", "Decision"}});
  seed({{"title", "postgres upgrade notes"}, {"event_type", "note"}});
  // An insight counts as a decision through original_type in its metadata, and here the word is
  // found in the content, not in the title.
  seed({{"title", "Cache choice"}, {"content", "We picked POSTGRES for queues"},
        {"event_type", "insight"}, {"metadata", {{"original_type", "decision"}}}});
  auto c = trace_client();
  // No seeded event contains "why", so one matching word is enough for a hit.
  const auto reply = client::trace_decisions(c, {.query = "why Postgres"});
  EXPECT_EQ(reply.get().at("fallback_reason"), "api_empty_result");
  EXPECT_EQ(reply.get().at("hint"),
            "Decision trace used event listing fallback because the API returned no results.");
  ASSERT_EQ(reply.get().at("total"), 2);
  EXPECT_EQ(reply.get().at("decisions")[0]["title"], "Adopt postgres");
  EXPECT_EQ(reply.get().at("decisions")[1]["title"], "Cache choice");
  ASSERT_EQ(listings().size(), 1u);
  EXPECT_EQ(listings()[0].target,
            "/api/v1/memory/events/workspace/" + std::string(kDtWs) + "?project_id=" +
                std::string(kDtDefaultProject) + "&limit=50");
}

TEST_F(DecisionTraceTest, LimitCutsMatchesAndShortWordsMatchEverything) {
  // A reply without any decisions list is treated like an empty one.
  fake.route("POST", "/api/v1/memory/search/decisions/trace", replies::json(R"({"x":1})"));
  for (int i = 0; i < 3; ++i) seed({{"title", "d" + std::to_string(i)}, {"event_type", "decision"}});
  auto c = trace_client();
  // Each word has only two letters, so no terms remain and all three decisions match; the limit of
  // 0 is raised to 1, which leaves d0.
  const auto reply = client::trace_decisions(c, {.query = "is it ok", .limit = 0});
  ASSERT_EQ(reply.get().at("total"), 1);
  EXPECT_EQ(reply.get().at("decisions")[0]["title"], "d0");
  EXPECT_NE(listings().at(0).query.find("limit=5"), std::string::npos);

  store = MemoryStore::install(fake);  // nothing stored: the reply stays the service's
  EXPECT_EQ(client::trace_decisions(c, {.query = "q"}).get(), json::parse(R"({"x":1})"));
}

TEST_F(DecisionTraceTest, FailuresAlwaysGiveTheFallbackReply) {
  seed({{"title", "Adopt postgres"}, {"event_type", "decision"}});
  auto c = trace_client();

  // The reason comes from the message, read without regard to case; the status is an ordinary 400.
  fake.route("POST", "/api/v1/memory/search/decisions/trace",
             replies::error(400, "Embedding TIMEOUT upstream"));
  auto timed_out = client::trace_decisions(c, {.query = "postgres"});
  EXPECT_EQ(timed_out.get().at("fallback_reason"), "embedding_timeout");
  EXPECT_EQ(timed_out.get().at("hint"),
            "Decision trace fell back to event matching due to embedding timeout.");
  EXPECT_EQ(timed_out.get().at("total"), 1);

  fake.route("POST", "/api/v1/memory/search/decisions/trace", replies::error(500, "boom"));
  // The listing works but its only event contains neither word. After a failed trace the fallback
  // reply is given even with no matches, unlike after an empty trace.
  auto failed = client::trace_decisions(c, {.query = "nothing matches"});
  EXPECT_EQ(failed.get().at("fallback_reason"), "api_error");
  EXPECT_EQ(failed.get().at("hint"),
            "Decision trace used event fallback after API error: HTTP error (500): boom");
  EXPECT_EQ(failed.get().at("total"), 0);
  EXPECT_EQ(failed.get().at("decisions"), json::array());
}

TEST_F(DecisionTraceTest, NoWorkspaceAnywhereGivesAnEmptyFallback) {
  fake.route("POST", "/api/v1/memory/search/decisions/trace", replies::dropped());
  // This client has no default workspace, so the trace fails on the dropped connection and the
  // listing fails too; the caller still gets a reply and no error.
  auto c = make_client();
  c.set_retry_policy(client::RetryPolicy{.max_retries = 0});
  const auto reply = client::trace_decisions(c, {.query = "postgres"});
  EXPECT_EQ(reply.get().at("fallback_reason"), "api_error");
  EXPECT_EQ(reply.get().at("total"), 0);
  EXPECT_TRUE(listings().empty()) << "the listing fails before sending";
}

}  // namespace
}  // namespace qx::testing::calls_memory_decisions
