// Compliance events: the sent body, the workspace header, the answer record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "mcp-client/calls/compliance.hpp"
#include "mcp-client/client_fixture.hpp"

namespace qx::testing {
namespace {

// Checks what posting one compliance event sends and how the answer is read back. Tests register a
// canned reply on the fixture's fake server, call through a client from make_client, then look at
// the recorded request or the decoded result. The minimal event sets just seven members, so
// anything further in a sent body comes from the test that set it.
constexpr std::string_view kComplianceWs = "11111111-1111-4111-8111-111111111111";

client::ComplianceEvent minimal() {
  client::ComplianceEvent e;
  e.workspace_id = types::Uuid::parse(kComplianceWs).value();
  e.model_id = "model";
  e.harness_id = "claude";
  e.rule_key = "use-search";
  e.rule_class = "tooling";
  e.check_type = "observed";
  e.result = "pass";
  return e;
}

class ComplianceTest : public ClientFixture {};

TEST_F(ComplianceTest, MinimalEventBodyAndHeader) {
  fake.route("POST", "/api/v1/analytics/compliance/events",
             replies::json(R"({"status":"recorded","id":null})"));
  auto c = make_client();
  auto r = client::api_request_compliance_event(c, minimal());
  ASSERT_TRUE(r.ok()) << types::to_string(r.error());
  EXPECT_EQ(r->status, "recorded");
  EXPECT_FALSE(r->id || r->created_at);
  const auto seen = fake.requests().at(0);
  // Compared as text rather than parsed JSON, so member order counts and an unset optional has to
  // be left out, not sent as null.
  EXPECT_EQ(seen.body,
            R"({"workspace_id":"11111111-1111-4111-8111-111111111111","model_id":"model",)"
            R"("harness_id":"claude","rule_key":"use-search","rule_class":"tooling",)"
            R"("check_type":"observed","result":"pass"})");
  EXPECT_EQ(seen.header("X-Workspace-Id"), std::string(kComplianceWs));
}

TEST_F(ComplianceTest, NumbersAndMetadata) {
  fake.route("POST", "/api/v1/analytics/compliance/events", replies::no_content());
  auto c = make_client();
  auto e = minimal();
  // JSON has no infinity. The member is still sent, as null, which tells a set but non-finite
  // value from an unset one.
  e.confidence = std::numeric_limits<float>::infinity();
  e.severity = -3;
  e.is_enforceable = false;
  e.metadata = types::JsonValue(nlohmann::json{{"k", 1}});
  auto r = client::api_request_compliance_event(c, e);
  ASSERT_TRUE(r.ok()) << types::to_string(r.error());
  // A reply without a body still counts as success and leaves the status empty.
  EXPECT_EQ(r->status, "");
  const auto body = fake.requests().at(0).body;
  EXPECT_THAT(body,
              ::testing::EndsWith(R"("result":"pass","is_enforceable":false,"confidence":null,)"
                                  R"("severity":-3,"metadata":{"k":1}})"));
  EXPECT_EQ(body.find("project_id"), std::string::npos);
}

TEST_F(ComplianceTest, Answers) {
  auto c = make_client();
  struct Case {
    Reply reply;
    std::string outcome;
  };
  // Missing members are tolerated, wrong values are not: {} gives "ok:" with an empty status, but
  // a null status or a malformed id is an error. An array is read by position, so "s" becomes the
  // status.
  const Case cases[] = {
      {replies::json("{}"), "ok:"},
      {replies::json("[]"), "ok:"},
      {replies::json(R"(["s","11111111-1111-4111-8111-111111111111"])"), "ok:s"},
      {replies::json(R"({"id":"not-a-uuid"})"), "error"},
      {replies::json(R"({"status":null})"), "error"},
      {replies::error(400, "bad"), "error"},
  };
  for (const auto& k : cases) {
    fake.route("POST", "/api/v1/analytics/compliance/events", k.reply);
    auto r = client::api_request_compliance_event(c, minimal());
    EXPECT_EQ(r.ok() ? "ok:" + r->status : "error", k.outcome) << k.reply.body;
  }
}

}  // namespace
}  // namespace qx::testing
