#include "mcp-server/setup/profile/onboarding_profile.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "mcp-client/calls/account.hpp"
#include "mcp-server/setup/account/authentication.hpp"
#include "mcp-server/setup/account/setup_credentials.hpp"

namespace qx::server::setup {

ProfileDetails profile_details_from_onboarding(const nlohmann::json& reply) {
  ProfileDetails details;
  if (!reply.is_object()) return details;
  if (auto editors = reply.find("recommended_editors");
      editors != reply.end() && editors->is_array()) {
    for (const nlohmann::json& editor : *editors) {
      if (editor.is_string()) details.editors.push_back(editor.get<std::string>());
    }
  }
  if (auto rules = reply.find("rules_mode"); rules != reply.end() && rules->is_string()) {
    details.rules_mode = rules->get<std::string>();
  }
  return details;
}

Result<SetupProfilePayload, std::string> load_onboarding_profile(
    const std::string& base, const types::Environment& env,
    const client::McpClientOptions& client_options) {
  AuthenticationServices sign_in = default_authentication_services();
  sign_in.env = env;
  sign_in.client_options = client_options;
  auto key = login_and_save_credentials(sign_in);
  if (!key) return err(std::move(key).error());

  auto made = client::new_mcp_client(setup_client_config(*key, env), client_options);
  if (!made) return err(std::move(made).error());
  const client::McpClient client = std::move(made).value();

  auto user = client::get_auth_me(client);
  if (!user) {
    spdlog::debug("onboarding sign-in check: {}", types::to_string(user.error()));
    return err(std::string("validating browser sign-in"));
  }
  auto reply = client.request<types::JsonValue>("GET", "/onboarding/profile");
  if (!reply) {
    spdlog::debug("onboarding profile: {}", types::to_string(reply.error()));
    return err(std::string("loading the saved onboarding profile"));
  }

  SetupProfilePayload payload;
  payload.user_id = user->id.to_string();
  payload.email = user->email;
  payload.api_key.secret = std::move(key).value();
  payload.api_url = base;
  payload.profile = profile_details_from_onboarding(reply->get());
  return payload;
}

}  // namespace qx::server::setup
