/*
 * Fills a real registry with the tool families and checks which names arrive, in which map, and
 * what each tool object holds. Filled sets up the layers, client, session manager and shared state
 * in the order registration needs, and most tests then look tools up by name. Handles are compared
 * as pointers against that one set, so a tool given an equal but separate session manager or layer
 * fails. The last test builds its own registry instead, to show that the configured toolset still
 * limits what gets in.
 */
#include "mcp-tools/registration.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/acceleration_layer.hpp"
#include "mcp-tools/domains/context/context_tool.hpp"
#include "mcp-tools/domains/entity/tool.hpp"
#include "mcp-tools/domains/graph/graph_dependencies.hpp"
#include "mcp-tools/domains/graph/graph_impact.hpp"
#include "mcp-tools/domains/graph/graph_related.hpp"
#include "mcp-tools/domains/graph/tool.hpp"
#include "mcp-tools/domains/help/help.hpp"
#include "mcp-tools/domains/init/init.hpp"
#include "mcp-tools/domains/instruct/tool.hpp"
#include "mcp-tools/domains/integration/tool.hpp"
#include "mcp-tools/domains/media/tool.hpp"
#include "mcp-tools/domains/memory/memory_aliases.hpp"
#include "mcp-tools/domains/memory/search_tool.hpp"
#include "mcp-tools/domains/memory/tool.hpp"
#include "mcp-tools/domains/plans/session_recall_tool.hpp"
#include "mcp-tools/domains/project/tool.hpp"
#include "mcp-tools/domains/qa/tool.hpp"
#include "mcp-tools/domains/search/checkout/index_keeper_handle.hpp"
#include "mcp-tools/domains/search/tool.hpp"
#include "mcp-tools/domains/session/session_tool.hpp"
#include "mcp-tools/domains/skill/tool.hpp"
#include "mcp-tools/domains/workspace/legacy_tools.hpp"
#include "mcp-tools/domains/workspace/tool.hpp"
#include "mcp-tools/product_layer.hpp"
#include "mcp-tools/registry.hpp"
#include "mcp-tools/shared_tool_state.hpp"

namespace qx::tools {
namespace {

using ::testing::UnorderedElementsAreArray;

// The address is on the loopback interface, so a request sent by mistake would not leave the
// machine. value() relies on the client being built without error from this URL and key.
client::McpClient test_client() {
  types::ClientConfig config;
  config.base_url = "http://127.0.0.1:9";
  config.api_key = "test-key";
  return client::new_mcp_client(std::move(config)).value();
}

// The widest toolset with consolidation, progressive mode and router mode switched off. A name
// missing from a registry built on this was not registered, rather than held back by one of those
// gates.
types::ClientConfig full_open_config() {
  types::ClientConfig config;
  config.toolset = types::Toolset::Full;
  config.consolidated = false;
  config.progressive_mode = false;
  config.router_mode = false;
  return config;
}

// The manager gets a config of its own with nothing but the address set, so the toolset and mode
// switches of the registry under test play no part in it.
std::shared_ptr<session::SessionManager> test_sessions(const client::McpClient& client) {
  types::ClientConfig config;
  config.base_url = "http://127.0.0.1:9";
  return std::make_shared<session::SessionManager>(client, config);
}

// Members are initialised in the order they are declared, and sessions is built from client, so
// client has to stay above it. The state is left for the constructor body because it needs the
// registry's layers.
struct Filled {
  ToolRegistry registry{full_open_config()};
  client::McpClient client = test_client();
  std::shared_ptr<session::SessionManager> sessions = test_sessions(client);
  std::shared_ptr<SharedToolState> state;

  Filled() {
    // Both layers go in before the state is built and the tools are registered, since these are
    // handed the pointers the registry holds at that moment. A layer set later would differ from
    // the one they keep, and the handle checks below would fail.
    registry.set_product_layer(std::make_shared<NoopProductLayer>());
    registry.set_acceleration_layer(std::make_shared<NoopAccelerationLayer>());
    state = std::make_shared<SharedToolState>(client, sessions, registry.acceleration_layer(),
                                              registry.product_layer());
    register_all_tool_families(registry, client, sessions, state);
  }

  // Gives the names the entries are registered under, not the names in their definitions, so a
  // tool registered under two names would show up twice.
  std::vector<std::string> names(ToolMap map) const {
    std::vector<std::string> out;
    for (const NamedTool& t : registry.named_tool_entries(map)) out.emplace_back(t.name);
    return out;
  }
};

// The order is free, as the matcher ignores it, but each name must be here exactly once: a
// missing, extra or repeated one fails. A new tool needs its name here and a higher total below,
// and if it is not a core tool the operations count rises as well.
const std::vector<std::string> kAllNames = {
    "init",
    "context",
    "session",
    "session_capture",
    "session_recall",
    "session_capture_lesson",
    "session_get_lessons",
    "session_remember",
    "session_summary",
    "session_compress",
    "session_delta",
    "session_smart_search",
    "session_decision_trace",
    "session_restore_context",
    "capture_plan",
    "get_plan",
    "update_plan",
    "list_plans",
    "instruct",
    "search",
    "search_semantic",
    "search_hybrid",
    "search_keyword",
    "memory",
    "memory_search",
    "memory_create_node",
    "memory_decisions",
    "memory_create_doc",
    "memory_update_doc",
    "memory_delete_doc",
    "memory_create_task",
    "memory_update_task",
    "memory_create_todo",
    "memory_complete_todo",
    "memory_create_event",
    "graph",
    "graph_related",
    "graph_dependencies",
    "graph_impact",
    "workspace",
    "workspaces_list",
    "workspaces_create",
    "project",
    "projects_list",
    "projects_create",
    "projects_index",
    "integration",
    "reminder",
    "coordination",
    "entity",
    "media",
    "help",
    "skill",
    "qa",
};

TEST(ToolRegistration, FullToolsetFillsBothMaps) {
  const Filled f;
  // Checks the list itself, so that a name dropped from both the list and the registration by the
  // same edit is still noticed.
  ASSERT_EQ(kAllNames.size(), 54u);
  EXPECT_THAT(f.names(ToolMap::Direct), UnorderedElementsAreArray(kAllNames));

  std::vector<std::string> operations;
  for (const auto& name : kAllNames) {
    const ToolDeclaration* declared = find_declared_tool(name);
    ASSERT_NE(declared, nullptr) << name;
    // Core tools are kept out of the operations map. Ten of the 54 names are core, which leaves
    // the 44 expected below.
    if (!declared->facts.surfaces.core) operations.push_back(name);
  }
  ASSERT_EQ(operations.size(), 44u);
  EXPECT_THAT(f.names(ToolMap::Operations), UnorderedElementsAreArray(operations));
  // Every entry is listed under its own name: no tool here has a second one.
  EXPECT_EQ(f.registry.count_visible_tools(), 54u);
}

TEST(ToolRegistration, EachToolHoldsExactlyItsHandles) {
  const Filled f;
  // The real tools hold the handles their families use.
  auto bound = [&](std::string_view name) {
    // Use this only for names that are registered and visible in f, as the lookup result is
    // dereferenced directly. The pointer returned is not an owner: the tool belongs to the
    // registry and lives as long as f does.
    return dynamic_cast<const BoundTool*>(f.registry.lookup(name).visible->tool.get());
  };
  // handler_as gives null when the bound handler is of another type, so this one check covers the
  // type of a tool that has no handles to compare.
  EXPECT_NE(bound("help")->handler_as<HelpTool>(), nullptr);
  const ProjectTool* project = bound("project")->handler_as<ProjectTool>();
  // ASSERT rather than EXPECT where a handle is read next, because going on with a null handler
  // would crash the test instead of failing it.
  ASSERT_NE(project, nullptr);
  EXPECT_EQ(project->handles.sessions, f.sessions);
  // Compares addresses: the lookup must lead to this very declaration, not to another one with the
  // same content.
  EXPECT_EQ(find_declared_tool("project"), &PROJECT_TOOL);
  const InstructTool* instruct = bound("instruct")->handler_as<InstructTool>();
  ASSERT_NE(instruct, nullptr);
  EXPECT_EQ(instruct->handles.sessions, f.sessions);
  EXPECT_EQ(find_declared_tool("instruct"), &INSTRUCT_TOOL);
  const SkillTool* skill = bound("skill")->handler_as<SkillTool>();
  ASSERT_NE(skill, nullptr);
  EXPECT_EQ(skill->handles.sessions, f.sessions);
  EXPECT_EQ(skill->handles.product_layer, f.registry.product_layer());
  EXPECT_EQ(find_declared_tool("skill"), &SKILL_TOOL);
  const IntegrationTool* integration = bound("integration")->handler_as<IntegrationTool>();
  ASSERT_NE(integration, nullptr);
  EXPECT_EQ(integration->handles.sessions, f.sessions);
  EXPECT_EQ(find_declared_tool("integration"), &INTEGRATION_TOOL);
  // The single-purpose graph tools share the graph tool's handles.
  const auto holds_graph_handles = [&](const GraphToolHandles& handles, std::string_view name) {
    // These are EXPECT checks, so one run reports each handle that differs, and the name tells
    // which of the four graph tools it was.
    EXPECT_EQ(handles.sessions, f.sessions) << name;
    EXPECT_EQ(handles.product_layer, f.registry.product_layer()) << name;
    EXPECT_EQ(handles.acceleration_layer, f.registry.acceleration_layer()) << name;
  };
  const auto* graph = bound("graph")->handler_as<GraphTool>();
  ASSERT_NE(graph, nullptr);
  holds_graph_handles(graph->handles, "graph");
  EXPECT_EQ(find_declared_tool("graph"), &GRAPH_TOOL);
  const auto* related = bound("graph_related")->handler_as<GraphRelatedTool>();
  ASSERT_NE(related, nullptr);
  holds_graph_handles(related->handles, "graph_related");
  const auto* dependencies = bound("graph_dependencies")->handler_as<GraphDependenciesTool>();
  ASSERT_NE(dependencies, nullptr);
  holds_graph_handles(dependencies->handles, "graph_dependencies");
  const auto* impact = bound("graph_impact")->handler_as<GraphImpactTool>();
  ASSERT_NE(impact, nullptr);
  holds_graph_handles(impact->handles, "graph_impact");
  EXPECT_EQ(find_declared_tool("graph_impact"), &GRAPH_IMPACT_TOOL);
  const MediaTool* media = bound("media")->handler_as<MediaTool>();
  ASSERT_NE(media, nullptr);
  EXPECT_EQ(media->handles.sessions, f.sessions);
  EXPECT_EQ(find_declared_tool("media"), &MEDIA_TOOL);
  EXPECT_NE(bound("qa")->handler_as<QaTool>(), nullptr);
  EXPECT_EQ(find_declared_tool("qa"), &QA_TOOL);
  const MemoryTool* memory = bound("memory")->handler_as<MemoryTool>();
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(memory->handles.sessions, f.sessions);
  EXPECT_EQ(memory->handles.product, f.registry.product_layer());
  const EntityTool* entity = bound("entity")->handler_as<EntityTool>();
  ASSERT_NE(entity, nullptr);
  EXPECT_EQ(entity->handles.sessions, f.sessions);
  EXPECT_EQ(entity->handles.product_layer, f.registry.product_layer());
  EXPECT_EQ(find_declared_tool("entity"), &ENTITY_TOOL);
  EXPECT_EQ(memory->handles.acceleration, f.registry.acceleration_layer());
  const SessionTool* session = bound("session")->handler_as<SessionTool>();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->handles.sessions, f.sessions);
  EXPECT_EQ(session->handles.product, f.registry.product_layer());
  const SessionRecallTool* recall = bound("session_recall")->handler_as<SessionRecallTool>();
  ASSERT_NE(recall, nullptr);
  EXPECT_EQ(recall->handles.sessions, f.sessions);
  EXPECT_EQ(recall->handles.product, f.registry.product_layer());
  // Registration gives the recall tool no cache, so its handle stays null while the sessions and
  // the product layer are filled in.
  EXPECT_EQ(recall->handles.cache, nullptr);
  // The workspace tools hold a client and nothing else.
  EXPECT_NE(bound("workspace")->handler_as<WorkspaceTool>(), nullptr);
  EXPECT_NE(bound("workspaces_list")->handler_as<WorkspacesListTool>(), nullptr);
  EXPECT_NE(bound("workspaces_create")->handler_as<WorkspacesCreateTool>(), nullptr);
  const InitTool* init = bound("init")->handler_as<InitTool>();
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(init->sessions, f.sessions);
  // Context holds the sessions, the shared state and both layers.
  const ContextTool* context = bound("context")->handler_as<ContextTool>();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->handles.sessions, f.sessions);
  EXPECT_EQ(context->layers.shared_state, f.state);
  EXPECT_EQ(context->layers.product, f.registry.product_layer());
  EXPECT_EQ(context->layers.acceleration, f.registry.acceleration_layer());
  const MemoryAlias* alias = bound("memory_complete_todo")->handler_as<MemoryAlias>();
  ASSERT_NE(alias, nullptr);
  // The alias must share the very object registered as "memory". With a second memory tool behind
  // it, a call through the alias and a call to the tool itself could work on different handles.
  EXPECT_EQ(alias->memory, f.registry.lookup("memory").visible->tool);
  EXPECT_EQ(alias->action, "complete_todo");
  // The memory search holds the client alone.
  EXPECT_NE(bound("memory_search")->handler_as<MemorySearchTool>(), nullptr);
  EXPECT_EQ(find_declared_tool("memory_search"), &MEMORY_SEARCH_TOOL);
  // Search holds the deployment's providers; its legacy siblings the same
  // services without them, each with its own forced mode.
  const SearchTool* search = bound("search")->handler_as<SearchTool>();
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(search->context.sessions, f.sessions);
  EXPECT_EQ(search->context.shared_state, f.state);
  EXPECT_EQ(search->context.providers, f.registry.product_layer());
  // Deduction turns the string literals into const char*, so the three pairs have one type
  // although their texts differ in length. A braced list in a range-based for needs that.
  for (const auto& [name, mode] : {std::pair{"search_semantic", "semantic"},
                                   std::pair{"search_hybrid", "hybrid"},
                                   std::pair{"search_keyword", "keyword"}}) {
    const LegacySearchTool* legacy = bound(name)->handler_as<LegacySearchTool>();
    ASSERT_NE(legacy, nullptr) << name;
    // The mode is what tells these three apart, as they are bound to the same handler type with
    // the same shared services.
    EXPECT_EQ(legacy->forced_mode, mode);
    EXPECT_EQ(legacy->shared.sessions, f.sessions);
    EXPECT_EQ(legacy->shared.shared_state, f.state);
    EXPECT_EQ(legacy->shared.providers, nullptr);
  }
}

TEST(ToolRegistration, AliasesRunTheRegisteredMemoryObject) {
  const Filled f;
  // The memory tool decodes what the alias handed on.
  auto outcome = f.registry.lookup("memory_complete_todo").visible->tool->call({{"todo_id", 5}});
  // The integer 5 where a string is expected makes the call fail while decoding, so the outcome is
  // known word for word. The message also shows that the alias passed the value on untouched.
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(types::to_string(outcome.error()),
            "Validation error: invalid type: integer `5`, expected a string");
}

TEST(ToolRegistration, TheServerHasOneIndexKeeperOnItsLayersAndSessions) {
  Filled f;
  const auto& keeper = f.registry.index_keeper();
  ASSERT_NE(keeper, nullptr);
  EXPECT_EQ(keeper->acceleration, f.registry.acceleration_layer());
  EXPECT_EQ(keeper->product, f.registry.product_layer());
  // The refresh tasks read the session as it is when they run.
  ASSERT_TRUE(keeper->session);
  // The session is a callable and not a stored value. Before a scope is set, it reports no folder.
  EXPECT_EQ(keeper->session().folder, std::nullopt);
  const auto workspace = types::Uuid::parse("00000000-0000-4000-8000-000000000900").value();
  const auto project = types::Uuid::parse("00000000-0000-4000-8000-000000000001").value();
  // The scope is changed on the shared manager and the keeper is not told. It sees the change only
  // because its callable asks that same manager again.
  f.sessions->replace_scope("/w/app", workspace, project);
  // A snapshot is a copy, so the folder, workspace and project read below belong to the one moment
  // of this call.
  const MaintenanceSessionSnapshot now = keeper->session();
  EXPECT_EQ(now.folder, "/w/app");
  EXPECT_EQ(now.workspace_id, workspace);
  EXPECT_EQ(now.project_id, project);
}

TEST(ToolRegistration, GatesStillDecide) {
  // Light toolset without the consolidated surface: only light names enter.
  types::ClientConfig config = full_open_config();
  config.toolset = types::Toolset::Light;
  // No layers are set on this registry. It starts with disabled ones that are not null, and those
  // are what the shared state receives below.
  ToolRegistry registry(config);
  const auto client = test_client();
  const auto sessions = test_sessions(client);
  auto state = std::make_shared<SharedToolState>(client, sessions, registry.acceleration_layer(),
                                                 registry.product_layer());
  register_all_tool_families(registry, client, sessions, state);
  // "memory_search" is a light name and gets in. The two names after it are registered by the same
  // call but belong to wider toolsets, so the gate drops them.
  EXPECT_TRUE(registry.has_direct_tool("memory_search"));
  EXPECT_FALSE(registry.has_direct_tool("skill"));
  EXPECT_FALSE(registry.has_direct_tool("memory_create_doc"));
  // The light names of the fifteen families (`answer` is not among them).
  EXPECT_EQ(registry.count_visible_tools(), 18u);
}

}  // namespace
}  // namespace qx::tools
