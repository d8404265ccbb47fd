/*
 * Exercises the step that sends decisions and documents to the evidence route and attaches the
 * accepted answer to a recall reply. The fixture ties a runtime, a fake service with scriptable
 * evidence routes and a client together; a test sets the routes' behaviour first, then fetches,
 * then inspects both the recall and the requests sent. An answer is taken as a whole or not at
 * all, and a refusal leaves empty lists, an "unavailable" status and an error code in the recall.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "fake-service/recall_evidence_routes.hpp"
#include "mcp-tools/domains/grounding/grounding.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "support/test_client.hpp"

namespace qx::tools::recall_evidence_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using qx::testing::RecallEvidenceBreak;

constexpr const char* kEvWs = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
constexpr const char* kEvProj = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
// Written in lower case, the form in which identifiers are sent; the deduplication test passes the
// same one in capitals.
constexpr const char* kEvDoc = "dddddddd-0000-4000-8000-000000000001";
constexpr const char* kEvDecision = "eeeeeeee-0000-4000-8000-000000000002";
constexpr const char* kEvQuery = "why did the deploy fail";
constexpr const char* kEvRoute = "/api/v1/session/recall/evidence";

types::Uuid ev_uuid(const char* text) { return types::Uuid::parse(text).value(); }

// The runtime is made current once all members exist and is withdrawn before they are destroyed.
// Service, routes and client depend on each other in that order, so the order of declaration
// matters.
struct EvidenceFixture {
  EvidenceFixture() { types::Runtime::set_current(&runtime); }
  ~EvidenceFixture() { types::Runtime::set_current(nullptr); }

  // Takes the recall by value and returns the changed copy, so a caller can compare it with what
  // was passed in. By default it is an empty object with both workspace and project given.
  json fetch(const std::vector<json>& decisions, const std::vector<json>& docs,
             std::optional<types::Uuid> workspace = ev_uuid(kEvWs),
             std::optional<types::Uuid> project = ev_uuid(kEvProj), json recall = json::object()) {
    fetch_recall_evidence_supplements(kEvQuery, decisions, docs, client, recall, workspace, project);
    return recall;
  }
  // The service records requests to every path, so this keeps those for the evidence route.
  std::vector<qx::testing::RecordedRequest> sent() {
    std::vector<qx::testing::RecordedRequest> out;
    for (auto& r : fake.requests()) {
      if (r.path == kEvRoute) out.push_back(r);
    }
    return out;
  }

  types::Runtime runtime{2};
  qx::testing::FakeService fake;
  // Keeps a handle on the installed routes, through which a test can later change how they answer.
  std::shared_ptr<qx::testing::RecallEvidenceRoutes> evidence = qx::testing::RecallEvidenceRoutes::install(fake);
  client::McpClient client = qx::testing::fake_client(qx::testing::fake_client_config(fake.base_url()));
};

// A decision names its kind in "source", here as "Node", and is sent as "node". Documents carry no
// kind of their own and are sent as "doc".
const std::vector<json> kEvDecisions = {{{"source", "Node"}, {"id", kEvDecision}, {"summary", "chose blue"}}};
const std::vector<json> kEvDocs = {{{"id", kEvDoc}, {"title", "Runbook"}}};

// Fits a recall that had no errors before the fetch, since it expects exactly one error code.
// Where earlier errors exist, the test has to compare the list itself.
void expect_unavailable(const json& recall) {
  EXPECT_EQ(recall["supplemental_status"], "unavailable");
  EXPECT_EQ(recall["supplemental_results"], json::array());
  EXPECT_EQ(recall["supplemental_source_ids"], json::array());
  EXPECT_EQ(recall["degraded"], true);
  EXPECT_EQ(recall["errors"], json::array({"supplemental_recall_unavailable"}));
}

TEST(RecallEvidenceSupplements, AcceptedEvidenceIsAttachedWithTheSourcesSent) {
  EvidenceFixture f;
  const json recall = f.fetch(kEvDecisions, kEvDocs);
  ASSERT_EQ(recall["supplemental_status"], "available") << recall.dump();
  // The document comes before the decision, although decisions are the first argument.
  const json sources = json::array({{{"id", kEvDoc}, {"kind", "doc"}}, {{"id", kEvDecision}, {"kind", "node"}}});
  EXPECT_EQ(recall["supplemental_source_ids"], sources);
  ASSERT_EQ(recall["supplemental_results"].size(), 2u);
  EXPECT_EQ(recall["supplemental_results"][1]["metadata"]["node_id"], kEvDecision);
  // Success adds no degraded mark, not even a false one.
  EXPECT_FALSE(recall.contains("degraded"));

  const auto sent = f.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  const json body = json::parse(sent[0].body);
  // The sources in the request are the same list that the recall reports, so a reader of the
  // recall can see exactly what was asked for.
  EXPECT_EQ(body, (json{{"query", kEvQuery}, {"workspace_id", kEvWs}, {"project_id", kEvProj}, {"sources", sources}}));
  EXPECT_EQ(sent[0].body.find("{\"project_id\""), 0u) << "keys are written in sorted order";

  // The attached evidence is a valid candidate of the grounding selection.
  json reply = {{"query", kEvQuery}, {"workspace_id", kEvWs}, {"project_id", kEvProj}, {"results", json::array()}};
  // Fills this reply in place. Its "results" are empty, so both hits selected below can come from
  // nowhere but the attached supplements.
  fetch_recall_evidence_supplements(kEvQuery, kEvDecisions, kEvDocs, f.client, reply, ev_uuid(kEvWs),
                                    ev_uuid(kEvProj));
  const GroundingSelection live = select_grounding_evidence(reply, std::nullopt, "general");
  EXPECT_EQ(live.status, "available");
  EXPECT_EQ(live.hits.size(), 2u);
}

// Duplicates are merged after the identifiers have been brought into one form, and more sources
// than the limit refuse the call instead of being cut off.
TEST(RecallEvidenceSupplements, SourcesAreDeduplicatedAndBounded) {
  EvidenceFixture f;
  const std::string upper = "DDDDDDDD-0000-4000-8000-000000000001";
  // Three entries name one document: once as a decision with source "Doc", once in capitals and
  // once in lower case. A single lower-case source remains.
  const json recall = f.fetch({{{"source", "Doc"}, {"id", kEvDoc}}}, {{{"id", upper}}, {{"id", kEvDoc}}});
  EXPECT_EQ(recall["supplemental_source_ids"], json::array({{{"id", kEvDoc}, {"kind", "doc"}}}));

  std::vector<json> many;
  // 21 distinct identifiers are one too many; removing the last one leaves 20, which is accepted.
  for (int i = 0; i < 21; ++i) many.push_back({{"id", types::Uuid::new_v4().to_string()}});
  f.fake.clear_requests();
  expect_unavailable(f.fetch({}, many));
  many.pop_back();
  EXPECT_EQ(f.fetch({}, many)["supplemental_status"], "available");
  // Two fetches but one request, so the refused one sent nothing.
  EXPECT_EQ(f.sent().size(), 1u);

  f.fake.clear_requests();
  const json none = f.fetch({}, {});
  // Having nothing to ask counts as success. Comparing the whole object also shows that no error
  // or degraded mark was added.
  EXPECT_EQ(none, (json{{"supplemental_results", json::array()},
                        {"supplemental_source_ids", json::array()},
                        {"supplemental_status", "available"}}));
  EXPECT_TRUE(f.sent().empty());
}

// One item that cannot be turned into a source makes the supplements unavailable before anything
// is sent.
TEST(RecallEvidenceSupplements, MalformedItemsOrNoWorkspaceSendNothing) {
  EvidenceFixture f;
  const struct {
    const char* name;
    std::vector<json> decisions;
    std::vector<json> docs;
  } cases[] = {
      {"decision without source", {{{"id", kEvDecision}}}, {}},
      {"unknown kind", {{{"source", "transcript"}, {"id", kEvDecision}}}, {}},
      {"id not a UUID", {}, {{{"id", "doc-1"}}}},
      {"id not a text", {}, {{{"id", 7}}}},
      {"item not an object", {}, {json::array()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_unavailable(f.fetch(c.decisions, c.docs));
  }
  // The sources are valid here, so the missing workspace alone causes the refusal.
  expect_unavailable(f.fetch(kEvDecisions, kEvDocs, std::nullopt));
  // Counts over all the fetches so far, since the requests are not cleared in between.
  EXPECT_TRUE(f.sent().empty());

  // A reply that is no object is left as it is, and nothing is asked.
  EXPECT_EQ(f.fetch(kEvDecisions, kEvDocs, ev_uuid(kEvWs), std::nullopt, json::array({1})), json::array({1}));
  EXPECT_TRUE(f.sent().empty());
}

// Each round has the service break one requirement of the contract and expects the complete reply
// to be refused, with no partial use of the entries that are still correct.
TEST(RecallEvidenceSupplements, EachBrokenRequirementRefusesTheWholeReply) {
  EvidenceFixture f;
  const RecallEvidenceBreak breaks[] = {
      RecallEvidenceBreak::contract_name,       RecallEvidenceBreak::query,
      RecallEvidenceBreak::workspace_id,        RecallEvidenceBreak::project_id_missing,
      RecallEvidenceBreak::degraded_missing,    RecallEvidenceBreak::degraded_true,
      RecallEvidenceBreak::errors_listed,       RecallEvidenceBreak::results_not_array,
      RecallEvidenceBreak::result_id_missing,   RecallEvidenceBreak::unrequested_source,
      RecallEvidenceBreak::duplicate_result,    RecallEvidenceBreak::metadata_source_kind,
      RecallEvidenceBreak::metadata_entity_id,  RecallEvidenceBreak::evidence_source,
      RecallEvidenceBreak::scope_project_missing, RecallEvidenceBreak::kind_named_id,
      RecallEvidenceBreak::scopes_differ,       RecallEvidenceBreak::scope_workspace,
      RecallEvidenceBreak::foreign_project,     RecallEvidenceBreak::version_as_float,
      RecallEvidenceBreak::query_sha256_upper,  RecallEvidenceBreak::score_kind,
      RecallEvidenceBreak::calibration,
  };
  for (const RecallEvidenceBreak what : breaks) {
    SCOPED_TRACE(static_cast<int>(what));
    f.evidence->break_requirement(what);
    // Starts with an error from the recall itself, which must be kept, with the new code added
    // behind it.
    json recall = {{"results", json::array()}, {"errors", json::array({"recall_slow"})}};
    recall = f.fetch(kEvDecisions, kEvDocs, ev_uuid(kEvWs), ev_uuid(kEvProj), recall);
    EXPECT_EQ(recall["supplemental_status"], "unavailable");
    EXPECT_EQ(recall["errors"], json::array({"recall_slow", "supplemental_recall_unavailable"}));
  }
  // One request per breach shows that every reply was fetched and then refused, and that no
  // refusal led to a second attempt.
  EXPECT_EQ(f.sent().size(), std::size(breaks));

  // Without a project, a null project is what the reply must echo, and a
  // project-bound source scope is then no breach.
  f.evidence->break_requirement(RecallEvidenceBreak::none);
  EXPECT_EQ(f.fetch(kEvDecisions, kEvDocs, ev_uuid(kEvWs), std::nullopt)["supplemental_status"], "available");
  // The same breach is refused in the loop above, where a project was given.
  f.evidence->break_requirement(RecallEvidenceBreak::foreign_project);
  EXPECT_EQ(f.fetch(kEvDecisions, kEvDocs, ev_uuid(kEvWs), std::nullopt)["supplemental_status"], "available");
}

// An empty answer means that the service looked and found nothing, so it stays "available". A
// failed request is reported differently, although the result list is empty both times.
TEST(RecallEvidenceSupplements, EmptyEvidenceIsAcceptedAndFailuresAreUnavailable) {
  EvidenceFixture f;
  f.evidence->answer_empty(true);
  const json empty = f.fetch(kEvDecisions, kEvDocs);
  EXPECT_EQ(empty["supplemental_status"], "available");
  EXPECT_EQ(empty["supplemental_results"], json::array());
  // The sources sent are still listed, even though none of them produced evidence.
  EXPECT_EQ(empty["supplemental_source_ids"].size(), 2u);

  // Replaces the evidence route with a plain failure for the second half.
  f.fake.route("POST", kEvRoute, qx::testing::replies::error(500, "evidence down"));
  expect_unavailable(f.fetch(kEvDecisions, kEvDocs));
}

// The service answers after 2000 ms. A wait of at least 1700 ms shows that the call did not give
// up early, and one below 1950 ms that it returned before the reply could arrive.
TEST(RecallEvidenceSupplements, ALateReplyIsAbandonedAtTheTimeLimit) {
  EvidenceFixture f;
  f.evidence->set_delay(2000ms);
  const auto started = std::chrono::steady_clock::now();
  const json recall = f.fetch(kEvDecisions, kEvDocs);
  const auto waited = std::chrono::steady_clock::now() - started;
  expect_unavailable(recall);
  EXPECT_GE(waited, 1700ms);
  // The gap between this bound and the service's delay is just 50 ms, so a change to the delay or
  // the time limit means adjusting the bounds as well.
  EXPECT_LT(waited, 1950ms);
  // The abandoned call is stopped, not retried in the background.
  EXPECT_FALSE(f.fake.wait_for_requests(2, 500ms));
  EXPECT_EQ(f.sent().size(), 1u);
}

}  // namespace
}  // namespace qx::tools::recall_evidence_test
