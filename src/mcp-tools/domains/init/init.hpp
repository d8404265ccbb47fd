// The `init` tool: binds the conversation to a workspace and project (the
// call's ids, the folder's stored binding, a folder-name match in the
// workspace, or the scope the request pinned), tells the service that a
// session starts, writes the result into the session, the client and the
// checkout, starts the session's background work, and answers with the
// session's opening text.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-session/folder_binding.hpp"
#include "mcp-tools/domains/init/init_input.hpp"
#include "mcp-tools/domains/init/local_freshness.hpp"
#include "mcp-tools/domains/init/scope_block.hpp"
#include "mcp-tools/domains/init/team_block.hpp"
#include "mcp-tools/tool.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::session {
class SessionManager;
}

namespace qx::tools {

// "explicit", "inherited", "local_mapping", "folder_match" or "unresolved".
std::string_view scope_source_label(bool resolved_project, bool pinned_restored,
                                    bool explicit_project_matches, bool from_folder_binding);

// What the reply text is made from.
struct InitReplyFacts {
  std::optional<types::Uuid> workspace;
  std::optional<types::Uuid> project;
  std::optional<std::string> workspace_name;
  std::optional<std::string> project_name;
  std::optional<std::string> notice;
  // Blocks made by the steps after the request; each without its leading
  // blank line.
  std::optional<std::string> scope_confirmation;
  std::optional<std::string> git_capture_line;  // carries its own "\n\n"
  std::optional<std::string> index_block;       // carries its own "\n\n"
  std::optional<std::string> version_line;
  std::optional<std::string> project_map_line;
  std::optional<std::string> local_delta_block;
  std::string team_block;
  std::optional<std::string> restore_block;  // after the restore heading
  bool concise = true;
  bool windsurf = false;
};

// The opening text of a session: heading, ids, the auto-created project's
// action, notice, scope confirmation, git capture, index, version, project
// map, local delta, team context, context pack, restore and, unless
// concise, the standing reminders.
std::string init_reply_text(const InitReplyFacts& facts, const nlohmann::json& reply);

// `workspace_name` of a service reply, else its `workspace` object's `name`,
// else the fallback, else "Unknown".
std::string workspace_display_name(const nlohmann::json& reply,
                                   const std::optional<std::string>& fallback);
// The reply's `grounding_handle` (or `data.grounding_handle` when the top
// level has none), trimmed, 1 to 1024 bytes.
std::optional<std::string> grounding_handle_from_reply(const nlohmann::json& reply);

// Everything init reaches beyond the client and the session: local files,
// child processes and background work. The process wires the real ones in
// (init_services_for_process); tests replace single members.
struct InitServices {
  // The folder's stored binding (its own config, else the global mappings).
  std::function<std::optional<session::FolderBinding>(std::string_view folder)> folder_binding;
  // Refreshes an existing binding's names; never creates one.
  std::function<void(std::string_view folder, const types::Uuid& workspace,
                     std::string_view workspace_name, const std::optional<types::Uuid>& project,
                     const std::optional<std::string>& project_name)>
      persist_folder_association;
  FreshnessServices freshness;  // also carries the background tasks
  GitCaptureStep git_capture;
  // QUORVELANTRIX_GIT_CAPTURE as the settings hold it.
  std::function<std::optional<std::string>()> git_capture_switch;
  TeamBlockServices team;
  // The version notice of a reply, or the throttled version check; none
  // leaves both out.
  std::function<std::optional<std::string>(const nlohmann::json& reply)> version_notice;
  // The onboarding event of a failed session-init request.
  std::function<void(const std::optional<types::Uuid>& workspace,
                     const std::optional<types::Uuid>& project,
                     const std::optional<std::string>& session_id, const types::ClientError&)>
      report_init_failure;
};

// The team block's calls over `client` and `sessions`; starts nothing.
TeamBlockServices team_block_services_for_process(
    const client::McpClient& client, const std::shared_ptr<session::SessionManager>& sessions);

// The process's services over `client` and `sessions`; background work runs
// on `runtime` (none: nothing is started).
InitServices init_services_for_process(const client::McpClient& client,
                                       const std::shared_ptr<session::SessionManager>& sessions,
                                       types::Runtime* runtime);

// The `init` tool's handler.
struct InitTool {
  client::McpClient client;
  std::shared_ptr<session::SessionManager> sessions;
  std::shared_ptr<const InitServices> services;

  ToolOutcome operator()(const InitInput& input, ToolContext& context) const;
};

// With the process's services on the current runtime.
std::shared_ptr<BoundTool> make_init_tool(client::McpClient client,
                                          std::shared_ptr<session::SessionManager> sessions);
std::shared_ptr<BoundTool> make_init_tool(client::McpClient client,
                                          std::shared_ptr<session::SessionManager> sessions,
                                          InitServices services);

}  // namespace qx::tools
