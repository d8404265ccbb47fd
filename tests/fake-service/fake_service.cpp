/*
 * Runs a scripted HTTP/1.1 server on a loopback port, with one background thread driving its
 * sockets and timers. A Session reads a request with RecordingParser and passes it to
 * Impl::dispatch, which records it, asks the gate, then picks a reply from the newest matching
 * route. The Session then plays that reply out: at once, delayed, held, streamed, cut short, or as
 * a closed or reset connection. Test threads set up routes and wait on counters in Impl, which are
 * guarded by its mutex or atomic. The functions in replies build the Reply values that steer the
 * Session.
 */
#include "fake_service.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <variant>

namespace qx::testing {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

bool iequals(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal takes the length from a alone and would
  // otherwise read past a shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Splits into views of the caller's text, so that text must outlive the result. "/a/b" gives "a"
// and "b"; a trailing slash adds an empty segment, so "/a/" and "/a" differ.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    if (path.front() == '/') path.remove_prefix(1);
    auto end = path.find('/');
    out.push_back(path.substr(0, end));
    path = end == std::string_view::npos ? std::string_view() : path.substr(end);
  }
  return out;
}

bool path_matches(std::string_view pattern, std::string_view path) {
  auto want = split_path(pattern);
  auto have = split_path(path);
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (want[i] == "*" && i + 1 == want.size()) return true;
    if (i >= have.size()) return false;
    // A segment such as ":id" accepts exactly one segment with whatever content.
    if (!want[i].empty() && want[i].front() == ':') continue;
    if (want[i] != have[i]) return false;
  }
  return want.size() == have.size();
}

std::string gzip(const std::string& in) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of the zlib
  // ones.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // deflateBound gives the worst-case size, which lets a single Z_FINISH call complete the stream.
  std::string out(deflateBound(&zs, static_cast<uLong>(in.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  // total_out is read before deflateEnd, and deflateEnd runs before the check below so that a
  // failure does not leak the stream.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

// Returns the text with its surrounding quotes, ready to be pasted into a JSON document.
std::string json_escape(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Holds either a handler or a non-empty reply sequence; dispatch uses the sequence when the
// handler is empty.
struct Route {
  std::string method;
  std::string pattern;
  std::vector<Reply> sequence;
  // Replies served so far, which is also the index of the next one until the sequence runs out.
  std::size_t next = 0;
  Handler handler;
};

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    // The first field wins when a name is repeated; header_count tells whether there were more.
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(
      headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); }));
}

// State shared by the server thread and the test threads. ioc is declared first and so destroyed
// last, after the acceptor that depends on it; sessions still waiting in it refer back here by raw
// pointer.
struct FakeService::Impl {
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::uint16_t port = 0;
  // Also supplies the connection ids, which start at 1 because it is incremented before use.
  std::atomic<std::uint64_t> next_connection{0};
  // Under mu; `arrived` tells of each.
  std::size_t closed_by_fake = 0;

  mutable std::mutex mu;
  // Signalled for recorded requests and for connections closed by the fake, so a waiter must test
  // its own condition after waking.
  mutable std::condition_variable arrived;
  std::vector<Route> routes;
  std::function<std::optional<Reply>(const RecordedRequest&)> gate;
  std::vector<RecordedRequest> recorded;
  std::uint64_t streamed_bytes = 0;
  // Sum over fully written, non-streamed replies of the time from the request line to the end of
  // the write, configured delays included.
  std::atomic<std::int64_t> service_ns{0};
  std::size_t streams_ended = 0;
  std::atomic<std::size_t> kept_body_bytes{std::numeric_limits<std::size_t>::max()};
  mutable std::condition_variable stream_ended;

  std::thread thread;

  // Runs on the server thread, so a gate or handler that blocks holds up the other connections
  // too.
  Reply dispatch(const RecordedRequest& req) {
    Handler handler;
    std::function<std::optional<Reply>(const RecordedRequest&)> before_routes;
    {
      std::lock_guard lock(mu);
      // Recorded before the gate and the routes are consulted, so refused and unrouted requests
      // show up in requests() as well.
      recorded.push_back(req);
      arrived.notify_all();
      before_routes = gate;
    }
    // The gate is called on a copy with mu released; it may therefore call methods of the fake
    // that lock mu, which would otherwise deadlock.
    if (before_routes) {
      if (std::optional<Reply> refused = before_routes(req)) return std::move(*refused);
    }
    {
      std::lock_guard lock(mu);
      // Newest first, so a route added later overrides an earlier one that matches the same
      // request.
      for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        if ((it->method != "*" && it->method != req.method) ||
            !path_matches(it->pattern, req.path)) {
          continue;
        }
        if (it->handler) {
          // Copied out because the call happens after unlocking, when another thread may add a
          // route and reallocate the vector.
          handler = it->handler;
          break;
        }
        // The last reply repeats once the sequence is used up: with three replies, the fourth
        // request has next at 3 and gets index 2 again.
        Reply r = it->sequence[std::min(it->next, it->sequence.size() - 1)];
        ++it->next;
        return r;
      }
    }
    if (handler) return handler(req);
    return replies::error(404, "no fake route for " + req.method + " " + req.path);
  }

  void accept();

  void count_streamed(std::size_t n) {
    std::lock_guard lock(mu);
    streamed_bytes += n;
  }
  void count_closed_by_fake() {
    {
      std::lock_guard lock(mu);
      ++closed_by_fake;
    }
    arrived.notify_all();
  }
  void count_stream_end() {
    {
      std::lock_guard lock(mu);
      ++streams_ended;
    }
    stream_ended.notify_all();
  }
};

namespace {

// Keeps header fields in the order they arrived, repeated names included
// (Beast's own field container groups repeated names together).
class RecordingParser final : public http::basic_parser<true> {
 public:
  // keep is fixed for the life of the parser, that is, for one request.
  explicit RecordingParser(std::size_t keep) : keep_(keep) {}
  RecordedRequest request;
  std::chrono::steady_clock::time_point started;

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  // Every byte is counted and hashed; only the first `keep_` are kept.
  void take(string_view body) {
    for (const char c : body) {
      // Updated byte by byte, so the digest does not depend on how the body was split on arrival.
      request.body_digest ^= static_cast<unsigned char>(c);
      request.body_digest *= 1099511628211ULL;
    }
    request.body_bytes += body.size();
    // The check keeps the subtraction from wrapping. With keep_ at 10 and 8 bytes held, 5 new
    // bytes add 2 to the body but 5 to body_bytes.
    if (request.body.size() < keep_) {
      request.body.append(body.data(), std::min(body.size(), keep_ - request.body.size()));
    }
  }


  void on_request_impl(http::verb, string_view method, string_view target, int,
                       error_code&) override {
    // Taken at the request line, so idle time on a kept-alive connection does not count as service
    // time.
    started = std::chrono::steady_clock::now();
    request.method = std::string(method);
    request.target = std::string(target);
  }
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(http::field, string_view name, string_view value, error_code&) override {
    request.headers.emplace_back(std::string(name), std::string(value));
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override {
    take(body);
    // Reports the whole piece as consumed, including bytes that were not kept; the parser would
    // present the remainder again otherwise.
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override {
    // Chunked bodies take the same path without their framing, so they give the same digest as a
    // body sent with a length.
    take(body);
    return body.size();
  }
  void on_finish_impl(error_code&) override {}
  std::size_t keep_;
};

// One client connection. Its pending callbacks hold a shared_ptr to it, so it lives while an
// operation is outstanding and goes away, socket included, when none is left.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, FakeService::Impl* owner, std::uint64_t id)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), owner_(owner), id_(id) {}

  void read() {
    // Read once per request: a connection already waiting for its next request keeps the limit it
    // started with.
    const std::size_t keep = owner_->kept_body_bytes.load();
    // A Beast parser handles a single message, so a new one is made here, while buffer_ stays
    // because it may already hold the start of the next request.
    parser_.emplace(keep);
    // A store that keeps no body whole takes bodies of any size.
    parser_->body_limit(keep == std::numeric_limits<std::size_t>::max()
                            ? std::uint64_t{256} * 1024 * 1024
                            : std::numeric_limits<std::uint64_t>::max());
    parser_->header_limit(1024 * 1024);
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                       self->on_read(ec);
                     });
  }

 private:
  void on_read(boost::system::error_code ec) {
    // Covers a client that closed as well as input that failed to parse or broke a limit; none of
    // these is recorded or answered.
    if (ec) return close();
    RecordedRequest rec = std::move(parser_->request);
    started_ = parser_->started;
    auto q = rec.target.find('?');
    // "/a?b=1" splits into path "/a" and query "b=1". Without a '?' q is npos and the path is the
    // whole target.
    rec.path = rec.target.substr(0, q);
    if (q != std::string::npos) rec.query = rec.target.substr(q + 1);
    rec.connection = id_;
    const bool keep_alive = parser_->keep_alive();
    const std::string accept_encoding = rec.header("Accept-Encoding").value_or("");

    Reply reply = owner_->dispatch(rec);
    // Holds its own copy of the reply because it may run long after this function returns. When
    // several modes are set, the order of the checks decides: drop, reset, stream, plain write.
    auto send = [self = shared_from_this(), reply, keep_alive, accept_encoding] {
      if (reply.drop_connection) return self->close_by_fake();
      if (reply.reset_connection) return self->reset();
      if (reply.stream) return self->write_stream(reply, keep_alive);
      self->write(reply, keep_alive, accept_encoding);
    };
    if (reply.release_when) {
      // With a release condition the delay is no fixed wait but the longest one; without a delay
      // the bound is ten seconds.
      const auto bound = reply.delay.count() > 0 ? reply.delay : std::chrono::milliseconds(10'000);
      hold(reply.release_when, std::chrono::steady_clock::now() + bound, std::move(send));
    } else if (reply.delay.count() > 0) {
      timer_.expires_after(reply.delay);
      timer_.async_wait([send](boost::system::error_code wait_ec) {
        if (!wait_ec) send();
      });
    } else {
      send();
    }
  }

  template <class Send>
  void hold(std::function<bool()> release, std::chrono::steady_clock::time_point bound,
            Send send) {
    // Polls the condition on the server thread about every 2 ms and sends anyway once the bound
    // has passed.
    if (release() || std::chrono::steady_clock::now() >= bound) return send();
    timer_.expires_after(std::chrono::milliseconds(2));
    timer_.async_wait([self = shared_from_this(), release = std::move(release), bound,
                       send = std::move(send)](boost::system::error_code ec) mutable {
      if (!ec) self->hold(std::move(release), bound, std::move(send));
    });
  }

  // Written by hand so that reply headers go out exactly in the given order.
  void write(const Reply& reply, bool keep_alive, const std::string& accept_encoding) {
    const auto status = static_cast<unsigned>(reply.status);
    std::string body = reply.body;
    out_ = "HTTP/1.1 " + std::to_string(status) + " " +
           std::string(http::obsolete_reason(http::int_to_status(status))) + "\r\n";
    for (const auto& [name, value] : reply.headers) out_ += name + ": " + value + "\r\n";
    // Compresses just for clients that offered gzip, and before the length is computed, so
    // Content-Length describes the bytes on the wire.
    if (reply.gzip && accept_encoding.find("gzip") != std::string::npos) {
      out_ += "Content-Encoding: gzip\r\n";
      body = gzip(body);
    }
    // HTTP forbids Content-Length on 1xx and 204 responses.
    if (status != 204 && status >= 200) {
      out_ += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    if (!keep_alive) out_ += "Connection: close\r\n";
    out_ += "\r\n";
    // The header still announces the full size: a 100-byte body cut short promises 100 bytes,
    // sends 50, and then the connection is closed.
    out_ += reply.cut_short ? body.substr(0, body.size() / 2) : body;
    const bool stay = keep_alive && !reply.cut_short && !reply.close_after;
    // out_ is a member because the buffer must stay alive until the asynchronous write completes.
    net::async_write(socket_, net::buffer(out_),
                     [self = shared_from_this(), stay](boost::system::error_code ec, std::size_t) {
                       self->owner_->service_ns +=
                           (std::chrono::steady_clock::now() - self->started_).count();
                       if (ec) return self->close();
                       // This close was the fake's choice and is counted; a close after a failed
                       // write is not.
                       if (!stay) return self->close_by_fake();
                       self->read();
                     });
  }

  void write_stream(const Reply& reply, bool keep_alive) {
    const auto status = static_cast<unsigned>(reply.status);
    // Copied into the session since the chunk is written from across many callbacks, after the
    // reply itself is gone.
    stream_ = *reply.stream;
    left_ = stream_.length;
    out_ = "HTTP/1.1 " + std::to_string(status) + " " +
           std::string(http::obsolete_reason(http::int_to_status(status))) + "\r\n";
    for (const auto& [name, value] : reply.headers) out_ += name + ": " + value + "\r\n";
    if (left_) out_ += "Content-Length: " + std::to_string(*left_) + "\r\n";
    // Without a length the end of the body can be marked only by closing, so such a connection
    // cannot be reused.
    const bool stay = keep_alive && left_.has_value();
    if (!stay) out_ += "Connection: close\r\n";
    out_ += "\r\n";
    net::async_write(socket_, net::buffer(out_),
                     [self = shared_from_this(), stay](boost::system::error_code ec, std::size_t) {
                       if (ec) return self->end_stream(false);
                       self->next_chunk(stay);
                     });
  }

  void next_chunk(bool stay) {
    if (left_ && *left_ == 0) return end_stream(stay);
    std::size_t n = stream_.chunk.size();
    // Trims the last piece: length 10 with a chunk of 4 writes 4, 4 and 2. Without a length the
    // chunk repeats until a write fails.
    if (left_) n = static_cast<std::size_t>(std::min<std::uint64_t>(n, *left_));
    net::async_write(
        socket_, net::buffer(stream_.chunk.data(), n),
        [self = shared_from_this(), stay](boost::system::error_code ec, std::size_t written) {
          // Counted before the error check, so bytes of a partly failed write are included.
          self->owner_->count_streamed(written);
          if (ec) return self->end_stream(false);
          if (self->left_) *self->left_ -= written;
          if (self->stream_.every.count() == 0) return self->next_chunk(stay);
          self->timer_.expires_after(self->stream_.every);
          self->timer_.async_wait([self, stay](boost::system::error_code wait_ec) {
            if (wait_ec) return self->end_stream(false);
            self->next_chunk(stay);
          });
        });
  }

  // Reached for completed and for broken streams alike, and both count as ended.
  void end_stream(bool stay) {
    owner_->count_stream_end();
    if (stay) return read();
    close();
  }

  void close() {
    // Errors are ignored because the peer may have gone already, and then shutdown fails
    // harmlessly.
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  // Counted once the client can see it closed.
  void close_by_fake() {
    close();
    owner_->count_closed_by_fake();
  }

  // A zero linger time makes the close send RST instead of FIN.
  void reset() {
    boost::system::error_code ignored;
    // Must come before close, and there is no shutdown here because that would send a FIN first.
    socket_.set_option(net::socket_base::linger(true, 0), ignored);
    socket_.close(ignored);
    owner_->count_closed_by_fake();
  }

  tcp::socket socket_;
  net::steady_timer timer_;
  FakeService::Impl* owner_;
  std::uint64_t id_;
  // Kept across requests; see read().
  boost::beast::flat_buffer buffer_;
  std::optional<RecordingParser> parser_;
  std::string out_;
  std::chrono::steady_clock::time_point started_;
  StreamedBody stream_;
  // Bytes of the stream still to be sent; empty when the stream has no announced length.
  std::optional<std::uint64_t> left_;
};

}  // namespace

void FakeService::Impl::accept() {
  acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    if (ec) return;  // the acceptor was closed
    // read() stores a shared_ptr in its callback, which is what keeps the new session alive after
    // this statement.
    std::make_shared<Session>(std::move(socket), this, ++next_connection)->read();
    accept();
  });
}

FakeService::FakeService() : impl_(std::make_shared<Impl>()) {
  // Port 0 lets the system pick a free port, so several fakes can run side by side; the number is
  // read back once bind has assigned it.
  tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(net::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Queued before the thread starts, since run() returns at once when there is no work.
  impl_->accept();
  impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

FakeService::~FakeService() {
  impl_->ioc.stop();
  // Must finish before impl_ is released, because the thread uses it by raw pointer. A handler
  // still running delays the join.
  impl_->thread.join();
  // Pending handlers, and the sessions they hold, go with the io_context.
}

std::uint16_t FakeService::port() const { return impl_->port; }

std::string FakeService::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void FakeService::route(std::string method, std::string pattern, Reply reply) {
  route(std::move(method), std::move(pattern), std::vector<Reply>{std::move(reply)});
}

void FakeService::route(std::string method, std::string pattern, std::vector<Reply> sequence) {
  // dispatch indexes with size() - 1, which would wrap on an empty sequence.
  if (sequence.empty()) throw std::invalid_argument("a route needs at least one reply");
  std::lock_guard lock(impl_->mu);
  impl_->routes.push_back(Route{std::move(method), std::move(pattern), std::move(sequence), 0, {}});
}

void FakeService::route(std::string method, std::string pattern, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes.push_back(Route{std::move(method), std::move(pattern), {}, 0, std::move(handler)});
}

void FakeService::gate(std::function<std::optional<Reply>(const RecordedRequest&)> before_routes) {
  std::lock_guard lock(impl_->mu);
  // Replaces the previous gate; an empty function removes it.
  impl_->gate = std::move(before_routes);
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->recorded;
}

std::size_t FakeService::request_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->recorded.size();
}

// Compares the path without its query, and the first field of that name, by exact value.
std::size_t FakeService::request_count(std::string_view path, std::string_view name,
                                       std::string_view value) const {
  std::lock_guard lock(impl_->mu);
  return static_cast<std::size_t>(
      std::count_if(impl_->recorded.begin(), impl_->recorded.end(), [&](const RecordedRequest& r) {
        const auto header = r.header(name);
        return r.path == path && header && *header == value;
      }));
}

bool FakeService::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  // Returns at once if enough requests are already recorded; clear_requests sets this count back
  // to zero.
  std::unique_lock lock(impl_->mu);
  return impl_->arrived.wait_for(lock, timeout, [&] { return impl_->recorded.size() >= n; });
}

std::size_t FakeService::connections_opened() const {
  return static_cast<std::size_t>(impl_->next_connection.load());
}

bool FakeService::wait_for_closed_by_fake(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->arrived.wait_for(lock, timeout, [&] { return impl_->closed_by_fake >= n; });
}

// Waits until a full quiet window passes without a new request; each arrival starts a new window.
// With quiet 50 ms and timeout 200 ms, a request at 160 ms would need a window up to 210 ms, so
// the result is false without further waiting.
bool FakeService::wait_for_quiet(std::chrono::milliseconds quiet,
                                 std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(impl_->mu);
  for (;;) {
    const std::size_t seen = impl_->recorded.size();
    const auto window_end = std::chrono::steady_clock::now() + quiet;
    if (window_end > deadline) return false;
    // Compares the count because arrived is also signalled for closed connections, which must not
    // restart the window.
    if (!impl_->arrived.wait_until(lock, window_end,
                                   [&] { return impl_->recorded.size() != seen; })) {
      return true;
    }
  }
}

void FakeService::keep_bodies_up_to(std::size_t bytes) { impl_->kept_body_bytes.store(bytes); }

void FakeService::clear_requests() {
  // Drops just the recordings: the counters and the positions in reply sequences stay as they are.
  std::lock_guard lock(impl_->mu);
  impl_->recorded.clear();
}

std::int64_t FakeService::service_ns() const { return impl_->service_ns.load(); }

std::uint64_t FakeService::streamed_bytes() const {
  std::lock_guard lock(impl_->mu);
  return impl_->streamed_bytes;
}

bool FakeService::wait_for_streams_ended(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->stream_ended.wait_for(lock, timeout,
                                      [&] { return impl_->streams_ended >= n; });
}

// Keeps order and repeated names. Values are percent-decoded, while names are returned as sent; a
// '+' stays a '+'.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query) {
  auto decoded = [](std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size()) {
        out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(text[i]);
      }
    }
    return out;
  };
  std::vector<std::pair<std::string, std::string>> params;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    params.emplace_back(std::string(pair.substr(0, eq)),
                        eq == std::string_view::npos ? std::string() : decoded(pair.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return params;
}

namespace replies {

Reply json(std::string body, int status) {
  return Reply{status, {{"Content-Type", "application/json"}}, std::move(body), {}, false, false};
}

// inner_json must already be serialised: "[1]" gives {"data":[1]}.
Reply data_wrapped(std::string inner_json, int status) {
  return json("{\"data\":" + inner_json + "}", status);
}

Reply no_content() { return Reply{204, {}, {}, {}, false, false}; }

Reply text(std::string body, int status) {
  return Reply{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body), {}, false,
               false};
}

Reply html_error(int status, std::string title, std::optional<std::string> ray_id) {
  std::string page = "<!DOCTYPE html>\n<html><head><title>" + title +
                     "</title></head>\n<body><h1>" + title + "</h1>\n";
  if (ray_id) page += "<p>Cloudflare Ray ID: <strong>" + *ray_id + "</strong></p>\n";
  page += "</body></html>\n";
  return Reply{status, {{"Content-Type", "text/html; charset=UTF-8"}}, std::move(page), {}, false,
               false};
}

Reply insufficient_credits(std::string message, std::optional<std::int64_t> required,
                           std::optional<std::int64_t> available) {
  std::string details;
  if (required) details += "\"required\":" + std::to_string(*required);
  if (available) {
    // The comma is needed only when "required" was written; with neither value the details are an
    // empty object.
    if (!details.empty()) details += ",";
    details += "\"available\":" + std::to_string(*available);
  }
  return json(
      "{\"error\":{\"message\":" + json_escape(message) + ",\"details\":{" + details + "}}}", 402);
}

Reply rate_limited(std::string message, std::optional<std::int64_t> retry_after_seconds,
                   bool with_limit_header) {
  Reply r = json("{\"error\":{\"message\":" + json_escape(message) + "}}", 429);
  if (with_limit_header) r.headers.emplace_back("X-RateLimit-Limit", "100");
  if (retry_after_seconds)
    r.headers.emplace_back("Retry-After", std::to_string(*retry_after_seconds));
  return r;
}

Reply error(int status, std::string message) {
  return json("{\"error\":{\"message\":" + json_escape(message) + "}}", status);
}

Reply redirect(int status, std::string location) {
  return Reply{status, {{"Location", std::move(location)}}, {}, {}, false, false};
}

Reply slow(Reply reply, std::chrono::milliseconds delay) {
  // On a reply with a release condition this sets the longest wait instead of a fixed one.
  reply.delay = delay;
  return reply;
}

Reply gzipped(Reply reply) {
  reply.gzip = true;
  return reply;
}

// The request is still read and recorded; the connection then closes without a response byte.
Reply dropped() {
  Reply r;
  r.drop_connection = true;
  return r;
}

Reply reset_connection() {
  Reply r;
  r.reset_connection = true;
  return r;
}

Reply cut_short(Reply reply) {
  reply.cut_short = true;
  return reply;
}

Reply streamed(std::optional<std::uint64_t> length, std::string chunk,
               std::chrono::milliseconds every) {
  // An empty chunk would make no progress: next_chunk would go on writing zero bytes.
  if (chunk.empty()) throw std::invalid_argument("a streamed body needs a non-empty chunk");
  Reply r{200, {{"Content-Type", "application/json"}}, {}, {}, false, false};
  r.stream = StreamedBody{length, std::move(chunk), every};
  return r;
}

Reply gzip_bomb(std::size_t inflated_mib) {
  // Once the window is full of spaces, every further MiB compresses to the
  // same byte-aligned run (a sync flush ends each), so the stream is built
  // by repeating that run instead of compressing gigabytes.
  constexpr std::size_t kMiB = 1 << 20;
  const std::string block(kMiB, ' ');
  z_stream zs{};
  // Negative window bits give raw deflate without a wrapper, so the gzip header and trailer are
  // added by hand below.
  if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // Compresses one more block with the same stream, so the window carries over between calls; that
  // is why the first result is kept apart from the later ones.
  auto squeeze = [&] {
    std::string out;
    std::array<char, 64 * 1024> buf{};
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
    zs.avail_in = static_cast<uInt>(block.size());
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf.data());
      zs.avail_out = static_cast<uInt>(buf.size());
      if (deflate(&zs, Z_SYNC_FLUSH) == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
      out.append(buf.data(), buf.size() - zs.avail_out);
    } while (zs.avail_out == 0);
    return out;
  };
  const std::string first = squeeze();
  const std::string repeated = squeeze();
  // A third run equal to the second confirms that repeating it is valid.
  const bool steady = squeeze() == repeated;
  deflateEnd(&zs);
  if (!steady) throw std::runtime_error("deflate output of spaces did not settle");

  // The explicit length is needed because the header contains zero bytes, which would end a C
  // string.
  std::string body("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  // Also keeps inflated_mib - 1 from wrapping at zero, where the body is just the header, the
  // final block and the trailer.
  if (inflated_mib > 0) {
    body.reserve(10 + first.size() + (inflated_mib - 1) * repeated.size() + 10);
    body += first;
    for (std::size_t i = 1; i < inflated_mib; ++i) body += repeated;
  }
  body += std::string("\x03\x00", 2);  // the final, empty block
  const uLong block_crc =
      crc32(0L, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(block.size()));
  uLong crc = crc32(0L, Z_NULL, 0);
  // Combines the checksum of one block repeatedly, which avoids hashing the full inflated size.
  for (std::size_t i = 0; i < inflated_mib; ++i) crc = crc32_combine(crc, block_crc, kMiB);
  const std::uint64_t size = std::uint64_t{inflated_mib} * kMiB;
  // The gzip trailer is the checksum, then the size modulo 2^32, both low byte first: one MiB is
  // written as 00 00 10 00.
  for (std::uint64_t v : {std::uint64_t{crc}, size}) {
    for (int i = 0; i < 4; ++i) body += static_cast<char>((v >> (8 * i)) & 0xff);
  }
  // The gzip flag stays false because the body is compressed already; write would otherwise
  // compress it a second time.
  return Reply{200,
               {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}},
               std::move(body),
               {},
               false,
               false};
}

// element must return serialised JSON for its index; with count 2 the body lists element(0) and
// element(1), followed by a total of 2.
Reply long_list(std::string_view member, std::size_t count,
                const std::function<std::string(std::size_t)>& element) {
  std::string body = "{\"";
  body.append(member).append("\":[");
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) body.push_back(',');
    body.append(element(i));
  }
  body.append("],\"total\":").append(std::to_string(count)).push_back('}');
  return json(std::move(body));
}

Reply readiness_ingested(bool inserted, bool current_updated) {
  return json(std::string(R"({"inserted":)") + (inserted ? "true" : "false") +
              R"(,"current_updated":)" + (current_updated ? "true" : "false") + "}");
}

// With two failures the route answers error, error, success, and dispatch then repeats the
// success. With none the sequence holds just the success, so route still accepts it.
std::vector<Reply> failing_then(int status, std::size_t failures, Reply success) {
  std::vector<Reply> out(failures, error(status, "HTTP " + std::to_string(status) + " from fake"));
  out.push_back(std::move(success));
  return out;
}

}  // namespace replies

}  // namespace qx::testing
