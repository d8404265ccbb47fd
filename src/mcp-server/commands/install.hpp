// `install`: puts a copy of this executable into a folder under our name,
// by default the managed install location's folder.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "mcp-types/result.hpp"

namespace qx::server {

// The given folder, else the managed install location's folder.
std::filesystem::path install_target_folder(const std::optional<std::string>& path);

// Installs into `folder` and says where on `out` ("Installed to {}/{}").
Result<void, std::string> run_install(const std::filesystem::path& folder, std::ostream& out);

}  // namespace qx::server
