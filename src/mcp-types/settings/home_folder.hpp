// The user's home folder: HOME of the settings snapshot, else the account's
// entry in the password database.
#pragma once

#include <filesystem>
#include <optional>

namespace qx::types {

std::optional<std::filesystem::path> user_home_folder();

}  // namespace qx::types
