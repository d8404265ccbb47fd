// The workspace and project a tool call works in, settled from the agent's
// arguments, the session binding, the request and the configured defaults,
// and the facts a write reports when its scope had to be repaired.
//
// Every remembered id may be stale (a deleted project, a project of another
// workspace, a folder mapped to a workspace the caller lost), so the ids a
// call is about to use are checked against the service through the client's
// response cache: resolving the same ids again within the cache lifetime
// sends nothing. Stale ids do not fail a call; they are dropped with one
// note for the agent.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"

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
  // The one note about an ignored or replaced id (the last one set).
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

// ---- the checks both resolvers share ----

// The agent's project text as a project id: none when absent or blank, the
// UUID it holds without asking the service, else a project of `workspace`
// whose name matches (one page of 200; ASCII case ignored, or spaces,
// hyphens and underscores ignored too). Fails (Validation) without a
// workspace, when the listing fails or when no name matches.
Result<std::optional<types::Uuid>, types::ClientError> resolve_project_reference(
    const std::optional<std::string>& project_text, const client::McpClient& client,
    const std::optional<types::Uuid>& workspace);

// Whether the workspace still loads; 401, 403 and 404 answer false, any
// other failure comes back.
Result<bool, types::ClientError> check_workspace_access(const client::McpClient& client,
                                                        const types::Uuid& workspace_id);

// The session keeps only its folder, and the client forgets its stored
// workspace and project ids.
void clear_stale_folder_scope(const ScopeServices& services,
                              const std::optional<std::string>& folder_path);

// Whether a failure says the project id used no longer exists or no longer
// fits its workspace (decided on the status and the message).
bool is_stale_project_error(const types::ClientError& error);

// Whether `project_id` can serve in `workspace`, filling an empty workspace
// with the project's own. 401, 403 and 404 answer false, any other failure
// comes back.
Result<bool, types::ClientError> validate_project_for_workspace(
    const client::McpClient& client, std::optional<types::Uuid>& workspace,
    const types::Uuid& project_id);

// ---- the resolvers ----

// Texts are the agent's `workspace_id` and `project_id` as passed. A
// workspace text that is blank counts as absent; any other that is no UUID
// fails with Validation "Invalid workspace_id UUID: {trimmed}".
Result<ResolvedScope, types::ClientError> resolve_tool_scope(
    const ScopeServices& services, const std::optional<std::string>& workspace_text,
    const std::optional<std::string>& project_text);

// The same sources for a write. Stale ids are replaced by a project that is
// still valid, and a replacement is written into the session last.
// `requested_project_is_stale` drops the named project (recorded as stale);
// `skip_fallback_workspace` takes no workspace but an explicit one.
Result<ValidatedScope, types::ClientError> resolve_validated_scope(
    const ScopeServices& services, const std::optional<std::string>& workspace_text,
    const std::optional<std::string>& project_text, bool requested_project_is_stale = false,
    bool skip_fallback_workspace = false);

// A scope for one retry after `failure`, or the failure to report: a stale
// project is resolved again without it, and a refused workspace that the
// agent never named is resolved again without the fallback workspace.
// Anything else comes back unchanged.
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
