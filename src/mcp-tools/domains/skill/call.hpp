// One call of the `skill` tool: the handles the tool object holds, what
// every action receives, the resolvers the actions share and the action
// entry points. Each action family lives in its own file of this folder.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/skill/input.hpp"
#include "mcp-tools/tool.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/files/upload_policy.hpp"
#include "mcp-types/result.hpp"

namespace qx::session {
class SessionManager;
}

namespace qx::tools {

class ProductLayer;

// The handles the `skill` tool object holds; nothing else.
struct SkillToolHandles {
  client::McpClient client;
  std::shared_ptr<session::SessionManager> sessions;
  std::shared_ptr<ProductLayer> product_layer;  // the warm cache of the list
};

// What every action receives besides the decoded input.
struct SkillCall {
  const SkillToolHandles& handles;
  ToolContext& context;
};

template <class T>
using SkillChecked = Result<T, types::ClientError>;

// One text item, no structured content.
types::ToolResult skill_text_result(std::string text);

// A Validation error with the message alone.
types::ClientError skill_refusal(std::string message);

// "Invalid action: '{lowered}'. Valid actions: list, get, ..., share".
types::ClientError skill_invalid_action(std::string_view lowered);

// The input's workspace when it parses as a UUID (not trimmed), else the
// session's bound workspace, which may be none. Never fails.
std::optional<types::Uuid> resolve_skill_workspace(const SkillCall& call,
                                                   const std::optional<std::string>& workspace_id);

// The project the call works in: a parsable `project_id`, else the
// `target_project` looked up in the session's binding; none when the input
// names no project.
SkillChecked<std::optional<types::Uuid>> resolve_skill_target_project(const SkillCall& call,
                                                                     const SkillInput& input);

// The skill an action works on, by `skill_id` or by `name`; `action` is
// only used in the message of a missing reference.
SkillChecked<types::Uuid> resolve_skill_id(const SkillCall& call, const SkillInput& input,
                                           std::string_view action);

// ---- the actions, by family ----

// get and delete (dispatch.cpp).
ToolOutcome skill_get_action(const SkillCall& call, const SkillInput& input);
ToolOutcome skill_delete_action(const SkillCall& call, const SkillInput& input);
// list (list.cpp).
ToolOutcome skill_list_action(const SkillCall& call, const SkillInput& input);
// create, update, supersede (writes.cpp).
ToolOutcome skill_create_action(const SkillCall& call, const SkillInput& input);
ToolOutcome skill_update_action(const SkillCall& call, const SkillInput& input);
ToolOutcome skill_supersede_action(const SkillCall& call, const SkillInput& input);
// import, export, share (transfer.cpp).
ToolOutcome skill_import_action(const SkillCall& call, const SkillInput& input);
ToolOutcome skill_export_action(const SkillCall& call, const SkillInput& input);
ToolOutcome skill_share_action(const SkillCall& call, const SkillInput& input);

}  // namespace qx::tools
