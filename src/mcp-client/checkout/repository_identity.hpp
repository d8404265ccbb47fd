// The repository a project of the service claims, in the same normal form
// as a checkout's remote identity (remote_identity.hpp), so that a project
// and a checkout of one repository compare equal byte for byte whichever
// spelling of the URL the project was saved with.
#pragma once

#include <optional>
#include <string>

#include "mcp-client/records/project_workspace.hpp"

namespace qx::client {

// The project's `repository_url`, trimmed: a stored "git-remote-v1:"
// identity validated again, any other text read as a Git remote URL. None
// without a URL or when it names no safe host and namespace.
std::optional<std::string> project_repository_identity(const Project& project);

}  // namespace qx::client
