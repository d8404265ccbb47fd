// merge/combine, purge, remove_paths and team_projects on the fake: the
// refusals before anything is sent or swept, the requests, the cache
// emptied before each change, and the texts made of the replies.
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

// Runs the project action functions directly against the fake API, with a scope built by hand
// instead of one resolved from a session. The constructor gives the store a target project and a
// source project in one workspace. Each test passes an input and a scope through run(), then
// compares the error or text, the recorded requests, the cache and the session. The cache checks
// rely on one entry, "project:cached", being planted before the action runs.
class ProjectCleanupActionsTest : public RecordsFixture {
 protected:
  ProjectCleanupActionsTest() {
    store->add_project("api", std::string(kRecordsWs), std::nullopt, kRecordsPj);
    store->add_project("api-copy", std::string(kRecordsWs), std::nullopt, kRecordsSrc);
    // Holds a project but no workspace or folder. Tests that check what the session is bound to
    // must add those two to a copy.
    target.effective_project = records_uuid(kRecordsPj);
  }
  // An unset source and an empty string stay distinct here, because the two are refused with
  // different messages.
  ProjectInput merge_input(std::optional<std::string> source, std::string action = "merge") {
    ProjectInput input = records_input(std::move(action));
    input.source_project_id = std::move(source);
    return input;
  }
  // Only the presence of the entry counts. Its value is a dummy 1.
  static bool project_cached(const client::McpClient& api) {
    return api.cache().get("project:cached") != nullptr;
  }
  // The cache holds a project entry until the request is seen: whether it
  // was still there at that moment.
  void watch_cache_on(std::string method, std::string path) {
    as_local_caller([&] { api.cache().insert("project:cached", json(1)); });
    // The handler looks at the cache while the request is being answered, so it sees the state the
    // action left just before sending. It then replies 500, which makes the same run exercise the
    // failure path as well.
    fake.route(std::move(method), std::move(path), [this](const qx::testing::RecordedRequest&) {
      cached_at_request = project_cached(api);
      return replies::error(500, "broken");
    });
  }
  // Empty until the route is hit. Comparing it with optional(false) therefore fails both when the
  // entry was still cached and when no request arrived at all.
  std::optional<bool> cached_at_request;
  ProjectScopeValues target;
};

TEST_F(ProjectCleanupActionsTest, RefusalsSendAndSweepNothing) {
  // Has a workspace but no project, so the scope check is what must refuse. The workspace is also
  // passed to the function that builds the expected error.
  ProjectScopeValues none;
  none.effective_workspace = records_uuid(kRecordsWs);
  // Built with "merge" and used for the combine row too: both actions name themselves "merge" in
  // this error.
  const std::string scope_required_merge = types::to_string(
      project_scope_required_error("merge", none.effective_workspace, std::nullopt));
  struct Case {
    const char* label;
    ToolOutcome (*action)(const ProjectCall&);
    ProjectInput input;
    const ProjectScopeValues* scope;
    std::string text;
  };
  ProjectInput no_paths = records_input("remove_paths");
  // A list that is present but empty is a separate input from an unset one. Both must give the
  // same message, since an empty list would ask the server to remove nothing.
  ProjectInput empty_paths = records_input("remove_paths");
  empty_paths.paths = std::vector<std::string>{};
  const std::string paths_text =
      "Validation error: remove_paths requires a non-empty \"paths\" array of indexed file paths "
      "(relative to the project root) to de-index.";
  // The rows also pin the order of the checks: remove_paths without a project gets empty_paths,
  // which is invalid too, yet the scope error is the one expected. The "source is target" row
  // writes the target's id in braces, so the comparison has to be made on parsed ids; comparing
  // text would let it through.
  const Case cases[] = {
      {"combine without a project", run_project_merge, merge_input(kRecordsSrc, "combine"), &none,
       scope_required_merge},
      {"merge without a project", run_project_merge, merge_input(kRecordsSrc), &none,
       scope_required_merge},
      {"no source", run_project_merge, merge_input(std::nullopt), &target,
       "Validation error: source_project_id is required for project merge/combine."},
      {"empty source", run_project_merge, merge_input(""), &target,
       "Validation error: Invalid source_project_id format. Provide a valid UUID."},
      {"bad source", run_project_merge, merge_input("abc"), &target,
       "Validation error: Invalid source_project_id format. Provide a valid UUID."},
      {"source is target", run_project_merge, merge_input("{33333333-3333-4333-8333-333333333333}"),
       &target, "Validation error: source_project_id must be different from project_id."},
      {"purge without a project", run_project_purge, records_input("purge"), &none,
       types::to_string(project_scope_required_error("purge", none.effective_workspace, {}))},
      {"remove_paths without a project", run_project_remove_paths, empty_paths, &none,
       types::to_string(
           project_scope_required_error("remove_paths", none.effective_workspace, {}))},
      {"no paths", run_project_remove_paths, no_paths, &target, paths_text},
      {"empty paths", run_project_remove_paths, empty_paths, &target, paths_text},
  };
  // Planted once for the whole table and never renewed, so a refusal that swept the cache fails at
  // its own row.
  as_local_caller([&] { api.cache().insert("project:cached", json(1)); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto outcome = as_local_caller([&] { return run(c.action, c.input, *c.scope); });
    ASSERT_FALSE(outcome);
    EXPECT_EQ(types::to_string(outcome.error()), c.text);
    EXPECT_TRUE(project_cached(api));
  }
  // Counted over the whole table: not one of the refusals may reach the server, and none may bind
  // the session to a project.
  EXPECT_EQ(fake.request_count(), 0u);
  EXPECT_EQ(handles.sessions->snapshot_state().project_id, std::nullopt);
}

TEST_F(ProjectCleanupActionsTest, MergeAndCombineSendTheSameAndBindTheSession) {
  const std::string path = std::string("/api/v1/projects/") + kRecordsPj + "/merge";
  // Project, workspace and folder are all set, because a successful merge is expected to copy all
  // three into the session.
  ProjectScopeValues scope = target;
  scope.effective_workspace = records_uuid(kRecordsWs);
  scope.effective_folder_path = "/work/api";
  std::vector<std::string> texts;
  for (const char* action : {"merge", "combine"}) {
    SCOPED_TRACE(action);
    // Both rounds must start alike. Without this reset the second round's session checks could
    // pass on what the first round bound, and the source project is put back for the second merge
    // to consume.
    handles.sessions->replace_scope(std::nullopt, std::nullopt, std::nullopt);
    store->add_project("api-copy", std::string(kRecordsWs), std::nullopt, kRecordsSrc);
    // Drops the previous round's request, so that exactly one POST to the merge path can be
    // demanded below.
    fake.clear_requests();
    // Any text form of the source goes out hyphenated and lower-case.
    auto outcome =
        run(run_project_merge, merge_input("44444444444444448444444444444444", action), scope);
    ASSERT_TRUE(outcome) << types::to_string(outcome.error());
    const auto sent = requests_to("POST", path);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(json::parse(sent[0].body), (json{{"source_project_id", kRecordsSrc}}));
    texts.push_back(records_text(*outcome));
    EXPECT_EQ(records_structured(*outcome)["target_project"]["id"], kRecordsPj);
    const auto session = handles.sessions->snapshot_state();
    EXPECT_EQ(session.project_id, records_uuid(kRecordsPj));
    EXPECT_EQ(session.workspace_id, records_uuid(kRecordsWs));
    EXPECT_EQ(session.folder_path, std::optional<std::string>("/work/api"));
  }
  // The reply text must not reveal which of the two action names was used.
  EXPECT_EQ(texts[0], texts[1]);
  EXPECT_EQ(texts[0], std::string("Projects combined: source project ") + kRecordsSrc +
                          " merged into api (" + kRecordsPj +
                          "). Re-index the target project to refresh search vectors.");
}

TEST_F(ProjectCleanupActionsTest, MergeReplyFallbacks) {
  struct Case {
    const char* reply;
    const char* tail;  // after "merged into "
  };
  // Each field falls back on its own. A name that is not a string (5) or a target_project that is
  // not an object ("main") gives the words "target project", and the re-index advice appears only
  // for a boolean true, so "yes" adds nothing. The id in the text comes from the scope, as no
  // reply here carries one.
  const Case cases[] = {
      {R"({})", "target project (33333333-3333-4333-8333-333333333333)."},
      {R"({"target_project": {"name": 5}, "reindex_recommended": "yes"})",
       "target project (33333333-3333-4333-8333-333333333333)."},
      {R"({"target_project": {"name": "main"}, "reindex_recommended": false})",
       "main (33333333-3333-4333-8333-333333333333)."},
      {R"({"target_project": "main", "reindex_recommended": true})",
       "target project (33333333-3333-4333-8333-333333333333). Re-index the target project to "
       "refresh search vectors."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // Replaces the store's own answer for the path, and each round replaces the one before.
    fake.route("POST", "/api/v1/projects/:id/merge", replies::json(c.reply));
    auto outcome = run(run_project_merge, merge_input(kRecordsSrc), target);
    ASSERT_TRUE(outcome) << types::to_string(outcome.error());
    EXPECT_EQ(records_text(*outcome), std::string("Projects combined: source project ") +
                                          kRecordsSrc + " merged into " + c.tail);
    // The fallbacks shape the text alone. The structured value is the reply unchanged, odd types
    // included.
    EXPECT_EQ(records_structured(*outcome), json::parse(c.reply));
  }
}

TEST_F(ProjectCleanupActionsTest, FailedChangesLeaveTheCacheEmptyAndTheSessionAlone) {
  // Makes the first 500 final, so a row does not spend time on repeated attempts.
  api.set_retry_policy(client::RetryPolicy{.max_retries = 0});
  struct Case {
    const char* tail;
    ToolOutcome (*action)(const ProjectCall&);
    ProjectInput input;
  };
  ProjectInput paths = records_input("remove_paths");
  paths.paths = std::vector<std::string>{"src/a.cpp"};
  const Case cases[] = {
      {"/merge", run_project_merge, merge_input(kRecordsSrc)},
      {"/index/purge", run_project_purge, records_input("purge")},
      {"/files/remove", run_project_remove_paths, paths},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    // Clears the previous row's observation. Otherwise its false would satisfy this row even if
    // this action sent nothing.
    cached_at_request.reset();
    watch_cache_on("POST", std::string("/api/v1/projects/") + kRecordsPj + c.tail);
    auto outcome = as_local_caller([&] { return run(c.action, c.input, target); });
    ASSERT_FALSE(outcome);
    // The failure has to be the server's HTTP error. A validation error would mean the action
    // stopped before sending.
    EXPECT_NE(outcome.error().get<types::ClientError::Http>(), nullptr);
    // The entry was already gone when the request arrived, and it is still gone after the failure.
    // Sweeping first matters because a change may have taken effect on the server even when its
    // reply is an error.
    EXPECT_EQ(cached_at_request, std::optional<bool>(false));
    EXPECT_FALSE(project_cached(api));
  }
  EXPECT_EQ(handles.sessions->snapshot_state().project_id, std::nullopt);
}

TEST_F(ProjectCleanupActionsTest, PurgeSendsAnEmptyObject) {
  // Two files, so that the purged_files value of 2 below can be told from a default of 0 or 1.
  store->set_indexed_files(kRecordsPj, {"a.cpp", "b.cpp"});
  auto outcome = run(run_project_purge, records_input("purge"), target);
  ASSERT_TRUE(outcome) << types::to_string(outcome.error());
  const auto sent =
      requests_to("POST", std::string("/api/v1/projects/") + kRecordsPj + "/index/purge");
  ASSERT_EQ(sent.size(), 1u);
  // The body must be the text of an empty object. An empty body would not parse as JSON at all.
  EXPECT_EQ(json::parse(sent[0].body), json::object());
  EXPECT_TRUE(store->indexed_files(kRecordsPj).empty());
  EXPECT_EQ(records_text(*outcome),
            std::string("Project index purged: ") + kRecordsPj +
                " \u2014 file_indices, code chunks, search vectors, and stored file objects "
                "removed. The project record itself is preserved (use action=\"delete\" to "
                "remove the project too, or action=\"forget_local\" to stop this machine from "
                "re-indexing the folder).");
  // The number of purged files appears only here; the text does not mention it.
  EXPECT_EQ(records_structured(*outcome), (json{{"project_id", kRecordsPj}, {"purged_files", 2}}));
}

TEST_F(ProjectCleanupActionsTest, RemovePathsSendsThePathsAsGiven) {
  // The leading space belongs to the stored name " src/b.cpp". If the action trimmed its paths,
  // that file would not be matched.
  store->set_indexed_files(kRecordsPj, {"src/a.cpp", " src/b.cpp", "c.md"});
  ProjectInput input = records_input("remove_paths");
  // Unsorted, with one duplicate and one unknown path, to show that nothing is reordered or
  // dropped on the way. Four paths go out and two files are removed; the second "src/a.cpp" and
  // "gone.txt" account for the 2 reported as not found.
  input.paths = std::vector<std::string>{" src/b.cpp", "src/a.cpp", "src/a.cpp", "gone.txt"};
  auto outcome = run(run_project_remove_paths, input, target);
  ASSERT_TRUE(outcome) << types::to_string(outcome.error());
  const auto sent =
      requests_to("POST", std::string("/api/v1/projects/") + kRecordsPj + "/files/remove");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(json::parse(sent[0].body),
            (json{{"paths", {" src/b.cpp", "src/a.cpp", "src/a.cpp", "gone.txt"}}}));
  EXPECT_EQ(store->indexed_files(kRecordsPj), std::vector<std::string>{"c.md"});
  EXPECT_EQ(records_text(*outcome),
            std::string("Removed 2 file(s) from project ") + kRecordsPj +
                "'s index \u2014 vectors, indexed rows, and stored files deleted (2 path(s) not "
                "found). The project record is preserved.");
}

TEST_F(ProjectCleanupActionsTest, RemovePathsCountFallbacks) {
  struct Case {
    const char* reply;
    const char* counts;  // "{removed} file(s) ... ({not found} path(s)"
  };
  // A removed_count that is missing, a string, a fraction or too large for a signed 64-bit integer
  // counts as 0: 18446744073709551615 gives 0, while 9223372036854775807 still fits and is printed
  // in full. A negative number is passed on as it is. For not_found only the length of an array
  // counts, whatever its elements, so ["a", 1, null] gives 3.
  const Case cases[] = {
      {R"({})", "0|0"},
      {R"({"removed_count": "3", "not_found": "x"})", "0|0"},
      {R"({"removed_count": 2.5, "not_found": {}})", "0|0"},
      {R"({"removed_count": 18446744073709551615, "not_found": []})", "0|0"},
      {R"({"removed_count": -1, "not_found": ["a", 1, null]})", "-1|3"},
      {R"({"removed_count": 9223372036854775807})", "9223372036854775807|0"},
  };
  ProjectInput input = records_input("remove_paths");
  input.paths = std::vector<std::string>{"a"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    fake.route("POST", "/api/v1/projects/:id/files/remove", replies::json(c.reply));
    auto outcome = run(run_project_remove_paths, input, target);
    ASSERT_TRUE(outcome) << types::to_string(outcome.error());
    const std::string counts = c.counts;
    // Splits the pair at the bar: "-1|3" becomes "-1" removed and "3" not found.
    const std::string removed = counts.substr(0, counts.find('|'));
    const std::string missing = counts.substr(counts.find('|') + 1);
    EXPECT_EQ(records_text(*outcome),
              "Removed " + removed + " file(s) from project " + kRecordsPj +
                  "'s index \u2014 vectors, indexed rows, and stored files deleted (" + missing +
                  " path(s) not found). The project record is preserved.");
  }
}

TEST_F(ProjectCleanupActionsTest, TeamProjectsQueryAndCount) {
  struct Case {
    const char* label;
    std::optional<const char*> effective_workspace;
    std::optional<const char*> configured;
    std::optional<std::int64_t> page;
    std::optional<std::int64_t> page_size;
    std::string target;
  };
  const std::string base = "/api/v1/projects/team";
  // The workspace of the scope wins over the configured default, and a parameter without a value
  // is left out of the query entirely. Page numbers are not range-checked here: -3 and 0 go out as
  // given.
  const Case cases[] = {
      {"nothing at all", {}, {}, {}, {}, base},
      {"configured default",
       {},
       kRecordsOtherWs,
       {},
       {},
       base + "?workspace_id=" + kRecordsOtherWs},
      {"effective wins", kRecordsWs, kRecordsOtherWs, 2, 25,
       base + "?workspace_id=" + kRecordsWs + "&page=2&page_size=25"},
      {"paging only", {}, {}, -3, 0, base + "?page=-3&page_size=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Sets or clears the default in every row. Otherwise the workspace configured for "effective
    // wins" would show up in the query of "paging only".
    api.edit_config([&](types::ClientConfig& config) {
      config.default_workspace_id =
          c.configured ? std::optional<std::string>(*c.configured) : std::nullopt;
    });
    ProjectScopeValues scope;
    if (c.effective_workspace) scope.effective_workspace = records_uuid(*c.effective_workspace);
    ProjectInput input = records_input("team_projects");
    input.page = c.page;
    input.page_size = c.page_size;
    fake.clear_requests();
    auto outcome = run(run_project_team_projects, input, scope);
    ASSERT_TRUE(outcome) << types::to_string(outcome.error());
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0].method, "GET");
    EXPECT_EQ(fake.requests()[0].target, c.target);
    EXPECT_TRUE(fake.requests()[0].body.empty());
  }

  // The store answers with an array: its length is the count.
  api.edit_config([](types::ClientConfig& config) { config.default_workspace_id.reset(); });
  ProjectScopeValues scope;
  scope.effective_workspace = records_uuid(kRecordsWs);
  auto listed = run(run_project_team_projects, records_input("team_projects"), scope);
  ASSERT_TRUE(listed);
  EXPECT_EQ(records_text(*listed), "Found 2 team projects.");
  // A bare array is wrapped under "items" in the structured value.
  EXPECT_EQ(records_structured(*listed)["items"].size(), 2u);

  // An object reply counts 0 and is the structured value itself.
  fake.route("GET", "/api/v1/projects/team", replies::json(R"({"projects": [1, 2, 3]})"));
  // The three elements under "projects" are not counted, because only a reply that is itself an
  // array has a length to report.
  auto object = run(run_project_team_projects, records_input("team_projects"), scope);
  ASSERT_TRUE(object);
  EXPECT_EQ(records_text(*object), "Found 0 team projects.");
  EXPECT_EQ(records_structured(*object), json::parse(R"({"projects": [1, 2, 3]})"));
}

}  // namespace
}  // namespace qx::tools::testing
