// Saving the API key into credentials.json of the per-user state folder:
// a guarded edit of the file as it is, so that what else it holds (an
// e-mail, settings of other tools) stays; the file is written whole, as
// the state files are.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/result.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::server::setup {

// app_home_dir() / "credentials.json".
std::filesystem::path credentials_file_path();

// Sets "api_key", sets "api_url" to `api_url` (removed when none is given),
// removes "jwt", and refreshes "saved_at" unless nothing changed and it
// still holds a time; the other members keep their values. Refuses a file
// that is not strict JSON or whose root is not an object. Writes under the credentials lock,
// owner-only, without a recovery backup (a leftover one is removed, as it would hold an older key);
// in dry-run mode both are only recorded in the plan.
Result<void, std::string> save_credentials(std::string_view api_key,
                                           const std::optional<std::string>& api_url);

// save_credentials for a key setup checked at setup_api_url: "api_url" is
// set to that address, so that every later process sends the key where it
// was checked; a file naming no address goes on naming none for the
// built-in one. True when the file changed (never in a dry run).
Result<bool, std::string> save_checked_credentials(
    std::string_view api_key, const types::Environment& env = types::process_environment());

}  // namespace qx::server::setup
