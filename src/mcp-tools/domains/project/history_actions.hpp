// The `project` tool's `index_history`: the service's audit trail of the
// indexing runs of a project, filtered by page, time, machine and branch.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "mcp-tools/domains/project/call.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {

// "/projects/{p}/index/history" with page, limit (from `page_size`), since,
// until, machine_id and branch, each only when given; numbers below 1 are
// sent as 1, texts percent-encoded.
std::string index_history_path(const types::Uuid& project_id, const ProjectInput& input);

// The entries a reply holds: a bare array's length, else the object's
// `entries` array, else its `history` array; 0 otherwise.
std::size_t index_history_entry_count(const nlohmann::json& reply);

}  // namespace qx::tools
