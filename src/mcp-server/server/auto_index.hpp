// Whether the automatic initialisation of a session may index a folder: only
// one the agent named itself, and only when the broad-ingest guard accepts it.
#pragma once

#include <optional>
#include <string>

#include "mcp-types/client_config.hpp"

namespace qx::server {

bool is_auto_index_root(const std::optional<std::string>& folder, bool asked,
                        const types::Environment& env = types::process_environment());

}  // namespace qx::server
