// The route table and the four layers around it: compression, tracing,
// CORS and the request middleware.
#pragma once

#include <memory>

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

 private:
  std::shared_ptr<const Impl> impl_;
};

HttpRouter build_http_router(HttpAppState state);

}  // namespace qx::server::http
