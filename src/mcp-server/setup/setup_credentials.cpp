/*
 * Finds the API key for a setup run, taking the environment variable before the saved credentials
 * file. Having no key is a success with none, while a file that cannot be read or parsed is an
 * error, so setup stops before it edits any editor configuration.
 */
#include "mcp-server/setup/setup_credentials.hpp"

#include <filesystem>

#include "mcp-client/credentials.hpp"
#include "mcp-types/json_record.hpp"
#include "mcp-types/settings.hpp"
#include "mcp-types/unicode_text.hpp"

namespace qx::server::setup {

namespace {

bool has_more_than_white_space(std::string_view text) {
  return !types::trim_white_space(text).empty();
}

}  // namespace

Result<std::optional<std::string>, std::string> resolve_setup_api_key(
    const types::Environment& env) {
  // A variable holding only white space counts as unset and falls through to the file. A usable
  // key is returned untrimmed.
  if (auto key = types::text_var(env, "QUORVELANTRIX_API_KEY");
      key && has_more_than_white_space(*key)) {
    return key;
  }
  const auto& home = types::current_settings().home;
  const std::filesystem::path file =
      client::credentials_path(home ? std::filesystem::path(*home) : std::filesystem::path());
  // Every failure below shares this opening.
  const std::string refusal = "Could not read saved credentials at " + file.string() +
                              "; refusing to modify editor configuration: ";
  auto text = client::read_credentials_file(file);
  if (!text) return err(refusal + text.error().message);
  if (!*text) return std::optional<std::string>();
  if (!types::valid_utf8(**text)) return err(refusal + "not valid UTF-8");
  auto saved = types::json::from_text<client::SavedCredentials>(**text);
  if (!saved) return err(refusal + saved.error().to_string());
  // A blank saved key is treated like a missing file, not as damage.
  if (!has_more_than_white_space(saved->api_key)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(saved->api_key));
}

}  // namespace qx::server::setup
