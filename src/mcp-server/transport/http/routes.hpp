// The handlers behind the gateway's routes, one slot each, and the request
// middleware that runs before every one of them. The router (router.cpp)
// binds them to paths; each is a plain blocking function on a request
// record, run on the runtime's pool, never on the connection's threads.
#pragma once

#include <string_view>

#include "mcp-server/transport/http/app_state.hpp"
#include "mcp-server/transport/http/message.hpp"

namespace qx::server::http {

// Origin and method guard of the MCP paths, public paths, credentials and
// the request scope in which `next` runs (middleware.cpp).
HttpResponse http_request_middleware(const HttpAppState& state, HttpRequest& request,
                                     const HttpHandler& next);

// POST /mcp, /chatgpt, /claude, /client (mcp_endpoint.cpp).
HttpResponse handle_mcp_post(const HttpAppState& state, HttpRequest& request);

// /api/v1 (rest.cpp, rpc.cpp, event_stream.cpp).
HttpResponse handle_rpc(const HttpAppState& state, HttpRequest& request);
HttpResponse handle_rest_initialize(const HttpAppState& state, HttpRequest& request);
HttpResponse handle_rest_tools_list(const HttpAppState& state, HttpRequest& request);
HttpResponse handle_rest_tools_call(const HttpAppState& state, HttpRequest& request);
HttpResponse handle_rest_tool_by_name(const HttpAppState& state, HttpRequest& request,
                                      std::string_view name);
HttpResponse handle_health(const HttpAppState& state, HttpRequest& request);
HttpResponse sse_stream_handler(const HttpAppState& state, HttpRequest& request);

// /metrics and the documents under /.well-known/ (metrics_route.cpp,
// discovery.cpp).
HttpResponse handle_metrics(const HttpAppState& state, HttpRequest& request);
HttpResponse protected_resource_metadata(const HttpAppState& state, HttpRequest& request);
HttpResponse authorization_server_metadata(const HttpAppState& state, HttpRequest& request);

}  // namespace qx::server::http
