// Scaffolding until the /api/v1 routes, metrics and documents land; removed
// with them.
#include "mcp-server/transport/http/routes.hpp"

namespace qx::server::http {
// The handlers here answer an empty 501 (Not Implemented) whatever is sent: neither the state nor
// the request is read.
HttpResponse handle_rest_initialize(const HttpAppState&, HttpRequest&) {
  return HttpResponse::empty(501);
}
HttpResponse handle_rest_tools_list(const HttpAppState&, HttpRequest&) {
  return HttpResponse::empty(501);
}
HttpResponse handle_rest_tools_call(const HttpAppState&, HttpRequest&) {
  return HttpResponse::empty(501);
}
// The tool's name is ignored too, so known and unknown tools get the same answer.
HttpResponse handle_rest_tool_by_name(const HttpAppState&, HttpRequest&, std::string_view) {
  return HttpResponse::empty(501);
}
HttpResponse handle_health(const HttpAppState&, HttpRequest&) { return HttpResponse::empty(501); }
// Neither metadata handler produces a document; a client asking for one gets the bare status.
HttpResponse protected_resource_metadata(const HttpAppState&, HttpRequest&) {
  return HttpResponse::empty(501);
}
HttpResponse authorization_server_metadata(const HttpAppState&, HttpRequest&) {
  return HttpResponse::empty(501);
}
}  // namespace qx::server::http
