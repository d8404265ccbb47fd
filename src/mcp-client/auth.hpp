// Browser login through a device code: the service hands out a code, the
// user approves it in the browser, and the short-lived access token that
// polling yields creates a long-lived API key named "Quorvelantrix CLI".
// Saving the key is the caller's work.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-client/http.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::client {

struct DeviceLoginResponse {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::uint64_t expires_in = 600;  // not used further
  std::uint64_t interval = 5;      // seconds before the first poll
};
const types::json::Record& describe(const DeviceLoginResponse*);

struct DeviceLogin {
  std::string api_key;
  std::string email;
};

struct DeviceLoginOptions {
  types::Environment env = types::process_environment();
  // The service the login runs at and the key is made at; none:
  // QUORVELANTRIX_API_URL, else the built-in address.
  std::optional<std::string> api_url;
  std::ostream* out = nullptr;  // standard output when null
  bool styled = false;          // ANSI colours and attributes
  // Opens an https address in the browser; true when the opener succeeded.
  std::function<bool(const std::string& url)> open_browser;
  // Sleeps between polls; the default sleeps.
  std::function<void(std::chrono::milliseconds)> sleep;
  std::chrono::milliseconds time_limit{std::chrono::minutes(5)};
  // The client that creates the key; its retry waits and transport.
  McpClientOptions client_options;
};

// "Browser authentication timed out after 5 minutes. ..."
extern const std::string_view kDeviceLoginTimedOut;

// The opener of the platform, run without a shell; false when it fails.
bool open_in_browser(const std::string& url);

// Fails with a readable message that never holds the device code, the
// access token or the key.
Result<DeviceLogin, std::string> device_login(DeviceLoginOptions options = {});

}  // namespace qx::client
