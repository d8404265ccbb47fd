// The `project` tool's record actions: list and create through the legacy
// handlers, get through the read-only resolution, update and delete with
// the cache emptied before anything is sent and nothing sent after a
// refusal.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "mcp-client/response_cache.hpp"
#include "mcp-tools/domains/project/call.hpp"
#include "mcp-tools/domains/project/scope.hpp"
#include "mcp-tools/project/records_fixture.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;
namespace replies = qx::testing::replies;

// Adds probes for the response cache to the shared fixture. Counting entries at the moment a
// request reaches the fake service tells emptying before the send from emptying after it, which a
// check made once the action has returned could not do.
class ProjectRecordActionsTest : public RecordsFixture {
 protected:
  // A cached copy of every project-related kind and one of another kind.
  void fill_cache() {
    auto& cache = api.cache();
    for (const char* key : {"project:a", "project_overview:b", "project_agent_map:c",
                            "project_index_status:d", "workspace:e"}) {
      // The value is a placeholder; the tests look at nothing but whether a key is still present.
      cache.insert(key, json(1));
    }
  }
  std::size_t project_entries() const {
    // "workspace:e" is left out on purpose, so a full cache counts as 4 and a swept one as 0.
    std::size_t n = 0;
    for (const char* key :
         {"project:a", "project_overview:b", "project_agent_map:c", "project_index_status:d"}) {
      if (api.cache().get(key) != nullptr) ++n;
    }
    return n;
  }
  // What the cache held of the project kinds when `method path` arrived.
  void watch_cache_on(std::string method, std::string path, qx::testing::Reply reply) {
    // The count is stored before the reply is handed back, so it is ready by the time the action
    // returns.
    fake.route(std::move(method), std::move(path),
               [this, reply](const qx::testing::RecordedRequest&) {
                 entries_at_request = project_entries();
                 return reply;
               });
  }
  // Empty means that no request arrived, which differs from 0, a request that found the project
  // entries gone.
  std::optional<std::size_t> entries_at_request;
};

TEST_F(ProjectRecordActionsTest, ListHandsTheArgumentsOnAsGiven) {
  // The default and the scope name different workspaces, so the request target reveals which one
  // was used.
  api.edit_config([](types::ClientConfig& c) { c.default_workspace_id = kRecordsOtherWs; });
  store->add_project("in-default", std::string(kRecordsOtherWs));
  ProjectInput input = records_input("list");
  // This text does not parse as an id, and the listing then falls back to the configured default
  // workspace; the target below carries kRecordsOtherWs.
  input.workspace_id = "not-a-uuid";
  input.page = 1;
  input.page_size = 50;
  ProjectScopeValues scope;
  scope.effective_workspace = records_uuid(kRecordsWs);  // not what list uses
  auto outcome = run(run_project_list, input, scope);
  ASSERT_TRUE(outcome) << types::to_string(outcome.error());
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].target, std::string("/api/v1/projects?workspace_id=") +
                                           kRecordsOtherWs + "&page=1&page_size=50");
  // The first 18 characters are exactly the heading with its newline; the generated project id
  // comes later in the text.
  EXPECT_EQ(records_text(*outcome).substr(0, 18), "Found 1 projects.\n");
}

TEST_F(ProjectRecordActionsTest, CreateUsesTheEffectiveWorkspace) {
  ProjectInput input = records_input("create");
  // A missing name is refused by the action itself, with a message ending in "for create" that the
  // legacy tool's own refusal lacks.
  auto refused = run(run_project_create, input, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(types::to_string(refused.error()), "Validation error: name is required for create");

  // An empty name passes this check and meets the legacy tool's.
  input.name = "";
  auto blank = run(run_project_create, input, {});
  ASSERT_FALSE(blank);
  EXPECT_EQ(types::to_string(blank.error()), "Validation error: name is required");

  // No workspace anywhere: the legacy tool's refusal.
  input.name = "app";
  auto no_workspace = run(run_project_create, input, {});
  ASSERT_FALSE(no_workspace);
  EXPECT_NE(types::to_string(no_workspace.error()).find("workspace_id is required to create"),
            std::string::npos);
  // This covers all three refusals above: none of them reached the service.
  EXPECT_EQ(fake.request_count(), 0u);

  input.description = "desc";
  // The input's workspace text is not a valid id, yet the call succeeds, because the body takes
  // its workspace from the scope.
  input.workspace_id = "ignored here";
  ProjectScopeValues scope;
  scope.effective_workspace = records_uuid(kRecordsOtherWs);
  auto outcome = run(run_project_create, input, scope);
  ASSERT_TRUE(outcome) << types::to_string(outcome.error());
  EXPECT_EQ(store->created().back(),
            (json{{"name", "app"}, {"description", "desc"}, {"workspace_id", kRecordsOtherWs}}));
  // The store assigns the new id, so it has to be read back before the expected text can be built.
  const auto made = store->projects().back();
  EXPECT_EQ(records_text(*outcome),
            "Project created: app (" + made.id + ")\nWorkspace: " + kRecordsOtherWs);
}

TEST_F(ProjectRecordActionsTest, GetLoadsTheResolvedProject) {
  // The id is fixed here so that scope, request path and expected text can all name the same
  // project.
  store->add_project("api", std::string(kRecordsWs), std::nullopt, kRecordsPj);
  ProjectScopeValues scope;
  scope.explicit_project = records_uuid(kRecordsPj);
  // Both values are set, as for a caller whose explicit project has also become the effective one.
  scope.effective_project = scope.explicit_project;
  auto outcome = run(run_project_get, records_input("get"), scope);
  ASSERT_TRUE(outcome) << types::to_string(outcome.error());
  EXPECT_EQ(records_text(*outcome), std::string("Project loaded: api (") + kRecordsPj + ")");
  EXPECT_EQ(records_structured(*outcome),
            (json{{"id", kRecordsPj}, {"name", "api"}, {"workspace_id", kRecordsWs}}));

  // Nothing in scope: the resolution's own refusal, nothing asked.
  fake.clear_requests();
  auto refused = run(run_project_get, records_input("get"), {});
  ASSERT_FALSE(refused);
  // A validation error, not an HTTP one, shows that the refusal was decided locally.
  EXPECT_NE(refused.error().get<types::ClientError::Validation>(), nullptr);
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(ProjectRecordActionsTest, UpdateSendsBothMembersAfterEmptyingTheCache) {
  store->add_project("api", std::string(kRecordsWs), std::nullopt, kRecordsPj);
  const std::string path = std::string("/api/v1/projects/") + kRecordsPj;
  ProjectScopeValues scope;
  scope.effective_project = records_uuid(kRecordsPj);
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> description;
    json body;
    const char* text;
  };
  // A member that was not given is sent as null and not left out, and an empty description stays
  // an empty string. The rows share one stored project, so their order matters: the renaming row
  // must stay last, because the two before it expect the name "api".
  const Case cases[] = {
      {std::nullopt,
       "only the description",
       {{"name", nullptr}, {"description", "only the description"}},
       "Project updated: api (33333333-3333-4333-8333-333333333333)"},
      {std::nullopt,
       std::nullopt,
       {{"name", nullptr}, {"description", nullptr}},
       "Project updated: api (33333333-3333-4333-8333-333333333333)"},
      {"renamed",
       "",
       {{"name", "renamed"}, {"description", ""}},
       "Project updated: renamed (33333333-3333-4333-8333-333333333333)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    // Requests pile up across rows; without this the count of one PUT would hold for the first row
    // alone.
    fake.clear_requests();
    ProjectInput input = records_input("update");
    input.name = c.name;
    input.description = c.description;
    auto outcome = as_local_caller([&] { return run(run_project_update, input, scope); });
    ASSERT_TRUE(outcome) << types::to_string(outcome.error());
    const auto sent = requests_to("PUT", path);
    ASSERT_EQ(sent.size(), 1u);
    // Comparing parsed JSON makes the order of members irrelevant.
    EXPECT_EQ(json::parse(sent[0].body), c.body);
    EXPECT_EQ(records_text(*outcome), c.text);
    EXPECT_EQ(records_structured(*outcome)["id"], kRecordsPj);
  }
}

TEST_F(ProjectRecordActionsTest, WritesEmptyTheCacheFirstEvenWhenTheyFail) {
  ProjectScopeValues scope;
  scope.effective_project = records_uuid(kRecordsPj);
  // A server error could otherwise be retried, and each further attempt would overwrite
  // entries_at_request. With no retries the count belongs to the first and sole request.
  api.set_retry_policy(client::RetryPolicy{.max_retries = 0});
  struct Case {
    const char* method;
    ToolOutcome (*action)(const ProjectCall&);
  };
  for (const Case& c : {Case{"PUT", run_project_update}, Case{"DELETE", run_project_delete}}) {
    SCOPED_TRACE(c.method);
    // The previous row emptied the cache, so it is filled again for each method.
    as_local_caller([&] { fill_cache(); });
    // Without the reset, the count left by PUT could pass for the one of DELETE.
    entries_at_request.reset();
    watch_cache_on(c.method, std::string("/api/v1/projects/") + kRecordsPj,
                   replies::error(500, "broken"));
    // The input is blank, without even an action word: update and delete take their project from
    // the scope.
    auto outcome = as_local_caller([&] { return run(c.action, ProjectInput{}, scope); });
    ASSERT_FALSE(outcome);
    // An HTTP error shows that the request was sent and the service's 500 came back.
    EXPECT_NE(outcome.error().get<types::ClientError::Http>(), nullptr);
    EXPECT_EQ(entries_at_request, std::optional<std::size_t>(0));
    // The failed write does not bring the dropped entries back.
    EXPECT_EQ(project_entries(), 0u);
    EXPECT_NE(api.cache().get("workspace:e"), nullptr);  // other kinds stay
  }
}

TEST_F(ProjectRecordActionsTest, DeleteAnswersWithTheIdAndTheReply) {
  store->add_project("api", std::string(kRecordsWs), std::nullopt, kRecordsPj);
  ProjectScopeValues scope;
  scope.effective_project = records_uuid(kRecordsPj);
  auto outcome = run(run_project_delete, records_input("delete"), scope);
  ASSERT_TRUE(outcome) << types::to_string(outcome.error());
  EXPECT_EQ(records_text(*outcome), std::string("Project deleted: ") + kRecordsPj + ".");
  // The structured part is the service's reply, while the text is built from the id in scope; the
  // null reply further down separates the two.
  EXPECT_EQ(records_structured(*outcome), (json{{"deleted", true}, {"id", kRecordsPj}}));
  EXPECT_TRUE(store->projects().empty());
  ASSERT_EQ(requests_to("DELETE", std::string("/api/v1/projects/") + kRecordsPj).size(), 1u);
  // The id travels in the path, and the DELETE request has no body.
  EXPECT_TRUE(fake.requests().back().body.empty());

  // The store's not-found answer on demand passes through.
  store->add_project("api", std::string(kRecordsWs), std::nullopt, kRecordsPj);
  // The first deletion removed the project, so it was added again; the size check below then shows
  // that a refused deletion leaves it stored.
  store->fail(qx::testing::StoreRoute::DeleteProject, 404, "NOT_FOUND", "Project not found");
  auto gone = run(run_project_delete, records_input("delete"), scope);
  ASSERT_FALSE(gone);
  ASSERT_NE(gone.error().get<types::ClientError::Http>(), nullptr);
  EXPECT_EQ(gone.error().get<types::ClientError::Http>()->code, types::ApiErrorCode::NotFound);
  EXPECT_EQ(store->projects().size(), 1u);

  // A null reply becomes an empty object.
  fake.route("DELETE", "/api/v1/projects/:id", replies::json("null"));
  // The text is the same as for a normal deletion, since it does not depend on what the reply
  // contains.
  auto null_reply = run(run_project_delete, records_input("delete"), scope);
  ASSERT_TRUE(null_reply) << types::to_string(null_reply.error());
  EXPECT_EQ(records_text(*null_reply), std::string("Project deleted: ") + kRecordsPj + ".");
  EXPECT_EQ(records_structured(*null_reply), json::object());
}

TEST_F(ProjectRecordActionsTest, UpdateAndDeleteWithoutAProjectSendNothing) {
  ProjectScopeValues scope;
  // Workspace and folder are known but no project is; both values are passed on to the error
  // expected below.
  scope.effective_workspace = records_uuid(kRecordsWs);
  scope.effective_folder_path = "/work/app";
  // An explicit project that did not become the effective one is not used.
  scope.explicit_project = std::nullopt;
  struct Case {
    const char* word;
    ToolOutcome (*action)(const ProjectCall&);
  };
  for (const Case& c : {Case{"update", run_project_update}, Case{"delete", run_project_delete}}) {
    const char* word = c.word;
    const auto action = c.action;
    SCOPED_TRACE(word);
    as_local_caller([&] { fill_cache(); });
    auto outcome = as_local_caller([&] { return run(action, records_input(word), scope); });
    ASSERT_FALSE(outcome);
    // The expected text comes from the shared error builder, so rewording the message there does
    // not break this test.
    EXPECT_EQ(types::to_string(outcome.error()),
              types::to_string(project_scope_required_error(word, scope.effective_workspace,
                                                            scope.effective_folder_path)));
    // All four entries survive: the missing project is noticed before the cache is touched.
    EXPECT_EQ(project_entries(), 4u);
  }
  EXPECT_EQ(fake.request_count(), 0u);
}

}  // namespace
}  // namespace qx::tools::testing
