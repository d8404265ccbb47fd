// The `target_project` step of the tools that accept one (memory, session):
// a child project of a multi-project parent folder, named by folder or
// project name, stands in for `project_id`.
#pragma once

#include <optional>
#include <string>

#include "mcp-types/client_error.hpp"
#include "mcp-types/result.hpp"

namespace qx::session {
class SessionManager;
}

namespace qx::tools {

// The project id text the target names (the child's, unchecked): none when
// the target is absent or blank; the Validation errors when the session has
// no multi-project parent or knows no such child. Messages quote the trimmed
// target.
Result<std::optional<std::string>, types::ClientError> resolve_target_project(
    const session::SessionManager& sessions, const std::optional<std::string>& target_project);

// The `project_id` a call goes on with: a non-blank one as given (blanks
// around it kept, the target ignored); otherwise the target's project, or
// none. Without a session manager there is no multi-project parent either.
Result<std::optional<std::string>, types::ClientError> project_after_target(
    const session::SessionManager* sessions, const std::optional<std::string>& project_id,
    const std::optional<std::string>& target_project);

}  // namespace qx::tools
