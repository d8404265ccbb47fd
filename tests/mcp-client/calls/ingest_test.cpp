// Ingest routes and the index attestation check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/calls/ingest.hpp"
#include "mcp-client/client_fixture.hpp"

namespace qx::testing {
namespace {

// The three ids differ, so one used in another's place shows up in a path or a comparison. kJob
// also serves as the wrong project and the wrong workspace in the scope cases.
const types::Uuid kIngestProject =
    types::Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee").value();
const types::Uuid kIngestWorkspace =
    types::Uuid::parse("11111111-1111-4111-8111-111111111111").value();
const types::Uuid kJob = types::Uuid::parse("22222222-2222-4222-8222-222222222222").value();

// An answer that passes the scope check, for the cases to spoil one field at a time. It has no
// "committed" field, so the check does not depend on one.
nlohmann::json attestation() {
  return {{"consistency", "primary"},
          {"view", "attestation"},
          {"attestation_version", 1},
          {"project_id", kIngestProject.to_string()},
          {"workspace_id", kIngestWorkspace.to_string()},
          {"project_active", true},
          {"workspace_active", true}};
}

class IngestCallsTest : public ClientFixture {};

TEST_F(IngestCallsTest, Routes) {
  // A single wildcard route answers each call with an empty object, which keeps the test on what
  // the client sends and not on what it reads back.
  fake.route("*", "/api/v1/*", replies::json("{}"));
  auto c = make_client();
  ASSERT_TRUE(
      client::upload_ingest_files(c, kIngestProject, {{"files", nlohmann::json::array()}}).ok());
  const client::IngestFromPathBody folder{.path = "/x",
                                          .force = false,
                                          .include_media = false,
                                          .max_files = std::nullopt,
                                          .expected_scope = {.workspace_id = kIngestWorkspace}};
  ASSERT_TRUE(client::ingest_from_path(c, kIngestProject, folder, "watch").ok());
  ASSERT_TRUE(client::get_ingest_job(c, kIngestProject, kJob).ok());
  ASSERT_TRUE(client::trigger_graph_ingest(c, kIngestProject, false).ok());
  // Requests are recorded in call order, so indices 0 to 3 stand for the four calls above; a call
  // added between them shifts the checks.
  const auto seen = fake.requests();
  const std::string p = "/api/v1/projects/" + kIngestProject.to_string();
  EXPECT_EQ(seen.at(0).method + " " + seen.at(0).target, "POST " + p + "/files/ingest");
  EXPECT_EQ(seen.at(1).target, p + "/files/ingest-from-path");
  // The origin argument travels as a header and not in the body.
  EXPECT_EQ(seen.at(1).header("x-quorvelantrix-ingest-origin"), "watch");
  EXPECT_EQ(seen.at(2).method + " " + seen.at(2).target,
            "GET " + p + "/ingest/jobs/" + kJob.to_string());
  EXPECT_EQ(seen.at(2).body, "");
  EXPECT_EQ(seen.at(3).target, "/api/v1/graph/ingest/" + kIngestProject.to_string());
  // The body is compared as exact text, so an extra field or a different spacing fails too.
  EXPECT_EQ(seen.at(3).body, R"({"wait":false})");
}

TEST_F(IngestCallsTest, AttestationMustNameTheExpectedScope) {
  // The message names the ids that were asked for, not those in the answer, so one text fits each
  // of the rejected cases.
  const std::string mismatch =
      "Validation error: Primary index attestation scope mismatch for "
      "project " +
      kIngestProject.to_string() + " and workspace " + kIngestWorkspace.to_string();
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> change;
    bool ok;
  };
  // The version must be the integer 1. The 1.0 case is needed because nlohmann::json treats 1 and
  // 1.0 as equal, so a plain comparison would accept it. The array case wraps a good answer and
  // must still fail, since the outer value is not an object.
  const Case cases[] = {
      {"good", [](nlohmann::json&) {}, true},
      {"other project", [](nlohmann::json& a) { a["project_id"] = kJob.to_string(); }, false},
      {"other workspace", [](nlohmann::json& a) { a["workspace_id"] = kJob.to_string(); }, false},
      {"replica", [](nlohmann::json& a) { a["consistency"] = "replica"; }, false},
      {"version 2", [](nlohmann::json& a) { a["attestation_version"] = 2; }, false},
      {"version 1.0", [](nlohmann::json& a) { a["attestation_version"] = 1.0; }, false},
      {"version text", [](nlohmann::json& a) { a["attestation_version"] = "1"; }, false},
      {"no view", [](nlohmann::json& a) { a.erase("view"); }, false},
      {"project inactive", [](nlohmann::json& a) { a["project_active"] = false; }, false},
      {"array", [](nlohmann::json& a) { a = nlohmann::json::array({a}); }, false},
      {"inactive", [](nlohmann::json& a) { a["workspace_active"] = false; }, false},
      {"empty body", [](nlohmann::json& a) { a = nlohmann::json::object(); }, false},
  };
  auto c = make_client();
  const std::string path = "/api/v1/projects/" + kIngestProject.to_string() + "/index/status";
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto answer = attestation();
    k.change(answer);
    // The route is set again for each case under the same path. An empty object stands for a reply
    // with no body at all, which must give the mismatch and not a parse error.
    fake.route("GET", path, answer.empty() ? replies::json("") : replies::json(answer.dump()));
    auto r = client::get_index_attestation_status(c, kIngestProject, kIngestWorkspace);
    if (k.ok) {
      ASSERT_TRUE(r.ok()) << types::to_string(r.error());
      // The caller gets the whole answer unchanged, not just the fields that were checked.
      EXPECT_EQ(r->get(), answer);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(types::to_string(r.error()), mismatch);
    }
  }
  // The query asks for the primary's attestation view, the same two values the answer must repeat.
  EXPECT_EQ(fake.requests().back().query, "consistency=primary&view=attestation");

  // A failed request is its own error, not the mismatch.
  fake.route("GET", path, replies::error(404, "no such project"));
  auto missing = client::get_index_attestation_status(c, kIngestProject, kIngestWorkspace);
  ASSERT_FALSE(missing.ok());
  // The error has to keep its HTTP form, so that callers can tell a missing project from an answer
  // with the wrong scope.
  ASSERT_NE(missing.error().get<types::ClientError::Http>(), nullptr);
  EXPECT_EQ(missing.error().get<types::ClientError::Http>()->status, 404);
}

// The replies are used in order: a 403 first, then a good attestation. If the scope check ran on
// the first reply, or the request were not repeated after the refresh, the call would fail.
TEST_F(IngestCallsTest, RefreshHappensBeforeTheCheck) {
  fake.route("GET", "/api/v1/projects/:id/index/status",
             std::vector<Reply>{replies::error(403, "stale"), replies::json(attestation().dump())});
  auto c = make_client();
  int refreshed = 0;
  // The hook counts its calls and returns true each time, which tells the client that the session
  // was renewed and the request can be repeated.
  c.set_session_refresh_hook([&] { return ++refreshed > 0; });
  EXPECT_TRUE(client::get_index_attestation_status(c, kIngestProject, kIngestWorkspace).ok());
  // One refusal leads to one refresh, and the successful second reply needs no other.
  EXPECT_EQ(refreshed, 1);
}

}  // namespace
}  // namespace qx::testing
