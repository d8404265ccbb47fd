// The binding setup chose for a project folder, recorded in the folder's
// `.quorvelantrix/config.json` so that the local tools know which workspace
// and project it belongs to. Every other member of the file survives, and
// the association time stays as it was while the binding is unchanged.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/result.hpp"

namespace qx::server::setup {

// Written through the session's compare-and-replace edit of the file; in
// a dry run the change is only planned.
Result<void, std::string> write_checkout_local_config_from_setup(
    const std::filesystem::path& project_root, std::string_view workspace_id,
    std::string_view workspace_name, const std::optional<std::string>& project_name,
    const std::optional<std::string>& project_id);

}  // namespace qx::server::setup
