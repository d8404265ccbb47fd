// How the built gateway frames what a raw socket sends it: a body's
// trailer and a head past what the parser's fields hold end that one
// connection with 431 (an HTTP/2 trailer that one stream), framing that two
// readers could split differently is 400 before anything runs, a preface
// that drips is cut at the head's deadline and a body that drips at its
// own, with 408. What one client holds follows what it sent: a chunk size
// takes no room until its bytes come, an idle HTTP/2 connection closes at
// its keep-alive time whatever PINGs it sends, and connections past the cap
// make room for a new caller. After each, a new connection is answered: no
// request ends the process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "mcp-server/server_process.hpp"
#include "mcp-server/transport/http/h2c.hpp"
#include "mcp-server/transport/http/h2c_client.hpp"
#include "mcp-server/transport/http/raw_http.hpp"

namespace qx::server::http {
namespace {

using namespace std::chrono_literals;
using wire::RawConnection;

const std::string kFramingPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

// A "Name:  value kB" line of /proc/<pid>/status, in KiB; 0 when absent.
std::uint64_t status_kib(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::stoull(line.substr(name.size() + 1));
  }
  return 0;
}

// The soft and hard "Max open files" of /proc/<pid>/limits.
std::pair<std::string, std::string> open_file_limits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    std::string soft;
    std::string hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

// Bytes that connections to `port` on this machine have received and the
// gateway has not read yet (the receive queues of /proc/net/tcp).
std::uint64_t unread_on_port(std::uint16_t port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  std::uint64_t unread = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    const auto colon = local.find(':');
    const auto split = queues.find(':');
    if (colon == std::string::npos || split == std::string::npos || state != "01") continue;
    if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
    unread += std::stoull(queues.substr(split + 1), nullptr, 16);
  }
  return unread;
}

// The gateway with MCP_HTTP_REQUIRE_AUTH=1 over the local fake: every
// fault here comes before the credential check, which must not hide it.
class GatewayFraming : public ::testing::Test {
 protected:
  void start(const testing::EnvChanges& extra = {}) {
    port_ = wire::free_loopback_port();
    testing::EnvChanges env = testing::service_env(testing::test_home(), fake_.base_url());
    env["MCP_HTTP_REQUIRE_AUTH"] = "1";
    env["QUORVELANTRIX_JWT_SECRET"] = std::nullopt;
    for (const auto& [name, value] : extra) env[name] = value;
    gateway_ = std::make_unique<testing::ServerProcess>(
        std::vector<std::string>{"http", "--host", "127.0.0.1", "--port", std::to_string(port_)},
        env);
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
      if (health() == 200) return;
      std::this_thread::sleep_for(100ms);
    }
    FAIL() << "the gateway did not answer on port " << port_ << ": " << gateway_->err();
  }

  void TearDown() override {
    if (gateway_ && gateway_->pid() > 0) ::kill(gateway_->pid(), SIGTERM);
    gateway_.reset();
  }

  // The status of /health on a connection of its own; 0 when none came.
  int health() {
    RawConnection c(port_);
    if (!c.connected() || !c.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return 0;
    const auto r = c.read_response(false, 5000ms);
    return r ? r->status : 0;
  }

  // A head for a ping to /mcp with the caller's own key; `framing` is the
  // body's framing lines, the blank line not included.
  std::string ping_head(const std::string& framing) const {
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
           "\r\nx-api-key: qx-caller-key\r\nContent-Type: application/json\r\n"
           "Accept: application/json, text/event-stream\r\n" +
           framing + "\r\n";
  }

  // The ping as one chunk, then a trailer field whose value is `trailer`
  // bytes long.
  std::string chunked_ping(std::size_t trailer) const {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", kFramingPing.size());
    return ping_head("Transfer-Encoding: chunked\r\n") + size + "\r\n" + kFramingPing +
           "\r\n0\r\nX-Trailer: " + std::string(trailer, 't') + "\r\n\r\n";
  }

  // The fields of a ping over HTTP/2 with the caller's own key.
  static std::vector<std::pair<std::string, std::string>> h2_ping_fields() {
    return {{"x-api-key", "qx-caller-key"},
            {"content-type", "application/json"},
            {"accept", "application/json, text/event-stream"}};
  }

  // Sends `parts` on a connection of its own, 300 ms apart so that the
  // gateway reads them apart; its first answer, and whether the gateway
  // closed that connection after it with nothing more written.
  struct Answer {
    std::optional<wire::RawResponse> response;
    bool closed_alone = false;
  };
  Answer exchange(const std::vector<std::string>& parts) {
    RawConnection c(port_);
    Answer out;
    if (!c.connected()) return out;
    std::thread writer([&c, &parts] {
      for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(300ms);
        if (!c.send(parts[i])) return;
      }
    });
    out.response = c.read_response(false, 10000ms);
    writer.join();
    out.closed_alone = out.response && c.closed_within(5s) && c.pending().empty();
    return out;
  }
  Answer exchange(const std::string& bytes) { return exchange(std::vector<std::string>{bytes}); }

  qx::testing::FakeService fake_;
  std::uint16_t port_ = 0;
  std::unique_ptr<testing::ServerProcess> gateway_;
};

// A trailer of 64 KiB or more once ended the process from Beast's fields;
// now the trailer shares the head's 16 KiB and is never read as a header.
TEST_F(GatewayFraming, ATrailerCountsAgainstTheHeadLimitAndEndsItsConnectionOnly) {
  start();
  struct Case {
    std::size_t trailer;
    int status;
  };
  for (const Case& c : {Case{16, 200}, Case{15000, 200}, Case{17000, 431}, Case{60000, 431},
                        Case{70000, 431}, Case{16, 200}}) {
    SCOPED_TRACE(std::to_string(c.trailer) + " bytes of trailer");
    const Answer a = exchange(chunked_ping(c.trailer));
    ASSERT_TRUE(a.response);
    EXPECT_EQ(a.response->status, c.status) << a.response->body;
    if (c.status == 200) {
      EXPECT_NE(a.response->body.find(R"("result")"), std::string::npos) << a.response->body;
    } else {
      EXPECT_EQ(a.response->header("connection"), "close");
      EXPECT_TRUE(a.closed_alone);
    }
    EXPECT_EQ(health(), 200);
  }
}

// The limit is the whole head's, from the request line to the blank line,
// however the head is cut: the parser held to it only the lines it had
// not taken yet, and it takes each line it has read whole.
TEST_F(GatewayFraming, TheHeadLimitHoldsTheWholeHeadHoweverItIsCut) {
  start();
  // Short lines that the gateway's first reads take, then one long field.
  const auto head = [](std::size_t field) {
    std::string lines = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < 10; ++i)
      lines += "X-Short-" + std::to_string(i) + ": " + std::string(30, 's') + "\r\n";
    return std::vector<std::string>{lines + "X-", "Long: " + std::string(field, 'l') + "\r\n\r\n"};
  };
  struct Case {
    std::string name;
    std::vector<std::string> parts;
    bool at_once;
    int status;
  };
  // 16 KiB for the head.
  const std::vector<Case> cases = {
      {"past the limit, at once", head(16000), true, 431},
      {"past the limit, cut after the short lines", head(16000), false, 431},
      {"under the limit, at once", head(15500), true, 200},
      {"under the limit, cut", head(15500), false, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = c.at_once ? exchange(c.parts[0] + c.parts[1]) : exchange(c.parts);
    ASSERT_TRUE(a.response);
    EXPECT_EQ(a.response->status, c.status);
    if (c.status == 431) EXPECT_TRUE(a.closed_alone);
    EXPECT_EQ(health(), 200);
  }
}

// With the head limit raised past 64 KiB, a head field that long reached
// what Beast's fields throw on; a trailer that long reaches no field.
TEST_F(GatewayFraming, AHeadLimitPastWhatTheParserHoldsIsStillAnAnswer) {
  start({{"QUORVELANTRIX_HTTP_MAX_HEAD_BYTES", "262144"}});
  const Answer head =
      exchange(ping_head("X-Big: " + std::string(70000, 'b') + "\r\n" +
                         "Content-Length: " + std::to_string(kFramingPing.size()) + "\r\n") +
               kFramingPing);
  ASSERT_TRUE(head.response);
  EXPECT_EQ(head.response->status, 431);
  EXPECT_TRUE(head.closed_alone);
  EXPECT_EQ(health(), 200);

  const Answer trailer = exchange(chunked_ping(70000));
  ASSERT_TRUE(trailer.response);
  EXPECT_EQ(trailer.response->status, 200) << trailer.response->body;
  EXPECT_EQ(health(), 200);
}

// Each is refused before any route runs, and the bytes after it never run
// as a request of their own; the LF-only lines are answered, not left to
// the head's 30 s, also in a head that comes in slices: the parser then
// looks for the head's end before it reads its lines again (the first
// slice there has no fault of its own).
TEST_F(GatewayFraming, FramingThatTwoReadersCouldSplitDifferentlyIs400) {
  start();
  const std::string smuggled = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string length = "Content-Length: " + std::to_string(kFramingPing.size()) + "\r\n";
  const std::string chunked = "Transfer-Encoding: chunked\r\n";
  struct Case {
    std::string name;
    std::vector<std::string> parts;
  };
  const std::vector<Case> cases = {
      {"xchunked before a length",
       {ping_head("Transfer-Encoding: xchunked\r\n" + length) + kFramingPing + smuggled}},
      {"gzip before a length",
       {ping_head("Transfer-Encoding: gzip\r\n" + length) + kFramingPing + smuggled}},
      {"gzip alone", {ping_head("Transfer-Encoding: gzip\r\n") + kFramingPing + smuggled}},
      {"chunked then gzip",
       {ping_head("Transfer-Encoding: chunked, gzip\r\n") + "5\r\nhello\r\n0\r\n\r\n" + smuggled}},
      {"a size past 64 bits", {ping_head(chunked) + "ffffffffffffffffff\r\nhello\r\n0\r\n\r\n"}},
      {"a negative size", {ping_head(chunked) + "-1\r\nhello\r\n0\r\n\r\n"}},
      {"a 0x prefix", {ping_head(chunked) + "0x10\r\n0123456789abcdef\r\n0\r\n\r\n" + smuggled}},
      {"a chunk without its CRLF", {ping_head(chunked) + "5\r\nhelloXY0\r\n\r\n"}},
      {"LF-only chunk lines", {ping_head(chunked) + "5\nhello\n0\n\n"}},
      {"an LF-only chunk line, the rest unsent", {ping_head(chunked) + "5\n"}},
      {"LF-only head lines in slices",
       {"POST /mcp HTT", "P/1.1\nHost: 127.0.0.1\nContent-Length: 2\n\nhi"}},
      {"an LF-only end of a head in slices", {"GET /health HTTP/1.1\r\nHost: 127.0.0.1", "\r\n\n"}},
      {"CR-only line ends of a head in slices",
       {"GET /health HTTP/1.1\r\nHost: 127.0.0.1", "\r\r"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sent = std::chrono::steady_clock::now();
    const Answer a = exchange(c.parts);
    ASSERT_TRUE(a.response);
    EXPECT_EQ(a.response->status, 400);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 8s);
    EXPECT_EQ(a.response->header("connection"), "close");
    EXPECT_TRUE(a.closed_alone);
    EXPECT_EQ(health(), 200);
  }
}

// A body that drips or crawls passes any limit on one read; the whole body
// has the head's deadline (3 s here), and the client, still sending, reads
// 408 before the connection closes.
TEST_F(GatewayFraming, ASlowBodyIsCutAtItsDeadlineWith408) {
  start({{"QUORVELANTRIX_HTTP_HEAD_TIMEOUT_MS", "3000"}});
  struct Case {
    std::string name;
    std::string head;
    std::size_t burst;  // bytes sent at a time
    std::chrono::milliseconds every;
  };
  const std::vector<Case> cases = {
      {"2 MiB by length at 64 KB/s",
       ping_head("Content-Length: " + std::to_string(std::size_t{2} << 20) + "\r\n"), 4096, 64ms},
      {"a chunk that drips", ping_head("Transfer-Encoding: chunked\r\n") + "10000\r\n", 5, 200ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(port_);
    ASSERT_TRUE(conn.send(c.head));
    const auto sent = std::chrono::steady_clock::now();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      const std::string burst(c.burst, 'x');
      while (!stop && conn.send(burst)) std::this_thread::sleep_for(c.every);
    });
    const auto r = conn.read_response(false, 10000ms);
    const auto elapsed = std::chrono::steady_clock::now() - sent;
    const bool closed = r && conn.closed_within(5s);
    stop = true;
    writer.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 408);
    EXPECT_EQ(r->header("connection"), "close");
    EXPECT_TRUE(closed);
    EXPECT_GE(elapsed, 2900ms);
    EXPECT_LT(elapsed, 6s);
    EXPECT_EQ(health(), 200);
  }
}

// Over HTTP/2 each frame re-armed the deadline: a body dripping a frame
// every 200 ms was never cut. Its stream is answered 408 at the deadline
// (3 s here); the rest it goes on sending has the deadline again before
// the stream is reset, and the connection serves on.
TEST_F(GatewayFraming, AnHttp2BodyThatDripsIsAnswered408OnItsStream) {
  start({{"QUORVELANTRIX_HTTP_HEAD_TIMEOUT_MS", "3000"}});
  wire::H2cClient h2(port_);
  const auto sent = std::chrono::steady_clock::now();
  const std::int32_t id = h2.submit("POST", "/mcp", "{", h2_ping_fields(), {.held_open = true});
  ASSERT_GT(id, 0);
  const auto reply = [&] { return h2.replies().at(id); };
  std::optional<std::chrono::steady_clock::duration> answered;
  while (!reply().closed && std::chrono::steady_clock::now() - sent < 15s) {
    ASSERT_TRUE(h2.send_more(id, "x"));
    (void)h2.wait_all(wire::H2cClient::Clock::now() + 200ms);
    if (!answered && reply().status != 0) answered = std::chrono::steady_clock::now() - sent;
  }
  EXPECT_EQ(reply().status, 408);
  ASSERT_TRUE(answered);
  EXPECT_GE(*answered, 2900ms);
  EXPECT_LT(*answered, 6s);
  EXPECT_TRUE(reply().closed);
  EXPECT_GE(reply().closed_at - sent, 5800ms);
  EXPECT_LT(reply().closed_at - sent, 12s);
  EXPECT_EQ(h2.request("POST", "/mcp", kFramingPing, h2_ping_fields()).status, 200);
}

// Each byte of the HTTP/2 preface, and each of an HTTP/2 header block, once
// re-armed the head's deadline (3 s here): a byte every 500 ms held the
// connection as long as the bytes lasted. The deadline runs from the
// accept for the preface, from the frame's start for the header block, from
// the head's end for a trailer's block, which is cut off with the connection
// as a head's is.
TEST_F(GatewayFraming, ADrippingPrefaceOrHttp2HeadIsCutAtTheHeadDeadline) {
  start({{"QUORVELANTRIX_HTTP_HEAD_TIMEOUT_MS", "3000"}});
  using namespace std::string_literals;
  // An empty SETTINGS, then a HEADERS frame of a POST to "/" (HPACK's
  // static table) with one literal field of 20 bytes.
  const std::string block = "\x83\x84\x86"s + "\x00\x06x-drip\x14"s + std::string(20, 'd');
  const std::string frames = std::string(kH2cClientPreface) +
                             "\x00\x00\x00\x04\x00\x00\x00\x00\x00"s + "\x00\x00"s +
                             static_cast<char>(block.size()) + "\x01\x04\x00\x00\x00\x01"s + block;
  // A whole head (with the :authority nghttp2 requires) and a byte of body,
  // then a trailer that ends the stream but whose header block goes on in a
  // CONTINUATION whose payload drips: it was answered 408 at the body's
  // deadline, its stream reset later, and the half-read block then held the
  // connection on the keep-alive time.
  const std::string trailed = std::string(kH2cClientPreface) +
                              "\x00\x00\x00\x04\x00\x00\x00\x00\x00"s +
                              "\x00\x00\x0e\x01\x04\x00\x00\x00\x01\x83\x84\x86\x01\x09localhost"s +
                              "\x00\x00\x01\x00\x00\x00\x00\x00\x01x"s +
                              "\x00\x00\x0b\x01\x01\x00\x00\x00\x01\x00\x09x-trailer"s +
                              "\x00\x00\x15\x09\x04\x00\x00\x00\x01\x14"s + std::string(20, 't');
  struct Case {
    std::string name;
    const std::string& bytes;
    std::size_t sent_whole;  // bytes sent at once before the drip
  };
  for (const Case& c :
       {Case{"the preface", frames, 0}, Case{"a header block", frames, frames.size() - 25},
        Case{"a trailer block", trailed, trailed.size() - 21}}) {
    SCOPED_TRACE(c.name);
    RawConnection conn(port_);
    ASSERT_TRUE(conn.connected());
    ASSERT_TRUE(conn.send(c.bytes.substr(0, c.sent_whole)));
    const auto started = std::chrono::steady_clock::now();
    bool closed = false;
    for (std::size_t i = c.sent_whole; i < c.bytes.size() && !closed; ++i) {
      closed = !conn.send(c.bytes.substr(i, 1)) || conn.closed_within(500ms);
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(closed);
    EXPECT_GE(elapsed, 2900ms);
    EXPECT_LT(elapsed, 6s);
    EXPECT_EQ(health(), 200);
  }
}

// An HTTP/2 trailer once reached no limit (70 kB answered 200); it counts
// against the head's 16 KiB with the head, as over HTTP/1.1 above, and a
// trailer past it is answered 431 on its own stream.
TEST_F(GatewayFraming, AnHttp2TrailerCountsAgainstTheHeadLimitAsOverHttp11) {
  start();
  struct Case {
    std::size_t trailer;
    int status;
  };
  for (const Case& c : {Case{16, 200}, Case{15000, 200}, Case{17000, 431}, Case{70000, 431}}) {
    SCOPED_TRACE(std::to_string(c.trailer) + " bytes of trailer");
    wire::H2cClient h2(port_);
    const std::int32_t id = h2.submit("POST", "/mcp", kFramingPing, h2_ping_fields(),
                                      {.trailers = {{"x-trailer", std::string(c.trailer, 't')}}});
    ASSERT_GT(id, 0);
    ASSERT_TRUE(h2.wait_all(wire::H2cClient::Clock::now() + 10s));
    const wire::H2cReply& r = h2.replies().at(id);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 200) EXPECT_NE(r.body.find(R"("result")"), std::string::npos) << r.body;
    // The connection goes on: the next stream is answered.
    const wire::H2cReply next = h2.request("POST", "/mcp", kFramingPing, h2_ping_fields());
    EXPECT_EQ(next.status, 200) << next.body;
  }
}

// A chunk's size line alone took room for the whole chunk, and so did a
// Content-Length: 400 connections that each declared 2 MiB and sent
// nothing of it grew the gateway's address space by some 800 MiB. Room now
// follows the data that came; the same body sent whole is still answered.
TEST_F(GatewayFraming, ADeclaredBodySizeAloneTakesNoRoomForTheBody) {
  start();
  constexpr std::size_t kConnections = 400;
  constexpr std::uint64_t kDeclaredKib = (std::uint64_t{2} << 10) * kConnections;
  struct Case {
    std::string name;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {"a chunk size line", ping_head("Transfer-Encoding: chunked\r\n") + "200000\r\n"},
      {"a Content-Length", ping_head("Content-Length: 2097152\r\n") + "{"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t size_before = status_kib(gateway_->pid(), "VmSize");
    const std::uint64_t resident_before = status_kib(gateway_->pid(), "VmRSS");
    std::vector<std::unique_ptr<RawConnection>> flood;
    for (std::size_t i = 0; i < kConnections; ++i) {
      auto conn = std::make_unique<RawConnection>(port_);
      ASSERT_TRUE(conn->connected());
      ASSERT_TRUE(conn->send(c.sent));
      flood.push_back(std::move(conn));
    }
    // Every head read: a connection opened after them all is answered.
    EXPECT_EQ(health(), 200);
    std::this_thread::sleep_for(500ms);
    const std::uint64_t size_after = status_kib(gateway_->pid(), "VmSize");
    const std::uint64_t resident_after = status_kib(gateway_->pid(), "VmRSS");
    const std::uint64_t size_growth = size_after - std::min(size_after, size_before);
    const std::uint64_t resident_growth =
        resident_after - std::min(resident_after, resident_before);
    std::printf("%s: VmSize %llu -> %llu KiB, VmRSS %llu -> %llu KiB\n", c.name.c_str(),
                static_cast<unsigned long long>(size_before),
                static_cast<unsigned long long>(size_after),
                static_cast<unsigned long long>(resident_before),
                static_cast<unsigned long long>(resident_after));
    EXPECT_LT(size_growth, kDeclaredKib / 4);
    EXPECT_LT(resident_growth, kDeclaredKib / 4);
    flood.clear();
    // What the flood held goes back to the gateway's own before the next.
    std::this_thread::sleep_for(500ms);
  }

  // A body of 2 MiB less a little in 64 KiB chunks, the last one short, is
  // still read whole.
  std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")";
  body += std::string((std::size_t{2} << 20) - 256, 'p') + R"("}})";
  std::string framed = ping_head("Transfer-Encoding: chunked\r\n");
  for (std::size_t at = 0; at < body.size(); at += 65536) {
    const std::string chunk = body.substr(at, 65536);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", chunk.size());
    framed += size + std::string("\r\n") + chunk + "\r\n";
  }
  framed += "0\r\n\r\n";
  const Answer whole = exchange(framed);
  ASSERT_TRUE(whole.response);
  EXPECT_EQ(whole.response->status, 200) << whole.response->body;
  EXPECT_NE(whole.response->body.find(R"("result")"), std::string::npos);
}

// A Content-Length body's room grew to four times what had come with no
// bound below the body limit: 40 connections that each sent 1.4 MB of a
// 2,000,000-byte body grew the gateway's address space about twice as much
// as the same bytes sent in chunks. Either framing now holds what came,
// within the declared length and the limit; each is measured on a gateway
// of its own, so that neither reuses what the other's allocations left.
TEST_F(GatewayFraming, ADeclaredLengthTakesRoomAsItsBytesCome) {
  constexpr std::size_t kConnections = 40;
  constexpr std::size_t kDeclared = 2000000;
  constexpr std::size_t kSent = 1400000;
  constexpr std::size_t kChunk = 50000;
  const std::string data(kSent, 'p');
  std::string chunks;
  for (std::size_t at = 0; at < data.size(); at += kChunk) {
    chunks += "c350\r\n" + data.substr(at, kChunk) + "\r\n";
  }
  struct Case {
    std::string name;
    std::string head;
    const std::string& body;
    std::uint64_t growth_kib = 0;
  };
  std::vector<Case> cases = {
      {"chunks", ping_head("Transfer-Encoding: chunked\r\n"), chunks},
      {"a Content-Length", ping_head("Content-Length: " + std::to_string(kDeclared) + "\r\n"),
       data},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (gateway_) {
      ::kill(gateway_->pid(), SIGTERM);
      gateway_.reset();
    }
    start();
    ASSERT_FALSE(HasFatalFailure());
    const std::uint64_t before = status_kib(gateway_->pid(), "VmSize");
    std::vector<std::unique_ptr<RawConnection>> held;
    for (std::size_t i = 0; i < kConnections; ++i) {
      auto conn = std::make_unique<RawConnection>(port_);
      ASSERT_TRUE(conn->connected());
      ASSERT_TRUE(conn->send(c.head) && conn->send(c.body));
      held.push_back(std::move(conn));
    }
    EXPECT_EQ(health(), 200);
    const auto read_by = std::chrono::steady_clock::now() + 30s;
    while (unread_on_port(port_) > 0 && std::chrono::steady_clock::now() < read_by) {
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(unread_on_port(port_), 0u);
    const std::uint64_t after = status_kib(gateway_->pid(), "VmSize");
    c.growth_kib = after - std::min(after, before);
    std::printf("%s: VmSize %llu -> %llu KiB (+%llu MiB)\n", c.name.c_str(),
                static_cast<unsigned long long>(before), static_cast<unsigned long long>(after),
                static_cast<unsigned long long>(c.growth_kib >> 10));
  }
  EXPECT_LE(cases[1].growth_kib, cases[0].growth_kib * 5 / 4 + (8 << 10));
}

// The first HTTP/2 head's time ran from its first HEADERS frame, and every
// byte before that frame's header was whole gave the keep-alive time again:
// a frame header dripped a byte a second was cut only once it had come and
// the head's time had run after it. It runs from the accept (3 s here).
TEST_F(GatewayFraming, TheFirstHttp2HeadIsDueTheHeadTimeAfterTheAccept) {
  start({{"QUORVELANTRIX_HTTP_HEAD_TIMEOUT_MS", "3000"},
         {"QUORVELANTRIX_HTTP_KEEP_ALIVE_MS", "10000"}});
  using namespace std::string_literals;
  const std::string block = "\x83\x84\x86\x01\x09localhost"s;
  const std::string headers =
      "\x00\x00"s + static_cast<char>(block.size()) + "\x01\x05\x00\x00\x00\x01"s + block;
  RawConnection conn(port_);
  ASSERT_TRUE(conn.connected());
  const auto accepted = std::chrono::steady_clock::now();
  ASSERT_TRUE(conn.send(std::string(kH2cClientPreface) + "\x00\x00\x00\x04\x00\x00\x00\x00\x00"s));
  bool closed = false;
  for (std::size_t i = 0; i < headers.size() && !closed; ++i) {
    closed = !conn.send(headers.substr(i, 1)) || conn.closed_within(1000ms);
  }
  const auto elapsed = std::chrono::steady_clock::now() - accepted;
  EXPECT_TRUE(closed);
  EXPECT_GE(elapsed, 2900ms);
  EXPECT_LT(elapsed, 5s);
  EXPECT_EQ(health(), 200);
}

// Any frame gave an HTTP/2 connection with no open stream the keep-alive
// time again: a PING every 300 ms held one for as long as they came. It
// closes at the keep-alive time (2 s here) after its last stream ended, or
// after the preface when none was opened, whatever PINGs arrive.
TEST_F(GatewayFraming, AnIdleHttp2ConnectionClosesAtItsKeepAliveWhateverPingsArrive) {
  start({{"QUORVELANTRIX_HTTP_HEAD_TIMEOUT_MS", "5000"},
         {"QUORVELANTRIX_HTTP_KEEP_ALIVE_MS", "2000"}});
  for (const bool after_a_request : {true, false}) {
    SCOPED_TRACE(after_a_request ? "after a request" : "from the preface");
    wire::H2cClient h2(port_);
    ASSERT_TRUE(h2.connected());
    if (after_a_request) {
      // Held a while first, so that the time can only run from its end.
      std::this_thread::sleep_for(1000ms);
      EXPECT_EQ(h2.request("POST", "/mcp", kFramingPing, h2_ping_fields()).status, 200);
    }
    const auto idle_from = std::chrono::steady_clock::now();
    bool open = true;
    while (open && std::chrono::steady_clock::now() - idle_from < 8s) open = h2.ping(300ms);
    const auto held = std::chrono::steady_clock::now() - idle_from;
    EXPECT_FALSE(open);
    EXPECT_GE(held, 1700ms);
    EXPECT_LT(held, 3500ms);
  }
  EXPECT_EQ(health(), 200);
}

// The gateway kept its soft open-file limit and no cap of its own: more
// idle connections than the limit made `accept` fail and /health time out
// while they were held. The soft limit is raised to the hard one at start,
// and past QUORVELANTRIX_HTTP_MAX_CONNECTIONS (40 here, under a limit of 120
// set after the start) the connection that waited the longest is closed to
// make room, so /health is answered throughout.
TEST_F(GatewayFraming, PastTheConnectionCapTheLongestIdleMakesRoomForANewCaller) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max < 1024) GTEST_SKIP() << "a hard open-file limit under 1024";
  // The gateway starts with a soft limit below its hard one.
  rlimit lowered = own;
  lowered.rlim_cur = 512;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  start({{"QUORVELANTRIX_HTTP_MAX_CONNECTIONS", "40"}});
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
  const auto [soft, hard] = open_file_limits(gateway_->pid());
  EXPECT_EQ(soft, hard);
  EXPECT_NE(soft, "512");

  rlimit small{120, 120};
  ASSERT_EQ(::prlimit(gateway_->pid(), RLIMIT_NOFILE, &small, nullptr), 0);
  const std::size_t base = gateway_->open_descriptors();
  ASSERT_LT(base + 40, 120U) << base << " descriptors before any connection";

  // Idle sockets that sent nothing, and HTTP/2 ones held by PINGs.
  std::vector<std::unique_ptr<RawConnection>> idle;
  std::vector<std::unique_ptr<wire::H2cClient>> pinged;
  for (int round = 0; round < 15; ++round) {
    for (int i = 0; i < 10; ++i) {
      idle.push_back(std::make_unique<RawConnection>(port_));
      ASSERT_TRUE(idle.back()->connected());
    }
    pinged.push_back(std::make_unique<wire::H2cClient>(port_));
    for (auto& h2 : pinged) (void)h2->ping(10ms);
    SCOPED_TRACE("after " + std::to_string(idle.size() + pinged.size()) + " connections");
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(health(), 200);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  }
  EXPECT_LE(gateway_->open_descriptors(), base + 40 + 2);
  // The first ones were closed to make room, the last ones are still open.
  EXPECT_TRUE(idle.front()->closed_within(1000ms));
  EXPECT_FALSE(idle.back()->closed_within(200ms));
  // A caller at the cap is answered on a connection it keeps.
  RawConnection kept(port_);
  ASSERT_TRUE(kept.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  const auto first = kept.read_response(false, 5000ms);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
}

}  // namespace
}  // namespace qx::server::http
