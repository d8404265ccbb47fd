#include "mcp-tools/domains/memory/dispatch.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "mcp-tools/domains/memory/tool.hpp"
#include "mcp-tools/domains/scope/target_project.hpp"
#include "mcp-tools/registration.hpp"
#include "mcp-tools/registry.hpp"
#include "support/test_client.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

constexpr const char* kBoundWorkspace = "11111111-1111-4111-8111-111111111111";
constexpr const char* kBoundProject = "22222222-2222-4222-8222-222222222222";
constexpr const char* kOtherWorkspace = "33333333-3333-4333-8333-333333333333";
constexpr const char* kChildProject = "44444444-4444-4444-8444-444444444444";

types::Uuid uuid(const char* text) { return *types::Uuid::parse(text); }

std::string validation_text_of(const ToolOutcome& outcome) {
  if (outcome.ok()) return "succeeded";
  const auto* refusal = outcome.error().get<types::ClientError::Validation>();
  return refusal ? refusal->text : "other error: " + types::to_string(outcome.error());
}

// A memory tool on the fake service with a session of its own.
struct MemoryDispatchFixture {
  qx::testing::FakeService fake;
  client::McpClient client;
  std::shared_ptr<session::SessionManager> sessions;

  static types::ClientConfig config_for(const qx::testing::FakeService& service) {
    return qx::testing::fake_client_config(service.base_url());
  }

  MemoryDispatchFixture()
      : client(client::new_mcp_client(config_for(fake)).value()),
        sessions(std::make_shared<session::SessionManager>(client, config_for(fake))) {}

  void bind(const char* workspace, const char* project) {
    sessions->update_scope(std::string("/work/app"), uuid(workspace),
                           project ? std::optional(uuid(project)) : std::nullopt);
  }

  void add_children(std::initializer_list<const char*> names) {
    session::RelationGraph graph;
    for (const char* name : names) {
      graph[name] = session::RelationEntry{kChildProject, name, std::string("/work/") + name,
                                           session::RelationKind::Child};
    }
    sessions->set_relation_graph(std::move(graph));
  }

  ToolOutcome call(json arguments) {
    auto tool = make_memory_tool(MemoryToolHandles{client, sessions, nullptr, nullptr, nullptr});
    return tool->call(std::move(arguments));
  }
};

TEST(MemoryDispatch, RefusalsComeInStepOrderAndNothingIsSent) {
  struct Case {
    const char* label;
    json arguments;
    bool children;
    std::string message;
  };
  const Case cases[] = {
      {"decoding first", {{"action", "nope"}, {"limit", "x"}}, false,
       R"(invalid type: string "x", expected i64)"},
      {"target without a multi-project parent",
       {{"action", "nope"}, {"project_id", "   "}, {"target_project", " api "}}, false,
       "target_project 'api' requires init from a multi-project parent folder first"},
      {"unknown child: the children by name",
       {{"action", "nope"}, {"target_project", "zzz"}}, true,
       "Unknown target_project 'zzz'. Available child projects: api, web"},
      {"a project id wins over the target",
       {{"action", "nope"}, {"project_id", "p"}, {"target_project", "zzz"}}, true,
       unknown_memory_action_message("nope")},
      {"blank target", {{"action", "Nope"}, {"target_project", "  "}}, false,
       unknown_memory_action_message("Nope")},
      {"surrounding space", {{"action", " search"}}, false,
       unknown_memory_action_message(" search")},
      {"empty action", {{"action", ""}}, false, unknown_memory_action_message("")},
      {"search needs a query", {{"action", "SEARCH"}}, false, "query is required for search"},
  };
  for (const Case& c : cases) {
    MemoryDispatchFixture f;
    if (c.children) f.add_children({"web", "api"});
    EXPECT_EQ(validation_text_of(f.call(c.arguments)), c.message) << c.label;
    EXPECT_EQ(f.fake.request_count(), 0u) << c.label;
  }
  EXPECT_TRUE(unknown_memory_action_message("X").starts_with(
      "Unknown action: X. Available actions: search, create_node, get_node,"));
  EXPECT_TRUE(unknown_memory_action_message("X").ends_with(
      "team_docs, team_discussions, team_transcript_topics."));
}

TEST(MemoryDispatch, TargetProjectNamesAChild) {
  MemoryDispatchFixture f;
  EXPECT_EQ(*resolve_target_project(*f.sessions, std::nullopt), std::nullopt);
  f.add_children({"web", "api"});
  EXPECT_EQ(*resolve_target_project(*f.sessions, std::string(" web ")),
            std::optional<std::string>(kChildProject));
  EXPECT_EQ(*resolve_target_project(*f.sessions, std::string("\t")), std::nullopt);
}

TEST(MemoryDispatch, EffectiveScope) {
  session::SessionSnapshot bound;
  bound.workspace_id = uuid(kBoundWorkspace);
  bound.project_id = uuid(kBoundProject);
  struct Case {
    const char* label;
    std::optional<std::string> workspace_id;
    std::optional<std::string> project_id;
    bool session_bound;
    std::optional<types::Uuid> workspace;
    std::optional<types::Uuid> project;
  };
  const Case cases[] = {
      {"session only", std::nullopt, std::nullopt, true, uuid(kBoundWorkspace),
       uuid(kBoundProject)},
      {"another workspace drops the bound project", kOtherWorkspace, std::nullopt, true,
       uuid(kOtherWorkspace), std::nullopt},
      {"the bound workspace keeps it", kBoundWorkspace, std::nullopt, true,
       uuid(kBoundWorkspace), uuid(kBoundProject)},
      {"a workspace that is no UUID", "nope", std::nullopt, true, uuid(kBoundWorkspace),
       std::nullopt},
      {"a blank workspace is not given", "  ", std::nullopt, true, uuid(kBoundWorkspace),
       uuid(kBoundProject)},
      {"explicit project", kOtherWorkspace, kChildProject, true, uuid(kOtherWorkspace),
       uuid(kChildProject)},
      {"a project that is no UUID", std::nullopt, "p", true, uuid(kBoundWorkspace),
       uuid(kBoundProject)},
      {"unbound session", "nope", std::nullopt, false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    MemoryInput input;
    input.action = "list_nodes";
    input.workspace_id = c.workspace_id;
    input.project_id = c.project_id;
    const auto scope =
        effective_memory_scope(input, c.session_bound ? bound : session::SessionSnapshot{});
    EXPECT_EQ(scope.workspace, c.workspace) << c.label;
    EXPECT_EQ(scope.project, c.project) << c.label;
  }
}

TEST(MemoryDispatch, PersonalDefaultFromTheAccountFlags) {
  session::SessionSnapshot s;
  s.personal_scope = false;
  s.team_context_disabled = false;
  EXPECT_FALSE(session_default_is_personal(s));
  s.team_context_disabled = true;
  EXPECT_TRUE(session_default_is_personal(s));
  s.team_context_disabled = false;
  s.personal_scope = true;
  EXPECT_TRUE(session_default_is_personal(s));
}

TEST(MemoryDispatch, EveryAcceptedActionHasAnArm) {
  // The schema's words plus "create", which only the dispatcher knows.
  for (std::string_view action : MEMORY_SCHEMA_ACTIONS) {
    EXPECT_TRUE(memory_arm_of(action).has_value()) << action;
  }
  EXPECT_EQ(memory_arm_of("create"), MemoryArm::node);
  EXPECT_EQ(memory_arm_of("search"), MemoryArm::search);
  EXPECT_EQ(memory_arm_of("summary"), MemoryArm::team);
  EXPECT_EQ(memory_arm_of("reorder_tasks"), MemoryArm::task);
  EXPECT_EQ(memory_arm_of("complete_todo"), MemoryArm::todo);
  EXPECT_EQ(memory_arm_of("create_roadmap"), MemoryArm::doc);
  EXPECT_EQ(memory_arm_of("search_archive"), MemoryArm::transcript);
  EXPECT_EQ(memory_arm_of("import_batch"), MemoryArm::event);
  EXPECT_EQ(memory_arm_of("Search"), std::nullopt);  // callers lower-case first
}

TEST(MemoryDispatch, SearchActionAsksTheMemorySearchInTheSessionScope) {
  MemoryDispatchFixture f;
  f.bind(kBoundWorkspace, kBoundProject);
  f.fake.route("POST", "/api/v1/memory/search", qx::testing::replies::json(R"({"results":[]})"));
  f.fake.route("GET", "/api/v1/docs", qx::testing::replies::json(R"({"items":[]})"));
  const auto outcome = f.call({{"action", "SEARCH"}, {"query", "auth decisions"}, {"limit", 3}});
  EXPECT_TRUE(outcome.ok()) << types::to_string(outcome.error());
  const auto requests = f.fake.requests();
  const auto search = std::find_if(requests.begin(), requests.end(), [](const auto& r) {
    return r.method == "POST" && r.path == "/api/v1/memory/search";
  });
  ASSERT_NE(search, requests.end());
  const json body = json::parse(search->body);
  EXPECT_EQ(body["query"], "auth decisions");
  EXPECT_EQ(body["workspace_id"], kBoundWorkspace);
  EXPECT_EQ(body["project_id"], kBoundProject);
  EXPECT_EQ(body["limit"], 3);
}

TEST(MemoryRegistration, TheRealToolUnderItsName) {
  MemoryDispatchFixture f;
  types::ClientConfig config;
  config.toolset = types::Toolset::Full;
  ToolRegistry registry(config);
  register_memory_tools(registry, f.client, f.sessions);
  const RegisteredTool* memory = registry.lookup("memory").visible;
  ASSERT_NE(memory, nullptr);
  const auto* bound = dynamic_cast<const BoundTool*>(memory->tool.get());
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(&bound->declaration(), &MEMORY_TOOL);
  EXPECT_EQ(memory->input_schema->at("properties").size(), 65u);
  EXPECT_EQ(find_declared_tool("memory"), &MEMORY_TOOL);
}

}  // namespace
}  // namespace qx::tools
