// When a setup link was already used or has expired, the profile road signs
// the user in the ordinary way and takes the questionnaire answers saved on
// the account instead, as a payload without a device or a key id: there is
// then no completion report to send and no duplicate key to retire.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-server/setup/profile/profile_records.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::server::setup {

// `recommended_editors` (its strings, in order) and `rules_mode` (a
// string) of the saved onboarding profile; anything of another shape is
// left out without an error.
ProfileDetails profile_details_from_onboarding(const nlohmann::json& reply);

// Signs in (saving new credentials), then reads the signed-in user and the
// onboarding profile; `base` becomes the payload's API address.
Result<SetupProfilePayload, std::string> load_onboarding_profile(
    const std::string& base, const types::Environment& env = types::process_environment(),
    const client::McpClientOptions& client_options = {});

}  // namespace qx::server::setup
