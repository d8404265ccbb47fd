// Where a feed call works: the workspace and project settled once per call
// from the arguments and the session's binding, and the feed an action
// means when it names none (the canonical feed of that scope, got or
// created by the service).
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/feed/checks.hpp"
#include "mcp-tools/domains/feed/input.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::session {
class SessionManager;
}

namespace qx::tools {

struct FeedScope {
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
};

// Explicit ids win (a blank one counts as absent, a malformed one fails);
// the session fills the gaps, its project only when no workspace was given
// or the given one is the session's own. Both given: the session is not
// read.
FeedChecked<FeedScope> resolve_feed_scope(const std::shared_ptr<session::SessionManager>& sessions,
                                          const FeedInput& input);

// "workspace_id is required for {action}. Run init(folder_path=\"...\") or
// pass workspace_id."
std::string feed_workspace_required(std::string_view action);

// The feed an action works on: the given `feed_id`, else the id of the
// scope's canonical feed (project when the scope has a project, else
// workspace) from one ensure request.
FeedChecked<types::Uuid> resolve_feed_id(const client::McpClient& client, const FeedInput& input,
                                         const FeedScope& scope, std::string_view action);

}  // namespace qx::tools
