// `about`: the installation's identity card with a live reachability probe
// of the hosted MCP gateway. Needs no credentials and always succeeds.
#pragma once

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>

namespace qx::server {

// The hosted MCP gateway, an HTTPS origin without a trailing "/".
inline constexpr std::string_view kHostedMcpUrl = "https://mcp.quorvelantrix.com";

struct AboutOptions {
  std::string gateway_url = std::string(kHostedMcpUrl);
  // The per-user state folder that holds "setup-transport-mode".
  std::filesystem::path state_dir;
  bool styled = false;
  std::chrono::milliseconds probe_timeout{5000};
};

// The label of the marker file's content.
std::string transport_label(const std::filesystem::path& state_dir);

// The edge location of a "cf-ray" value: its last three characters, or
// "unknown" when it is shorter or not printable ASCII.
std::string edge_location(std::string_view cf_ray);

int run_about(std::ostream& out, const AboutOptions& options);
// Standard output, the state folder under HOME, styled on a terminal.
int run_about();

}  // namespace qx::server
