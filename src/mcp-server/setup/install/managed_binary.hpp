// Puts a copy of the running program at the one path editors are told to
// start. The copy is staged beside the target and proved to run before it
// replaces anything, so a failed update never leaves a broken executable.
#pragma once

#include <filesystem>
#include <string>

#include "mcp-types/result.hpp"

namespace qx::server::setup {

// The managed path, installed (or, in a dry run, planned) when needed.
Result<std::filesystem::path, std::string> ensure_managed_binary(bool verbose);
// `directory`/quorvelantrix-mcp from the running executable.
Result<void, std::string> install_managed_binary(const std::filesystem::path& directory,
                                                 bool verbose);
// The trimmed output of `path --version`.
Result<std::string, std::string> validate_binary_version(const std::filesystem::path& path);

}  // namespace qx::server::setup
