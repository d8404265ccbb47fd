// update-hooks: re-installs the lifecycle hooks of the editors setup
// configured. Also run after setup and configure to keep hooks current.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mcp-server/setup/targets.hpp"

namespace qx::server::setup {

Result<void, std::string> run_update_hooks(
    const std::optional<std::vector<types::ClientKind>>& editors, std::string_view scope,
    bool only_configured, const TargetSources& sources = default_target_sources());

}  // namespace qx::server::setup
