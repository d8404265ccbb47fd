#include "mcp-server/transport/http/serve.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mcp-server/transport/http/h2c_client.hpp"
#include "mcp-server/transport/http/listener_fixture.hpp"
#include "mcp-server/transport/http/raw_http.hpp"
#include "mcp-types/process/process.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "support/mount_namespace.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::http {
namespace {

using namespace std::chrono_literals;
using wire::RawConnection;

std::size_t serve_open_descriptors() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

std::size_t serve_thread_count() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(d)) {
      if (entry->d_name[0] != '.') ++n;
    }
    ::closedir(d);
  }
  return n;
}

// TCP_NODELAY of the listener's end of a connection: the socket of this
// process bound to `server_port` whose peer is `client_port`. None when no
// such socket is open.
std::optional<bool> serve_accepted_nodelay(std::uint16_t server_port, std::uint16_t client_port) {
  std::optional<bool> found;
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return found;
  while (const dirent* entry = ::readdir(d)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t local_len = sizeof local;
    socklen_t peer_len = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != server_port ||
        ntohs(peer.sin_port) != client_port) {
      continue;
    }
    int on = 0;
    socklen_t on_len = sizeof on;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &on_len) == 0) found = on != 0;
  }
  ::closedir(d);
  return found;
}

// Counts the streams alive, so a test can see that dropped ones were freed.
std::atomic<int> g_serve_live_streams{0};

class ServeStepStream final : public ResponseStream {
 public:
  // `count` steps of "s{i}", `wait` apart; none: without end.
  ServeStepStream(std::optional<int> count, std::chrono::milliseconds wait)
      : count_(count), wait_(wait) {
    ++g_serve_live_streams;
  }
  ~ServeStepStream() override { --g_serve_live_streams; }
  std::optional<StreamStep> next() override {
    if (count_ && sent_ >= *count_) return std::nullopt;
    return StreamStep{sent_ == 0 ? 0ms : wait_, "s" + std::to_string(sent_++)};
  }

 private:
  std::optional<int> count_;
  std::chrono::milliseconds wait_;
  int sent_ = 0;
};

// One step, then a failure that is no std::exception.
class ServeThrowingStream final : public ResponseStream {
 public:
  std::optional<StreamStep> next() override {
    if (sent_++ == 0) return StreamStep{0ms, "s0"};
    throw sent_;
  }

 private:
  int sent_ = 0;
};

// A listener on a free port in front of handlers that show what reached
// them.
class ServeHttp : public ::testing::Test {
 protected:
  HttpResponse handle(HttpRequest& r) {
    {
      std::lock_guard lock(mu_);
      seen_.push_back(r);
    }
    if (r.path == "/body") {
      if (r.body_over_limit) return HttpResponse::text(413, "too long");
      return HttpResponse::text(200, std::to_string(r.body.size()));
    }
    if (r.path == "/hello") {
      // What the router gives a HEAD: the GET answer, body included.
      return HttpResponse::text(200, "hello world");
    }
    if (r.path == "/announced") {
      HttpResponse out = HttpResponse::empty(200);
      out.set_header("content-length", "1234");
      return out;
    }
    if (r.path == "/steps") {
      HttpResponse out = HttpResponse::empty(200);
      out.set_header("content-type", "text/event-stream");
      out.stream = std::make_shared<ServeStepStream>(3, 150ms);
      return out;
    }
    if (r.path == "/throwing") {
      HttpResponse out = HttpResponse::empty(200);
      out.stream = std::make_shared<ServeThrowingStream>();
      return out;
    }
    if (r.path == "/endless") {
      HttpResponse out = HttpResponse::empty(200);
      out.stream = std::make_shared<ServeStepStream>(std::nullopt, 10s);
      return out;
    }
    if (r.path == "/wait") {
      // Holds its caller until the client goes away (or 10 s pass).
      std::mutex m;
      std::condition_variable cv;
      bool stopped = false;
      std::stop_callback on_stop(r.stop, [&] {
        std::lock_guard lock(m);
        stopped = true;
        cv.notify_all();
      });
      std::unique_lock lock(m);
      cv.wait_for(lock, 10s, [&] { return stopped; });
      if (stopped) wait_saw_stop_ = true;
      return HttpResponse::text(200, "late");
    }
    return HttpResponse::empty(404);
  }

  std::size_t seen_count() {
    std::lock_guard lock(mu_);
    return seen_.size();
  }
  HttpRequest seen(std::size_t i) {
    std::lock_guard lock(mu_);
    return seen_.at(i);
  }

  std::mutex mu_;
  std::vector<HttpRequest> seen_;
  std::atomic<bool> wait_saw_stop_{false};
  // Last: it serves from construction and stops first.
  testing::TestListener listener_{[this](HttpRequest& r) { return handle(r); }, 2};
  const std::uint16_t port_ = listener_.port();
};

TEST_F(ServeHttp, FillsTheRequestRecordAndKeepsTheConnection) {
  ASSERT_NE(port_, 0);
  RawConnection c(port_);
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.send(
      "POST /body?x=1&y=2 HTTP/1.1\r\nHost: a\r\nX-One: 1\r\nx-one: 2\r\nContent-Length: 5\r\n"
      "\r\nhello"));
  auto first = c.read_response();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->body, "5");
  EXPECT_EQ(first->header("connection"), std::nullopt);

  // Same socket, second request: the connection was kept.
  ASSERT_TRUE(c.send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n"));
  auto second = c.read_response();
  const auto idle_from = std::chrono::steady_clock::now();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "hello world");

  ASSERT_EQ(seen_count(), 2u);
  const HttpRequest r = seen(0);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/body?x=1&y=2");
  EXPECT_EQ(r.path, "/body");
  EXPECT_EQ(r.query, "x=1&y=2");
  EXPECT_EQ(r.version, 11u);
  EXPECT_EQ(r.body, "hello");
  ASSERT_EQ(r.headers.size(), 4u);
  EXPECT_EQ(r.headers[1].name, "X-One");
  EXPECT_EQ(r.headers[2].name, "x-one");
  EXPECT_EQ(header_values(r.headers, "x-one"), (std::vector<std::string_view>{"1", "2"}));
  EXPECT_EQ(r.peer.address, "127.0.0.1");
  EXPECT_TRUE(r.peer.loopback);
  EXPECT_EQ(r.peer.port, seen(1).peer.port);

  // Idle past the keep-alive time (3 s), the server ends the connection.
  // Its timer starts as it writes the reply, before the reply is read here,
  // and a loaded machine can keep this thread from reading at once: half
  // the time shows the connection was kept, not ended with the reply.
  EXPECT_TRUE(c.closed_within(8s));
  EXPECT_GE(std::chrono::steady_clock::now() - idle_from, 1500ms);
}

TEST_F(ServeHttp, ConnectionCloseAndHttp10EndTheConnectionAfterTheReply) {
  ASSERT_NE(port_, 0);
  const std::vector<std::string> requests = {
      "GET /hello HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
      "GET /hello HTTP/1.0\r\n\r\n",
  };
  for (const auto& request : requests) {
    RawConnection c(port_);
    ASSERT_TRUE(c.send(request));
    auto r = c.read_response();
    ASSERT_TRUE(r) << request;
    EXPECT_EQ(r->body, "hello world") << request;
    EXPECT_EQ(r->header("connection"), "close") << request;
    EXPECT_TRUE(c.closed_within(2s)) << request;
  }
}

TEST_F(ServeHttp, HeadIsAnsweredWithTheGetLengthAndNoBody) {
  ASSERT_NE(port_, 0);
  struct Case {
    std::string path;
    std::string length;
  };
  for (const Case& c : {Case{"/hello", "11"}, Case{"/announced", "1234"}}) {
    RawConnection conn(port_);
    ASSERT_TRUE(conn.send("HEAD " + c.path + " HTTP/1.1\r\nHost: a\r\n\r\n"));
    auto head = conn.read_response(true);
    ASSERT_TRUE(head) << c.path;
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->header("content-length"), c.length) << c.path;
    // No body bytes followed: the next answer on the socket starts clean.
    ASSERT_TRUE(conn.send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n"));
    auto next = conn.read_response();
    ASSERT_TRUE(next) << c.path;
    EXPECT_EQ(next->status, 200);
    EXPECT_EQ(next->body, "hello world");
  }
}

TEST_F(ServeHttp, BodyLimitIsTwoMebibytes) {
  // Two mebibytes take longer than the fixture's short head time on a busy
  // machine under a sanitizer; the limit, not the pace, is what is tried.
  testing::TestListener roomy([this](HttpRequest& r) { return handle(r); }, 2, 64, "127.0.0.1",
                              std::chrono::seconds(30));
  const std::uint16_t port = roomy.port();
  ASSERT_NE(port, 0) << roomy.failure();
  const std::size_t limit = std::size_t{2} << 20;
  struct Case {
    std::size_t size;
    bool chunked;
    int status;
    std::string body;
    bool closes;
  };
  const std::vector<Case> cases = {
      {limit, false, 200, std::to_string(limit), false},
      {limit + 1, false, 413, "too long", true},
      {limit, true, 200, std::to_string(limit), false},
      {limit + 1, true, 413, "too long", true},
  };
  for (const auto& c : cases) {
    const std::string label = std::to_string(c.size) + (c.chunked ? " chunked" : "");
    RawConnection conn(port);
    std::string request = "POST /body HTTP/1.1\r\nHost: a\r\n";
    const std::string payload(c.size, 'x');
    if (c.chunked) {
      // Two chunks, so the limit is crossed in the middle of the body.
      const std::size_t half = c.size / 2;
      char a[32], b[32];
      std::snprintf(a, sizeof a, "%zx", half);
      std::snprintf(b, sizeof b, "%zx", c.size - half);
      request += "Transfer-Encoding: chunked\r\n\r\n" + std::string(a) + "\r\n" +
                 payload.substr(0, half) + "\r\n" + b + "\r\n" + payload.substr(half) +
                 "\r\n0\r\n\r\n";
    } else {
      request += "Content-Length: " + std::to_string(c.size) + "\r\n\r\n" + payload;
    }
    std::thread writer([&conn, &request] { (void)conn.send(request); });
    auto r = conn.read_response();
    writer.join();
    ASSERT_TRUE(r) << label;
    EXPECT_EQ(r->status, c.status) << label;
    EXPECT_EQ(r->body, c.body) << label;
    if (c.closes) {
      EXPECT_EQ(r->header("connection"), "close") << label;
      EXPECT_TRUE(conn.closed_within(3s)) << label;
    }
  }
  // The refused ones reached the handler marked, with no body kept.
  std::size_t refused = 0;
  for (std::size_t i = 0; i < seen_count(); ++i) {
    const HttpRequest r = seen(i);
    if (r.body_over_limit) {
      ++refused;
      EXPECT_TRUE(r.body.empty());
    }
  }
  EXPECT_EQ(refused, 2u);
}

// A body comes in whatever slices the socket makes of it: its chunk
// lines and its trailer split across reads.
TEST_F(ServeHttp, AChunkedBodyInSlicesIsReadWhole) {
  ASSERT_NE(port_, 0);
  RawConnection c(port_);
  ASSERT_TRUE(c.send("POST /body HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"));
  const std::string body = "5\r\nhello\r\n6;x=y\r\n world\r\n0\r\nX-Trailer: 1\r\n\r\n";
  for (std::size_t i = 0; i < body.size(); i += 3) {
    ASSERT_TRUE(c.send(body.substr(i, 3)));
    std::this_thread::sleep_for(5ms);
  }
  const auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "11");
  ASSERT_EQ(seen_count(), 1u);
  EXPECT_EQ(seen(0).body, "hello world");
  // Every check ran on the head: a trailer is never read as a header.
  EXPECT_EQ(seen(0).header("x-trailer"), std::nullopt);
}

TEST_F(ServeHttp, ExpectContinueGetsTheGoAheadBeforeTheBody) {
  ASSERT_NE(port_, 0);
  RawConnection c(port_);
  ASSERT_TRUE(c.send(
      "POST /body HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n"));
  auto go = c.read_response();
  ASSERT_TRUE(go);
  EXPECT_EQ(go->status, 100);
  ASSERT_TRUE(c.send("abc"));
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "3");
}

TEST_F(ServeHttp, OversizedHeadGets431AndTheConnectionEnds) {
  ASSERT_NE(port_, 0);
  RawConnection c(port_);
  ASSERT_TRUE(c.send("GET /hello HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(17 * 1024, 'b') +
                     "\r\n\r\n"));
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 431);
  EXPECT_TRUE(c.closed_within(3s));
  EXPECT_EQ(seen_count(), 0u);

  // Just under the cap passes.
  RawConnection fits(port_);
  ASSERT_TRUE(fits.send("GET /hello HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(15 * 1024, 'b') +
                        "\r\n\r\n"));
  auto ok = fits.read_response();
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

TEST_F(ServeHttp, TrickledHeadIsClosedAfterTheHeadTimeout) {
  ASSERT_NE(port_, 0);
  RawConnection c(port_);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(c.send("GET /hello HTTP/1.1\r\n"));
  // One header byte every 50 ms keeps the socket busy but never ends the
  // head; the head's limit (2 s here) is not reset by each byte.
  bool closed = false;
  for (int i = 0; i < 120 && !closed; ++i) {
    if (!c.send("X")) {
      closed = true;
      break;
    }
    closed = c.closed_within(50ms);
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(closed);
  EXPECT_GE(elapsed, 1950ms);
  EXPECT_LT(elapsed, 4100ms);
  EXPECT_EQ(seen_count(), 0u);
}

// The whole body has the head's limit (2 s here), whatever its framing:
// a byte every 50 ms passes any limit on one read, but not that one. The
// client, still sending, is told why before the close.
TEST_F(ServeHttp, DrippingBodyIsAnswered408AndClosedAfterTheHeadTimeout) {
  ASSERT_NE(port_, 0);
  for (const std::string framing :
       {"Content-Length: 100\r\n\r\n", "Transfer-Encoding: chunked\r\n\r\n64\r\n"}) {
    SCOPED_TRACE(framing);
    RawConnection c(port_);
    ASSERT_TRUE(c.send("POST /body HTTP/1.1\r\nHost: a\r\n" + framing));
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    for (int i = 0; i < 120 && !closed; ++i) closed = !c.send("x") || c.closed_within(50ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(closed);
    EXPECT_GE(elapsed, 1950ms);
    EXPECT_LT(elapsed, 4100ms);
    EXPECT_TRUE(c.pending().starts_with("HTTP/1.1 408 Request Timeout\r\n")) << c.pending();
  }
  EXPECT_EQ(seen_count(), 0u);
}

TEST_F(ServeHttp, StreamIsWrittenStepByStep) {
  ASSERT_NE(port_, 0);
  RawConnection c(port_);
  ASSERT_TRUE(c.send("GET /steps HTTP/1.1\r\nHost: a\r\n\r\n"));
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->chunked);
  EXPECT_EQ(r->header("content-length"), std::nullopt);
  ASSERT_EQ(r->chunks, (std::vector<std::string>{"s0", "s1", "s2"}));
  // Each step arrived on its own, its wait after the one before.
  EXPECT_GE(r->chunk_times[1] - r->chunk_times[0], 100ms);
  EXPECT_GE(r->chunk_times[2] - r->chunk_times[1], 100ms);
  // The ended stream leaves the connection usable.
  ASSERT_TRUE(c.send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n"));
  auto next = c.read_response();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "hello world");
}

// Whatever a stream throws ends its own body; the connection it came on,
// and the listener, go on serving.
TEST_F(ServeHttp, AStreamThatThrowsEndsItsOwnBodyOnBothProtocols) {
  ASSERT_NE(port_, 0);
  RawConnection h1(port_);
  ASSERT_TRUE(h1.send("GET /throwing HTTP/1.1\r\nHost: a\r\n\r\n"));
  const auto r = h1.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->chunks, std::vector<std::string>{"s0"});
  ASSERT_TRUE(h1.send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n"));
  const auto after = h1.read_response();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "hello world");

  wire::H2cClient h2(port_);
  const wire::H2cReply streamed = h2.request("GET", "/throwing");
  EXPECT_EQ(streamed.status, 200);
  EXPECT_EQ(streamed.body, "s0");
  EXPECT_EQ(h2.request("GET", "/hello").body, "hello world");

  RawConnection fresh(port_);
  ASSERT_TRUE(fresh.send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n"));
  const auto answered = fresh.read_response();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 200);
}

TEST_F(ServeHttp, DroppedClientStopsItsRequest) {
  ASSERT_NE(port_, 0);
  {
    RawConnection c(port_);
    ASSERT_TRUE(c.send("POST /wait HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n"));
    for (int i = 0; i < 200 && seen_count() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(seen_count(), 1u);
  }
  for (int i = 0; i < 300 && !wait_saw_stop_; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(wait_saw_stop_);
}

TEST_F(ServeHttp, DroppedStreamsLeaveNothingBehind) {
  ASSERT_NE(port_, 0);
  const auto drop_streams = [this](int rounds, int per_round) {
    for (int round = 0; round < rounds; ++round) {
      std::vector<std::unique_ptr<RawConnection>> open;
      for (int i = 0; i < per_round; ++i) {
        auto c = std::make_unique<RawConnection>(port_);
        ASSERT_TRUE(c->connected());
        ASSERT_TRUE(c->send("GET /endless HTTP/1.1\r\nHost: a\r\n\r\n"));
        open.push_back(std::move(c));
      }
      for (auto& c : open) {
        auto head = c->read_head();
        ASSERT_TRUE(head);
        EXPECT_EQ(head->status, 200);
      }
    }
  };
  // Let the first connections allocate what stays for the process.
  drop_streams(1, 20);
  for (int i = 0; i < 500 && g_serve_live_streams.load() != 0; ++i)
    std::this_thread::sleep_for(10ms);
  const std::size_t fds = serve_open_descriptors();

  drop_streams(5, 100);
  for (int i = 0; i < 500 && g_serve_live_streams.load() != 0; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(g_serve_live_streams.load(), 0);
  std::size_t now = serve_open_descriptors();
  for (int i = 0; i < 200 && now > fds; ++i) {
    std::this_thread::sleep_for(10ms);
    now = serve_open_descriptors();
  }
  EXPECT_LE(now, fds);
}

// A reply written in more than one slice must not wait for the client's
// delayed acknowledgement: every accepted socket sends at once, whichever
// protocol the client then speaks.
TEST_F(ServeHttp, AcceptedConnectionsSendWithoutNagleOnBothProtocols) {
  ASSERT_NE(port_, 0);
  RawConnection h1(port_);
  ASSERT_TRUE(h1.send("GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  const auto r = h1.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(serve_accepted_nodelay(port_, h1.local_port()), std::optional<bool>(true));

  wire::H2cClient h2(port_);
  const wire::H2cReply reply = h2.request("GET", "/hello");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "hello world");
  EXPECT_EQ(serve_accepted_nodelay(port_, h2.local_port()), std::optional<bool>(true));
}

// Holds every request until the test opens it (or the request is told to
// stop), counting how many it holds at once.
class ServeHoldGate {
 public:
  HttpResponse handle(HttpRequest& r) {
    std::stop_callback on_stop(r.stop, [this] {
      std::lock_guard inner(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    ++holding_;
    most_ = std::max(most_, holding_);
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_ || r.stop.stop_requested(); });
    --holding_;
    ++served_;
    return HttpResponse::text(200, "done");
  }
  bool wait_holding(int n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return holding_ >= n; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  int most() {
    std::lock_guard lock(mu_);
    return most_;
  }
  int served() {
    std::lock_guard lock(mu_);
    return served_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int holding_ = 0;
  int most_ = 0;
  int served_ = 0;
  bool open_ = false;
};

// Without a bound every open request of every connection and stream held a
// pool thread of its own; past the bound they wait their turn, none lost.
TEST(ServeHttpHandlerThreads, RequestsPastTheBoundWaitForAThreadOnBothProtocols) {
  ServeHoldGate gate;
  testing::TestListener listener([&gate](HttpRequest& r) { return gate.handle(r); }, 1, 3);
  const std::uint16_t port = listener.port();
  ASSERT_NE(port, 0);
  const std::size_t threads_before = serve_thread_count();

  std::vector<std::unique_ptr<RawConnection>> h1;
  for (int i = 0; i < 6; ++i) {
    h1.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(h1.back()->send("GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  }
  wire::H2cClient h2(port);
  for (int i = 0; i < 6; ++i) ASSERT_GT(h2.submit("GET", "/hold"), 0);
  // Sends the streams; nothing can come back while the gate is shut.
  EXPECT_FALSE(h2.wait_all(wire::H2cClient::Clock::now() + 300ms));

  ASSERT_TRUE(gate.wait_holding(3, 5s));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(gate.most(), 3);
  // The three handler threads, and the listener's second I/O thread, which
  // may have started only after the port was known.
  EXPECT_LE(serve_thread_count(), threads_before + 3 + 1);

  gate.open();
  for (auto& c : h1) {
    const auto r = c->read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "done");
  }
  ASSERT_TRUE(h2.wait_all(wire::H2cClient::Clock::now() + 10s));
  for (const auto& [id, reply] : h2.replies()) {
    EXPECT_EQ(reply.status, 200) << "stream " << id;
    EXPECT_EQ(reply.body, "done") << "stream " << id;
  }
  EXPECT_EQ(gate.served(), 12);
  EXPECT_EQ(gate.most(), 3);
}

// A request whose client left while it waited for a thread is never run:
// nothing would read its answer.
TEST(ServeHttpHandlerThreads, ARequestWhoseClientLeftWhileItWaitedIsNotRun) {
  ServeHoldGate gate;
  testing::TestListener listener([&gate](HttpRequest& r) { return gate.handle(r); }, 1, 1);
  const std::uint16_t port = listener.port();
  ASSERT_NE(port, 0);
  RawConnection first(port);
  ASSERT_TRUE(first.send("GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(gate.wait_holding(1, 5s));

  for (int i = 0; i < 3; ++i) {
    RawConnection left(port);
    ASSERT_TRUE(left.send("GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    left.close();
  }
  {
    wire::H2cClient h2(port);
    for (int i = 0; i < 3; ++i) ASSERT_GT(h2.submit("GET", "/hold"), 0);
    EXPECT_FALSE(h2.wait_all(wire::H2cClient::Clock::now() + 200ms));
  }
  // The gateway reads each leave before the thread comes free.
  std::this_thread::sleep_for(300ms);
  gate.open();
  const auto r = first.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);

  RawConnection later(port);
  ASSERT_TRUE(later.send("GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  const auto answered = later.read_response();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 200);
  EXPECT_EQ(gate.served(), 2) << "the six requests whose clients left were run";
}

// Requests still waiting for a thread when the listener stops are dropped
// with their connections: the stop does not wait on them, and nothing they
// held is left behind (the leak checker sees the rest).
TEST(ServeHttpHandlerThreads, AStoppedListenerDropsTheRequestsStillWaiting) {
  ServeHoldGate gate;
  std::vector<std::unique_ptr<RawConnection>> clients;
  const auto started = std::chrono::steady_clock::now();
  {
    testing::TestListener listener([&gate](HttpRequest& r) { return gate.handle(r); }, 1, 1);
    ASSERT_NE(listener.port(), 0);
    for (int i = 0; i < 4; ++i) {
      clients.push_back(std::make_unique<RawConnection>(listener.port()));
      ASSERT_TRUE(clients.back()->send("GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    }
    ASSERT_TRUE(gate.wait_holding(1, 5s));
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
  // The one that ran was told to stop; the three behind it never ran.
  EXPECT_EQ(gate.served(), 1);
  for (auto& c : clients) EXPECT_TRUE(c->closed_within(2s));
}

TEST(ServeHttpBind, AnAddressInUseIsTheError) {
  const HttpHandler handler = [](HttpRequest&) { return HttpResponse::empty(204); };
  testing::TestListener holder(handler, 1);
  ASSERT_NE(holder.port(), 0) << holder.failure();

  ServeOptions second;
  second.port = holder.port();
  bool listened = false;
  second.on_listening = [&](std::uint16_t) { listened = true; };
  auto outcome = serve_http(handler, second);
  ASSERT_FALSE(outcome.ok());
  EXPECT_NE(outcome.error().find("in use"), std::string::npos) << outcome.error();
  EXPECT_FALSE(listened);
}

// The addresses the system resolver gives `name`, as text, that this
// machine can listen on.
std::vector<std::string> serve_listenable_addresses(const char* name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<std::string> out;
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0) return out;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = a->ai_family == AF_INET6
                          ? static_cast<const void*>(
                                &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr)
                          : &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
    if (::inet_ntop(a->ai_family, raw, text, sizeof text) == nullptr) continue;
    const int fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool listenable = fd >= 0 && ::bind(fd, a->ai_addr, a->ai_addrlen) == 0;
    if (fd >= 0) ::close(fd);
    if (listenable && std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
  }
  ::freeaddrinfo(found);
  return out;
}

TEST(ServeHttpBind, AHostNameIsServedOnEveryAddressItResolvesTo) {
  const std::vector<std::string> addresses = serve_listenable_addresses("localhost");
  if (addresses.empty()) GTEST_SKIP() << "localhost does not resolve on this machine";
  testing::TestListener listener([](HttpRequest&) { return HttpResponse::text(200, "named"); }, 1,
                                 64, "localhost");
  ASSERT_NE(listener.port(), 0) << listener.failure();
  for (const std::string& address : addresses) {
    RawConnection c(address, listener.port());
    ASSERT_TRUE(c.connected()) << address;
    ASSERT_TRUE(c.send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n")) << address;
    auto r = c.read_response();
    ASSERT_TRUE(r) << address;
    EXPECT_EQ(r->body, "named") << address;
  }
}

// The machine's resolver as a fresh Debian has it, ::1 and 127.0.0.1 both
// named localhost, in either order: the gateway sees a hosts file of the
// test's own, bound over /etc/hosts in a private mount namespace of the
// test's own, so the machine's file stays as it is.
class ServeHttpCommandOnAName : public ::testing::Test {
 protected:
  qx::testing::TempFolder folder_{"qx-serve-hosts"};
};

std::optional<int> serve_health_status(const std::string& address, std::uint16_t port) {
  RawConnection c(address, port);
  if (!c.connected() || !c.send("GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n")) {
    return std::nullopt;
  }
  auto r = c.read_response();
  if (!r) return std::nullopt;
  return r->status;
}

TEST_F(ServeHttpCommandOnAName, LocalhostIsServedOnBothLoopbackAddressesWhicheverComesFirst) {
  if (serve_listenable_addresses("::1").empty()) GTEST_SKIP() << "no IPv6 loopback here";
  if (!qx::testing::inside_mount_namespace()) {
    qx::testing::rerun_in_mount_namespace();
    return;
  }
  for (const std::string hosts :
       {"::1 localhost\n127.0.0.1 localhost\n", "127.0.0.1 localhost\n::1 localhost\n"}) {
    SCOPED_TRACE(hosts);
    const auto file = folder_.path() / "hosts";
    qx::testing::write_file(file, hosts);
    ASSERT_NO_FATAL_FAILURE(qx::testing::bind_mount(file, "/etc/hosts"));
    const qx::testing::UnmountAtEnd hosts_bound("/etc/hosts");
    const std::uint16_t port = wire::free_loopback_port();
    types::Command cmd(QX_EXECUTABLE);
    cmd.args(
        std::vector<std::string>{"http", "--host", "localhost", "--port", std::to_string(port)});
    cmd.env("QUORVELANTRIX_API_URL", "http://127.0.0.1:9");
    cmd.env("QUORVELANTRIX_API_KEY", "k");
    cmd.env_remove("MCP_HTTP_REQUIRE_AUTH");
    std::jthread gateway([cmd](std::stop_token stop) {
      (void)types::run_process(cmd, types::Deadline::after(120s), stop);
    });
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end && !serve_health_status("127.0.0.1", port) &&
           !serve_health_status("::1", port)) {
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(serve_health_status("127.0.0.1", port), 200);
    EXPECT_EQ(serve_health_status("::1", port), 200);
  }
}

}  // namespace
}  // namespace qx::server::http
