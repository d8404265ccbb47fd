#include "mcp-server/transport/http/metrics_route.hpp"

#include <string>

#include "mcp-server/transport/http/routes.hpp"
#include "mcp-types/metrics/metrics.hpp"

namespace qx::server::http {

HttpResponse handle_metrics(const HttpAppState& state, HttpRequest&) {
  if (!state.metrics) return HttpResponse::text(503, "metrics recorder not installed");
  HttpResponse response = HttpResponse::empty(200);
  response.set_header("content-type", std::string(kPrometheusContentType));
  response.body = state.metrics->render();
  return response;
}

}  // namespace qx::server::http
