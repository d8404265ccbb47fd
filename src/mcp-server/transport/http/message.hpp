// The gateway's plain request and response records. Everything behind the
// socket (routes, layers, middleware, handlers) takes and gives these, so
// each of them can be exercised without a connection; only the listener and
// its connections (serve.cpp, http1_connection.cpp) know the wire.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::server::http {

struct HttpHeader {
  std::string name;  // as received or as set; compared ASCII case-insensitively
  std::string value;
};
using HttpHeaders = std::vector<HttpHeader>;

bool header_name_equals(std::string_view a, std::string_view b);
// A byte of a field name or another token: visible ASCII but the
// delimiters (),/:;<=>?@[\]{} and the double quote.
bool is_token_char(char c);
// The first value of a header; none when it is absent.
std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name);
// Every value of a header, in received order.
std::vector<std::string_view> header_values(const HttpHeaders& headers, std::string_view name);

// Who opened the connection: the socket's own address, never a header.
struct HttpPeer {
  std::string address;  // textual IP address
  std::uint16_t port = 0;
  bool loopback = false;
};

struct HttpRequest {
  std::string method;  // as received, e.g. "POST"
  std::string target;  // path and query as received
  std::string path;    // target before "?"
  std::string query;   // after "?", without it; empty when there is none
  unsigned version = 11;  // 10, 11 or 20
  HttpHeaders headers;
  std::string body;
  // The body went past the gateway's limit: `body` holds none of it, and
  // every route that reads a body refuses the request with 413.
  bool body_over_limit = false;
  HttpPeer peer;
  // The address the listener is bound to; empty for a wildcard address (or
  // for a request that came through no listener).
  std::string bound_address;
  std::uint16_t bound_port = 0;
  // Set when the client went away before the reply was written.
  std::stop_token stop;

  std::optional<std::string_view> header(std::string_view name) const {
    return find_header(headers, name);
  }
};

// One part of a streamed body: written `wait` after the previous one.
struct StreamStep {
  std::chrono::milliseconds wait{0};
  std::string bytes;
};

// A body produced bit by bit while the connection stays open (the event
// stream). `next` is asked on the connection's own thread and must not
// block: a wait is expressed as the step's `wait`. None ends the body.
class ResponseStream {
 public:
  virtual ~ResponseStream() = default;
  virtual std::optional<StreamStep> next() = 0;
};

struct HttpResponse {
  int status = 200;
  HttpHeaders headers;
  std::string body;
  // Sent instead of `body` when set, with chunked transfer coding.
  std::shared_ptr<ResponseStream> stream{};
  // A 503 for a request that found no permit free: the permit's road logs
  // those as a count, so the tracing layer writes no line for each.
  bool busy_refusal = false;

  std::optional<std::string_view> header(std::string_view name) const {
    return find_header(headers, name);
  }
  // Replaces every value of the header with this one.
  void set_header(std::string_view name, std::string value);
  void add_header(std::string name, std::string value);
  void remove_header(std::string_view name);

  static HttpResponse empty(int status);
  static HttpResponse text(int status, std::string body);  // text/plain; charset=utf-8
  static HttpResponse json(int status, std::string body);  // application/json
};

using HttpHandler = std::function<HttpResponse(HttpRequest&)>;

// Statuses whose answer never carries a body (1xx, 204, 304), whatever its
// headers announce.
bool status_without_body(int status);
// A Content-Length value: decimal digits only, at most 19 of them.
std::optional<std::uint64_t> parse_content_length(std::string_view text);

}  // namespace qx::server::http
