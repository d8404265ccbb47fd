// The handlers behind the gateway's routes, one slot each, and the request
// middleware that runs before every one of them. The router (router.cpp)
// binds them to paths; each is a plain blocking function on a request
// record, run on the runtime's pool, never on the connection's threads.
#pragma once

#include <memory>
#include <string_view>

#include "mcp-client/caller_key.hpp"
#include "mcp-client/service_answers.hpp"
#include "mcp-server/transport/http/app_state.hpp"
#include "mcp-server/transport/http/message.hpp"

namespace qx::server::http {

// Origin and method guard of the MCP paths, public paths, credentials and
// the request scope in which `next` runs (middleware.cpp).
HttpResponse http_request_middleware(const HttpAppState& state, HttpRequest& request,
                                     const HttpHandler& next);

// What the service answered the calls made for a request of `caller`: a
// session kept for it (`session_kept`) is settled as the session table
// says, and a remote caller's key counts as accepted for the permits, or
// no longer once it was only refused as unauthenticated.
void settle_service_answers(const HttpAppState& state, const client::CallerKey& caller,
                            const client::ServiceAnswers& answers, bool session_kept);

// A remote caller that brings its own credential opens `session`: the
// service is asked whom the credential names before anything is kept in
// it, so that a key it accepts holds its session as accepted from its
// first request, however many made-up keys fill the side meanwhile; a
// gateway-answered initialize and tools/list reach no service otherwise.
// What it answered comes back, to be settled once the initialize has
// written the session, so that a key it refused leaves none; none when
// the caller is not asked after.
std::shared_ptr<const client::ServiceAnswers> vouch_for_remote_session(
    const HttpAppState& state, const client::CallerKey& session);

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
