// The API key setup and the maintenance commands start from: the
// environment's, else the one saved in credentials.json. Never prompts.
#pragma once

#include <optional>
#include <string>

#include "mcp-types/result.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::server::setup {

// QUORVELANTRIX_API_KEY when it holds more than white space (returned
// untrimmed), else the saved "api_key" when it does; none otherwise. A
// saved file that cannot be read or decoded is an error, so that nothing
// is rewritten on the strength of a key that may be wrong.
Result<std::optional<std::string>, std::string> resolve_setup_api_key(
    const types::Environment& env = types::process_environment());

// The client configuration a setup road sends `api_key` with: the
// environment's settings, and the address the key was saved for
// (client::resolve_api_url), asked before the key goes anywhere.
types::ClientConfig setup_client_config(
    std::string api_key, const types::Environment& env = types::process_environment());

}  // namespace qx::server::setup
