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

types::ClientConfig setup_client_config(std::string api_key, const types::Environment& env) {
  std::optional<client::SavedCredentials> saved =
      client::read_saved_credentials(setup_credentials_file());
  if (saved && saved->api_key != api_key) saved.reset();
  types::ClientConfig config = types::load_client_config(env);
  config.base_url = client::resolve_api_url(env, saved);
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
