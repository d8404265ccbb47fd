// The record and clean-up actions reached through the `project` tool
// itself, so the scope values they act on are the dispatcher's: the
// session's folder and project, an explicit project id, a workspace_id
// passed on untouched.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "mcp-tools/domains/project/call.hpp"
#include "mcp-tools/domains/project/scope.hpp"
#include "mcp-tools/project/records_fixture.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::tools::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Sends JSON arguments through the real tool, so that parsing, scope resolution and dispatch run
// ahead of the action.
class RecordsThroughToolTest : public RecordsFixture {
 protected:
  ToolOutcome call(json arguments) {
    // A new tool is built for each call; what lasts between calls lives in the session manager
    // held by `handles`.
    return make_project_tool(handles)->call(std::move(arguments));
  }
  // Must stay declared before `settings`, whose initialiser reads this path; members are
  // initialised in declaration order.
  qx::testing::TempFolder tmp{"qx-records-tool"};
  // HOME points into the temporary folder, so lookups through these settings do not land in the
  // real home directory.
  qx::testing::ScopedSettings settings{
      std::map<std::string, std::string>{{"HOME", tmp.path().string()}}};
};

TEST_F(RecordsThroughToolTest, ForgetLocalTakesTheSessionsFolder) {
  const std::string folder = (tmp.path() / "app").string();
  fs::create_directories(folder);
  handles.sessions->replace_scope(folder, records_uuid(kRecordsWs), records_uuid(kRecordsPj));
  // No folder is passed, so it can come from nowhere but the session, and the mixed-case action
  // word is accepted.
  auto outcome = call(json{{"action", "Forget_Local"}});
  ASSERT_TRUE(outcome) << types::to_string(outcome.error());
  EXPECT_EQ(records_structured(*outcome)["folder_path"], folder);
  EXPECT_EQ(records_structured(*outcome)["session_scope_cleared"], true);
  const auto session = handles.sessions->snapshot_state();
  EXPECT_EQ(session.project_id, std::nullopt);
  // The project alone is dropped from the session; its workspace stays.
  EXPECT_EQ(session.workspace_id, records_uuid(kRecordsWs));
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(RecordsThroughToolTest, CombineMergesIntoTheExplicitProject) {
  store->add_project("api", std::string(kRecordsWs), std::nullopt, kRecordsPj);
  store->add_project("api-2", std::string(kRecordsWs), std::nullopt, kRecordsSrc);
  auto outcome = call(json{{"action", "combine"},
                           {"project_id", kRecordsPj},
                           {"source_project_id", kRecordsSrc},
                           {"workspace_id", kRecordsWs}});
  ASSERT_TRUE(outcome) << types::to_string(outcome.error());
  // "combine" ends up at the merge route: the surviving project is in the path and the source in
  // the body.
  const auto sent = requests_to("POST", std::string("/api/v1/projects/") + kRecordsPj + "/merge");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(json::parse(sent[0].body), (json{{"source_project_id", kRecordsSrc}}));
  // The session had no project before, so the merge itself made the target current.
  EXPECT_EQ(handles.sessions->snapshot_state().project_id, records_uuid(kRecordsPj));
}

TEST_F(RecordsThroughToolTest, ANonUuidProjectIdIsNoProject) {
  // "api" is not an id and the session holds no project, so the refusal equals the one for no
  // project at all. Source and paths are supplied to each action so that their absence cannot be
  // the cause.
  for (const char* action : {"update", "delete", "purge", "merge", "remove_paths"}) {
    SCOPED_TRACE(action);
    auto outcome = call(json{{"action", action},
                             {"project_id", "api"},
                             {"source_project_id", kRecordsSrc},
                             {"paths", {"a"}}});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(types::to_string(outcome.error()),
              types::to_string(project_scope_required_error(action, std::nullopt, std::nullopt)));
  }
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(RecordsThroughToolTest, ListHandsOnTheWorkspaceTextAsGiven) {
  store->add_project("api", std::string(kRecordsWs), std::nullopt, kRecordsPj);
  auto outcome =
      call(json{{"action", "list"}, {"workspace_id", "{11111111-1111-4111-8111-111111111111}"}});
  ASSERT_TRUE(outcome) << types::to_string(outcome.error());
  ASSERT_EQ(fake.requests().size(), 1u);
  // The braces are gone from the request, so the listing parsed the text and sent the plain form
  // of the id.
  EXPECT_EQ(fake.requests()[0].target, std::string("/api/v1/projects?workspace_id=") + kRecordsWs);
  EXPECT_EQ(records_text(*outcome),
            std::string("Found 1 projects.\n\n1. **api** (") + kRecordsPj + ")\n");
}

}  // namespace
}  // namespace qx::tools::testing
