// The `init` tool: binds the conversation to a workspace and project, tells
// the service that a session starts, and answers with the session's opening
// text.
//
// This build resolves the scope from the call's explicit ids, the request's
// pinned scope and the service's own answer to POST /session/init. Folder
// bindings on disk, workspace and project validation, the folder-name
// match, relation graphs, local index freshness, self-update and the
// post-compaction restore are not part of it yet.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/init_input.hpp"
#include "mcp-tools/tool.hpp"
#include "mcp-types/uuid.hpp"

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
  bool concise = true;
  bool windsurf = false;
};

// The opening text of a session: heading, ids, notices, context pack and,
// unless concise, the standing reminders.
std::string init_reply_text(const InitReplyFacts& facts, const nlohmann::json& reply);

// `workspace_name` of a service reply, else its `workspace` object's `name`,
// else the fallback, else "Unknown".
std::string workspace_display_name(const nlohmann::json& reply,
                                   const std::optional<std::string>& fallback);
// The reply's `grounding_handle` (or `data.grounding_handle` when the top
// level has none), trimmed, 1 to 1024 bytes.
std::optional<std::string> grounding_handle_from_reply(const nlohmann::json& reply);

// The `init` tool's handler.
struct InitTool {
  client::McpClient client;
  std::shared_ptr<session::SessionManager> sessions;

  ToolOutcome operator()(const InitInput& input, ToolContext& context) const;
};

std::shared_ptr<BoundTool> make_init_tool(client::McpClient client,
                                          std::shared_ptr<session::SessionManager> sessions);

}  // namespace qx::tools
