// The saved onboarding profile of the signed-in account, which setup falls
// back to when a one-time setup link was refused.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-client/records/tagged.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// The profile in a reply after the core's unwrap: an object's `data` member
// when it has one (null: none), else the value itself (null: none).
Result<std::optional<StoredProfile>, types::ClientError> stored_onboarding_profile(
    types::JsonValue reply);

// GET /onboarding/profile.
Result<std::optional<StoredProfile>, types::ClientError> fetch_onboarding_profile(
    const McpClient& client);

// What setup takes from a profile's manifest.
struct ProfileManifestChoices {
  std::vector<std::string> recommended_editors;  // string elements, in order
  std::optional<std::string> rules_mode;
};
ProfileManifestChoices profile_manifest_choices(const StoredProfile& profile);

}  // namespace qx::client
