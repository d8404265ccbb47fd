// Whether the automatic initialisation of a session may index a folder: only
// one the agent named itself, and only when the broad-ingest guard accepts it.
#pragma once

#include <optional>
#include <string>

#include "mcp-client/ingest/broad_ingest_guard.hpp"

namespace qx::server {

bool is_auto_index_root(const std::optional<std::string>& folder, bool asked,
                        bool allow_broad = client::broad_ingest_allowed());

}  // namespace qx::server
