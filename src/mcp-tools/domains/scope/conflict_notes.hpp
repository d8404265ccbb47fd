// The one warning line about a reply's possible conflicts: items from other
// sessions that the service found to overlap with the current work.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "mcp-types/time/timestamp.hpp"

namespace qx::tools {

// Reads `possible_conflicts` at the top level, else inside `metadata`;
// names at most two conflicts and counts the rest. None when no element
// has a usable summary.
std::optional<std::string> render_possible_conflict_notes(const nlohmann::json& reply);
// The same with the ages counted up to `now`.
std::optional<std::string> render_possible_conflict_notes(const nlohmann::json& reply,
                                                          types::Timestamp now);

}  // namespace qx::tools
