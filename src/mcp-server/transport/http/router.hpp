// The route table and the four layers around it: compression, tracing,
// CORS and the request middleware.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "mcp-server/transport/http/app_state.hpp"
#include "mcp-server/transport/http/message.hpp"

namespace qx::server::http {

class HttpRouter {
 public:
  struct Impl;
  explicit HttpRouter(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

  // The whole answer to one request, layers included. Blocking: run it on
  // the runtime's pool.
  HttpResponse handle(HttpRequest& request) const;
  // Whether the gateway's own handlers answer this request without ever
  // blocking (health, metrics, the discovery documents, a ping or a
  // notification on an MCP path), judged by route, method and a short body
  // alone. Always false for a router given its slots by the caller.
  bool answers_without_blocking(const HttpRequest& request) const;
  // The permits of the gateway's concurrency bound.
  std::size_t request_permits() const;
  std::shared_ptr<ConcurrencyLimiter> concurrency() const;

 private:
  std::shared_ptr<const Impl> impl_;
};

// What a router binds: one function per route handler and the request
// middleware. The gateway binds those of routes.hpp; a test binds its own to
// watch the table and the layers without the handlers behind them.
struct RouteSlots {
  using Handler = std::function<HttpResponse(const HttpAppState&, HttpRequest&)>;
  using NamedHandler =
      std::function<HttpResponse(const HttpAppState&, HttpRequest&, std::string_view)>;
  using Middleware =
      std::function<HttpResponse(const HttpAppState&, HttpRequest&, const HttpHandler&)>;

  Handler mcp_post;
  Handler rpc;
  Handler rest_initialize;
  Handler rest_tools_list;
  Handler rest_tools_call;
  NamedHandler rest_tool_by_name;  // given the decoded name segment
  Handler health;
  Handler stream;
  Handler metrics;
  Handler protected_resource;
  Handler authorization_server;
  Middleware middleware;
};

// The handlers and middleware declared in routes.hpp.
RouteSlots gateway_route_slots();

HttpRouter build_http_router(HttpAppState state);
HttpRouter build_http_router(HttpAppState state, RouteSlots slots);

}  // namespace qx::server::http
