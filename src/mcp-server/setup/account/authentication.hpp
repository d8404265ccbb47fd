// Signing setup in: the saved key when the user keeps it and the service
// still accepts it, else a browser login or a pasted key checked against
// the service, with retries. Saving what was obtained is the callers' work,
// except in login_and_save_credentials.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "mcp-client/auth.hpp"
#include "mcp-client/client.hpp"
#include "mcp-server/shared/console.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::server::setup {

struct AuthenticationOutcome {
  std::string api_key;
  std::string email;  // as the service reports it; only shown
  // The user kept the saved credentials: the file is left as it is.
  bool kept = false;
};

// Where the sign-in reaches out; tests point it at the local fake.
struct AuthenticationServices {
  types::Environment env = types::process_environment();
  client::McpClientOptions client_options;
  std::function<Result<client::DeviceLogin, std::string>()> device_login;
  // How long the saved key's check may take before a new login is offered.
  std::chrono::milliseconds saved_key_time_limit{std::chrono::seconds(10)};
  WaitConsole wait_console = stdout_wait_console();
};
// The process environment, the real browser login, a 10 s check.
AuthenticationServices default_authentication_services();

// "abcd...wxyz" for more than eight characters, else one "*" per character.
std::string masked_key(std::string_view key);

// Asks on the terminal; fails with "Authentication cancelled" when the user
// stops retrying a rejected key, or with a prompt's or the login's error.
Result<AuthenticationOutcome, std::string> authenticate_interactively(
    const AuthenticationServices& services = default_authentication_services());

// "{✓} Credentials saved to {path}", for a save that changed the file.
void print_credentials_saved(const ConsoleStyle& style);
// "✓ Credentials kept in <file>": the saved ones were kept, unchanged.
void print_credentials_kept(const ConsoleStyle& style);

// The key that setup already has when the service accepts it (nothing is
// printed or saved then), else a new one from authenticate_interactively,
// saved to credentials.json before it is returned.
Result<std::string, std::string> login_and_save_credentials(
    const AuthenticationServices& services = default_authentication_services());

}  // namespace qx::server::setup
