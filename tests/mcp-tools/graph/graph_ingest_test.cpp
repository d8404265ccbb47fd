// The `graph` tool's ingest and outbox actions against the fake.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake-service/ingest_service.hpp"
#include "graph_actions_fixture.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
namespace ge = qx::testing::graph_endpoint;

// Tool calls run against the inherited `fake`, and each test then checks two sides of a call: the
// text or error the tool returned and the requests the fake recorded. Outbox replies are set
// through `graph`, ingest replies through `ingest`.
class GraphIngestTest : public testing::GraphActionsFixture {
 protected:
  // Base members are constructed first, so `fake` already exists when this initialiser hands it to
  // install.
  std::shared_ptr<qx::testing::IngestService> ingest = qx::testing::IngestService::install(fake);
};

TEST_F(GraphIngestTest, IngestSendsTheWaitFlagAndReadsTheStatus) {
  EXPECT_EQ(text_of(call(scoped("ingest"))), "Graph ingest queued.");
  json waiting = scoped("ingest");
  waiting["wait"] = true;
  // Neither a numeric status nor an array reply holds a status text, and with wait set both read
  // as "started".
  ingest->set_graph_reply(qx::testing::replies::json(R"({"status":7})"));
  EXPECT_EQ(text_of(call(waiting)), "Graph ingest started.");
  ingest->set_graph_reply(qx::testing::replies::json(R"(["done"])"));
  EXPECT_EQ(text_of(call(waiting)), "Graph ingest started.");
  const auto bodies = ingest->graph_bodies();
  ASSERT_EQ(bodies.size(), 3u);
  // The first call left `wait` out, yet the body carries an explicit false, so the service sees
  // the flag either way.
  EXPECT_EQ(bodies[0], (json{{"wait", false}}));
  EXPECT_EQ(bodies[1], (json{{"wait", true}}));
  // The fake's record can hold requests to other paths, hence the filter. Equality on the target
  // allows nothing after the project id.
  for (const auto& r : fake.requests()) {
    if (r.path.starts_with("/api/v1/graph/ingest/")) {
      EXPECT_EQ(r.target, std::string("/api/v1/graph/ingest/") + testing::kGraphActPj);
    }
  }
}

TEST_F(GraphIngestTest, OutboxStatusReadsItsThreeCounts) {
  EXPECT_EQ(text_of(call(scoped("outbox_status"))),
            "Graph outbox status: 0 open, 0 pending, 0 deadletter.");
  EXPECT_EQ(only(ge::OUTBOX_STATUS).target,
            std::string("/api/v1/graph/outbox/") + testing::kGraphActPj + "/status");
  // 9223372036854775808 is 2^63, one past the largest signed 64-bit value, and reads as 0. The 5
  // sits under `pending`, a name the tool does not count from, so the text still says 0 pending.
  graph->set_response(ge::OUTBOX_STATUS,
                      R"({"open_count":3,"deadletter_count":9223372036854775808,"pending":5})");
  EXPECT_EQ(text_of(call(scoped("outbox_status"))),
            "Graph outbox status: 3 open, 0 pending, 0 deadletter.");
}

TEST_F(GraphIngestTest, OutboxCanaryAlwaysSendsBothMembers) {
  graph->set_response(ge::OUTBOX_CANARY, R"({"mutation_lsn":42})");
  EXPECT_EQ(text_of(call(scoped("outbox_canary"))),
            "Graph outbox canary queued with mutation LSN 42.");
  json tiered = scoped("outbox_canary");
  // An empty scope is a value here: it must arrive as "" and not turn into the null that stands
  // for an omitted argument.
  tiered.update({{"requested_tier", "Full Tier"}, {"idempotency_scope", ""}});
  // The LSN counts as known when it is an integer. The string "42" and the fraction 4.5 below both
  // read as unknown, while a missing status reads as "queued".
  graph->set_response(ge::OUTBOX_CANARY, R"({"status":"applied","mutation_lsn":"42"})");
  EXPECT_EQ(text_of(call(tiered)), "Graph outbox canary applied with mutation LSN unknown.");
  graph->set_response(ge::OUTBOX_CANARY, R"({"mutation_lsn":4.5})");
  EXPECT_EQ(text_of(call(tiered)), "Graph outbox canary queued with mutation LSN unknown.");
  const auto sent = graph->requests(ge::OUTBOX_CANARY);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].target,
            std::string("/api/v1/graph/outbox/") + testing::kGraphActPj + "/canary");
  // Arguments left out go out as null members, so the body has the same two keys in each case.
  EXPECT_EQ(json::parse(sent[0].body),
            (json{{"requested_tier", nullptr}, {"idempotency_scope", nullptr}}));
  EXPECT_EQ(json::parse(sent[1].body),
            (json{{"requested_tier", "Full Tier"}, {"idempotency_scope", ""}}));
}

TEST_F(GraphIngestTest, WithoutAProjectNothingIsSent) {
  struct Case {
    const char* action;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{
           {"ingest", "project_id is required to ingest the graph"},
           {"outbox_status", "project_id is required for graph outbox status"},
           {"outbox_canary", "project_id is required for graph outbox canary"},
       }) {
    EXPECT_EQ(error_of(call({{"action", c.action}, {"workspace_id", testing::kGraphActWs}})),
              c.message);
  }
  // Checked once after the loop, so it covers all three actions: a workspace alone does not cause
  // even a scope lookup.
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(GraphIngestTest, ServiceErrorsPassThrough) {
  graph->set_reply(ge::OUTBOX_STATUS, qx::testing::replies::error(404, "no outbox"));
  const auto outcome = call(scoped("outbox_status"));
  ASSERT_FALSE(outcome);
  // get returns null when the error holds another alternative, so a 404 from the service must not
  // be turned into a complaint about the caller's arguments.
  EXPECT_EQ(outcome.error().get<types::ClientError::Validation>(), nullptr);
}

}  // namespace
}  // namespace qx::tools
