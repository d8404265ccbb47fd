// One registration function per tool domain: each builds its domain's tool
// objects, each object holding exactly the handles its tool needs (a copy of
// the client, the session manager, the shared tool state, the registry's
// layers), and offers them to the registry in a fixed order; the registry's
// gates decide what enters, from each tool's declared facts. They run before
// the registry is shared.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "mcp-tools/binder.hpp"
#include "mcp-types/files/upload_policy.hpp"

namespace qx::client {
class McpClient;
}
namespace qx::session {
class SessionManager;
}

namespace qx::tools {

class ToolRegistry;
struct SharedToolState;

using SessionHandle = std::shared_ptr<session::SessionManager>;
using SharedStateHandle = std::shared_ptr<SharedToolState>;

// Every tool this build declares (the memory aliases included; the server's
// meta tools aside).
std::vector<const ToolDeclaration*> declared_tools();
const ToolDeclaration* find_declared_tool(std::string_view name);

void register_session_tools(ToolRegistry& registry, const client::McpClient& client,
                            const SessionHandle& sessions, const SharedStateHandle& state);
void register_instruct_tool(ToolRegistry& registry, const client::McpClient& client,
                            const SessionHandle& sessions);
void register_search_tools(ToolRegistry& registry, const client::McpClient& client,
                           const SessionHandle& sessions, const SharedStateHandle& state);
void register_memory_tools(ToolRegistry& registry, const client::McpClient& client,
                           const SessionHandle& sessions);
void register_graph_tools(ToolRegistry& registry, const client::McpClient& client,
                          const SessionHandle& sessions);
void register_workspace_tools(ToolRegistry& registry, const client::McpClient& client);
void register_project_tools(ToolRegistry& registry, const client::McpClient& client,
                            const SessionHandle& sessions);
void register_integration_tool(ToolRegistry& registry, const client::McpClient& client,
                               const SessionHandle& sessions);
void register_vcs_tool(ToolRegistry& registry, const client::McpClient& client);
void register_reminder_tool(ToolRegistry& registry, const client::McpClient& client);
void register_coordination_tool(ToolRegistry& registry, const client::McpClient& client);
void register_feed_tool(ToolRegistry& registry, const client::McpClient& client,
                        const SessionHandle& sessions);
void register_entity_tool(ToolRegistry& registry, const client::McpClient& client,
                          const SessionHandle& sessions);
// An upload never reads the editors' state, and an import reads their rules
// files and folders beside the project, by the catalogue installed with
// types::install_editor_places.
void register_media_tool(ToolRegistry& registry, const client::McpClient& client,
                         const SessionHandle& sessions);
void register_help_tool(ToolRegistry& registry, const client::McpClient& client);
void register_skill_tool(ToolRegistry& registry, const client::McpClient& client,
                         const SessionHandle& sessions);
void register_answer_tool(ToolRegistry& registry, const client::McpClient& client);
void register_qa_tool(ToolRegistry& registry, const client::McpClient& client);
// The `capsule` tool, with the registry's product layer for its warm cache;
// the caller decides the `capsule_enabled` gate.
void register_capsule_tool(ToolRegistry& registry, const client::McpClient& client);
// `chart` and `async_job`, each under its second name too, with the
// registry's layers; the caller decides whether a layer is connected.
void register_chart_tool(ToolRegistry& registry, const SessionHandle& sessions);
void register_async_job_tool(ToolRegistry& registry, const SessionHandle& sessions);

// All fifteen in the order of the process-wide registry (session, instruct,
// search, memory, graph, workspace, project, integration, reminder,
// coordination, entity, media, help, skill, qa). `state` is the one shared
// tool state of that registry.
void register_all_tool_families(ToolRegistry& registry, const client::McpClient& client,
                                const SessionHandle& sessions, const SharedStateHandle& state);

}  // namespace qx::tools
