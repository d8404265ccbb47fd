// The repository remote identity: "git-remote-v1:" followed by the remote's
// host and repository path in one normal form, so that the HTTPS, SSH and
// scp-like spellings of one repository compare equal. Credentials, default
// ports, host letter case, redundant slashes and a final ".git" take no
// part in it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qx::client {

inline constexpr std::string_view kRemoteIdentityPrefix = "git-remote-v1:";

// None when the URL names no safe host and namespace (local paths
// included).
std::optional<std::string> normalize_git_remote_url(std::string_view url);

// A stored identity, trimmed, when it is exactly in normal form.
std::optional<std::string> normalize_repository_remote_identity(std::string_view identity);

// "https://{host}/{namespace}.git" of an identity produced or accepted by
// the two above.
std::string repository_identity_https_url(std::string_view identity);

// The normalised host (and non-default port), or none.
std::optional<std::string> normalize_remote_host(std::string_view host,
                                                 std::optional<std::string_view> scheme);
// The normalised repository path, or none.
std::optional<std::string> normalize_remote_namespace(std::string_view path);
bool is_default_port(unsigned port, std::string_view scheme);

}  // namespace qx::client
