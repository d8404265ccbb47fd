// The profile road of `setup`: from a one-time setup link (`--profile`) or
// a profile file fetched earlier (`--profile-file`), an installation
// without questions: credentials, the profile's editors, workspace and
// project for the current folder, every editor's files, the binding and
// first index, the doctor, then the outcome reported to the service and
// printed.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-server/setup/profile/profile_records.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::server::setup {

struct ProfileSetupRequest {
  std::optional<std::string> token;                  // --profile
  std::optional<std::filesystem::path> profile_file;  // --profile-file, wins over a token
  std::optional<std::vector<Editor>> editors;         // --editors
  std::optional<std::string> project_path;
  bool account_only = false;
};

// Where the road reaches out, and how long each request may take.
struct ProfileSetupServices {
  types::Environment env = types::process_environment();
  client::McpClientOptions client_options;
  // How long the saved key's check may take before the run gives up.
  std::chrono::milliseconds verify_time_limit{std::chrono::seconds(10)};
  std::chrono::milliseconds redeem_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds retire_timeout{std::chrono::seconds(10)};
};

// The base the redeem request goes to: QUORVELANTRIX_API_URL, else the
// saved credentials' address, else the service's; no trailing "/".
std::string profile_redeem_base(const types::Environment& env);

// The address saved with the credentials and the key retirement's target:
// the profile's own only when it has the base's origin, so that a profile
// can never send a key to a host the user did not choose.
std::string profile_account_api_url(std::string_view payload_api_url, std::string_view base);

// The editors the road configured, for the hook refresh that follows.
Result<std::vector<Editor>, std::string> run_profile_setup(
    const ProfileSetupRequest& request, const ProfileSetupServices& services = {});

}  // namespace qx::server::setup
