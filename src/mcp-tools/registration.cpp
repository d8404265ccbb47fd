#include "mcp-tools/registration.hpp"

#include <string>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/help.hpp"
#include "mcp-tools/domains/help_client.hpp"
#include "mcp-tools/domains/init.hpp"
#include "mcp-tools/domains/memory_aliases.hpp"
#include "mcp-tools/domains/unbuilt.hpp"
#include "mcp-tools/registry.hpp"

namespace qx::tools {
namespace {

// Which handles a tool object takes, besides its own copy of the client.
struct Takes {
  bool sessions = false;
  bool state = false;
  bool product = false;
  bool acceleration = false;
};

constexpr Takes kClient{};
constexpr Takes kSessions{.sessions = true};
constexpr Takes kSessionsProduct{.sessions = true, .product = true};
constexpr Takes kSessionsBothLayers{.sessions = true, .product = true, .acceleration = true};

// The domains not in this build stand in with UnbuiltTool; a domain that
// arrives constructs its own tool from the same handles here.
ToolHandle stand_in(std::string_view name, const ToolRegistry& registry,
                    const client::McpClient& client, const SessionHandle& sessions,
                    const SharedStateHandle& state, Takes takes) {
  ToolDeps deps;
  deps.client = client;
  if (takes.sessions) deps.sessions = sessions;
  if (takes.state) deps.shared_state = state;
  if (takes.product) deps.product_layer = registry.product_layer();
  if (takes.acceleration) deps.acceleration_layer = registry.acceleration_layer();
  return make_unbuilt_tool(name, std::move(deps));
}

void offer(ToolRegistry& registry, std::string_view name, const client::McpClient& client,
           const SessionHandle& sessions, Takes takes, const SharedStateHandle& state = nullptr) {
  registry.register_tool(std::string(name),
                         stand_in(name, registry, client, sessions, state, takes));
}

}  // namespace

void register_session_tools(ToolRegistry& registry, const client::McpClient& client,
                            const SessionHandle& sessions, const SharedStateHandle& state) {
  const Takes context{.sessions = true, .state = true, .product = true, .acceleration = true};
  registry.register_tool("init", std::make_shared<InitTool>(client, sessions));
  offer(registry, "context", client, sessions, context, state);
  offer(registry, "session", client, sessions, kSessionsProduct);
  offer(registry, "session_capture", client, sessions, kSessions);
  offer(registry, "session_recall", client, sessions, kSessionsProduct);
  offer(registry, "session_capture_lesson", client, sessions, kSessions);
  offer(registry, "session_get_lessons", client, sessions, kSessionsProduct);
  offer(registry, "session_remember", client, sessions, kSessions);
  for (const char* name :
       {"session_summary", "session_compress", "session_delta", "session_smart_search",
        "session_decision_trace", "session_restore_context"}) {
    offer(registry, name, client, sessions, kClient);
  }
  offer(registry, "capture_plan", client, sessions, kSessions);
  offer(registry, "get_plan", client, sessions, kSessions);
  offer(registry, "update_plan", client, sessions, kSessions);
  offer(registry, "list_plans", client, sessions, kSessionsProduct);
}

void register_instruct_tool(ToolRegistry& registry, const client::McpClient& client,
                            const SessionHandle& sessions) {
  offer(registry, "instruct", client, sessions, kSessions);
}

void register_search_tools(ToolRegistry& registry, const client::McpClient& client,
                           const SessionHandle& sessions, const SharedStateHandle& state) {
  offer(registry, "search", client, sessions, {.sessions = true, .state = true, .product = true},
        state);
  for (const char* name : {"search_semantic", "search_hybrid", "search_keyword"}) {
    offer(registry, name, client, sessions, {.sessions = true, .state = true}, state);
  }
}

void register_memory_tools(ToolRegistry& registry, const client::McpClient& client,
                           const SessionHandle& sessions) {
  const ToolHandle memory =
      stand_in("memory", registry, client, sessions, nullptr, kSessionsBothLayers);
  registry.register_tool("memory", memory);
  offer(registry, "memory_search", client, sessions, kClient);
  offer(registry, "memory_create_node", client, sessions, kSessions);
  offer(registry, "memory_decisions", client, sessions, kSessionsProduct);
  for (auto& alias : build_memory_alias_tools(memory)) {
    const std::string name = alias->definition().name;
    registry.register_tool(name, std::move(alias));
  }
}

void register_graph_tools(ToolRegistry& registry, const client::McpClient& client,
                          const SessionHandle& sessions) {
  for (const char* name : {"graph", "graph_related", "graph_dependencies", "graph_impact"}) {
    offer(registry, name, client, sessions, kSessionsBothLayers);
  }
}

void register_workspace_tools(ToolRegistry& registry, const client::McpClient& client) {
  for (const char* name : {"workspace", "workspaces_list", "workspaces_create"}) {
    offer(registry, name, client, nullptr, kClient);
  }
}

void register_project_tools(ToolRegistry& registry, const client::McpClient& client,
                            const SessionHandle& sessions) {
  offer(registry, "project", client, sessions, kSessions);
  for (const char* name : {"projects_list", "projects_create", "projects_index"}) {
    offer(registry, name, client, sessions, kClient);
  }
}

void register_integration_tool(ToolRegistry& registry, const client::McpClient& client,
                               const SessionHandle& sessions) {
  offer(registry, "integration", client, sessions, kSessions);
}

void register_reminder_tool(ToolRegistry& registry, const client::McpClient& client) {
  offer(registry, "reminder", client, nullptr, kClient);
}

void register_coordination_tool(ToolRegistry& registry, const client::McpClient& client) {
  offer(registry, "coordination", client, nullptr, kClient);
}

void register_entity_tool(ToolRegistry& registry, const client::McpClient& client,
                          const SessionHandle& sessions) {
  offer(registry, "entity", client, sessions, kSessionsProduct);
}

void register_media_tool(ToolRegistry& registry, const client::McpClient& client,
                         const SessionHandle& sessions) {
  offer(registry, "media", client, sessions, kSessions);
}

void register_help_tool(ToolRegistry& registry, const client::McpClient& client) {
  registry.register_tool("help", std::make_shared<HelpTool>(client_help_service(client)));
}

void register_skill_tool(ToolRegistry& registry, const client::McpClient& client,
                         const SessionHandle& sessions) {
  offer(registry, "skill", client, sessions, kSessionsProduct);
}

void register_qa_tool(ToolRegistry& registry, const client::McpClient& client) {
  offer(registry, "qa", client, nullptr, kClient);
}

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
