/*
 * Sends hand-made request records through a built router, without sockets, and checks what the
 * router adds around its handlers: routing, CORS headers, compression, tracing and the refusals
 * for unknown paths and methods. Most tests use a rig whose slots record the call and answer a
 * small JSON, with hooks that must be set before handle is called. An OPTIONS request is answered
 * ahead of the middleware; other requests pass through it to a slot or to the 404 and 405
 * fallback. The final tests build the router from the gateway's own handlers instead.
 */
#include "mcp-server/transport/http/router.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-server/transport/http/json_extract.hpp"
#include "support/captured_log.hpp"

namespace qx::server::http {
namespace {

// One entry for a slot that ran. The method is kept because a GET slot also serves HEAD and the
// tests check which of the two it was given. The name stays empty for slots other than the by-name
// route.
struct RoutedCall {
  std::string slot;
  std::string method;
  std::string name;  // the tool name handed to the by-name route
};

// A router over recording slots: each answers a small JSON naming itself,
// unless a test sets `answer`; the middleware passes through unless a test
// sets `refuse`.
class RouterRig {
 public:
  // Entries pile up over the life of the rig and are not cleared between requests, so a test that
  // expects exactly one call per case builds a new rig for it.
  std::vector<RoutedCall> calls;
  int middleware_calls = 0;
  // True just while the middleware waits for next to return; record copies it to tell whether the
  // slot was reached from within.
  bool inside_middleware = false;
  // Overwritten by each recorded call, so it speaks for the latest one.
  bool slot_ran_inside_middleware = false;
  // Returning nullopt lets the request through to next; a response ends it in the middleware.
  std::function<std::optional<HttpResponse>(const HttpRequest&)> refuse;
  std::function<HttpResponse(const std::string& slot, HttpRequest&)> answer;

  // slots() runs while router_ is being initialized. That works because router_ is declared last,
  // so the members its lambdas refer to already exist.
  RouterRig() : router_(build_http_router(HttpAppState{}, slots())) {}
  // The handlers hold a pointer to this rig, so a copied rig would carry a router that still
  // records into the first one.
  RouterRig(const RouterRig&) = delete;
  RouterRig& operator=(const RouterRig&) = delete;

  // Takes the request by value so that a test can pass a temporary, while the router gets an
  // object it may change.
  HttpResponse handle(HttpRequest request) { return router_.handle(request); }

 private:
  HttpResponse record(const std::string& slot, HttpRequest& request, std::string name = {}) {
    // The call is stored before answer is consulted, so it is counted whatever the test then
    // returns.
    calls.push_back({slot, request.method, std::move(name)});
    slot_ran_inside_middleware = inside_middleware;
    if (answer) return answer(slot, request);
    return HttpResponse::json(200, R"({"slot":")" + slot + R"("})");
  }

  RouteSlots::Handler slot(std::string name) {
    // The name is captured by value because the handler outlives this function's parameter.
    return
        [this, name](const HttpAppState&, HttpRequest& request) { return record(name, request); };
  }

  RouteSlots slots() {
    RouteSlots s;
    s.mcp_post = slot("mcp_post");
    s.rpc = slot("rpc");
    s.rest_initialize = slot("rest_initialize");
    s.rest_tools_list = slot("rest_tools_list");
    s.rest_tools_call = slot("rest_tools_call");
    // The by-name route hands over a third argument, so it cannot use slot(). The view is copied
    // into a string because the record is read after the request is gone.
    s.rest_tool_by_name = [this](const HttpAppState&, HttpRequest& request, std::string_view name) {
      return record("rest_tool_by_name", request, std::string(name));
    };
    s.health = slot("health");
    s.stream = slot("stream");
    s.metrics = slot("metrics");
    s.protected_resource = slot("protected_resource");
    s.authorization_server = slot("authorization_server");
    s.middleware = [this](const HttpAppState&, HttpRequest& request, const HttpHandler& next) {
      // Counted before a possible refusal, so middleware_calls tells how many requests came this
      // far, not how many went on.
      ++middleware_calls;
      if (refuse) {
        // Returning here skips next: no slot or fallback runs, and inside_middleware is left
        // false.
        if (auto refusal = refuse(request)) return *refusal;
      }
      inside_middleware = true;
      HttpResponse response = next(request);
      inside_middleware = false;
      return response;
    };
    return s;
  }

  HttpRouter router_;
};

HttpRequest routed_request(std::string method, std::string target, HttpHeaders headers = {}) {
  HttpRequest request;
  request.method = std::move(method);
  request.target = std::move(target);
  // The search reads request.target because the parameter has just been moved from.
  const auto q = request.target.find('?');
  request.path = request.target.substr(0, q);
  if (q != std::string::npos) request.query = request.target.substr(q + 1);
  request.headers = std::move(headers);
  return request;
}

void expect_router_cors_headers(const HttpResponse& response) {
  EXPECT_EQ(response.header("access-control-allow-origin"), "*");
  // Vary may occur several times, since compression adds an entry of its own, so the CORS value is
  // looked for among them. Its three names must stand together in one header value.
  const auto vary = header_values(response.headers, "vary");
  EXPECT_NE(std::find(vary.begin(), vary.end(),
                      "origin, access-control-request-method, access-control-request-headers"),
            vary.end());
}

// Decodes a whole compressed body, or gives nullopt when it is damaged or cut short. The tests
// compare the result with the original text directly, so a failed decode also fails the
// comparison.
std::optional<std::string> router_zlib_decode(const std::string& data, bool gzip) {
  z_stream zs{};
  // 15 is zlib's largest window, and adding 16 makes it expect a gzip wrapper. Without the 16 it
  // expects a zlib wrapper, so the deflate coding has to carry that wrapper and not be a raw
  // deflate stream.
  if (inflateInit2(&zs, gzip ? 15 + 16 : 15) != Z_OK) return std::nullopt;
  std::string out;
  char buffer[16384];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  // Z_OK means there may be more output, so the loop goes on with an empty buffer. Input that ends
  // too early yields no further progress and an error code, which ends the loop as well.
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    rc = inflate(&zs, Z_NO_FLUSH);
    // avail_out is the room left over: with 6384 of the 16384 bytes unused, 10000 were written and
    // are appended.
    out.append(buffer, sizeof buffer - zs.avail_out);
  }
  inflateEnd(&zs);
  // Checked after inflateEnd, so the stream's memory is released on failure too.
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

// A JSON document of about the size of a tool listing.
std::string router_large_json_body() {
  std::string body = R"({"tools":[)";
  // 400 nearly equal entries of more than 110 bytes make a body of over 44,000 bytes. That is
  // larger than the decoder's buffer, so its loop has to run several times, and repetitive enough
  // to shrink far below a quarter.
  for (int i = 0; i < 400; ++i) {
    if (i > 0) body += ",";
    body += R"({"name":"tool_)" + std::to_string(i) +
            R"(","description":"Reads and writes the project's memory, entry )" +
            std::to_string(i) + R"(","inputSchema":{"type":"object"}})";
  }
  return body + "]}";
}

// The rows cover aliases as well: four paths share mcp_post, and two well-known documents share
// authorization_server. The last row shows that a query takes no part in matching the path.
TEST(RouterTable, EveryRouteReachesItsSlot) {
  struct Case {
    std::string_view method;
    std::string_view path;
    std::string_view slot;
  };
  const Case cases[] = {
      {"POST", "/api/v1/rpc", "rpc"},
      {"POST", "/api/v1/initialize", "rest_initialize"},
      {"GET", "/api/v1/tools/list", "rest_tools_list"},
      {"POST", "/api/v1/tools/call", "rest_tools_call"},
      {"POST", "/api/v1/tools/search", "rest_tool_by_name"},
      {"GET", "/api/v1/health", "health"},
      {"GET", "/api/v1/stream", "stream"},
      {"GET", "/health", "health"},
      {"GET", "/metrics", "metrics"},
      {"GET", "/.well-known/oauth-protected-resource", "protected_resource"},
      {"GET", "/.well-known/oauth-authorization-server", "authorization_server"},
      {"GET", "/.well-known/openid-configuration", "authorization_server"},
      {"POST", "/mcp", "mcp_post"},
      {"POST", "/chatgpt", "mcp_post"},
      {"POST", "/claude", "mcp_post"},
      {"POST", "/client", "mcp_post"},
      {"POST", "/mcp?default_context_mode=deep", "mcp_post"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.path));
    // A new rig per row makes the count of one call and the middleware flag speak for this row
    // alone.
    RouterRig rig;
    const HttpResponse response =
        rig.handle(routed_request(std::string(c.method), std::string(c.path)));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"slot":")" + std::string(c.slot) + R"("})");
    ASSERT_EQ(rig.calls.size(), 1u);
    EXPECT_EQ(rig.calls[0].slot, c.slot);
    EXPECT_TRUE(rig.slot_ran_inside_middleware);
    // Allow belongs to requests whose method has no route on the path, so a routed answer must not
    // carry it.
    EXPECT_FALSE(response.header("allow"));
    expect_router_cors_headers(response);
  }
}

TEST(RouterTable, HeadOnEveryGetRouteGivesTheGetAnswer) {
  const std::string_view paths[] = {"/api/v1/tools/list",
                                    "/api/v1/health",
                                    "/api/v1/stream",
                                    "/health",
                                    "/metrics",
                                    "/.well-known/oauth-protected-resource",
                                    "/.well-known/oauth-authorization-server",
                                    "/.well-known/openid-configuration"};
  for (const auto path : paths) {
    SCOPED_TRACE(std::string(path));
    RouterRig rig;
    // Large enough to be compressed, so the encoding headers are compared too.
    rig.answer = [](const std::string&, HttpRequest&) {
      return HttpResponse::json(200, router_large_json_body());
    };
    const HttpHeaders gzip = {{"Accept-Encoding", "gzip"}};
    const HttpResponse get = rig.handle(routed_request("GET", std::string(path), gzip));
    const HttpResponse head = rig.handle(routed_request("HEAD", std::string(path), gzip));
    ASSERT_EQ(rig.calls.size(), 2u);
    // The slot sees HEAD as it came in, not rewritten to GET.
    EXPECT_EQ(rig.calls[1].method, "HEAD");
    EXPECT_EQ(rig.calls[0].slot, rig.calls[1].slot);
    EXPECT_EQ(head.status, get.status);
    // The router keeps the body on a HEAD answer, which lets the headers describe what a GET would
    // send.
    EXPECT_EQ(head.body, get.body);
    // Sizes first, then pairs by index: the headers must match in order as well as in content.
    ASSERT_EQ(head.headers.size(), get.headers.size());
    for (std::size_t i = 0; i < head.headers.size(); ++i) {
      EXPECT_EQ(head.headers[i].name, get.headers[i].name);
      EXPECT_EQ(head.headers[i].value, get.headers[i].value);
    }
    EXPECT_FALSE(head.header("allow"));
  }
}

// A GET route also lists HEAD, a POST route lists POST alone. Methods are case-sensitive, so "get"
// on "/health" is refused. A POST to "/api/v1/tools/list" gives 405 and does not run a tool named
// list: the fixed path wins over the one that takes a name.
TEST(RouterTable, UnroutedMethodOnAKnownPathIs405WithItsMethods) {
  struct Case {
    std::string_view method;
    std::string_view path;
    std::string_view allow;
  };
  const Case cases[] = {
      {"GET", "/mcp", "POST"},
      {"PUT", "/mcp", "POST"},
      {"DELETE", "/mcp", "POST"},
      {"HEAD", "/mcp", "POST"},
      {"GET", "/claude", "POST"},
      {"POST", "/health", "GET,HEAD"},
      {"get", "/health", "GET,HEAD"},
      {"DELETE", "/metrics", "GET,HEAD"},
      {"POST", "/api/v1/tools/list", "GET,HEAD"},
      {"GET", "/api/v1/tools/call", "POST"},
      {"GET", "/api/v1/tools/search", "POST"},
      {"PATCH", "/.well-known/openid-configuration", "GET,HEAD"},
      {"GET", "/api/v1/rpc", "POST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.path));
    RouterRig rig;
    const HttpResponse response =
        rig.handle(routed_request(std::string(c.method), std::string(c.path)));
    EXPECT_EQ(response.status, 405);
    EXPECT_EQ(response.body, "");
    EXPECT_EQ(response.header("allow"), c.allow);
    // header() gives a single value, so a second Allow would go unnoticed without this count.
    EXPECT_EQ(header_values(response.headers, "allow").size(), 1u);
    EXPECT_TRUE(rig.calls.empty());
    // The fallback sits inside the layers, behind the middleware.
    EXPECT_EQ(rig.middleware_calls, 1);
    expect_router_cors_headers(response);
  }
}

// Paths must match exactly: a trailing slash, other letter case or a doubled slash makes an
// unknown path. "/mc%70" is "/mcp" once decoded, yet it stays unknown because fixed paths are
// compared undecoded. An empty tool name and a name of two segments do not reach the by-name route
// either.
TEST(RouterTable, UnknownPathIs404WithoutAllow) {
  const std::string_view paths[] = {"/mcp/",
                                    "/health/",
                                    "/MCP",
                                    "/mcpx",
                                    "//mcp",
                                    "/",
                                    "/api/v1",
                                    "/api/v1/",
                                    "/api/v1/health/",
                                    "/api/v1/mcp",
                                    "/api/v1/tools/",
                                    "/api/v1/tools/a/b",
                                    "/api/v1/tools",
                                    "/api/v2/tools/list",
                                    "/mc%70",
                                    ""};
  for (const auto path : paths) {
    // Both methods are tried because the table has GET and POST routes, and a near miss on either
    // kind must end in 404, not 405.
    for (const std::string_view method : {"GET", "POST"}) {
      SCOPED_TRACE(std::string(method) + " '" + std::string(path) + "'");
      RouterRig rig;
      const HttpResponse response =
          rig.handle(routed_request(std::string(method), std::string(path)));
      EXPECT_EQ(response.status, 404);
      EXPECT_EQ(response.body, "");
      EXPECT_FALSE(response.header("allow"));
      EXPECT_TRUE(rig.calls.empty());
      EXPECT_EQ(rig.middleware_calls, 1);
      expect_router_cors_headers(response);
    }
  }
}

// The path is split before decoding, so "a%2Fb" is one segment that becomes the name "a/b",
// whereas a plain slash would make two. Hex digits work in either case: "%E2%82%AC" and
// "%e2%82%ac" both give the three bytes of the euro sign. An incomplete or non-hex escape such as
// "%4" or "%zz" is kept as written.
TEST(RouterTable, ToolNameSegmentIsPercentDecoded) {
  struct Case {
    std::string_view segment;
    std::string_view name;
  };
  const Case cases[] = {
      {"search", "search"},
      {"my%20tool", "my tool"},
      {"a%2Fb", "a/b"},
      {"%E2%82%AC", "\xE2\x82\xAC"},
      {"%e2%82%ac", "\xE2\x82\xAC"},
      {"100%", "100%"},
      {"%zz", "%zz"},
      {"%4", "%4"},
      {"list%20", "list "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.segment));
    RouterRig rig;
    const HttpResponse response =
        rig.handle(routed_request("POST", "/api/v1/tools/" + std::string(c.segment) + "?x=1"));
    EXPECT_EQ(response.status, 200);
    ASSERT_EQ(rig.calls.size(), 1u);
    EXPECT_EQ(rig.calls[0].slot, "rest_tool_by_name");
    EXPECT_EQ(rig.calls[0].name, c.name);
  }

  // Bytes that are no text never reach the handler.
  RouterRig rig;
  // The bytes FF and FE do not occur in UTF-8. The router answers 400 itself, as the empty call
  // list shows.
  const HttpResponse response = rig.handle(routed_request("POST", "/api/v1/tools/%FF%FE"));
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.body, "Invalid URL: Invalid UTF-8 in `name`");
  EXPECT_TRUE(rig.calls.empty());
}

// An OPTIONS request gets 200 even on a path that does not exist; there just the Allow header is
// missing. On a known path Allow still lists the methods of the route.
TEST(RouterCors, EveryOptionsRequestIsAPreflightAnsweredBeforeTheMiddleware) {
  struct Case {
    std::string_view path;
    std::optional<std::string_view> allow;
  };
  const Case cases[] = {
      {"/mcp", "POST"},           {"/health", "GET,HEAD"}, {"/api/v1/tools/search", "POST"},
      {"/nowhere", std::nullopt}, {"/mcp/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    RouterRig rig;
    // The middleware would turn away everything with 401, so the 200 below shows that the
    // preflight is answered without asking it.
    rig.refuse = [](const HttpRequest&) { return HttpResponse::text(401, "Unauthorized"); };
    const HttpResponse response = rig.handle(routed_request(
        "OPTIONS", std::string(c.path),
        {{"Origin", "https://evil.example"},
         {"Access-Control-Request-Method", "POST"},
         {"Access-Control-Request-Headers", "content-type, mcp-session-id, authorization"}}));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "");
    EXPECT_EQ(response.header("access-control-allow-methods"), "*");
    EXPECT_EQ(response.header("access-control-allow-headers"), "*");
    expect_router_cors_headers(response);
    EXPECT_EQ(response.header("allow"), c.allow);
    // Browsers reject a wildcard origin together with credentials, so this header must stay absent
    // as long as the origin is "*".
    EXPECT_FALSE(response.header("access-control-allow-credentials"));
    EXPECT_FALSE(response.header("access-control-expose-headers"));
    EXPECT_FALSE(response.header("access-control-max-age"));
    EXPECT_EQ(rig.middleware_calls, 0);
    EXPECT_TRUE(rig.calls.empty());
  }
}

// Allow is added outside the middleware and depends on the method and path of the request, not on
// the status or on who refused it.
TEST(RouterMiddleware, RefusalOnAKnownPathCarriesAllowOnlyForAnUnroutedMethod) {
  RouterRig rig;
  rig.refuse = [](const HttpRequest& request) -> std::optional<HttpResponse> {
    if (request.method == "GET") return HttpResponse::empty(405);
    if (!request.header("x-api-key")) return HttpResponse::text(401, "Unauthorized");
    return std::nullopt;
  };

  // The middleware's own 405 has no Allow; the router supplies it because GET has no route on this
  // path.
  const HttpResponse get = rig.handle(routed_request("GET", "/mcp"));
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.header("allow"), "POST");
  expect_router_cors_headers(get);

  // POST is routed here, so its 401 goes out without Allow.
  const HttpResponse unauthorized = rig.handle(routed_request("POST", "/mcp"));
  EXPECT_EQ(unauthorized.status, 401);
  EXPECT_FALSE(unauthorized.header("allow"));

  // PUT is not routed on this path, so even a 401 carries Allow. The fallback did not run, since
  // the middleware refused first.
  const HttpResponse put = rig.handle(routed_request("PUT", "/mcp"));
  EXPECT_EQ(put.status, 401);
  EXPECT_EQ(put.header("allow"), "POST");

  EXPECT_TRUE(rig.calls.empty());
  EXPECT_EQ(rig.middleware_calls, 3);

  // With the key present refuse gives nullopt, and this fourth request is the first to reach a
  // slot.
  const HttpResponse allowed = rig.handle(routed_request("POST", "/mcp", {{"x-api-key", "k"}}));
  EXPECT_EQ(allowed.status, 200);
  ASSERT_EQ(rig.calls.size(), 1u);
  EXPECT_TRUE(rig.slot_ran_inside_middleware);
}

// Gives one step with 4096 bytes and then nullopt, which ends the stream. An object can be read
// through just once, so the test makes a new one per answer.
class RouterOneChunkStream final : public ResponseStream {
 public:
  std::optional<StreamStep> next() override {
    if (done_) return std::nullopt;
    done_ = true;
    return StreamStep{std::chrono::milliseconds(0), std::string(4096, 'x')};
  }

 private:
  bool done_ = false;
};

TEST(RouterCompression, PredicateAndAcceptEncodingDecideTheCoding) {
  // Two questions are kept apart. Content type, size and streaming decide whether an answer may be
  // compressed at all; Accept-Encoding then picks the coding or none.
  struct Case {
    std::string_view content_type;
    std::size_t body_size;
    bool streamed;
    std::optional<std::string_view> accept_encoding;
    std::optional<std::string_view> coding;  // none: left as it is
    // True for an answer that may be compressed, even if this client gets it plain: a cache has to
    // know that another Accept-Encoding could give other bytes.
    bool varies_on_encoding;
  };
  // The size bound lies between 31 and 32 bytes. The higher weight wins, and gzip wins a tie even
  // when listed second. A weight of 0 rules a coding out, and "gzip;q=2" is passed over in favour
  // of deflate. Images are left alone except SVG, and "application/grpc" and
  // "application/grpc+proto" are excluded while "application/grpc-web" is not.
  const Case cases[] = {
      {"application/json", 20, false, "gzip", std::nullopt, false},
      {"application/json", 31, false, "gzip", std::nullopt, false},
      {"application/json", 32, false, "gzip", "gzip", true},
      {"application/json", 4096, false, "gzip", "gzip", true},
      {"application/json", 4096, false, "deflate", "deflate", true},
      {"application/json", 4096, false, std::nullopt, std::nullopt, true},
      {"application/json", 4096, false, "identity", std::nullopt, true},
      {"application/json", 4096, false, "br", std::nullopt, true},
      {"application/json", 4096, false, "gzip;q=0", std::nullopt, true},
      {"application/json", 4096, false, "gzip;q=0, deflate;q=0.000", std::nullopt, true},
      {"application/json", 4096, false, "gzip;q=0.2, deflate;q=0.8", "deflate", true},
      {"application/json", 4096, false, "deflate;q=0.5, gzip;q=0.9", "gzip", true},
      {"application/json", 4096, false, "deflate, gzip", "gzip", true},
      {"application/json", 4096, false, "br, deflate", "deflate", true},
      {"application/json", 4096, false, "GZip ; Q=0.5", "gzip", true},
      {"application/json", 4096, false, "gzip;q=2, deflate", "deflate", true},
      {"text/event-stream", 4096, false, "gzip", std::nullopt, false},
      {"text/event-stream; charset=utf-8", 4096, false, "gzip", std::nullopt, false},
      {"application/grpc", 4096, false, "gzip", std::nullopt, false},
      {"application/grpc+proto", 4096, false, "gzip", std::nullopt, false},
      {"application/grpc-web", 4096, false, "gzip", "gzip", true},
      {"image/png", 4096, false, "gzip", std::nullopt, false},
      {"image/svg+xml", 4096, false, "gzip", "gzip", true},
      {"text/plain; charset=utf-8", 4096, false, "gzip", "gzip", true},
      {"application/json", 0, true, "gzip", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.content_type) + " " + std::to_string(c.body_size) + " " +
                 std::string(c.accept_encoding.value_or("(none)")));
    RouterRig rig;
    const std::string original(c.body_size, 'a');
    // Captures original and the current case by reference, which holds because handle is called
    // within the same iteration.
    rig.answer = [&](const std::string&, HttpRequest&) {
      HttpResponse response = HttpResponse::empty(200);
      response.add_header("content-type", std::string(c.content_type));
      response.body = original;
      if (c.streamed) response.stream = std::make_shared<RouterOneChunkStream>();
      return response;
    };
    HttpHeaders headers;
    if (c.accept_encoding) headers.push_back({"accept-encoding", std::string(*c.accept_encoding)});
    const HttpResponse response = rig.handle(routed_request("GET", "/health", headers));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("content-encoding"), c.coding);
    const auto vary = header_values(response.headers, "vary");
    // An exact count, so a repeated entry fails as much as a missing one. The CORS entry is a
    // different value and is not counted.
    EXPECT_EQ(std::count(vary.begin(), vary.end(), "accept-encoding"),
              c.varies_on_encoding ? 1 : 0);
    if (c.coding) {
      // The expected wrapper follows from the announced coding, so a gzip label on zlib data would
      // fail to decode.
      EXPECT_EQ(router_zlib_decode(response.body, *c.coding == "gzip"), original);
    } else {
      EXPECT_EQ(response.body, original);
    }
  }
}

TEST(RouterCompression, LargeJsonIsGzippedAndDecodesBack) {
  RouterRig rig;
  const std::string body = router_large_json_body();
  // The handler brings a content length and a Vary of its own, two headers the compression has to
  // reconcile with what it does to the body.
  rig.answer = [&](const std::string&, HttpRequest&) {
    HttpResponse response = HttpResponse::json(200, body);
    response.add_header("content-length", std::to_string(body.size()));
    response.add_header("vary", "Accept-Encoding");
    return response;
  };
  for (const std::string_view coding : {"gzip", "deflate"}) {
    SCOPED_TRACE(std::string(coding));
    const HttpResponse response = rig.handle(
        routed_request("POST", "/api/v1/rpc", {{"Accept-Encoding", std::string(coding)}}));
    EXPECT_EQ(response.header("content-encoding"), coding);
    EXPECT_EQ(response.header("content-type"), "application/json");
    // The old length would be wrong; the listener measures the new body.
    EXPECT_FALSE(response.header("content-length"));
    // A handler's own Vary naming the coding is not repeated.
    const auto vary = header_values(response.headers, "vary");
    // The count looks for the lower-case spelling that the router writes. The handler wrote
    // "Accept-Encoding", so zero means the router recognized it despite the capitals and added
    // nothing.
    EXPECT_EQ(std::count(vary.begin(), vary.end(), "accept-encoding"), 0);
    // With a body of over 44,000 bytes this asks for real compression, not merely for a changed
    // header.
    EXPECT_LT(response.body.size(), body.size() / 4);
    EXPECT_EQ(router_zlib_decode(response.body, coding == "gzip"), body);
  }
}

// Coding the bytes a second time under a single header would leave a client unable to read them.
// The body is far above the 32-byte bound, so its size is not what keeps it from being compressed.
TEST(RouterCompression, AnAlreadyEncodedBodyIsLeftAlone) {
  RouterRig rig;
  const std::string body(4096, 'z');
  rig.answer = [&](const std::string&, HttpRequest&) {
    HttpResponse response = HttpResponse::empty(200);
    response.add_header("content-encoding", "br");
    response.body = body;
    return response;
  };
  const HttpResponse response =
      rig.handle(routed_request("GET", "/metrics", {{"accept-encoding", "gzip"}}));
  EXPECT_EQ(response.header("content-encoding"), "br");
  EXPECT_EQ(header_values(response.headers, "content-encoding").size(), 1u);
  EXPECT_EQ(response.body, body);
}

// A request logs one started and one finished line at debug level; a 5xx adds an error line, while
// a 404 does not. A code without a known reason phrase is classified by its number, as in "Status
// code: 599". The two 503 rows differ just in busy_refusal, which suppresses the error line.
TEST(RouterTracing, EachRequestIsTracedAndServerErrorsLogged) {
  struct Case {
    std::string_view method;
    std::string_view target;
    int status;
    std::optional<std::string_view> failure;  // the classification of a 5xx
    bool busy_refusal = false;                // counted where the permit is taken instead
  };
  const Case cases[] = {
      {"GET", "/health", 200, std::nullopt},
      {"POST", "/mcp", 503, "Status code: 503 Service Unavailable"},
      {"POST", "/mcp", 503, std::nullopt, true},
      {"POST", "/api/v1/rpc", 500, "Status code: 500 Internal Server Error"},
      {"POST", "/mcp", 599, "Status code: 599"},
      {"GET", "/nowhere?q=1", 404, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
    RouterRig rig;
    rig.answer = [&](const std::string&, HttpRequest&) {
      HttpResponse response = HttpResponse::empty(c.status);
      response.busy_refusal = c.busy_refusal;
      return response;
    };
    // Must exist before the request is handled in order to catch its lines. The pattern puts the
    // level in front of the message, which the starts_with checks below rely on.
    const qx::testing::CapturedLog log("%l %v");
    // The two headers carry recognizable credentials, and the loop below looks for them in each
    // captured line, including lines the test does not otherwise sort.
    HttpRequest request = routed_request(
        std::string(c.method), std::string(c.target),
        {{"Authorization", "Bearer tr4ced-n3ver-token"}, {"x-api-key", "k3y-n3ver-logged"}});
    const HttpResponse response = rig.handle(std::move(request));
    EXPECT_EQ(response.status, c.status);

    const auto lines = log.lines();
    const std::string fields =
        "method=" + std::string(c.method) + " uri=" + std::string(c.target) + " version=HTTP/1.1";
    // Lines are sorted by their fixed phrase, so unrelated log lines do not disturb the counts.
    std::vector<std::string> started;
    std::vector<std::string> finished;
    std::vector<std::string> failed;
    for (const auto& line : lines) {
      EXPECT_EQ(line.find("tr4ced-n3ver-token"), std::string::npos) << line;
      EXPECT_EQ(line.find("k3y-n3ver-logged"), std::string::npos) << line;
      if (line.find("started processing request") != std::string::npos) started.push_back(line);
      if (line.find("finished processing request") != std::string::npos) finished.push_back(line);
      if (line.find("response failed") != std::string::npos) failed.push_back(line);
    }
    // The count is asserted because element 0 is read next.
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(started[0].starts_with("debug ")) << started[0];
    EXPECT_NE(started[0].find(fields), std::string::npos) << started[0];
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_TRUE(finished[0].starts_with("debug ")) << finished[0];
    // The status follows directly after the unit of the latency, for example " ms status=503", so
    // this also fixes the unit as milliseconds.
    EXPECT_NE(finished[0].find(" ms status=" + std::to_string(c.status)), std::string::npos)
        << finished[0];
    EXPECT_NE(finished[0].find("latency="), std::string::npos) << finished[0];
    if (c.failure) {
      ASSERT_EQ(failed.size(), 1u);
      EXPECT_TRUE(failed[0].starts_with("error ")) << failed[0];
      // The quotes and the following "latency=" close off the text: "Status code: 599" cannot
      // match a longer classification.
      EXPECT_NE(failed[0].find("classification=\"" + std::string(*c.failure) + "\" latency="),
                std::string::npos)
          << failed[0];
    } else {
      EXPECT_TRUE(failed.empty());
    }
  }
}

// The router does not act on body_over_limit itself. The refusal arises when a handler asks for
// the body, here through extract_json_body, so a route that reads none answers normally.
TEST(RouterBodyLimit, OnlyRoutesThatReadABodyRefuseAnOversizedOne) {
  RouterRig rig;
  rig.answer = [](const std::string& slot, HttpRequest& request) {
    if (slot != "rest_tools_call") return HttpResponse::json(200, R"({"status":"ok"})");
    auto body = extract_json_body(request);
    // The error is already a finished response, so the handler hands it back as it is.
    if (!body) return body.error();
    return HttpResponse::json(200, body->dump());
  };
  HttpRequest health = routed_request("GET", "/health");
  health.body_over_limit = true;
  const HttpResponse read_nothing = rig.handle(std::move(health));
  EXPECT_EQ(read_nothing.status, 200);
  EXPECT_EQ(read_nothing.body, R"({"status":"ok"})");

  HttpRequest call =
      routed_request("POST", "/api/v1/tools/call", {{"content-type", "application/json"}});
  call.body_over_limit = true;
  const HttpResponse refused = rig.handle(std::move(call));
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.body, "Failed to buffer the request body: length limit exceeded");
  // The 413 is made inside a slot and still gets the CORS headers on the way out, so a browser
  // client can read it.
  expect_router_cors_headers(refused);

  HttpRequest within =
      routed_request("POST", "/api/v1/tools/call", {{"content-type", "application/json"}});
  within.body = R"({"tool":"help"})";
  const HttpResponse read = rig.handle(std::move(within));
  EXPECT_EQ(read.status, 200);
  // The body is parsed and written out again. The texts can be compared because the input has a
  // single key and no whitespace.
  EXPECT_EQ(read.body, R"({"tool":"help"})");
}

TEST(RouterGateway, BuiltRouterAnswersPreflightItself) {
  // The one-argument form binds the gateway's own handlers. A default state is enough here, since
  // the preflight is answered before a handler would need it.
  const HttpRouter router = build_http_router(HttpAppState{});
  HttpRequest request = routed_request("OPTIONS", "/mcp", {{"Origin", "http://localhost:3000"}});
  const HttpResponse response = router.handle(request);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("allow"), "POST");
  EXPECT_EQ(response.header("access-control-allow-methods"), "*");
  expect_router_cors_headers(response);
}

// Only what the gateway's handlers answer from memory skips the pool: the
// fixed documents and a ping or notification, never a tool's road, a long
// body or a router bound to other handlers.
TEST(RouterGateway, AnswersWithoutBlockingOnlyWhatNeverBlocks) {
  const HttpRouter router = build_http_router(HttpAppState{});
  struct Case {
    const char* method;
    const char* target;
    std::string body;
    // What answers_without_blocking must say. It is asked about the request alone; handle is not
    // called for these cases.
    bool quick;
  };
  // At 40 bytes this is short enough to be quick. With 600 spaces appended it is the same JSON at
  // 640 bytes, and the answer turns to false.
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  // Besides a long body, the false rows hold what cannot be recognized as one simple message: a
  // batch, cut-off text, a method that is no string, an empty body. A ping on "/api/v1/rpc" is
  // false too, so path and message both count, while a query on an alias path does no harm.
  const Case cases[] = {
      {"GET", "/health", "", true},
      {"HEAD", "/api/v1/health", "", true},
      {"GET", "/metrics", "", true},
      {"GET", "/.well-known/oauth-protected-resource", "", true},
      {"GET", "/.well-known/openid-configuration", "", true},
      {"POST", "/mcp", ping, true},
      {"POST", "/claude?context_mode=minimal", ping, true},
      {"POST", "/mcp", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", true},
      {"POST", "/mcp", R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", false},
      {"POST", "/mcp", R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{}})", false},
      {"POST", "/mcp", ping + std::string(600, ' '), false},
      {"POST", "/mcp", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", false},
      {"POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"ping")", false},
      {"POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":7})", false},
      {"POST", "/mcp", "", false},
      {"GET", "/mcp", "", false},
      {"POST", "/health", "", false},
      {"POST", "/api/v1/rpc", ping, false},
      {"GET", "/api/v1/tools/list", "", false},
      {"GET", "/api/v1/stream", "", false},
      {"GET", "/nowhere", "", false},
  };
  for (const Case& c : cases) {
    HttpRequest request = routed_request(c.method, c.target);
    request.body = c.body;
    EXPECT_EQ(router.answers_without_blocking(request), c.quick)
        << c.method << " " << c.target << " " << c.body.substr(0, 60);
  }
  // Slots bound by the caller may block anywhere.
  const HttpRouter bound = build_http_router(HttpAppState{}, gateway_route_slots());
  HttpRequest health = routed_request("GET", "/health");
  EXPECT_FALSE(bound.answers_without_blocking(health));
}

}  // namespace
}  // namespace qx::server::http
