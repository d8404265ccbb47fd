/*
 * Settles which address, key and token a client is built with. load_api_credentials reads the
 * variables, opens the saved file only when they give neither key nor token, and passes what it
 * found to resolve_api_url. saved_key_api_url and api_url_for_key answer the address question
 * without building a configuration, and go through the same resolve_api_url so that their answers
 * agree with the loader's.
 */
#include "mcp-client/credentials.hpp"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "mcp-client/state_file.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

using types::ClientError;

const types::json::Record& describe(const SavedCredentials*) {
  // Static, because the record is returned by reference and has to outlive the call; the unnamed
  // pointer parameter only selects the overload.
  static constexpr types::json::Field fields[] = {
      types::json::defaulted<&SavedCredentials::api_url>("api_url"),
      types::json::field<&SavedCredentials::api_key>("api_key"),
  };
  static constexpr types::json::Record record{"SavedCredentials", fields};
  return record;
}

namespace {

constexpr BoundedReadMessages kCredentialsReadMessages{
    "Refusing a credentials file that is not a regular file: ",
    "Refusing a credentials file larger than 1 MiB: ",
    "Refusing a credentials file that is not a regular file of at most 1 MiB: ",
};

}  // namespace

std::filesystem::path credentials_path(const std::filesystem::path& home) {
  return home / ".quorvelantrix" / "credentials.json";
}

IoResult<std::optional<std::string>> read_credentials_file(const std::filesystem::path& file) {
  return read_bounded_state_file(file, kCredentialsReadMessages, Links::Follow);
}

std::optional<SavedCredentials> read_saved_credentials(const std::filesystem::path& file) {
  auto text = read_credentials_file(file);
  // The outer failure is a refused or failed read and is logged; an absent file is a success
  // holding no text, and is passed over silently below.
  if (!text) {
    spdlog::debug("saved credentials not used: {}", text.error().message);
    return std::nullopt;
  }
  if (!*text || !types::valid_utf8(**text)) return std::nullopt;
  auto decoded = types::json::from_text<SavedCredentials>(**text);
  if (!decoded) return std::nullopt;
  return std::move(decoded).value();
}

bool env_flag_opt_in(const types::Environment& env, std::string_view name) {
  return types::env_parse::flag_off_by_default(env(name));
}

std::string resolve_api_url(const types::Environment& env,
                            const std::optional<SavedCredentials>& saved) {
  // Only the variable, the saved file or the built-in default name the
  // address: a request never goes to an address the user did not choose.
  if (auto env_url = types::text_var(env, "QUORVELANTRIX_API_URL")) return *env_url;
  // A blank saved address counts as none, so "  " falls through to the default.
  if (saved && !types::trim_white_space(saved->api_url).empty()) return saved->api_url;
  return types::default_api_url();
}

std::string saved_key_api_url(const types::Environment& env,
                              const std::filesystem::path& credentials_file) {
  if (types::text_var(env, "QUORVELANTRIX_API_URL")) return resolve_api_url(env, std::nullopt);
  return resolve_api_url(env, read_saved_credentials(credentials_file));
}

std::string api_url_for_key(const types::Environment& env, std::string_view key,
                            const std::filesystem::path& credentials_file) {
  // An unset variable compares unequal to every key, even an empty one.
  if (types::text_var(env, "QUORVELANTRIX_API_KEY") == key)
    return resolve_api_url(env, std::nullopt);
  return saved_key_api_url(env, credentials_file);
}

Result<types::ClientConfig, ClientError> load_api_credentials(const types::Environment& env,
                                                              const SetVariable& set_variable) {
  const auto env_key = types::text_var(env, "QUORVELANTRIX_API_KEY");
  const auto env_jwt = types::text_var(env, "QUORVELANTRIX_JWT");

  std::optional<SavedCredentials> saved;
  // A token alone also keeps the file shut: with only QUORVELANTRIX_JWT set, a saved api_url is
  // ignored and the default address is used.
  if (!env_key && !env_jwt) {
    if (auto home = env("HOME")) saved = read_saved_credentials(credentials_path(*home));
  }

  std::string url = resolve_api_url(env, saved);
  if (!types::text_var(env, "QUORVELANTRIX_API_URL") && set_variable) {
    set_variable("QUORVELANTRIX_API_URL", url);
  }

  types::ClientConfig config = types::client_config_from_environment(env);
  // Overwrites what the environment reader chose, so the precedence worked out above is what
  // counts.
  config.base_url = std::move(url);
  config.api_key = env_key;
  config.jwt = env_jwt;
  // Moving the key out is fine here because the address was already taken from saved.
  if (!config.api_key && saved) config.api_key = std::move(saved->api_key);
  config.allow_header_auth = env_flag_opt_in(env, "QUORVELANTRIX_ALLOW_HEADER_AUTH");
  if (!config.api_key && !config.jwt && !config.allow_header_auth) {
    return qx::err(ClientError::MissingCredentials{});
  }
  return config;
}

}  // namespace qx::client
