// Local version-control events (commits, pushes, merges, branch switches of
// a bound checkout) as the service records them. Everything that leaves the
// machine is bounded and scrubbed here: texts are cut and stripped of
// control characters, the checkout path never travels (an opaque checkout id
// does), the remote is reduced to host and repository path, and the commit
// subject is redacted word by word.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

struct LocalVcsEvent {
  std::optional<std::int64_t> additions;
  std::optional<std::int64_t> deletions;
  std::optional<std::int64_t> files_changed;
  // "commit.local", "push.local", "branch.checkout" or "merge.local".
  std::string event_type;
  std::optional<std::string> remote_url;
  std::optional<std::string> checkout_id;
  std::optional<std::string> sha;
  std::optional<std::string> message;
  std::optional<std::string> branch;
  std::optional<std::vector<std::string>> pushed_refs;
  std::optional<std::string> committed_at;
  std::optional<std::string> session_id;
  std::optional<std::string> agent;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
};

inline constexpr std::string_view kUnsupportedVcsEventType = "unsupported local VCS event type";

// All fourteen members, null where a rule yields nothing; the Validation
// error for an event type outside the four.
Result<OutgoingBody, types::ClientError> build_local_vcs_event_body(
    LocalVcsEvent event, const std::optional<types::Uuid>& project_id);

// Trimmed, control characters dropped, cut to `limit` characters; none when
// nothing is left.
std::optional<std::string> clean_text_field(std::string text, std::size_t limit);

// The field rules, one each.
std::optional<std::string> vcs_remote_url_value(std::string_view url);
std::optional<std::string> vcs_checkout_id_value(std::string_view checkout_id);
std::optional<std::string> vcs_sha_value(std::string_view sha);
std::optional<std::string> redact_vcs_message(std::string_view message);
std::optional<std::string> vcs_committed_at_value(std::string_view text);

inline constexpr std::string_view kVcsEventWorkspaceRequired =
    "workspace_id is required to capture a local VCS event but was not set. Run init first.";

// The service side of a capture, once the hook has bound the event to its
// checkout: the configured project is kept only while the service says it
// belongs to the configured workspace; the workspace falls back to the
// client's (and then so does the project); the body is built and posted;
// and a success drops the caller's cached memory searches and recalls,
// which the new event may change.
Result<types::JsonValue, types::ClientError> send_local_vcs_event(const McpClient& client,
                                                                 LocalVcsEvent event);

// POST /workspaces/{workspace}/vcs/local-events.
Result<types::JsonValue, types::ClientError> post_local_vcs_event(const McpClient& client,
                                                                  const types::Uuid& workspace_id,
                                                                  const OutgoingBody& body);

}  // namespace qx::client
