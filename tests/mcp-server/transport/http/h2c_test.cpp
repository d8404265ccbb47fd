// HTTP/2 without TLS on the gateway's listener, asked by curl with prior
// knowledge: in front of test handlers that show what reached them, and on
// the built executable.
#include "mcp-server/transport/http/h2c.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "mcp-server/transport/http/listener_fixture.hpp"
#include "mcp-server/transport/http/raw_http.hpp"
#include "mcp-server/transport/http/serve.hpp"
#include "mcp-types/process/process.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "support/settings_scope.hpp"

namespace qx::server::http {
namespace {

using namespace std::chrono_literals;

struct H2cCurl {
  bool ran = false;  // curl started and ended on its own
  int code = -1;     // its exit code
  std::string out;
  std::string err;
};

// curl over HTTP/2 by prior knowledge; `-w` writes the status and version
// after the body so that one run shows all three.
H2cCurl h2c_curl(const std::vector<std::string>& args, std::chrono::seconds limit = 20s) {
  types::Command cmd("/usr/bin/curl");
  cmd.args(std::vector<std::string>{"-sS", "--http2-prior-knowledge", "--max-time",
                                    std::to_string(limit.count())});
  cmd.args(args);
  auto run = types::run_process(cmd, types::Deadline::after(limit + 5s));
  if (!run) return {};
  return {!run->timed_out && run->status.code.has_value(), run->status.code.value_or(-1), run->out,
          run->err};
}

const std::string kH2cStatusFormat = "|%{http_code}|%{http_version}";

std::string h2c_lowercase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

class H2cStepStream final : public ResponseStream {
 public:
  H2cStepStream(int count, std::chrono::milliseconds wait) : count_(count), wait_(wait) {}
  std::optional<StreamStep> next() override {
    if (sent_ >= count_) return std::nullopt;
    const auto wait = sent_ == 0 ? 0ms : wait_;
    return StreamStep{wait, "s" + std::to_string(sent_++)};
  }

 private:
  int count_;
  std::chrono::milliseconds wait_;
  int sent_ = 0;
};

class H2cServe : public ::testing::Test {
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
    if (r.path == "/hello") return HttpResponse::text(200, "hello world");
    if (r.path == "/announced") {
      HttpResponse out = HttpResponse::empty(200);
      out.set_header("content-length", "1234");
      return out;
    }
    if (r.path == "/steps" || r.path == "/slow-steps") {
      HttpResponse out = HttpResponse::empty(200);
      out.set_header("content-type", "text/event-stream");
      out.stream = r.path == "/steps" ? std::make_shared<H2cStepStream>(3, 150ms)
                                      : std::make_shared<H2cStepStream>(2, 10s);
      return out;
    }
    if (r.path == "/pair") {
      // Each of two requests waits for the other: both answer "both" only
      // when they ran at the same time.
      std::unique_lock lock(mu_);
      ++pair_arrivals_;
      pair_cv_.notify_all();
      const bool met = pair_cv_.wait_for(lock, 5s, [&] { return pair_arrivals_ >= 2; });
      if (met) ++pair_met_;
      return HttpResponse::text(200, met ? "both" : "alone");
    }
    if (r.path == "/wait") {
      std::mutex m;
      std::condition_variable cv;
      bool stopped = false;
      std::stop_callback on_stop(r.stop, [&] {
        std::lock_guard guard(m);
        stopped = true;
        cv.notify_all();
      });
      std::unique_lock lock(m);
      cv.wait_for(lock, 10s, [&] { return stopped; });
      if (stopped) wait_saw_stop_ = true;
      return HttpResponse::text(200, "late");
    }
    HttpResponse out = HttpResponse::text(200, "ok");
    out.add_header("X-Mixed-Case", "kept");
    out.add_header("Connection", "keep-alive");
    return out;
  }

  std::vector<HttpRequest> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

  std::string url(std::string_view path) const { return url_at(port_, path); }
  static std::string url_at(std::uint16_t port, std::string_view path) {
    return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
  }

  std::mutex mu_;
  std::condition_variable pair_cv_;
  int pair_arrivals_ = 0;
  std::atomic<int> pair_met_{0};
  std::vector<HttpRequest> seen_;
  std::atomic<bool> wait_saw_stop_{false};
  // Last: it serves from construction and stops first.
  testing::TestListener listener_{[this](HttpRequest& r) { return handle(r); }, 4};
  const std::uint16_t port_ = listener_.port();
};

TEST_F(H2cServe, StreamBecomesTheSameRequestRecordAndTheReplyIsValidHttp2) {
  ASSERT_NE(port_, 0);
  const H2cCurl got = h2c_curl({"-i", "-X", "PUT", "-H", "X-One: 1", "-H", "x-one: 2", "-H",
                                "content-type: text/plain", "--data-binary", "hello", "-w",
                                kH2cStatusFormat, url("/echo?x=1&y=2")});
  ASSERT_TRUE(got.ran) << got.err;
  ASSERT_EQ(got.code, 0) << got.err;
  EXPECT_TRUE(got.out.starts_with("HTTP/2 200")) << got.out;
  EXPECT_TRUE(got.out.ends_with("ok|200|2")) << got.out;
  // Names go out lower-cased, and the one-connection fields not at all.
  const std::string lower_head = got.out.substr(0, got.out.find("\r\n\r\n"));
  EXPECT_NE(lower_head.find("x-mixed-case: kept"), std::string::npos) << lower_head;
  EXPECT_EQ(h2c_lowercase(lower_head).find("connection:"), std::string::npos) << lower_head;
  EXPECT_NE(lower_head.find("content-length: 2"), std::string::npos) << lower_head;

  const auto requests = seen();
  ASSERT_EQ(requests.size(), 1u);
  const HttpRequest& r = requests[0];
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.target, "/echo?x=1&y=2");
  EXPECT_EQ(r.path, "/echo");
  EXPECT_EQ(r.query, "x=1&y=2");
  EXPECT_EQ(r.version, 20u);
  EXPECT_EQ(r.body, "hello");
  EXPECT_EQ(r.header("host"), "127.0.0.1:" + std::to_string(port_));
  EXPECT_EQ(header_values(r.headers, "x-one"), (std::vector<std::string_view>{"1", "2"}));
  for (const auto& h : r.headers) EXPECT_FALSE(h.name.starts_with(":")) << h.name;
  EXPECT_EQ(r.peer.address, "127.0.0.1");
  EXPECT_TRUE(r.peer.loopback);
  EXPECT_NE(r.peer.port, 0);
}

TEST_F(H2cServe, HeadAnswersCarryTheLengthButNoBody) {
  ASSERT_NE(port_, 0);
  struct Case {
    const char* path;
    const char* length;
  };
  for (const Case c : {Case{"/hello", "11"}, Case{"/announced", "1234"}}) {
    const H2cCurl got = h2c_curl({"-I", "-w", kH2cStatusFormat, url(c.path)});
    ASSERT_TRUE(got.ran) << got.err;
    EXPECT_EQ(got.code, 0) << c.path << ": " << got.err;
    const auto end = got.out.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << got.out;
    EXPECT_NE(got.out.find(std::string("content-length: ") + c.length), std::string::npos)
        << got.out;
    EXPECT_EQ(got.out.substr(end + 4), "|200|2") << c.path;
  }
}

TEST_F(H2cServe, BodiesPastTheLimitReachTheHandlerFlaggedAndEmpty) {
  // Bodies of up to 20 MiB take longer than the fixture's short head time
  // on a busy machine under a sanitizer; the limit, not the pace, is tried.
  testing::TestListener roomy([this](HttpRequest& r) { return handle(r); }, 4, 64, "127.0.0.1",
                              std::chrono::seconds(30));
  ASSERT_NE(roomy.port(), 0) << roomy.failure();
  struct Case {
    std::size_t size;
    bool chunked;  // no content-length: the limit is found while reading
    const char* expected;
  };
  const Case cases[] = {{std::size_t{1} << 20, false, "1048576|200"},
                        {(std::size_t{2} << 20) + 1, false, "too long|413"},
                        {std::size_t{3} << 20, true, "too long|413"},
                        {std::size_t{20} << 20, false, "too long|413"}};
  const std::string file = ::testing::TempDir() + "/h2c_body.bin";
  for (const Case& c : cases) {
    {
      std::FILE* f = std::fopen(file.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      const std::string block(c.size, 'a');
      ASSERT_EQ(std::fwrite(block.data(), 1, block.size(), f), block.size());
      std::fclose(f);
    }
    std::vector<std::string> args{"-w", "|%{http_code}", "--data-binary", "@" + file};
    if (c.chunked) args.insert(args.end(), {"-H", "content-length:", "-H", "transfer-encoding:"});
    args.push_back(url_at(roomy.port(), "/body"));
    const H2cCurl got = h2c_curl(args);
    ASSERT_TRUE(got.ran) << got.err;
    EXPECT_EQ(got.out, c.expected) << c.size << " bytes: " << got.err;
  }
  std::remove(file.c_str());
  int flagged = 0;
  for (const auto& r : seen()) {
    if (!r.body_over_limit) continue;
    ++flagged;
    EXPECT_TRUE(r.body.empty());
  }
  EXPECT_EQ(flagged, 3);
  // The connection still serves after a refusal.
  const H2cCurl after = h2c_curl({url_at(roomy.port(), "/hello")});
  EXPECT_EQ(after.out, "hello world");
}

// curl 7.88 drops the second stream of a prior-knowledge connection, so
// nghttp2's own load client opens the two streams here.
TEST_F(H2cServe, TwoStreamsOfOneConnectionRunAtTheSameTime) {
  ASSERT_NE(port_, 0);
  types::Command load("/usr/bin/h2load");
  load.args(std::vector<std::string>{"-n", "2", "-c", "1", "-m", "2", url("/pair")});
  auto run = types::run_process(load, types::Deadline::after(20s));
  ASSERT_TRUE(run) << "h2load (scripts/install-deps.sh test) is needed";
  EXPECT_NE(run->out.find("2 succeeded"), std::string::npos) << run->out << run->err;
  const auto requests = seen();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].peer.port, requests[1].peer.port);
  EXPECT_EQ(pair_met_, 2);
}

TEST_F(H2cServe, StreamedBodyArrivesInStepsAndEndsTheStream) {
  ASSERT_NE(port_, 0);
  const auto started = std::chrono::steady_clock::now();
  const H2cCurl whole = h2c_curl({"-N", "-w", kH2cStatusFormat, url("/steps")});
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(whole.ran) << whole.err;
  EXPECT_EQ(whole.out, "s0s1s2|200|2");
  EXPECT_GE(elapsed, 300ms);

  // The first step is out long before the second is due.
  const H2cCurl cut = h2c_curl({"-N", url("/slow-steps")}, 1s);
  ASSERT_TRUE(cut.ran) << cut.err;
  EXPECT_EQ(cut.code, 28) << cut.err;  // curl's own time limit
  EXPECT_EQ(cut.out, "s0");
}

TEST_F(H2cServe, ClientLeavingStopsTheRequestsWork) {
  ASSERT_NE(port_, 0);
  const H2cCurl got = h2c_curl({url("/wait")}, 1s);
  ASSERT_TRUE(got.ran) << got.err;
  EXPECT_EQ(got.code, 28);
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!wait_saw_stop_ && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(wait_saw_stop_);
}

TEST_F(H2cServe, SlowClientLimitsHoldAsForHttp11) {
  ASSERT_NE(port_, 0);
  // Preface only, then nothing: closed when the first head is due, the
  // head's time (2 s) after the accept, as over HTTP/1.1; not the
  // keep-alive time (3 s) after the preface.
  wire::RawConnection idle(port_);
  ASSERT_TRUE(idle.connected());
  const auto idle_from = std::chrono::steady_clock::now();
  ASSERT_TRUE(idle.send(kH2cClientPreface));
  EXPECT_TRUE(idle.closed_within(5s));
  EXPECT_GE(std::chrono::steady_clock::now() - idle_from, 1950ms);
  EXPECT_LT(std::chrono::steady_clock::now() - idle_from, 2900ms);

  // A request whose body never comes (SETTINGS, then HEADERS of a POST to
  // "/" without END_STREAM, in HPACK's static table): cut off at the head's
  // limit (answered 408 on its stream first), and never handed to a handler.
  wire::RawConnection stalled(port_);
  ASSERT_TRUE(stalled.connected());
  using namespace std::string_view_literals;
  ASSERT_TRUE(stalled.send(std::string(kH2cClientPreface) +
                           std::string("\x00\x00\x00\x04\x00\x00\x00\x00\x00"sv) +
                           std::string("\x00\x00\x03\x01\x04\x00\x00\x00\x01\x83\x84\x86"sv)));
  EXPECT_TRUE(stalled.closed_within(5s));
  EXPECT_TRUE(seen().empty());
}

TEST_F(H2cServe, OversizedHeaderBlockIsRefusedAnd11StillWorksOnThePort) {
  ASSERT_NE(port_, 0);
  const H2cCurl got =
      h2c_curl({"-w", "|%{http_code}", "-H", "x-big: " + std::string(20000, 'b'), url("/hello")});
  ASSERT_TRUE(got.ran) << got.err;
  EXPECT_EQ(got.out, "|431") << got.err;
  EXPECT_TRUE(seen().empty());

  types::Command plain("/usr/bin/curl");
  plain.args(std::vector<std::string>{"-sS", "--http1.1", "-w", kH2cStatusFormat, url("/hello")});
  auto run = types::run_process(plain, types::Deadline::after(10s));
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out, "hello world|200|1.1");
}

// The gateway as a child process; its cloud API is an address nothing
// listens on, which health and ping never reach.
class H2cOnTheExecutable : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = wire::free_loopback_port();
    types::Command cmd(QX_EXECUTABLE);
    cmd.args(
        std::vector<std::string>{"http", "--host", "127.0.0.1", "--port", std::to_string(port_)});
    cmd.env("QUORVELANTRIX_API_URL", "http://127.0.0.1:9");
    cmd.env("QUORVELANTRIX_API_KEY", "k");
    cmd.env_remove("MCP_HTTP_REQUIRE_AUTH");
    gateway_ = std::jthread([cmd](std::stop_token stop) {
      (void)types::run_process(cmd, types::Deadline::after(120s), stop);
    });
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
      if (h2c_curl({"-o", "/dev/null", url("/health")}, 2s).code == 0) return;
      std::this_thread::sleep_for(100ms);
    }
    FAIL() << "the gateway did not answer on port " << port_;
  }
  void TearDown() override {
    gateway_.request_stop();
    if (gateway_.joinable()) gateway_.join();
  }

  std::string url(std::string_view path) const { return url_at(port_, path); }
  static std::string url_at(std::uint16_t port, std::string_view path) {
    return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
  }

  std::uint16_t port_ = 0;
  std::jthread gateway_;
};

TEST_F(H2cOnTheExecutable, HealthAndPingOverHttp2) {
  const H2cCurl health = h2c_curl({"-w", kH2cStatusFormat, url("/health")});
  ASSERT_EQ(health.code, 0) << health.err;
  EXPECT_EQ(health.out, R"({"server":"quorvelantrix-mcp","status":"ok","version":"1.0.5"}|200|2)");

  const H2cCurl head = h2c_curl({"-I", url("/health")});
  ASSERT_EQ(head.code, 0) << head.err;
  EXPECT_TRUE(head.out.starts_with("HTTP/2 200")) << head.out;
  EXPECT_NE(head.out.find("content-length: 62"), std::string::npos) << head.out;
  EXPECT_TRUE(head.out.ends_with("\r\n\r\n")) << head.out;

  const H2cCurl ping =
      h2c_curl({"-w", kH2cStatusFormat, "-H", "content-type: application/json", "-H",
                "accept: application/json, text/event-stream", "--data-binary",
                R"({"jsonrpc":"2.0","id":7,"method":"ping"})", url("/mcp")});
  ASSERT_EQ(ping.code, 0) << ping.err;
  EXPECT_EQ(ping.out, R"({"jsonrpc":"2.0","id":7,"result":{}}|200|2)");
}

// Frames of a client, written by hand (HPACK literals without Huffman).
std::string h2c_frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                      const std::string& payload) {
  std::string f;
  const auto length = static_cast<std::uint32_t>(payload.size());
  f += static_cast<char>(length >> 16);
  f += static_cast<char>(length >> 8);
  f += static_cast<char>(length);
  f += static_cast<char>(type);
  f += static_cast<char>(flags);
  for (int shift = 24; shift >= 0; shift -= 8) f += static_cast<char>(stream >> shift);
  return f + payload;
}

// SETTINGS_INITIAL_WINDOW_SIZE (4) for every stream the client opens.
std::string h2c_initial_window(std::uint32_t size) {
  std::string settings{"\x00\x04", 2};
  for (int shift = 24; shift >= 0; shift -= 8) settings += static_cast<char>(size >> shift);
  return h2c_frame(4, 0, 0, settings);
}

// GET / on `stream`, the request complete.
std::string h2c_get(std::uint32_t stream) {
  std::string block;
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {":method", "GET"}, {":scheme", "http"}, {":authority", "127.0.0.1"}, {":path", "/"}}) {
    block += '\0';
    block += static_cast<char>(name.size());
    block += name;
    block += static_cast<char>(value.size());
    block += value;
  }
  return h2c_frame(1, 0x5, stream, block);
}

// A client that announces a zero window and asks GET / on stream 1.
std::string h2c_shut_window_request() {
  return std::string(kH2cClientPreface) + h2c_initial_window(0) + h2c_get(1);
}

// The streams the server's frames reset with ENHANCE_YOUR_CALM.
std::vector<std::uint32_t> h2c_calm_resets(std::string_view out) {
  std::vector<std::uint32_t> reset;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(out[i]); };
  for (std::size_t at = 0; at + 9 <= out.size();) {
    const std::size_t length = (std::size_t{byte(at)} << 16) | (byte(at + 1) << 8) | byte(at + 2);
    const std::uint32_t stream = ((std::uint32_t{byte(at + 5)} & 0x7f) << 24) |
                                 (std::uint32_t{byte(at + 6)} << 16) |
                                 (std::uint32_t{byte(at + 7)} << 8) | byte(at + 8);
    if (byte(at + 3) == 3 && length == 4 && at + 13 <= out.size() && byte(at + 12) == 0xb)
      reset.push_back(stream);
    at += 9 + length;
  }
  return reset;
}

// The gateway's bound counted a held reply by the bytes it had left to
// send, while the buffer it kept was as large as it was made: replies with
// room to spare held more than the bound said.
TEST(H2cHeldReplyBound, AHeldReplyCountsTheBufferItKeeps) {
  auto held = std::make_shared<H2cHeldReplies>(std::size_t{64} << 20);
  std::optional<std::int32_t> asked;
  H2cSession session(
      H2cLimits{.held_replies = held}, HttpPeer{}, std::stop_token{},
      [&](std::int32_t id, HttpRequest) { asked = id; }, H2cSession::Clock::now());
  ASSERT_TRUE(session.receive(h2c_shut_window_request()));
  ASSERT_EQ(asked, 1);
  HttpResponse reply = HttpResponse::text(200, std::string(100000, 'x'));
  reply.body.reserve(std::size_t{1} << 20);
  const std::size_t kept = reply.body.capacity();
  session.respond(1, std::move(reply));
  std::string out;
  ASSERT_TRUE(session.produce(out, std::size_t{64} << 10));
  EXPECT_FALSE(out.empty());
  EXPECT_EQ(held->held(), kept);
  session.abandon();
  EXPECT_EQ(held->held(), 0U);
}

// A reply sure to be held past the gateway's bound was made in full and
// only then reset, so zero-window clients kept the handlers busy making
// replies thrown away: with the client's window shut and the bound full, a
// stream is now reset before its handler runs, whether it comes in then or
// waited for the pool meanwhile; one whose window opens, and any client with
// an open window, is served.
TEST(H2cHeldReplyBound, AStreamSureToBeHeldPastTheBoundIsResetBeforeItsHandlerRuns) {
  // Room for one reply of 100,000 bytes, not two.
  auto held = std::make_shared<H2cHeldReplies>(150000);
  std::vector<std::int32_t> asked;
  const auto count = [&](std::int32_t id, HttpRequest) { asked.push_back(id); };
  const auto reply = [] { return HttpResponse::text(200, std::string(100000, 'x')); };
  const auto resets = [](H2cSession& session) {
    std::string out;
    EXPECT_TRUE(session.produce(out, std::size_t{1} << 20));
    return h2c_calm_resets(out);
  };
  using Ids = std::vector<std::int32_t>;
  using Resets = std::vector<std::uint32_t>;
  H2cSession shut(H2cLimits{.held_replies = held}, HttpPeer{}, std::stop_token{}, count,
                  H2cSession::Clock::now());
  ASSERT_TRUE(shut.receive(h2c_shut_window_request() + h2c_get(3) + h2c_get(5)));
  ASSERT_EQ(asked, (Ids{1, 3, 5}));
  shut.respond(1, reply());
  shut.respond(3, reply());
  EXPECT_EQ(resets(shut), (Resets{3}));
  ASSERT_TRUE(held->full());
  // Stream 5 waited for a handler while the bound filled.
  EXPECT_TRUE(shut.reset_if_held_past_budget(5));
  EXPECT_EQ(resets(shut), (Resets{5}));

  ASSERT_TRUE(shut.receive(h2c_get(7)));
  EXPECT_EQ(asked, (Ids{1, 3, 5}));
  EXPECT_EQ(resets(shut), (Resets{7}));

  // The client's window opens for its next streams.
  ASSERT_TRUE(shut.receive(h2c_initial_window(65535) + h2c_get(9)));
  EXPECT_EQ(asked, (Ids{1, 3, 5, 9}));
  EXPECT_FALSE(shut.reset_if_held_past_budget(9));

  H2cSession open(H2cLimits{.held_replies = held}, HttpPeer{}, std::stop_token{}, count,
                  H2cSession::Clock::now());
  ASSERT_TRUE(open.receive(std::string(kH2cClientPreface) + h2c_frame(4, 0, 0, "") + h2c_get(1)));
  EXPECT_EQ(asked, (Ids{1, 3, 5, 9, 1}));
  EXPECT_FALSE(open.reset_if_held_past_budget(1));
  open.respond(1, HttpResponse::text(200, "ok"));
  EXPECT_TRUE(resets(open).empty());
  shut.abandon();
  EXPECT_EQ(held->held(), 0U);
}

}  // namespace
}  // namespace qx::server::http
