// Scaffolding until the router lands; removed with it.
#include "mcp-server/transport/http/router.hpp"

namespace qx::server::http {
struct HttpRouter::Impl {};
HttpResponse HttpRouter::handle(HttpRequest&) const { return HttpResponse::empty(501); }
HttpRouter build_http_router(HttpAppState) {
  return HttpRouter(std::make_shared<const HttpRouter::Impl>());
}
}  // namespace qx::server::http
