// An editor entry of the local form names the executable to start. A path
// taken from a process whose file was replaced while it ran ends in
// " (deleted)", and an entry written with it no longer starts. This cuts
// that mark off the commands of our managed entries, and touches nothing
// else: neither other entries nor any other defect.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>

#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

// The number of files rewritten (or, in a dry run, that would be).
Result<std::size_t, std::string> repair_stale_local_mcp_paths(std::span<const Editor> editors);

// A command text, or every text of a command array; true when any was cut.
bool repair_deleted_suffix_in_json_command(nlohmann::json& command);

}  // namespace qx::server::setup
