#include "mcp-server/setup/account/setup_credentials.hpp"

#include <filesystem>

#include "mcp-client/credentials.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace {

bool setup_key_has_text(std::string_view text) { return !types::trim_white_space(text).empty(); }

std::filesystem::path setup_credentials_file() {
  const auto& home = types::current_settings().home;
  return client::credentials_path(home ? std::filesystem::path(*home) : std::filesystem::path());
}

}  // namespace

std::string setup_api_url(std::string_view api_key, const types::Environment& env) {
  return client::api_url_for_key(env, api_key, setup_credentials_file());
}

std::string setup_saved_key_api_url(const types::Environment& env) {
  return client::saved_key_api_url(env, setup_credentials_file());
}

std::optional<std::string> unreached_service_text(const types::ClientError& error,
                                                  std::string_view api_url) {
  std::string cause;
  if (const auto* network = error.get<types::ClientError::Network>()) {
    cause = network->text;
  } else if (error.kind() == types::ClientErrorKind::Timeout) {
    cause = types::to_string(error);
  } else {
    return std::nullopt;
  }
  return "Could not reach the service at " + std::string(api_url) + ": " + cause;
}

types::ClientConfig setup_client_config(std::string api_key, const types::Environment& env) {
  types::ClientConfig config = types::load_client_config(env);
  config.base_url = setup_api_url(api_key, env);
  config.api_key = std::move(api_key);
  return config;
}

Result<std::optional<std::string>, std::string> resolve_setup_api_key(
    const types::Environment& env) {
  if (auto key = types::text_var(env, "QUORVELANTRIX_API_KEY"); key && setup_key_has_text(*key)) {
    return key;
  }
  const std::filesystem::path file = setup_credentials_file();
  const std::string refusal = "Could not read saved credentials at " + file.string() +
                              "; refusing to modify editor configuration: ";
  auto text = client::read_credentials_file(file);
  if (!text) return err(refusal + text.error().message);
  if (!*text) return std::optional<std::string>();
  if (!types::valid_utf8(**text)) return err(refusal + "not valid UTF-8");
  auto saved = types::json::from_text<client::SavedCredentials>(**text);
  if (!saved) return err(refusal + saved.error().to_string());
  if (!setup_key_has_text(saved->api_key)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(saved->api_key));
}

}  // namespace qx::server::setup
