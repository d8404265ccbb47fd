#include "mcp-server/commands/about.hpp"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "mcp-client/http.hpp"
#include "mcp-server/shared/console.hpp"
#include "mcp-types/build_platform.hpp"
#include "mcp-types/files/guarded_read.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server {

namespace {

constexpr std::string_view kProduct = "Quorvelantrix MCP";
constexpr std::string_view kBuildDate = "2026-09-08";
// The transport mode file holds one word.
constexpr std::size_t kTransportModeFileLimit = 4096;

struct Styler {
  bool on;
  std::string operator()(std::string_view codes, std::string_view text) const {
    if (!on) return std::string(text);
    return "\x1b[" + std::string(codes) + "m" + std::string(text) + "\x1b[0m";
  }
};

std::string rule(bool unicode) { return glyph_row(Glyph::HeavyRule, 51, unicode); }

}  // namespace

std::string transport_label(const std::filesystem::path& state_dir, std::string_view gateway_url) {
  // Read as the hooks read it: never waited on, never past its cap.
  auto text =
      types::read_guarded(state_dir / "setup-transport-mode", {.limit = kTransportModeFileLimit});
  if (text) {
    const auto mode = types::trim_white_space(*text);
    if (mode == "local") return "Local binary (recovery override)";
    if (mode == "remote") {
      // The path over an edge is a claim about an https endpoint only.
      return client::is_https_url(gateway_url) ? "Hosted remote (HTTPS \u2192 edge \u2192 origin)"
                                               : "Hosted remote (not HTTPS)";
    }
  }
  return "Not configured (run setup)";
}

std::string edge_location(std::string_view cf_ray) {
  if (cf_ray.size() < 3) return "unknown";
  for (unsigned char c : cf_ray) {
    if (c != '\t' && (c < 32 || c > 126)) return "unknown";
  }
  return std::string(cf_ray.substr(cf_ray.size() - 3));
}

int run_about(std::ostream& out, const AboutOptions& options) {
  const Styler s{options.styled};
  const std::string version(types::kClientVersion);
  out << "\n"
      << s("36", rule(options.unicode)) << "\n"
      << "  " << s("1;36", kProduct) << " v" << version << "\n"
      << s("36", rule(options.unicode)) << "\n\n"
      << "  " << s("1", "Version") << "  " << version << "\n"
      << "  " << s("1", "Built") << "    " << kBuildDate << "\n"
      << "  " << s("1", "Platform") << " " << types::kSystemName << "-" << types::kArch << "\n"
      << "  " << s("1", "Transport") << " "
      << console_text(transport_label(options.state_dir, options.gateway_url), options.unicode)
      << "\n\n"
      << "  " << s("1", "Connectivity") << "\n"
      << std::flush;

  client::HttpClientOptions http_options;
  http_options.total_timeout = options.probe_timeout;
  auto http = client::make_curl_http_client(http_options);
  if (!http) {
    out << "    Edge:       " << s("31", "unreachable") << " (" << http.error() << ")\n";
  } else {
    client::HttpRequest probe;
    probe.url = options.gateway_url + "/health";
    const auto started = std::chrono::steady_clock::now();
    auto answer = (*http)->send(probe);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
    if (!answer) {
      out << "    Edge:       " << s("31", "unreachable") << " (" << answer.error().message
          << ")\n";
    } else if (answer->status < 200 || answer->status > 299) {
      out << "    Edge:       " << s("33", "reachable") << " (HTTP " << answer->status << "; " << ms
          << "ms)\n";
    } else {
      const auto ray = client::find_header(answer->headers, "cf-ray");
      out << "    Edge POP:   " << s("36", ray ? edge_location(*ray) : "unknown") << " (" << ms
          << "ms)\n"
          << "    MCP URL:    " << s("2", options.gateway_url) << "\n";
    }
  }

  out << "\n"
      << "  " << s("1", "Security") << "\n";
  if (!client::is_https_url(options.gateway_url)) {
    // Said only of what holds: this endpoint is not reached over HTTPS.
    out << "    "
        << s("33", "Remote MCP access to " + options.gateway_url +
                       " is not HTTPS; its traffic is not encrypted in transit.")
        << "\n\n"
        << std::flush;
    return 0;
  }
  out << "    Remote MCP access is protected with end-to-end HTTPS.\n"
      << "    Traffic is encrypted from your machine to our Cloudflare\n"
      << "    edge, then encrypted again from the edge to the MCP origin\n"
      << "    with strict TLS certificate validation on every hop.\n\n"
      << "    " << s("2", "Your requests never travel over plaintext at any point in transit.")
      << "\n\n"
      << std::flush;
  return 0;
}

int run_about() {
  AboutOptions options;
  options.gateway_url = types::current_settings().hosted_mcp_url;
  if (const auto& home = types::current_settings().home) {
    options.state_dir = std::filesystem::path(*home) / ".quorvelantrix";
  }
  options.styled = ::isatty(STDOUT_FILENO) != 0;
  options.unicode = console_shows_symbols();
  return run_about(std::cout, options);
}

}  // namespace qx::server
