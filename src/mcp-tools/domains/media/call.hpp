// One call of the `media` tool after its scope is settled: what the
// dispatcher hands every action, and the actions it routes to. The index
// action lives in index.hpp.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/media/input.hpp"
#include "mcp-tools/registration.hpp"
#include "mcp-types/files/upload_policy.hpp"
#include "mcp-tools/tool.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {

// The handles the `media` tool object holds; nothing else.
struct MediaToolHandles {
  client::McpClient client;
  SessionHandle sessions;  // may be empty outside a server: no session then
};

// Either may stay absent; a request without a workspace falls back to the
// configured default (client::media_workspace).
struct MediaScope {
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
};

// Everything an action reads; built by the dispatcher, read-only for the
// actions.
struct MediaCall {
  const MediaToolHandles& handles;
  const MediaInput& input;
  std::string action;  // `action` fully lower-cased, not trimmed
  MediaScope scope;
  std::optional<std::string> content_type;                // canonical
  std::optional<std::vector<std::string>> content_types;  // canonical, once each; none for empty
  bool has_explicit_project = false;  // a non-blank project_id or target_project
  std::vector<types::Uuid> related_project_ids;  // every session entry's parsable id
};

ToolOutcome run_media_status(const MediaCall& call);
ToolOutcome run_media_get_clip(const MediaCall& call);
ToolOutcome run_media_delete(const MediaCall& call);
ToolOutcome run_media_list(const MediaCall& call);
ToolOutcome run_media_search(const MediaCall& call);

}  // namespace qx::tools
