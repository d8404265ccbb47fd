// Scaffolding until the streamable endpoint lands; removed with it.
#include "mcp-server/transport/http/routes.hpp"

namespace qx::server::http {
HttpResponse handle_mcp_post(const HttpAppState&, HttpRequest&) { return HttpResponse::empty(501); }
}  // namespace qx::server::http
