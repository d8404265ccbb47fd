// The workspace and project a tool call works in, settled from the agent's
// arguments, the session binding, the request and the configured defaults,
// and the facts a write reports when its scope had to be repaired.
//
// This resolver takes ids as they come: explicit UUIDs first, then the
// session binding, the request context and the configured defaults. It asks
// the service nothing, looks no project up by name, writes no note and never
// repairs a stale scope (`recover_stale_scope` hands the failure back).
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/uuid.hpp"

namespace qx::session {
class SessionManager;
}

namespace qx::tools {

// What the resolvers read and may write: the client (its configured
// defaults) and the caller's session.
struct ScopeServices {
  client::McpClient client;
  std::shared_ptr<session::SessionManager> sessions;  // null: no session binding
};

// The scope of a read-style call.
struct ResolvedScope {
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  // The one note about an ignored or replaced id; none here.
  std::optional<std::string> note;
  // The other projects bound in the session, each once, without `project_id`.
  std::vector<types::Uuid> related_project_ids;
};

// The scope of a memory write, with what the agent is told about repairs.
struct ValidatedScope {
  std::optional<std::string> note;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  // The project the agent named, used or not.
  std::optional<types::Uuid> requested_project_id;
  // The project found (or declared) stale and replaced.
  std::optional<types::Uuid> stale_project_id;
  bool reconnected = false;
};

// Texts are the agent's `workspace_id` and `project_id` as passed. A text
// that is blank counts as absent; any other that is no UUID fails with
// Validation "Invalid workspace_id UUID: {trimmed}" (or project_id).
Result<ResolvedScope, types::ClientError> resolve_tool_scope(
    const ScopeServices& services, const std::optional<std::string>& workspace_text,
    const std::optional<std::string>& project_text);

// The same sources for a write. `requested_project_is_stale` drops the
// named project (recorded as stale); `skip_fallback_workspace` takes no
// workspace but an explicit one.
Result<ValidatedScope, types::ClientError> resolve_validated_scope(
    const ScopeServices& services, const std::optional<std::string>& workspace_text,
    const std::optional<std::string>& project_text, bool requested_project_is_stale = false,
    bool skip_fallback_workspace = false);

// A scope for one retry after `failure`, or the failure to report. This
// resolver repairs nothing, so the failure always comes back unchanged.
Result<ValidatedScope, types::ClientError> recover_stale_scope(
    types::ClientError failure, const ScopeServices& services,
    const std::optional<std::string>& workspace_text,
    const std::optional<std::string>& project_text);

// Sets `scope_recovered`, `stale_project_id`, `requested_project_id`,
// `resolved_workspace_id`, `resolved_project_id` and `scope_recovery_note`
// on an object result when the scope has a note, a stale project or was
// reconnected; anything else is left byte for byte as it was.
void annotate_result_with_scope_recovery(nlohmann::json& result, const ValidatedScope& scope);

}  // namespace qx::tools
