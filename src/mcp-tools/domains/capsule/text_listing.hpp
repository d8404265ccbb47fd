// Reply texts of the capsule tool's share listing, revocation,
// acknowledgement and audit actions: counts first, one fact per line, every
// share on one line whatever its texts hold.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mcp-client/calls/capsule.hpp"

namespace qx::tools {

// The identifiers are the action's input, inserted as given; the capsule
// one names the scope before the project and the workspace.
std::string render_share_list(std::span<const client::SablecrateShareResponse> shares,
                              const std::optional<std::string>& capsule_id,
                              const std::optional<std::string>& project_id,
                              const std::optional<std::string>& workspace_id);
nlohmann::json shares_to_value(std::vector<client::SablecrateShareResponse>&& shares);

std::string render_revoke_result(const client::SablecrateShareResponse& share);
// The acknowledgement reply is free JSON, read leniently.
std::string render_ack_result(const nlohmann::json& reply);
std::string render_audit_summary(std::span<const client::SablecrateAuditEventResponse> events,
                                 const std::optional<std::string>& capsule_id);

}  // namespace qx::tools
