// The API key setup and the maintenance commands start from: the
// environment's, else the one saved in credentials.json. Never prompts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/client_error.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::server::setup {

// QUORVELANTRIX_API_KEY when it holds more than white space (returned
// untrimmed), else the saved "api_key" when it does; none otherwise. A
// saved file that cannot be read or decoded is an error, so that nothing
// is rewritten on the strength of a key that may be wrong.
Result<std::optional<std::string>, std::string> resolve_setup_api_key(
    const types::Environment& env = types::process_environment());

// The address setup checks `api_key` at and saves it with: where every
// later process sends it (client::api_url_for_key), so a key is never
// checked at one host and then used at another.
std::string setup_api_url(std::string_view api_key,
                          const types::Environment& env = types::process_environment());

// The same for a key not known yet, which setup will save: a browser
// sign-in's.
std::string setup_saved_key_api_url(const types::Environment& env = types::process_environment());

// What a failed check of a key at `api_url` says when the service was not
// reached at all ("Could not reach the service at {url}: {cause}"), so that
// a network failure is never shown as a refused key; none for any other
// failure.
std::optional<std::string> unreached_service_text(const types::ClientError& error,
                                                  std::string_view api_url);

// The client configuration a setup road sends `api_key` with: the
// environment's settings and setup_api_url, asked before the key goes
// anywhere.
types::ClientConfig setup_client_config(
    std::string api_key, const types::Environment& env = types::process_environment());

}  // namespace qx::server::setup
