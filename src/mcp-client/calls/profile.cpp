#include "mcp-client/calls/profile.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/decode.hpp"

namespace qx::client {

Result<std::optional<StoredProfile>, types::ClientError> stored_onboarding_profile(
    types::JsonValue reply) {
  nlohmann::json& value = reply.get();
  nlohmann::json profile;
  if (value.is_object() && value.contains("data")) {
    profile = std::move(value["data"]);
  } else {
    profile = std::move(value);
  }
  if (profile.is_null()) return std::optional<StoredProfile>{};
  auto decoded = types::json::from_value<StoredProfile>(std::move(profile));
  if (!decoded) return qx::err(serialization_error(std::move(decoded).error()));
  return std::optional(std::move(decoded).value());
}

Result<std::optional<StoredProfile>, types::ClientError> fetch_onboarding_profile(
    const McpClient& client) {
  auto response = client.send("GET", "/onboarding/profile");
  if (!response) return qx::err(std::move(response).error());
  // No content is no profile, not a profile without members.
  if (response->status == 204 ||
      response->body.find_first_not_of(" \t\r\n") == std::string::npos) {
    return std::optional<StoredProfile>{};
  }
  auto reply = decode_json_value_response(std::move(response).value());
  if (!reply) return qx::err(std::move(reply).error());
  return stored_onboarding_profile(std::move(reply).value());
}

ProfileManifestChoices profile_manifest_choices(const StoredProfile& profile) {
  ProfileManifestChoices choices;
  const nlohmann::json& manifest = profile.kit_manifest.get();
  if (!manifest.is_object() || manifest.empty()) return choices;
  if (auto editors = manifest.find("recommended_editors");
      editors != manifest.end() && editors->is_array()) {
    for (const auto& e : *editors)
      if (e.is_string()) choices.recommended_editors.push_back(e.get<std::string>());
  }
  if (auto mode = manifest.find("rules_mode"); mode != manifest.end() && mode->is_string())
    choices.rules_mode = mode->get<std::string>();
  return choices;
}

}  // namespace qx::client
