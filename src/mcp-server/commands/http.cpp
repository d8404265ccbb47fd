#include "mcp-server/commands/http.hpp"

#include <spdlog/spdlog.h>

#include <csignal>

#include <memory>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-client/credentials.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-server/agentic_telemetry.hpp"
#include "mcp-server/server/build.hpp"
#include "mcp-server/shared/console.hpp"
#include "mcp-server/transport/http/app_state.hpp"
#include "mcp-server/transport/http/auth_helpers.hpp"
#include "mcp-server/transport/http/router.hpp"
#include "mcp-server/transport/http/serve.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-session/model_cache.hpp"
#include "mcp-tools/registry.hpp"
#include "mcp-tools/wire_tokens.hpp"
#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/metrics/metrics.hpp"
#include "mcp-types/protocol/protocol.hpp"
#include "mcp-types/runtime/freed_memory.hpp"
#include "mcp-types/settings/settings.hpp"

namespace qx::server {

namespace {

// A signing secret shorter than the hash it keys is guessable offline from
// one captured token.
constexpr std::size_t kMinJwtSecretBytes = 32;

CommandError start_failure(std::string message) { return CommandError{std::move(message), {}}; }

void notice(const types::ClientConfig& config, const std::string& text) {
  if (config.log_level != types::LogLevel::Quiet) (void)types::write_fully(2, text);
}

}  // namespace

Result<GatewaySwitches, std::string> read_gateway_switches(const types::Settings& settings) {
  GatewaySwitches out;
  out.jwt_secret = settings.jwt_secret;
  if (out.jwt_secret && out.jwt_secret->size() < kMinJwtSecretBytes) {
    return err(std::string("QUORVELANTRIX_JWT_SECRET must be at least 32 bytes"));
  }
  out.require_auth = http::parse_require_auth(settings.http_require_auth);
  out.permits = settings.http_max_concurrent_requests;
  out.permit_wait = std::chrono::milliseconds(settings.http_permit_wait_ms);
  out.verdict_wait = std::chrono::milliseconds(settings.http_verdict_wait_ms);
  out.accepted_key_ttl = std::chrono::seconds(settings.http_accepted_key_ttl_s);
  out.refused_key_ttl = std::chrono::seconds(settings.http_refused_key_ttl_s);
  if (settings.http_trusted_proxies) {
    auto proxies = http::TrustedProxies::parse(*settings.http_trusted_proxies);
    if (!proxies) return err(std::move(proxies).error());
    out.trusted_proxies = std::move(proxies).value();
  }
  return out;
}

Result<void, CommandError> run_http(const HttpArgs& args) {
  auto loaded = client::load_api_credentials(types::process_environment());
  if (!loaded) return err(start_failure(types::to_string(loaded.error())));
  types::ClientConfig config = std::move(loaded).value();
  config.gateway_mode = true;
  config.accept_missing_checkout_paths = true;

  auto metrics = std::make_shared<types::MetricsRegistry>();
  if (auto buckets = tools::describe_wire_token_metrics(*metrics); !buckets) {
    return err(start_failure(std::move(buckets).error()));
  }
  if (auto installed = types::install_metrics_registry(metrics); !installed) {
    return err(start_failure("install Prometheus recorder: " + installed.error()));
  }

  const std::string rule = glyph_row(Glyph::HeavyRule, 3);
  notice(config, rule + " Quorvelantrix HTTP Gateway v" + std::string(types::kServerVersion) +
                     " (native) " + rule + "\n");

  auto made = client::new_mcp_client(config);
  if (!made) return err(start_failure(std::move(made).error()));
  auto api = std::make_shared<client::McpClient>(std::move(made).value());
  auto sessions = std::make_shared<session::SessionManager>(*api, config);
  session::SessionManager::install_refresh_hook(sessions);
  auto server = std::make_shared<McpServer>(build_mcp_server(config, api, sessions));
  // Many callers share this server: each one's initialize chooses the tools
  // of its own session, never another caller's.
  server->registry->keep_surface_per_caller();

  const std::string done = glyph_then(Glyph::Check, " ");
  notice(config, done + std::to_string(server->registry->list_tool_definitions().size()) +
                     " tools registered\n");
  notice(config,
         done + "HTTP server starting on " + args.host + ":" + std::to_string(args.port) + "\n");

  auto switches = read_gateway_switches(types::current_settings());
  if (!switches) return err(start_failure(std::move(switches).error()));
  http::HttpAppState state;
  state.jwt_secret = std::move(switches->jwt_secret);
  state.require_auth = switches->require_auth;
  // The Host check against DNS rebinding holds where only this machine can
  // reach the listener; a wider bind is reached under other names.
  const bool loopback_bind = http::is_loopback_host(args.host);
  state.loopback_bind = loopback_bind;

  tools::warm_wire_tokenizer();
  server->telemetry = new_agentic_telemetry(
      api, sessions, [](std::string_view id) { return session::lookup_cached_session_model(id); });
  if (switches->permits == 0) {
    spdlog::warn("MCP_MAX_CONCURRENT_REQUESTS is 0: every MCP request will be refused as busy");
  } else if (switches->permits == 1) {
    // Its one permit is this machine's: a gateway behind a proxy, whose
    // every caller is remote, would answer nothing but "Server busy".
    spdlog::warn(
        "MCP_MAX_CONCURRENT_REQUESTS is 1: its one permit is kept for callers on this machine, "
        "and every remote MCP request will be refused as busy");
  }

  for (const std::string& line : switches->trusted_proxies.warnings()) spdlog::warn("{}", line);

  state.config = config;
  state.client = api;
  state.agentic_telemetry = server->telemetry;
  state.server = server;
  state.session_manager = sessions;
  // The digests of the keys the service accepted outlive the process, so
  // that a restart leaves no remote caller a newcomer among made-up keys.
  auto keys = std::make_shared<http::KnownKeys>(http::KnownKeys::Options{
      .file = client::quorvelantrix_folder() / http::kAcceptedKeysFile,
      .accepted_for = switches->accepted_key_ttl,
      .refused_for = switches->refused_key_ttl,
      .clock = {}});
  state.concurrency = std::make_shared<http::ConcurrencyLimiter>(
      switches->permits, http::RefusalCount::ClockSource{},
      http::PermitLine{.wait = switches->permit_wait, .verdict = switches->verdict_wait}, std::move(keys),
      std::move(switches->trusted_proxies));
  const std::shared_ptr<http::ConcurrencyLimiter> limiter = state.concurrency;
  state.metrics = metrics;
  const http::HttpRouter router = http::build_http_router(std::move(state));

  spdlog::info("Starting HTTP server on {}:{}", args.host, args.port);
  if (!loopback_bind && !switches->require_auth) {
    spdlog::warn(
        "listening on {}:{}, which is not a loopback address, without MCP_HTTP_REQUIRE_AUTH: "
        "set MCP_HTTP_REQUIRE_AUTH=1, or bind 127.0.0.1",
        args.host, args.port);
  }
  // What a burst of connections took goes back once they close, also when
  // the gateway is idle after them.
  if (!types::return_freed_memory_promptly()) {
    spdlog::debug("the allocator keeps freed memory on its own schedule");
  }
  http::ServeOptions options;
  options.host = args.host;
  options.port = args.port;
  // An interrupt or a stop still ends the gateway at once, by that signal,
  // with its last count of busy refusals written first.
  options.signals = {SIGINT, SIGTERM};
  options.on_signal = [limiter](int number) {
    limiter->write_pending_refusals();
    spdlog::default_logger()->flush();
    ::signal(number, SIG_DFL);
    ::raise(number);
  };
  auto served = http::serve_http(router, options);
  if (!served) return err(start_failure(std::move(served).error()));
  return {};
}

}  // namespace qx::server
