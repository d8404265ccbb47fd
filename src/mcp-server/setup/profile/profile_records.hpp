// What a setup link, a profile file or a browser sign-in gives the profile
// road: the device, the user, the key to install and the answers of the
// web questionnaire. Decoding is all or nothing: a payload with one bad
// member is rejected whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

struct ProfileApiKey {
  std::string id;      // empty: nothing to retire
  std::string secret;  // kept exactly as received
};
const types::json::Record& describe(const ProfileApiKey*);

struct ProfileDetails {
  std::vector<std::string> editors;  // editor ids as the questionnaire wrote them
  std::optional<std::string> rules_mode;
  std::optional<std::string> workspace_id;
  std::optional<std::string> workspace_name;
  std::optional<std::string> kit_version;
};
const types::json::Record& describe(const ProfileDetails*);

struct SetupProfilePayload {
  std::string device_id;  // empty: not issued for a device
  std::string user_id;
  std::string email;
  ProfileApiKey api_key;
  std::string api_url;
  ProfileDetails profile;
};
const types::json::Record& describe(const SetupProfilePayload*);

// The redeem reply; an absent or null `data` carries no payload.
struct SetupProfileEnvelope {
  std::optional<SetupProfilePayload> data;
};
const types::json::Record& describe(const SetupProfileEnvelope*);

// A profile file holds the payload itself. Unknown members are skipped, a
// member given twice is an error.
Result<SetupProfilePayload, std::string> decode_setup_profile(std::string_view text);
Result<std::optional<SetupProfilePayload>, std::string> decode_setup_profile_envelope(
    std::string_view text);

// "Setup profile did not contain an API key" when the secret is blank.
Result<void, std::string> check_profile_api_key(const SetupProfilePayload& payload);

// Display names in the order given, duplicates kept.
std::vector<std::string> editor_display_names(const std::vector<Editor>& editors);

}  // namespace qx::server::setup
