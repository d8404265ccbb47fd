/*
 * Builds the tools and puts them into a ToolRegistry, one function per family, and separately
 * lists the declarations of the tools so they can be looked up by name without a registry. Each
 * registration function passes the client, the session handle or both, and where needed the layers
 * it reads from the registry, to a make function, then stores the resulting handle under a name.
 * The context and search tools also share one index keeper, kept in the registry and made by
 * whichever family registers first. Layers are read while registering, so the registry must
 * already hold the wanted ones when these functions run.
 */
#include "mcp-tools/registration.hpp"

#include <cassert>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/answer/tool.hpp"
#include "mcp-tools/domains/async_job/tool.hpp"
#include "mcp-tools/domains/capsule/tool.hpp"
#include "mcp-tools/domains/capture/capture_tool.hpp"
#include "mcp-tools/domains/capture/compress_tool.hpp"
#include "mcp-tools/domains/capture/read_tools.hpp"
#include "mcp-tools/domains/capture/remember_restore_tools.hpp"
#include "mcp-tools/domains/chart/tool.hpp"
#include "mcp-tools/domains/context/context_tool.hpp"
#include "mcp-tools/domains/context/context_turn.hpp"
#include "mcp-tools/domains/coordination/tool.hpp"
#include "mcp-tools/domains/entity/tool.hpp"
#include "mcp-tools/domains/feed/tool.hpp"
#include "mcp-tools/domains/graph/graph_dependencies.hpp"
#include "mcp-tools/domains/graph/graph_impact.hpp"
#include "mcp-tools/domains/graph/graph_related.hpp"
#include "mcp-tools/domains/graph/tool.hpp"
#include "mcp-tools/domains/help/help.hpp"
#include "mcp-tools/domains/help/help_client.hpp"
#include "mcp-tools/domains/init/init.hpp"
#include "mcp-tools/domains/instruct/tool.hpp"
#include "mcp-tools/domains/integration/tool.hpp"
#include "mcp-tools/domains/lessons/lesson_tools.hpp"
#include "mcp-tools/domains/media/tool.hpp"
#include "mcp-tools/domains/memory/create_node_tool.hpp"
#include "mcp-tools/domains/memory/decisions_tool.hpp"
#include "mcp-tools/domains/memory/memory_aliases.hpp"
#include "mcp-tools/domains/memory/search_tool.hpp"
#include "mcp-tools/domains/memory/tool.hpp"
#include "mcp-tools/domains/plans/plan_tools.hpp"
#include "mcp-tools/domains/plans/session_recall_tool.hpp"
#include "mcp-tools/domains/project/projects_create_tool.hpp"
#include "mcp-tools/domains/project/projects_index_tool.hpp"
#include "mcp-tools/domains/project/projects_list_tool.hpp"
#include "mcp-tools/domains/project/tool.hpp"
#include "mcp-tools/domains/qa/tool.hpp"
#include "mcp-tools/domains/reminder/tool.hpp"
#include "mcp-tools/domains/search/checkout/index_keeper_handle.hpp"
#include "mcp-tools/domains/search/tool.hpp"
#include "mcp-tools/domains/session/session_tool.hpp"
#include "mcp-tools/domains/skill/tool.hpp"
#include "mcp-tools/domains/vcs/tool.hpp"
#include "mcp-tools/domains/workspace/legacy_tools.hpp"
#include "mcp-tools/domains/workspace/tool.hpp"
#include "mcp-tools/registry.hpp"

namespace qx::tools {
namespace {

// Takes the names from the tool's own definition instead of a literal, so the registered names
// cannot drift from it. With a second name the same handle is registered twice: both names lead to
// one tool object and whatever state it holds. The handle must not be null, since it is
// dereferenced at once.
void register_under_its_names(ToolRegistry& registry, const ToolHandle& tool) {
  const ToolDefinition& d = tool->definition();
  registry.register_tool(d.name, tool);
  // An empty second name means the tool has just one, and without this test an entry with an empty
  // name would be registered.
  if (!d.facts.second_name.empty()) registry.register_tool(std::string(d.facts.second_name), tool);
}

}  // namespace

// Gathers the declarations into a new vector on each call. The vector belongs to the caller, but
// its pointers refer to declarations that live elsewhere, so they must not be deleted. Being
// listed here does not register a tool: this list and the registration functions are kept
// separately, and a new tool needs an entry in both.
std::vector<const ToolDeclaration*> declared_tools() {
  // Order matters to find_declared_tool, which stops at the first match: if two declarations
  // carried the same name, the earlier one here would hide the later.
  std::vector<const ToolDeclaration*> out = {&HELP_TOOL,          &INIT_TOOL,
                                             &CONTEXT_TOOL,       &SESSION_TOOL,
                                             &MEMORY_TOOL,        &MEMORY_SEARCH_TOOL,
                                             &MEMORY_CREATE_NODE_TOOL,
                                             &MEMORY_DECISIONS_TOOL, &SEARCH_TOOL,
                                             &SEARCH_SEMANTIC_TOOL, &SEARCH_HYBRID_TOOL,
                                             &SEARCH_KEYWORD_TOOL,
                                             &SESSION_CAPTURE_TOOL,
                                             &SESSION_GET_LESSONS_TOOL,
                                             &SESSION_CAPTURE_LESSON_TOOL,
                                             &SESSION_REMEMBER_TOOL,
                                             &SESSION_RESTORE_CONTEXT_TOOL,
                                             &SESSION_DECISION_TRACE_TOOL,
                                             &SESSION_SMART_SEARCH_TOOL,
                                             &SESSION_SUMMARY_TOOL,
                                             &SESSION_COMPRESS_TOOL,
                                             &PROJECT_TOOL};
  // The aliases come from the memory domain's own list, so an alias added there appears here
  // without a change to this function.
  for (const ToolDeclaration* alias : memory_alias_declarations()) out.push_back(alias);
  out.insert(out.end(), {&GET_PLAN_TOOL, &LIST_PLANS_TOOL, &UPDATE_PLAN_TOOL, &CAPTURE_PLAN_TOOL,
                         &SESSION_DELTA_TOOL, &SESSION_RECALL_TOOL});
  out.insert(out.end(), {&PROJECTS_LIST_TOOL, &PROJECTS_CREATE_TOOL, &PROJECTS_INDEX_TOOL});
  out.insert(out.end(), {&WORKSPACE_TOOL, &WORKSPACES_LIST_TOOL, &WORKSPACES_CREATE_TOOL});
  out.push_back(&CAPSULE_TOOL);
  out.push_back(&ANSWER_TOOL);
  out.insert(out.end(), {&GRAPH_RELATED_TOOL, &GRAPH_DEPENDENCIES_TOOL, &GRAPH_IMPACT_TOOL});
  out.push_back(&ENTITY_TOOL);
  out.push_back(&GRAPH_TOOL);
  out.push_back(&QA_TOOL);
  out.push_back(&INSTRUCT_TOOL);
  out.push_back(&SKILL_TOOL);
  out.push_back(&MEDIA_TOOL);
  out.push_back(&FEED_TOOL);
  out.push_back(&INTEGRATION_TOOL);
  out.push_back(&VCS_TOOL);
  out.push_back(&COORDINATION_TOOL);
  out.push_back(&REMINDER_TOOL);
  out.insert(out.end(), {&CHART_TOOL, &ASYNC_JOB_TOOL});
  return out;
}

// Looks a tool up by its first or second name and gives null when neither matches. It rebuilds the
// list and walks it on each call, so a caller with many lookups may prefer to keep the result. The
// returned pointer stays usable after the temporary vector is gone, because it points at the
// declaration and not at a vector element.
const ToolDeclaration* find_declared_tool(std::string_view name) {
  for (const ToolDeclaration* d : declared_tools()) {
    // A declaration named "a" with second name "b" is found by either. The emptiness test keeps an
    // empty query from matching the first declaration that has no second name, since two empty
    // strings compare equal.
    if (d->name == name || (!d->facts.second_name.empty() && d->facts.second_name == name)) {
      return d;
    }
  }
  return nullptr;
}

namespace {

// Returns the registry's index keeper, making and storing it on the first call. Once one is
// stored, later calls ignore their client and sessions arguments and hand back the same keeper,
// with the layers it was built with. Both layers must therefore be set in the registry before the
// first call; changing them afterwards does not rebuild the keeper.
std::shared_ptr<IndexKeeperHandle> server_index_keeper(ToolRegistry& registry,
                                                       const client::McpClient& client,
                                                       const SessionHandle& sessions) {
  // A keeper that was put into the registry beforehand is respected and not replaced, which also
  // lets a caller supply its own.
  if (!registry.index_keeper()) {
    registry.set_index_keeper(make_search_index_keeper(
        client, sessions, registry.acceleration_layer(), registry.product_layer()));
  }
  return registry.index_keeper();
}

}  // namespace

// Registers init, context, session, the session_* tools and the plan tools. Only the context tool
// receives the shared state here, and it is also the one that needs the index keeper.
void register_session_tools(ToolRegistry& registry, const client::McpClient& client,
                            const SessionHandle& sessions, const SharedStateHandle& state) {
  registry.register_tool("init", make_init_tool(client, sessions));
  ContextServices context_services = context_services_for_process(client, sessions);
  // The hook is set on the local object before it is moved into a shared_ptr to const below; after
  // that it could no longer be assigned. The capture initializer runs now, so the keeper is made
  // during registration and not at the first context call, and the lambda's copy of the handle
  // keeps it alive as long as the hook exists.
  context_services.spawn_index_refresh_tasks =
      [keeper = server_index_keeper(registry, client, sessions)] {
        spawn_index_refresh_tasks(keeper);
      };
  registry.register_tool(
      "context",
      make_context_tool(
          ContextHandles{client, sessions,
                         std::make_shared<const ContextServices>(std::move(context_services))},
          ContextToolLayers{state, registry.product_layer(), registry.acceleration_layer()}));
  registry.register_tool("session", make_session_tool(SessionToolHandles{
                                        client, sessions, registry.product_layer()}));
  registry.register_tool("session_capture", make_session_capture_tool({client, sessions}));
  // The inner braces group client and sessions into one nested set of handles; session_get_lessons
  // uses the same grouping and adds the product layer after it.
  registry.register_tool("session_capture_lesson",
                         make_session_capture_lesson_tool({{client, sessions}}));
  registry.register_tool("session_get_lessons", make_session_get_lessons_tool(
                                                    {{client, sessions}, registry.product_layer()}));
  registry.register_tool("session_remember", make_session_remember_tool({client, sessions}));
  registry.register_tool("session_restore_context", make_session_restore_context_tool(client));
  registry.register_tool("session_decision_trace", make_session_decision_trace_tool(client));
  registry.register_tool("session_smart_search", make_session_smart_search_tool(client));
  registry.register_tool("session_summary", make_session_summary_tool(client));
  registry.register_tool("session_recall",
                         make_session_recall_tool({client, sessions, registry.product_layer()}));
  registry.register_tool("session_compress", make_session_compress_tool(client));
  registry.register_tool("session_delta", make_session_delta_tool(client));
  // capture_plan, get_plan and update_plan pass null as their third handle, where list_plans below
  // passes the product layer.
  registry.register_tool("capture_plan", make_capture_plan_tool({client, sessions, nullptr}));
  registry.register_tool("get_plan", make_get_plan_tool({client, sessions, nullptr}));
  registry.register_tool("update_plan", make_update_plan_tool({client, sessions, nullptr}));
  registry.register_tool("list_plans",
                         make_list_plans_tool({client, sessions, registry.product_layer()}));
}

void register_instruct_tool(ToolRegistry& registry, const client::McpClient& client,
                            const SessionHandle& sessions) {
  registry.register_tool("instruct", make_instruct_tool(InstructToolHandles{client, sessions}));
}

// Registers search and the three single-mode search tools. They share the client, sessions, state
// and index keeper, so a refresh started through one of them works on the same keeper as one
// started by the context tool.
void register_search_tools(ToolRegistry& registry, const client::McpClient& client,
                           const SessionHandle& sessions, const SharedStateHandle& state) {
  // Reuses the keeper if register_session_tools has already run on this registry, and makes it
  // otherwise, so the two families can be registered in either order.
  const auto keeper = server_index_keeper(registry, client, sessions);
  // The lambda captures the keeper by value: it outlives this function inside the tools, where a
  // reference to the local would dangle.
  const SearchToolContext shared{client,  sessions, state, nullptr,
                                 [keeper] { spawn_index_refresh_tasks(keeper); },
                                 nullptr, keeper};
  // A separate copy, because the product layer goes into the providers of the search tool alone.
  // The legacy tools below are made from the unchanged `shared`, each with its own declaration and
  // a fixed mode.
  SearchToolContext context = shared;
  context.providers = registry.product_layer();
  registry.register_tool("search", make_search_tool(std::move(context)));
  registry.register_tool("search_semantic",
                         make_legacy_search_tool(SEARCH_SEMANTIC_TOOL, "semantic", shared));
  registry.register_tool("search_hybrid",
                         make_legacy_search_tool(SEARCH_HYBRID_TOOL, "hybrid", shared));
  registry.register_tool("search_keyword",
                         make_legacy_search_tool(SEARCH_KEYWORD_TOOL, "keyword", shared));
}

void register_memory_tools(ToolRegistry& registry, const client::McpClient& client,
                           const SessionHandle& sessions) {
  // Kept in a local because the aliases below are built around this same handle; making a second
  // memory tool for them would separate them from the one registered as "memory".
  const ToolHandle memory = make_memory_tool(MemoryToolHandles{
      client, sessions, registry.product_layer(), registry.acceleration_layer(), nullptr});
  registry.register_tool("memory", memory);
  registry.register_tool("memory_search", make_memory_search_tool(client));
  registry.register_tool("memory_create_node",
                         make_memory_create_node_tool(CreateNodeToolHandles{client, sessions}));
  registry.register_tool("memory_decisions",
                         make_memory_decisions_tool(
                             DecisionsToolHandles{client, sessions, registry.product_layer()}));
  // Aliases are registered by the names in their definitions, including a second name where there
  // is one, so new aliases need no line here.
  for (auto& alias : build_memory_alias_tools(memory)) register_under_its_names(registry, alias);
}

void register_graph_tools(ToolRegistry& registry, const client::McpClient& client,
                          const SessionHandle& sessions) {
  // One set of handles serves the four graph tools, so they work with the same client, sessions
  // and layers.
  const GraphToolHandles handles{client, sessions, registry.product_layer(),
                                 registry.acceleration_layer()};
  registry.register_tool("graph", make_graph_tool(handles));
  registry.register_tool("graph_related", make_graph_related_tool(handles));
  registry.register_tool("graph_dependencies", make_graph_dependencies_tool(handles));
  registry.register_tool("graph_impact", make_graph_impact_tool(handles));
}

void register_workspace_tools(ToolRegistry& registry, const client::McpClient& client) {
  registry.register_tool("workspace", make_workspace_tool(client));
  registry.register_tool("workspaces_list", make_workspaces_list_tool(client));
  registry.register_tool("workspaces_create", make_workspaces_create_tool(client));
}

// Only the project tool is given the sessions; the projects_* tools work from the client alone.
void register_project_tools(ToolRegistry& registry, const client::McpClient& client,
                            const SessionHandle& sessions) {
  registry.register_tool("project", make_project_tool(ProjectToolHandles{client, sessions}));
  registry.register_tool("projects_list", make_projects_list_tool(client));
  registry.register_tool("projects_create", make_projects_create_tool(client));
  registry.register_tool("projects_index", make_projects_index_tool(client));
}

void register_integration_tool(ToolRegistry& registry, const client::McpClient& client,
                               const SessionHandle& sessions) {
  registry.register_tool("integration", make_integration_tool({client, sessions}));
}

void register_vcs_tool(ToolRegistry& registry, const client::McpClient& client) {
  registry.register_tool("vcs", make_vcs_tool({client}));
}

void register_reminder_tool(ToolRegistry& registry, const client::McpClient& client) {
  registry.register_tool("reminder", make_reminder_tool(client));
}

void register_coordination_tool(ToolRegistry& registry, const client::McpClient& client) {
  registry.register_tool("coordination", make_coordination_tool(client));
}

void register_feed_tool(ToolRegistry& registry, const client::McpClient& client,
                        const SessionHandle& sessions) {
  registry.register_tool("feed", make_feed_tool({client, sessions}));
}

void register_entity_tool(ToolRegistry& registry, const client::McpClient& client,
                          const SessionHandle& sessions) {
  registry.register_tool("entity",
                         make_entity_tool({client, sessions, registry.product_layer()}));
}

void register_media_tool(ToolRegistry& registry, const client::McpClient& client,
                         const SessionHandle& sessions) {
  registry.register_tool("media", make_media_tool(MediaToolHandles{client, sessions}));
}

// The help tool does not get the client directly but a help service made from it, so
// make_help_tool depends only on that service.
void register_help_tool(ToolRegistry& registry, const client::McpClient& client) {
  registry.register_tool("help", make_help_tool(client_help_service(client)));
}

void register_skill_tool(ToolRegistry& registry, const client::McpClient& client,
                         const SessionHandle& sessions) {
  registry.register_tool("skill", make_skill_tool({client, sessions, registry.product_layer()}));
}

void register_answer_tool(ToolRegistry& registry, const client::McpClient& client) {
  registry.register_tool("answer", make_answer_tool(client));
}

void register_qa_tool(ToolRegistry& registry, const client::McpClient& client) {
  registry.register_tool("qa", make_qa_tool(client));
}

// The name comes from the tool's definition, and the last handle is left at its default value.
void register_capsule_tool(ToolRegistry& registry, const client::McpClient& client) {
  register_under_its_names(registry,
                           make_capsule_tool(CapsuleToolHandles{client, registry.product_layer(), {}}));
}

// Takes no client: the chart tool is given just the two layers and the sessions. The product
// layer's charts() may return null, as it does for the disabled layer.
void register_chart_tool(ToolRegistry& registry, const SessionHandle& sessions) {
  register_under_its_names(registry, make_chart_tool({registry.product_layer(),
                                                      registry.acceleration_layer(), sessions}));
}

// Like the chart tool, it is built without a client, from the two layers and the sessions, and is
// registered under its defined names.
void register_async_job_tool(ToolRegistry& registry, const SessionHandle& sessions) {
  register_under_its_names(registry,
                           make_async_job_tool({registry.product_layer(),
                                                registry.acceleration_layer(), sessions}));
}

// Registers the families listed below on one registry. The vcs, feed, answer, capsule, chart and
// async_job functions are not among them, so a caller that wants those tools must call their
// functions itself, even though declared_tools() lists them. Session tools come first and so make
// the index keeper that the search tools then reuse.
void register_all_tool_families(ToolRegistry& registry, const client::McpClient& client,
                                const SessionHandle& sessions, const SharedStateHandle& state) {
  register_session_tools(registry, client, sessions, state);
  register_instruct_tool(registry, client, sessions);
  register_search_tools(registry, client, sessions, state);
  register_memory_tools(registry, client, sessions);
  register_graph_tools(registry, client, sessions);
  register_workspace_tools(registry, client);
  register_project_tools(registry, client, sessions);
  register_integration_tool(registry, client, sessions);
  register_reminder_tool(registry, client);
  register_coordination_tool(registry, client);
  register_entity_tool(registry, client, sessions);
  register_media_tool(registry, client, sessions);
  register_help_tool(registry, client);
  register_skill_tool(registry, client, sessions);
  register_qa_tool(registry, client);
}

}  // namespace qx::tools
