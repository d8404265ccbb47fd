// Scaffolding until the middleware lands; removed with it.
#include "mcp-server/transport/http/routes.hpp"

namespace qx::server::http {
HttpResponse http_request_middleware(const HttpAppState&, HttpRequest& request,
                                     const HttpHandler& next) {
  return next(request);
}
}  // namespace qx::server::http
