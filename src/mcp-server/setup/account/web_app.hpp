// Addresses on the service's web application that setup sends people to.
#pragma once

#include <string>
#include <string_view>

#include "mcp-types/settings/settings.hpp"

namespace qx::server::setup {

inline constexpr std::string_view kWebAppBaseUrl = types::kDefaultWebAppUrl;

// Where a user creates an API key by hand.
inline std::string api_key_settings_url() {
  return std::string(kWebAppBaseUrl) + "/settings/api-keys";
}

// Where the account's devices and their progress show.
inline std::string dashboard_url() { return std::string(kWebAppBaseUrl) + "/dashboard-v2"; }

}  // namespace qx::server::setup
