// The project tool's dispatcher: what it reads in which order, how it
// routes, and the scope values it derives once per call.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-client/client_fixture.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/project/dispatch.hpp"
#include "mcp-tools/domains/project/tool.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

class ProjectDispatchTest : public qx::testing::ClientFixture {
 protected:
  // Installs a reader that supplies no overrides and just counts how often it is asked. The count
  // tells the tests below whether a call got as far as reading its configuration or was stopped
  // before that.
  ProjectDispatchTest() {
    client::RequestScopeReader reader;
    reader.config_overrides = [this]() -> std::optional<types::ClientConfigOverrides> {
      ++config_reads;
      return std::nullopt;
    };
    client::set_request_scope_reader(std::move(reader));
  }

  // Builds a new client and session manager for every call, so no session binding made by one call
  // can reach the next. The tool's handles and the session manager share the same client.
  ToolOutcome call(json arguments) {
    auto api = make_client();
    auto sessions = std::make_shared<session::SessionManager>(api, api.config());
    auto tool = make_project_tool(ProjectToolHandles{api, sessions});
    ToolContext context{.name = "project"};
    return tool->run(std::move(arguments), context);
  }

  // Reduces an outcome to one comparable string. A validation error gives its bare text and other
  // errors their full rendering; an unexpected success reads "succeeded", so a failed comparison
  // shows at once what happened.
  static std::string message_of(const ToolOutcome& outcome) {
    if (outcome) return "succeeded";
    const auto* v = outcome.error().get<types::ClientError::Validation>();
    return v != nullptr ? v->text : types::to_string(outcome.error());
  }

  std::atomic<int> config_reads{0};
};

// The tail of the unknown-action message, starting with the full stop that closes its first
// sentence. For "lists" the whole reads "Unknown action: lists. Available actions: list, get,
// ...". The actions stand in the same order as in the schema's enum.
const std::string kAvailable =
    ". Available actions: list, get, create, update, merge, combine, index, delete, purge, "
    "forget_local, remove_paths, overview, statistics, files, index_status, index_history, "
    "ingest_local, team_projects, recent_changes.";

TEST_F(ProjectDispatchTest, DecodingFailsBeforeTheConfigurationIsRead) {
  // The action is valid and only the page is wrong, so the refusal must come from decoding. The
  // zero count below then fixes the order: arguments first, configuration second.
  EXPECT_EQ(message_of(call(json{{"action", "list"}, {"page", "2"}})),
            "invalid type: string \"2\", expected i64");
  EXPECT_EQ(config_reads.load(), 0);
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ProjectDispatchTest, UnknownActionsAreRefusedAfterTheConfigurationIsRead) {
  // The word is not trimmed, so " list" is unknown, and the message repeats it as sent: "Projects"
  // keeps its capital. An empty action decodes without error and is refused here, not as a missing
  // field.
  for (const char* action : {" list", "lists", "Projects", ""}) {
    // Reset for each word; otherwise reads from an earlier word would satisfy the check below.
    // That check asks for at least one read, leaving the exact number open.
    config_reads = 0;
    EXPECT_EQ(message_of(call(json{{"action", action}})),
              "Unknown action: " + std::string(action) + kAvailable)
        << action;
    EXPECT_GE(config_reads.load(), 1) << action;
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST(ProjectDispatchRoutes, CaseFoldedWordsSelectTheirAction) {
  struct Case {
    const char* word;
    ProjectAction expected;
  };
  // The expected values are function addresses, so the table shows which handler runs. "merge" and
  // "COMBINE" name the same one.
  const Case cases[] = {
      {"LIST", &run_project_list},
      {"List", &run_project_list},
      {"merge", &run_project_merge},
      {"COMBINE", &run_project_merge},
      {"Index_Status", &run_project_index_status},
      {"INGEST_LOCAL", &run_project_ingest_local},
      {"recent_changes", &run_project_recent_changes},
      {"team_projects", &run_project_team_projects},
  };
  for (const Case& c : cases) {
    // The lookup itself is case-sensitive and expects a word already lowercased, as the last check
    // of this test confirms by passing "LIST". A caller that skips the folding would reject valid
    // actions.
    const auto action = project_action_of(types::unicode_lowercase(c.word));
    ASSERT_TRUE(action.has_value()) << c.word;
    EXPECT_EQ(*action, c.expected) << c.word;
  }
  EXPECT_FALSE(project_action_of(" list").has_value());
  EXPECT_FALSE(project_action_of("LIST").has_value());
}

// Each source in the table below has ids of its own, so an expected value shows where it came
// from: A is the session's workspace, B comes from the argument or the request context, C is the
// configured default. Among the projects, S is the session's, X the explicit argument and R the
// request context's.
constexpr const char* kWsA = "11111111-1111-4111-8111-111111111111";
constexpr const char* kWsB = "22222222-2222-4222-8222-222222222222";
constexpr const char* kWsC = "55555555-5555-4555-8555-555555555555";
constexpr const char* kPjS = "33333333-3333-4333-8333-333333333333";
constexpr const char* kPjX = "44444444-4444-4444-8444-444444444444";
constexpr const char* kPjR = "66666666-6666-4666-8666-666666666666";

std::optional<types::Uuid> id(const char* text) {
  if (text == nullptr) return std::nullopt;
  return types::Uuid::parse(text).value();
}

TEST(ProjectScopeValues, EffectiveProjectFollowsTheWorkspaceArgument) {
  struct Case {
    const char* name;
    const char* workspace_arg;
    const char* project_arg;
    const char* session_ws;
    const char* session_pj;
    const char* context_ws;
    const char* context_pj;
    const char* default_ws;
    const char* active_ws;
    const char* effective_ws;
    const char* effective_pj;
  };
  // The active workspace ignores the arguments and comes from the session or request context, with
  // the configured default last. A UUID argument replaces it as the effective one. A project UUID
  // in the arguments always wins; otherwise the bound project survives unless the call names a
  // workspace that differs from the active one. So session A with argument B gives workspace B and
  // no project. "team" against A drops the project but leaves A effective, while "team" with
  // nothing active keeps the project. A blank workspace counts as not given.
  const Case cases[] = {
      {"session only", nullptr, nullptr, kWsA, kPjS, nullptr, nullptr, nullptr, kWsA, kWsA, kPjS},
      {"explicit project wins", kWsB, kPjX, kWsA, kPjS, nullptr, nullptr, nullptr, kWsA, kWsB,
       kPjX},
      {"same workspace keeps the bound project", kWsA, nullptr, kWsA, kPjS, nullptr, nullptr,
       nullptr, kWsA, kWsA, kPjS},
      {"another workspace drops it", kWsB, nullptr, kWsA, kPjS, nullptr, nullptr, nullptr, kWsA,
       kWsB, nullptr},
      {"a UUID workspace with no active one drops the context project", kWsB, nullptr, nullptr,
       nullptr, nullptr, kPjR, nullptr, nullptr, kWsB, nullptr},
      {"a non-UUID workspace against an active one drops it", "team", nullptr, kWsA, kPjS, nullptr,
       nullptr, nullptr, kWsA, kWsA, nullptr},
      {"a non-UUID workspace with none active keeps it", "team", nullptr, nullptr, nullptr, nullptr,
       kPjR, nullptr, nullptr, nullptr, kPjR},
      {"a blank workspace is not named", "  ", nullptr, kWsA, kPjS, nullptr, nullptr, nullptr, kWsA,
       kWsA, kPjS},
      {"a non-UUID project is absent", nullptr, "abc", kWsA, kPjS, nullptr, nullptr, nullptr, kWsA,
       kWsA, kPjS},
      {"the request context fills in", nullptr, nullptr, nullptr, nullptr, kWsB, kPjR, kWsC, kWsB,
       kWsB, kPjR},
      {"the configured default last", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, kWsC,
       kWsC, kWsC, nullptr},
  };
  for (const Case& c : cases) {
    ProjectInput input;
    input.action = "get";
    if (c.workspace_arg) input.workspace_id = c.workspace_arg;
    if (c.project_arg) input.project_id = c.project_arg;
    session::SessionSnapshot snapshot;
    snapshot.workspace_id = id(c.session_ws);
    snapshot.project_id = id(c.session_pj);
    std::optional<client::RequestContext> context;
    // A row without context values passes no context at all, which is not the same as passing one
    // whose fields are empty.
    if (c.context_ws || c.context_pj) {
      context.emplace();
      context->workspace_id = id(c.context_ws);
      context->project_id = id(c.context_pj);
    }
    types::ClientConfig config;
    if (c.default_ws) config.default_workspace_id = c.default_ws;
    const auto v = derive_project_scope_values(input, snapshot, context, config);
    EXPECT_EQ(v.active_workspace, id(c.active_ws)) << c.name;
    EXPECT_EQ(v.effective_workspace, id(c.effective_ws)) << c.name;
    EXPECT_EQ(v.effective_project, id(c.effective_pj)) << c.name;
  }
}

TEST(ProjectScopeValues, FolderPathWinsOverPathOverTheSession) {
  session::SessionSnapshot snapshot;
  snapshot.folder_path = "/session";
  ProjectInput input;
  EXPECT_EQ(derive_project_scope_values(input, snapshot, std::nullopt, {}).effective_folder_path,
            "/session");
  // The input is extended and not rebuilt, so each check adds a stronger source while the weaker
  // ones remain set. Setting folder_path first would hide the effect of path.
  input.path = "/path";
  EXPECT_EQ(derive_project_scope_values(input, snapshot, std::nullopt, {}).effective_folder_path,
            "/path");
  input.folder_path = "/folder";
  EXPECT_EQ(derive_project_scope_values(input, snapshot, std::nullopt, {}).effective_folder_path,
            "/folder");
}

}  // namespace
}  // namespace qx::tools
