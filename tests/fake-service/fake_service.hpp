// A local stand-in for the cloud API that tests start in-process: an
// HTTP/1.1 server on 127.0.0.1 at a port of the system's choosing. Each test
// registers the replies it needs and afterwards reads back every request the
// server received.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::testing {

using FakeHeaders = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as received
  std::string path;
  std::string query;    // without "?"; empty when there is none
  FakeHeaders headers;  // in received order, names as received
  std::string body;
  // The whole body's length and FNV-1a hash, also past what `body` kept.
  std::uint64_t body_bytes = 0;
  std::uint64_t body_digest = 14695981039346656037ULL;
  std::uint64_t connection = 0;  // which accepted connection carried it

  // First value of a header, names compared ASCII case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

// A body written bit by bit, for replies too large or too slow to hold
// whole: `chunk` again and again (raw, not in chunked coding), `every` apart,
// until `length` bytes went out or the client hung up.
struct StreamedBody {
  // Sent as Content-Length. Without it the body runs until the client hangs
  // up, ended only by closing the connection.
  std::optional<std::uint64_t> length;
  std::string chunk;
  std::chrono::milliseconds every{0};
};

struct Reply {
  int status = 200;
  FakeHeaders headers;
  std::string body;
  std::chrono::milliseconds delay{0};
  // Sent gzip-compressed (with Content-Encoding) when the client accepts it.
  bool gzip = false;
  // Close the connection without answering.
  bool drop_connection = false;
  // Abort the connection without answering: the client reads a reset.
  bool reset_connection = false;
  // Announce the whole body but close the connection halfway through it.
  bool cut_short = false;
  // Answer, then close the connection unannounced: a peer that ends a kept
  // connection once it is idle.
  bool close_after = false;
  // Sent instead of `body`.
  std::optional<StreamedBody> stream{};
  // Held back until this gives true (asked every 2 ms on the server's
  // thread), so a test can make replies wait for other requests instead of
  // for a clock. `delay`, when set, bounds the wait; else 10 s does.
  std::function<bool()> release_when{};
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class FakeService {
 public:
  FakeService();
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:{port}", no trailing "/".
  std::string base_url() const;

  // Routes are matched newest first. A pattern is a path whose segments may
  // be ":name" (any one segment) or a final "*" (the rest); the query is not
  // part of the match. The method "*" matches every method.
  void route(std::string method, std::string pattern, Reply reply);
  // Replies in order, the last one repeating: 503, 503, 200.
  void route(std::string method, std::string pattern, std::vector<Reply> sequence);
  void route(std::string method, std::string pattern, Handler handler);
  // Asked before the routes for every request: a reply it gives answers in
  // their place, as a service refusing some credentials on every route.
  void gate(std::function<std::optional<Reply>(const RecordedRequest&)> before_routes);

  // Bodies past this many bytes are cut in what is recorded (their size
  // and hash stay whole), so a store taking large uploads stays small.
  void keep_bodies_up_to(std::size_t bytes);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // The requests recorded for `path` whose header `name` is `value`: what
  // one caller's credential cost the service.
  std::size_t request_count(std::string_view path, std::string_view name,
                            std::string_view value) const;
  // Waits until at least n requests arrived; false on time-out.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
  // Waits until no request has arrived for `quiet`, so that what a caller's
  // background tasks send after its reply is in; false on time-out.
  bool wait_for_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) const;
  void clear_requests();

  // Connections accepted so far, and those the fake closed or reset
  // itself (not those the client hung up).
  std::size_t connections_opened() const;
  // Waits until the fake itself closed at least n connections; false on
  // time-out.
  bool wait_for_closed_by_fake(std::size_t n, std::chrono::milliseconds timeout) const;

  // Body bytes that streamed replies have handed to the connection so far.
  std::uint64_t streamed_bytes() const;
  // Waits until n streamed replies have ended (sent whole or the client hung
  // up); false on time-out.
  bool wait_for_streams_ended(std::size_t n, std::chrono::milliseconds timeout) const;
  // Nanoseconds the fake spent serving requests, summed: from a request's
  // first line read to its reply written (a reply's delay included). Benches
  // take it out of a round trip to leave the caller's own share.
  std::int64_t service_ns() const;

  struct Impl;  // opaque: the server's state lives in the .cpp

 private:
  std::shared_ptr<Impl> impl_;
};

// A query's name=value pairs in the order sent, each value percent-decoded
// (names as sent).
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query);

// Canned replies shaped as the service and the proxies in front of it answer.
namespace replies {

Reply json(std::string body, int status = 200);
// {"data": inner}
Reply data_wrapped(std::string inner_json, int status = 200);
Reply no_content();
Reply text(std::string body, int status = 200);
// An edge-network error page: "<title>{title}</title>", and a ray id line
// when given.
Reply html_error(int status, std::string title, std::optional<std::string> ray_id = {});
// 402 with {"error":{"message":..., "details":{"required":n,"available":m}}}.
Reply insufficient_credits(std::string message, std::optional<std::int64_t> required,
                           std::optional<std::int64_t> available);
// 429 with, when given, Retry-After; X-RateLimit-Limit unless left out
// (without it the client takes no Retry-After at all).
Reply rate_limited(std::string message, std::optional<std::int64_t> retry_after_seconds,
                   bool with_limit_header = true);
// {"error":{"message":...}} with the status.
Reply error(int status, std::string message);
Reply redirect(int status, std::string location);
Reply slow(Reply reply, std::chrono::milliseconds delay);
Reply gzipped(Reply reply);
Reply dropped();
Reply reset_connection();
Reply cut_short(Reply reply);
// Content-Length `length` (none when absent), then `chunk` every `every`
// until that much went out or the client hangs up.
Reply streamed(std::optional<std::uint64_t> length, std::string chunk,
               std::chrono::milliseconds every = {});
// A JSON reply whose gzip body inflates to `inflated_mib` MiB of spaces while
// staying about a thousand times smaller on the wire. Sent compressed
// whatever the client offers.
Reply gzip_bomb(std::size_t inflated_mib);
// {"<member>": [...], "total": count}, the element at i written by
// `element(i)`: a service answering with far more items than any reply
// shows.
Reply long_list(std::string_view member, std::size_t count,
                const std::function<std::string(std::size_t)>& element);
// The answer to one delivered readiness event.
Reply readiness_ingested(bool inserted = true, bool current_updated = true);
// `failures` replies of the error status, then the success.
std::vector<Reply> failing_then(int status, std::size_t failures, Reply success);

}  // namespace replies

}  // namespace qx::testing
