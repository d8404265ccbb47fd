// Saving the API key into credentials.json of the per-user state folder:
// a guarded edit of the file as it is, so that what else it holds (an
// e-mail, settings of other tools) and the text of entries that do not
// change stay as they were.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/result.hpp"

namespace qx::server::setup {

// app_home_dir() / "credentials.json".
std::filesystem::path credentials_file_path();

// Sets "api_key", sets "api_url" to `api_url` (removed when none is given),
// removes "jwt", and refreshes "saved_at" unless nothing changed and it
// still holds a time. Refuses a file that is not strict JSON or whose root
// is not an object. Writes under the credentials lock, owner-only, without
// a recovery backup (a leftover one is removed, as it would hold an older
// key); in dry-run mode both are only recorded in the plan.
Result<void, std::string> save_credentials(std::string_view api_key,
                                           const std::optional<std::string>& api_url);

}  // namespace qx::server::setup
