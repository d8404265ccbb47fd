// The repository a folder belongs to, read from the Git checkout that holds
// it: the one credential-free remote identity of its configuration. A
// folder outside any checkout, or a checkout without a remote, has none;
// every other failure (an unreadable or ambiguous configuration, broken Git
// metadata) is the caller's to word, since setup and the project tool tell
// the user different things about it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "mcp-session/checkout_identity.hpp"

namespace qx::session {

CheckoutResult<std::optional<std::string>> checkout_repository_identity(
    const std::filesystem::path& folder,
    const types::Settings& settings = types::current_settings());

}  // namespace qx::session
