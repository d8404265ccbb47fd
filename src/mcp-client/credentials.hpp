// The client configuration of a command-line process: the environment
// first, then, only when it names neither an API key nor a bearer token,
// the credentials that setup saved in ~/.quorvelantrix/credentials.json.
//
// The saved key stays inside the configuration: it is never exported into
// the process environment, so children (git, rg, installers) cannot inherit
// it. The resolved address stays there too: the loader runs after worker
// threads have started, and nothing writes the environment then.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/state_file.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::client {

struct SavedCredentials {
  std::string api_url = types::default_api_url();
  std::string api_key;
};
const types::json::Record& describe(const SavedCredentials*);

// home / ".quorvelantrix" / "credentials.json".
std::filesystem::path credentials_path(const std::filesystem::path& home);

// The file's bytes, none when it does not exist. A regular file, or a link
// to one, of at most 1 MiB; anything else (a FIFO, a device) is refused at
// once, without waiting on it or reading it.
IoResult<std::optional<std::string>> read_credentials_file(const std::filesystem::path& file);

// The saved credentials, or nothing when the file is missing, refused,
// unreadable, not UTF-8 or not a SavedCredentials document.
std::optional<SavedCredentials> read_saved_credentials(const std::filesystem::path& file);

// The service address a key is sent to: QUORVELANTRIX_API_URL, else the
// api_url saved with it when the key is the saved one (`saved`), else the
// built-in address. load_api_credentials and every setup road ask this, so
// a saved key never goes to a host it was not saved for.
std::string resolve_api_url(const types::Environment& env,
                            const std::optional<SavedCredentials>& saved);

// Where load_api_credentials sends the key `credentials_file` holds, or is
// about to hold once setup saves one: QUORVELANTRIX_API_URL, else the
// file's api_url, else the built-in address.
std::string saved_key_api_url(const types::Environment& env,
                              const std::filesystem::path& credentials_file);

// Where load_api_credentials sends `key`: the environment's key goes where
// the variables say, since the file is not read then; any other key is the
// file's, or is about to be, and goes to saved_key_api_url.
std::string api_url_for_key(const types::Environment& env, std::string_view key,
                            const std::filesystem::path& credentials_file);

// Told the variables the loader resolves when they were unset; never the
// process environment.
using SetVariable = std::function<void(std::string_view name, std::string_view value)>;

// Fails with MissingCredentials when there is neither key nor token and
// header authentication is not allowed; the address is reported first.
Result<types::ClientConfig, types::ClientError> load_api_credentials(
    const types::Environment& env, const SetVariable& set_variable = {});

// On only when set (valid UTF-8) to "1", "on", "yes" or "true" in any case.
bool env_flag_opt_in(const types::Environment& env, std::string_view name);

}  // namespace qx::client
