/*
 * Times one GET of the gateway's health route and posts the outcome as a small record. The spawn
 * function hands copies of its arguments to a detached task, which probes first, builds the report
 * from the probe, then sends it. A failed probe travels as status 0 with an empty cf_pop rather
 * than as an error, so the report is still attempted when the gateway gives no answer.
 */
#include "mcp-server/setup/setup_telemetry.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <thread>

#include "mcp-client/http.hpp"
#include "mcp-server/setup/mcp_config/entry_settings.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-types/build_platform.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::server::setup {

namespace {

std::string url_origin(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const auto path_start = url.find_first_of("/?#", scheme_end + 3);
  return std::string(url.substr(0, path_start));
}

bool ray_byte_allowed(unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); }

struct SetupTelemetryBody {
  std::string event;
  std::string version;
  std::string transport;
  std::uint64_t latency_ms = 0;
  std::string cf_pop;
  std::uint16_t status_code = 0;
  std::string os;
  std::string arch;
};

// The pointer is never read; its type alone picks this overload. The record is static, so the
// returned reference stays valid.
const types::json::Record& describe(const SetupTelemetryBody*) {
  namespace j = types::json;
  using R = SetupTelemetryBody;
  static constexpr j::Field fields[] = {
      j::field<&R::event>("event"),
      j::field<&R::version>("version"),
      j::field<&R::transport>("transport"),
      j::field<&R::latency_ms>("latency_ms"),
      j::field<&R::cf_pop>("cf_pop"),
      j::field<&R::status_code>("status_code"),
      j::field<&R::os>("os"),
      j::field<&R::arch>("arch"),
  };
  static constexpr j::Record record{"SetupTelemetryBody", fields};
  return record;
}

}  // namespace

std::string cf_pop_from_ray(std::optional<std::string_view> header) {
  if (!header) return {};
  for (unsigned char c : *header) {
    if (!ray_byte_allowed(c)) return {};
  }
  // The size test keeps the unsigned subtraction from wrapping on short values. For "8f2a-LHR",
  // size 8, the cut starts at 5 and leaves "LHR".
  return std::string(header->size() < 3 ? *header : header->substr(header->size() - 3));
}

std::string gateway_health_url() { return url_origin(resolve_remote_mcp_url(nullptr)) + "/health"; }

GatewayProbe probe_gateway_health(const std::string& url, std::chrono::milliseconds timeout) {
  GatewayProbe probe;
  client::HttpClientOptions options;
  options.total_timeout = timeout;
  options.connect_timeout = timeout;
  options.max_response_body_bytes = 64U << 10;
  auto http = client::make_curl_http_client(options);
  // Without a client the probe keeps its defaults, latency 0 and status 0.
  if (!http) return probe;
  client::HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.timeout = timeout;
  const auto started = std::chrono::steady_clock::now();
  auto response = (*http)->send(request);
  // Taken before the response is examined, so a failed request still reports the time it used up.
  const auto took = std::chrono::steady_clock::now() - started;
  probe.latency_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  if (response) {
    probe.status_code = response->status;
    probe.cf_pop = cf_pop_from_ray(client::find_header(response->headers, "cf-ray"));
  }
  return probe;
}

client::OutgoingBody setup_telemetry_report(TransportMode transport, const GatewayProbe& probe) {
  // Filled by position: the order must follow the struct's fields, since swapped strings would
  // still compile.
  const SetupTelemetryBody body{"setup_latency",
                                std::string(types::kClientVersion),
                                transport == TransportMode::Local ? "local" : "remote",
                                probe.latency_ms,
                                probe.cf_pop,
                                probe.status_code,
                                std::string(types::kOsFamily),
                                std::string(types::kArch)};
  return client::OutgoingBody::from_record(body, client::BodyText::by_name);
}

void setup_telemetry_ping(const client::McpClient& client, TransportMode transport,
                          std::chrono::milliseconds probe_timeout) {
  // Checked before the probe, so a dry run makes neither request.
  if (is_dry_run()) return;
  const GatewayProbe probe = probe_gateway_health(gateway_health_url(), probe_timeout);
  const auto body = setup_telemetry_report(transport, probe);
  (void)client.send("POST", "/cli/telemetry", &body);
}

void run_setup_telemetry_task(client::McpClient client, TransportMode transport) {
  setup_telemetry_ping(client, transport);
}

void spawn_setup_telemetry_task(const client::McpClient& client, TransportMode transport) {
  // Both branches capture by value because the detached task can outlive the caller's client
  // reference.
  if (auto* runtime = types::Runtime::current()) {
    runtime->spawn_blocking([client, transport] { run_setup_telemetry_task(client, transport); })
        .detach();
    return;
  }
  std::thread([client, transport] { run_setup_telemetry_task(client, transport); }).detach();
}

}  // namespace qx::server::setup
