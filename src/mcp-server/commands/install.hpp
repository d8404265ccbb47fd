// `install`: puts a copy of this executable into a folder under our name,
// by default the managed install location's folder.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "mcp-types/result.hpp"

namespace qx::server {

// The given folder as an absolute path ("~" and "~/..." below the home
// folder), else the managed install location's folder.
Result<std::filesystem::path, std::string> install_target_folder(
    const std::optional<std::string>& path);

// Installs into the folder `path` names and says where on `out`
// ("Installed to {}/{}", the absolute folder).
Result<void, std::string> run_install(const std::optional<std::string>& path, std::ostream& out);

}  // namespace qx::server
