// After the installer of `update` ran: which executable the user's shell
// now finds for our name, whether a stale copy earlier on PATH hides the
// new install, and what the installed executable says its version is. It
// only prints; the refresh that follows runs whatever this finds.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-server/setup/install/update_lines.hpp"

namespace qx::server::setup {

struct InstalledCheckPlaces {
  // The managed install location the installer writes.
  std::filesystem::path expected;
  // The PATH and home folder the user's shell would search with.
  std::optional<std::string> path_variable;
  std::optional<std::filesystem::path> home;

  // The managed location, this process's PATH and home folder.
  static InstalledCheckPlaces for_process();
};

// What `path --version` printed, trimmed; none when it could not run or
// ended unsuccessfully.
std::optional<std::string> installed_version_of(const std::filesystem::path& path);

// Prints the findings; an empty `latest_version` skips the version match.
void verify_installed_executable(std::string_view latest_version,
                                 const InstalledCheckPlaces& places, UpdateLines& lines);

}  // namespace qx::server::setup
