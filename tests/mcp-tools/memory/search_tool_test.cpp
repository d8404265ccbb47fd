// The `memory_search` tool as registered, the input the `search` action
// builds for it, and the read acknowledgement of the memory actions.
#include "mcp-tools/domains/memory/search_tool.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "fake-service/fake_service.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-session/grounding_state.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/memory/action_support.hpp"
#include "mcp-tools/session_fixture.hpp"
#include "support/settings_scope.hpp"

namespace qx::tools::memory_search_tool_test {
namespace {

using nlohmann::json;
using types::Uuid;

constexpr std::string_view kWs = "3c8d2e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
constexpr std::string_view kProject = "0b5f3c1e-2a4d-4f6b-8c9e-1d2f3a4b5c6d";

Uuid uuid(std::string_view text) { return Uuid::parse(text).value(); }

client::McpClient client_for(const ::qx::testing::FakeService& fake) {
  types::ClientConfig config;
  config.base_url = fake.base_url();
  config.user_agent = "qx-test/1";
  config.api_key = "test-key";
  return client::new_mcp_client(std::move(config)).value();
}

TEST(MemorySearchTool, DeclarationAndPublishedSchema) {
  ::qx::testing::FakeService fake;
  const auto tool = make_memory_search_tool(client_for(fake));
  const ToolDefinition& d = tool->definition();
  EXPECT_EQ(d.name, "memory_search");
  EXPECT_EQ(d.title, "Search Memory");
  EXPECT_EQ(d.description,
            "Search the project memory for facts, decisions, preferences, and lessons, and return "
            "relevant docs alongside memory nodes when they match the query. Reuse the current "
            "project_id from init/context for project-scoped lookups.");
  EXPECT_TRUE(d.read_only);
  EXPECT_FALSE(d.destructive);
  EXPECT_TRUE(d.idempotent);
  EXPECT_TRUE(d.open_world);
  EXPECT_FALSE(d.requires_confirmation);
  EXPECT_FALSE(d.long_running);
  EXPECT_EQ(d.category, ToolCategory::Memory);

  const json want = json::parse(R"({
    "type": "object",
    "description": "Search project memory",
    "required": ["query"],
    "properties": {
      "query": {"type": "string", "description": "Search query"},
      "workspace_id": {"type": "string", "format": "uuid",
        "description": "Workspace ID. Reuse the current workspace_id from init/context when overriding session scope."},
      "project_id": {"type": "string", "format": "uuid",
        "description": "Project ID. Reuse the current project_id returned by init/context for project-scoped memory lookups."},
      "node_type": {"type": "string", "description": "Filter by node type",
        "enum": ["fact", "decision", "preference", "constraint", "habit", "lesson", "goal", "risk", "term"]},
      "limit": {"type": "integer", "description": "Maximum results"}
    }
  })");
  EXPECT_EQ(tool->input_schema(), want);
}

TEST(MemorySearchTool, CallsRunTheMemorySearch) {
  ::qx::testing::FakeService fake;
  fake.route(
      "POST", "/api/v1/memory/search",
      ::qx::testing::replies::json(
          R"({"results":[{"id":"n-1","score":0.5,"content":"use tabs","node_type":"preference"}]})"));
  fake.route("GET", "/api/v1/docs", ::qx::testing::replies::json(R"({"items":[]})"));
  MemorySearchServices services;
  services.structured = true;
  const auto tool = make_memory_search_tool(client_for(fake), services);

  auto blank = tool->call(json{{"query", "  "}});
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(types::to_string(blank.error()), "Validation error: query is required");
  auto missing = tool->call(json::object());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(types::to_string(missing.error()), "Validation error: missing field `query`");
  EXPECT_EQ(fake.request_count(), 0u);

  auto found = client::with_request_context(client::RequestContext{}, [&] {
    return tool->call(json{{"query", "tabs or spaces"}, {"workspace_id", kWs}, {"limit", 5}});
  });
  ASSERT_TRUE(found.ok()) << types::to_string(found.error());
  const auto& text = std::get<types::ContentItem::Text>(found->content.at(0).item).text;
  EXPECT_NE(text.find("[preference]"), std::string::npos) << text;
  EXPECT_EQ(found->structured_content->get()["results"][0]["id"], "n-1");
  ASSERT_GE(fake.request_count(), 1u);
  bool searched = false;
  for (const auto& r : fake.requests()) {
    if (r.path != "/api/v1/memory/search") continue;
    searched = true;
    const json body = json::parse(r.body);
    EXPECT_EQ(body["workspace_id"], kWs);
    EXPECT_EQ(body["limit"], 5);
  }
  EXPECT_TRUE(searched);
}

TEST(MemorySearchActionInput, GivenTextsWinOverTheResolvedScope) {
  struct Case {
    const char* name;
    std::optional<std::string> workspace_text;
    std::optional<std::string> project_text;
    std::optional<Uuid> resolved_workspace;
    std::optional<Uuid> resolved_project;
    json want_workspace;
    json want_project;
  };
  const Case cases[] = {
      {"texts as given", "not-a-uuid", "my project", uuid(kWs), uuid(kProject), "not-a-uuid",
       "my project"},
      {"resolved ids", {}, {}, uuid(kWs), uuid(kProject), kWs, kProject},
      {"nothing", {}, {}, {}, {}, nullptr, nullptr},
      {"workspace text, resolved project", std::string(kWs), {}, {}, uuid(kProject), kWs, kProject},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const MemorySearchInput input =
        memory_search_action_input("auth", k.workspace_text, k.project_text, k.resolved_workspace,
                                   k.resolved_project, std::nullopt, std::nullopt);
    const json written = memory_search_input_to_json(input);
    EXPECT_EQ(written, (json{{"query", "auth"},
                             {"workspace_id", k.want_workspace},
                             {"project_id", k.want_project},
                             {"node_type", nullptr},
                             {"limit", nullptr}}));
  }
  const json full = memory_search_input_to_json(
      memory_search_action_input("q", {}, {}, {}, {}, std::string("lesson"), std::int64_t{-3}));
  EXPECT_EQ(full["node_type"], "lesson");
  EXPECT_EQ(full["limit"], -3);
}

TEST(MemorySearchActionInput, PreferenceNodeTypes) {
  for (const char* word : {"preference", " Preference ", "CONSTRAINT", "\tconstraint\n"}) {
    EXPECT_TRUE(is_preferences_node_type(word)) << word;
  }
  for (const char* word : {"habit", "fact", "goal", "preferences", "", "pref erence"}) {
    EXPECT_FALSE(is_preferences_node_type(word)) << word;
  }
}

TEST(AcknowledgeMemoryRead, ClearsTheBoundFolderOnly) {
  testing::TempTree home;
  ::qx::testing::ScopedSettings settings{{{"HOME", home.root().string()}}};
  session::GroundingSummary summary;
  summary.hit_count = 3;
  session::record_grounding_summary("/work/app", summary);
  session::record_grounding_summary("/work/other", summary);

  ::qx::testing::FakeService fake;
  auto client = client_for(fake);
  session::SessionManager sessions(client, types::ClientConfig{});
  acknowledge_memory_read(sessions);  // no folder bound: nothing changes
  EXPECT_EQ(session::load_grounding_state().workspaces.at("/work/app").unread_hits, 3u);

  sessions.update_scope(std::string("/work/app"), uuid(kWs), std::nullopt);
  acknowledge_memory_read(sessions);
  const auto state = session::load_grounding_state();
  EXPECT_EQ(state.workspaces.at("/work/app").unread_hits, 0u);
  EXPECT_EQ(state.workspaces.at("/work/other").unread_hits, 3u);
  EXPECT_EQ(fake.request_count(), 0u);
}

}  // namespace
}  // namespace qx::tools::memory_search_tool_test
