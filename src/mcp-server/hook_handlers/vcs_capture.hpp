// Reports a local version-control event of a bound checkout to the
// service, attributed to the agent session that worked in the repository
// moments before. Checkouts without a valid binding report nothing.
#pragma once

#include <string>

#include "mcp-client/calls/vcs_events.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::hooks {

// A hint is taken only while it is at most this old.
inline constexpr std::int64_t kGitSessionHintMaxAgeSeconds = 120;

// Fills a missing session id and agent from the repository's hint.
void apply_git_session_hint(client::LocalVcsEvent& event, const std::string& folder);

// Sent and answered, or why not; nothing is sent without a binding
// (`Ok(null)`).
Result<types::JsonValue, types::ClientError> capture_local_vcs_event(client::LocalVcsEvent event,
                                                                     const std::string& folder);

}  // namespace qx::server::hooks
