/*
 * Chooses the parser by the prefix alone, so a stored identity that is not in normal form gives
 * none and is not tried again as a URL.
 */
#include "mcp-client/checkout/repository_identity.hpp"

#include "mcp-client/checkout/remote_identity.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

std::optional<std::string> project_repository_identity(const Project& project) {
  if (!project.repository_url) return std::nullopt;
  const std::string_view url = types::trim_white_space(*project.repository_url);
  if (url.starts_with(kRemoteIdentityPrefix)) return normalize_repository_remote_identity(url);
  return normalize_git_remote_url(url);
}

}  // namespace qx::client
