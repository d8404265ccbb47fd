// What a request may say about the local checkout it comes from: an opaque
// locator in place of the checkout's path, and a repository address only
// when it can carry no credentials.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/uuid.hpp"

namespace qx::client {

// One spelling per checkout path: white space trimmed, "\" read as "/",
// long-path prefixes removed, "." and empty segments dropped, ".." applied,
// the drive letter lower-cased, no trailing slash. Nothing for a relative,
// device, over-long (more than 32768 bytes) or control-bearing path, a
// network path without a share, or a ".." that would climb above the root.
std::optional<std::string> normalize_checkout_path(std::string_view path);

// "checkout-locator-v1:" and 64 lower-case hex digits, a digest of the
// installation and the normalised path; nothing when the path is refused.
std::optional<std::string> compute_checkout_locator(const types::Uuid& installation_id,
                                                    std::string_view checkout_path);

// "https://", a host without "@", a non-empty rest after the first "/", no
// surrounding white space, control characters, "?" or "#", at most 8192
// bytes: an address that can carry no credentials.
bool is_canonical_repository_url(std::string_view url);

// The address unchanged when it may be sent, else nothing.
std::optional<std::string> sanitize_repository_url(std::string_view url);

}  // namespace qx::client
