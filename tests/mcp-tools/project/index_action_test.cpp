/*
 * Checks which way the index action goes: refuse, ask the service for an index job, or hand over
 * to the hosted refresh. The first test covers the two predicates that recognise a declined job.
 * The rest run the whole action through a small helper, which builds a call from scope values and
 * passes it the fixture's services. The store's separate lists of jobs, refresh requests and
 * status reads show the road taken, so the tests compare their sizes as well as the reply.
 */
#include "mcp-tools/domains/project/index_action.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/project/scope.hpp"
#include "mcp-tools/project/index_fixture.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Either predicate being true is what sends a job reply on to the hosted refresh, so a wrong yes
// would hide a real error and a wrong no would surface a harmless one.
TEST(ProjectIndexJob, SkippedAndIngestEndpointTests) {
  struct Skip {
    json reply;
    bool skipped;
  };
  // Case is ignored but blanks are not trimmed: "SKIPPED" matches and "skipped " does not, unlike
  // the words in a refresh receipt. A non-string status or a non-object reply is simply not a
  // skip.
  const Skip skips[] = {
      {{{"status", "skipped"}}, true},   {{{"status", "SKIPPED"}}, true},
      {{{"status", "skipped "}}, false}, {{{"status", "skip"}}, false},
      {{{"status", 1}}, false},          {json::array({"skipped"}), false},
  };
  for (const Skip& c : skips) EXPECT_EQ(index_job_skipped(c.reply), c.skipped) << c.reply.dump();

  using E = types::ClientError;
  struct Endpoint {
    E error;
    bool required;
  };
  // Status and wording must both fit: a 400 whose message contains the phrase in any case. The
  // same words under 422, or in a validation error that has no HTTP status, do not count.
  const Endpoint endpoints[] = {
      {http_error(400, "This project Requires Using The Ingest Endpoint."), true},
      {http_error(422, "requires using the ingest endpoint"), false},
      {http_error(400, "bad request"), false},
      {E(E::Validation{"requires using the ingest endpoint"}), false},
  };
  for (const Endpoint& c : endpoints) {
    EXPECT_EQ(ingest_endpoint_required(c.error), c.required) << types::to_string(c.error);
  }
}

class ProjectIndexRoads : public ProjectIndexTest {
 protected:
  // Runs the action once. The scope plays the session's part and project_id the caller's argument,
  // so tests can set them against each other.
  ToolOutcome run(ProjectScopeValues scope, std::optional<std::string> project_id = std::nullopt,
                  std::optional<bool> force = std::nullopt, bool accept_missing = false) {
    // The call object has to stay alive until the action returns, as the view is made from its
    // members.
    auto c = call_of("index", std::move(scope));
    c->input.project_id = std::move(project_id);
    c->input.force = force;
    // Set on this call's own config, so the setting does not carry over to the next run.
    c->config.accept_missing_checkout_paths = accept_missing;
    return run_project_index(c->view(), services());
  }
  std::string job_path() const { return "/api/v1/projects/" + project.to_string() + "/index"; }
  const types::Uuid project = index_uuid(1);
  const types::Uuid ws = index_uuid(900);
};

// Both refusals happen before any traffic; the request list checked at the end covers the whole
// fake service, not just the index endpoints.
TEST_F(ProjectIndexRoads, RefusalsSendNothing) {
  auto outcome = run(ScopeOf().workspace(ws));
  ASSERT_FALSE(outcome.ok());
  // Compared with the shared error builder, so the wording can change in one place without
  // touching this test.
  EXPECT_EQ(types::to_string(outcome.error()),
            types::to_string(project_scope_required_error("index", ws, std::nullopt)));
  // A malformed id never falls back to the session's project.
  outcome = run(ScopeOf().workspace(ws).effective_project(project), "not-a-uuid");
  EXPECT_EQ(index_error_text(outcome), "Invalid project_id format. Provide a valid UUID.");
  EXPECT_THAT(fake.requests(), IsEmpty());
}

// Covers the accepted spellings of the project id, the wording taken from the job reply, and the
// request itself.
TEST_F(ProjectIndexRoads, TheJobRequestAndItsText) {
  const std::string id = project.to_string();
  struct Case {
    std::string project_arg;
    qx::testing::Reply reply;
    std::string text;
  };
  // Braces, the urn:uuid: prefix and 32 bare digits all name the same project, and the text prints
  // the hyphenated form each time. A string status is quoted, giving "queued"; a missing or
  // numeric one falls back to "started".
  const Case cases[] = {
      {"{" + id + "}", qx::testing::replies::json(R"({"status":"queued","job_id":"j1"})"),
       "Index job queued for project " + id + "."},
      {"urn:uuid:" + id, qx::testing::replies::json(R"({"job_id":"j1"})"),
       "Index job started for project " + id + "."},
      {"00000000000040008000000000000001", qx::testing::replies::json(R"({"status":5})"),
       "Index job started for project " + id + "."},
  };
  for (const Case& c : cases) {
    store->set_index_job_reply(c.reply);
    const auto outcome = run(ScopeOf(), c.project_arg, true);
    ASSERT_TRUE(outcome.ok()) << index_error_text(outcome);
    EXPECT_EQ(index_text_of(*outcome), c.text);
    // The job reply is passed through whole, odd fields such as a numeric status included.
    EXPECT_EQ(outcome->structured_content->get(), json::parse(c.reply.body)) << c.project_arg;
  }
  ASSERT_THAT(store->index_jobs(), SizeIs(3));
  for (const auto& sent : store->index_jobs()) {
    EXPECT_EQ(sent.path, job_path());
    EXPECT_EQ(sent.body, "{}");  // force is never sent
  }
  EXPECT_THAT(store->refresh_requests(), IsEmpty());

  // The session's project serves when no id is given.
  store->set_index_job_reply(qx::testing::replies::json(R"({"status":"queued"})"));
  ASSERT_TRUE(run(ScopeOf().effective_project(project)).ok());
  EXPECT_EQ(store->index_jobs().back().path, job_path());
}

// A declined job is not a failure: both forms of it end in a successful result built by the
// refresh.
TEST_F(ProjectIndexRoads, ADeclinedJobBecomesTheHostedRefresh) {
  struct Case {
    const char* label;
    qx::testing::Reply reply;
  };
  const Case cases[] = {
      {"skipped", qx::testing::replies::json(R"({"status":"Skipped","reason":"no changes"})")},
      {"ingest endpoint",
       qx::testing::replies::error(400, "Project REQUIRES using the INGEST endpoint for uploads")},
  };
  // Stays zero through the loop, so neither row may put a wake-up on the wire.
  std::size_t refreshes = 0;
  for (const Case& c : cases) {
    store->set_index_job_reply(c.reply);
    const auto outcome = run(ScopeOf().workspace(ws).effective_project(project));
    ASSERT_TRUE(outcome.ok()) << c.label << ": " << index_error_text(outcome);
    const json object = outcome->structured_content->get();
    EXPECT_EQ(object["invoked_action"], "index") << c.label;
    EXPECT_EQ(object["ingest_performed"], false) << c.label;
    EXPECT_EQ(object["path"], json()) << c.label;
    EXPECT_FALSE(object.contains("reason")) << c.label;  // the job reply is not part of it
    // No folder: the client refuses the wake-up, the status is still read.
    EXPECT_EQ(object["status"], "refresh_unconfirmed") << c.label;
    EXPECT_EQ(store->refresh_requests().size(), refreshes) << c.label;
  }
  // One status read per declined job, two in all; the errors below must not add to it.
  EXPECT_EQ(store->index_status_requests().size(), 2u);

  // The same phrase under another status, and another 400, are errors.
  for (const auto& reply : {qx::testing::replies::error(409, "requires using the ingest endpoint"),
                            qx::testing::replies::error(400, "bad body")}) {
    store->set_index_job_reply(reply);
    const auto outcome = run(ScopeOf().workspace(ws).effective_project(project));
    ASSERT_FALSE(outcome.ok());
    // The HTTP error reaches the caller with its kind intact and is not turned into a refresh
    // reply.
    ASSERT_NE(outcome.error().get<types::ClientError::Http>(), nullptr);
  }
  EXPECT_EQ(store->index_status_requests().size(), 2u);
}

// With a workspace and an accepted missing folder the job request is left out altogether and the
// refresh is sent at once.
TEST_F(ProjectIndexRoads, AFolderThisProcessCannotSeeIsRefreshedDirectly) {
  store->set_refresh_receipt({{"status", "accepted"}});
  const auto outcome = run(ScopeOf().workspace(ws).folder("/remote/ws/app"), project.to_string(),
                           true, /*accept_missing=*/true);
  ASSERT_TRUE(outcome.ok()) << index_error_text(outcome);
  EXPECT_THAT(store->index_jobs(), IsEmpty());
  ASSERT_THAT(store->refresh_requests(), SizeIs(1));
  // Force does travel in the refresh body, whereas the job request drops it.
  EXPECT_EQ(json::parse(store->refresh_requests()[0].body)["force"], true);
  const json object = outcome->structured_content->get();
  EXPECT_EQ(object["status"], "refresh_requested");
  EXPECT_EQ(object["path"], "/remote/ws/app");

  // Without a workspace the job is asked for, and a skip refreshes with the folder.
  store->set_index_job_reply(qx::testing::replies::json(R"({"status":"skipped"})"));
  const auto skipped =
      run(ScopeOf().folder("/remote/ws/app"), project.to_string(), std::nullopt, true);
  ASSERT_TRUE(skipped.ok()) << index_error_text(skipped);
  // The first job of this test: the earlier run sent none, so the count is one and not two.
  EXPECT_THAT(store->index_jobs(), SizeIs(1));
  EXPECT_EQ(skipped->structured_content->get()["path"], "/remote/ws/app");
  EXPECT_THAT(store->refresh_requests(), SizeIs(1));  // no workspace: no wake-up
}

}  // namespace
}  // namespace qx::tools::testing
