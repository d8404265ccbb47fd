// The listener: binds the address, speaks HTTP/1.1 (or HTTP/2 without TLS
// to a client that opens with the HTTP/2 preface) and hands each request
// to the router on the runtime's pool, so the connection threads never
// block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "mcp-server/transport/http/message.hpp"
#include "mcp-server/transport/http/router.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::http {

struct ServeOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 8787;
  // Called once the listener is bound, with the port it got (tests bind 0).
  std::function<void(std::uint16_t)> on_listening{};
  // The gateway never sets it and serves until the process ends; a test
  // that serves in-process ends serving with it.
  std::stop_token stop{};
  // Signals caught while serving: each one that comes runs `on_signal`
  // with its number on a connection thread, outside any signal handler,
  // so it may log; what it does then (the gateway ends the process by
  // the same signal) is its own. None caught when empty.
  std::vector<int> signals{};
  std::function<void(int)> on_signal{};
  // Handlers running at once on the runtime's blocking pool; a request past
  // them waits, in arrival order, for one to end. The router's overload
  // takes it from the gateway's concurrency permits instead.
  std::size_t handler_threads = 64;
  // The permits whose line's requests each get a handler thread beyond
  // `handler_threads` while they wait; the router's overload sets it.
  std::shared_ptr<ConcurrencyLimiter> limiter{};
};

// The handler threads of a gateway that answers `permits` requests at once:
// one for each permit and a few that answer the rest (refusals, "Server
// busy") while every permit is held.
std::size_t handler_threads_for(std::size_t permits);

// Serves until the process ends (or `options.stop`); an error when the
// address does not resolve, no address binds, or serving fails. The slow-
// client limits come from the settings snapshot at the call. Handlers run
// on the runtime's blocking pool, which must be running.
Result<void, std::string> serve_http(const HttpRouter& router, const ServeOptions& options);
// The same listener in front of any handler.
Result<void, std::string> serve_http(HttpHandler handler, const ServeOptions& options);

}  // namespace qx::server::http
