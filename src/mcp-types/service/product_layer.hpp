// The remote product layer as a reply describes it, and the account-context
// checks that decide whether team context applies.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/json/json_record.hpp"

namespace qx::types {

struct VexalRemoteProductInfo {
  std::string name;
  bool available = false;
};
const json::Record& describe(const VexalRemoteProductInfo*);

struct VexalRemoteCapabilities {
  bool enabled = false;
  std::vector<VexalRemoteProductInfo> products;
};
const json::Record& describe(const VexalRemoteCapabilities*);

// From the member "acceleration_layer" (else "vexal_remote_layer") of an
// object; none when missing or malformed. Never fails, never logs.
std::optional<VexalRemoteCapabilities> decode_vexal_remote_capabilities(
    const nlohmann::json& value);

// Team context applies to team members and to "dual" and "team" accounts.
bool wants_team_context(std::string_view account_type, bool has_team_membership);
bool is_dual_account_type(std::string_view account_type);
// Transcript sharing when the service leaves it out.
std::string default_owner_only();

}  // namespace qx::types
