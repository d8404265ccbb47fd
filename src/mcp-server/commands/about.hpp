// `about`: the installation's identity card with a live reachability probe
// of the hosted MCP gateway. Needs no credentials and always succeeds.
#pragma once

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>

namespace qx::server {

struct AboutOptions {
  // The hosted MCP gateway, an origin without a trailing "/".
  std::string gateway_url;
  // The per-user state folder that holds "setup-transport-mode".
  std::filesystem::path state_dir;
  bool styled = false;
  bool unicode = true;  // the symbols, else their plain forms
  std::chrono::milliseconds probe_timeout{5000};
};

// The label of the marker file's content; a remote marker names the path
// over the edge only when `gateway_url` is https.
std::string transport_label(const std::filesystem::path& state_dir, std::string_view gateway_url);

// The edge location of a "cf-ray" value: its last three characters, or
// "unknown" when it is shorter or not printable ASCII.
std::string edge_location(std::string_view cf_ray);

int run_about(std::ostream& out, const AboutOptions& options);
// Standard output, the configured hosted gateway, the state folder under
// HOME, styled on a terminal.
int run_about();

}  // namespace qx::server
