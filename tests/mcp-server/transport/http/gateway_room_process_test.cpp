// What a connection of the built gateway waits on, and which one gives room
// past QUORVELANTRIX_HTTP_MAX_CONNECTIONS. A connection is busy only while
// a handler runs for it; a reply its client does not take (an HTTP/2
// window left shut, an HTTP/1.1 socket never read) is the client's wait,
// timed from the last byte the client took, and makes room for a new
// caller. A connection has moved when its bytes did, and one that moved
// none has not. Room comes from a remote client before this machine's,
// then from the client (an address, or an IPv6 /64) holding the most
// connections, the longest stalled of them, never from an upload or an
// event stream moving bytes while silent connections are open; with every
// connection in a handler the new one waits a second for a place. Replies
// held behind HTTP/2 windows share one bound over the whole gateway.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "mcp-server/server_process.hpp"
#include "mcp-server/transport/http/h2c_client.hpp"
#include "mcp-server/transport/http/loopback_gateway.hpp"
#include "mcp-server/transport/http/raw_http.hpp"
#include "mcp-server/transport/http/remote_caller_namespace.hpp"

namespace qx::server::http {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using wire::H2cClient;
using wire::RawConnection;
using Clock = std::chrono::steady_clock;

const std::string kRoomList = R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})";
// A receive buffer that holds a few KiB of a 130 KB listing.
constexpr int kRoomSmallBuffer = 4096;

std::string room_post(std::string_view body, std::string_view extra_headers = {}) {
  return "POST /api/v1/rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Accept: application/json, text/event-stream\r\n" +
         std::string(extra_headers) + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

const std::string kRoomHealth = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

const std::vector<std::pair<std::string, std::string>> kRoomJsonHeaders{
    {"content-type", "application/json"}, {"accept", "application/json, text/event-stream"}};

// How long a new caller from `address` waited for /health; none when it was
// not answered 200 within two seconds.
// A /health asked from `address`: how long its 200 took, or what came
// instead, so that a failure says whether the answer was late or the
// connection went.
struct RoomHealth {
  std::optional<std::chrono::milliseconds> answered;
  std::string what;
  bool within(std::chrono::milliseconds limit) const { return answered && *answered < limit; }
  explicit operator bool() const { return answered.has_value(); }
};

RoomHealth room_health(const std::string& address, std::uint16_t port) {
  const auto asked = Clock::now();
  const auto since = [&] {
    return std::to_string(
               std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count()) +
           " ms";
  };
  RawConnection c(address, port);
  if (!c.connected()) return {std::nullopt, "not connected after " + since()};
  if (!c.send(kRoomHealth)) return {std::nullopt, "closed before the request went, after " + since()};
  const auto r = c.read_response(false, 2000ms);
  if (!r) {
    const bool closed = c.ended();
    return {std::nullopt, (closed ? "closed with no reply, after " : "no reply within ") + since() +
                              " (" + std::to_string(c.pending().size()) + " bytes came)"};
  }
  if (r->status != 200) return {std::nullopt, "answered " + std::to_string(r->status)};
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
  return {waited, "answered in " + since()};
}

// Runs `check` every 200 ms for `length`; every /health it asks from
// 127.0.0.1 must be answered within a second.
void expect_answered_throughout(std::uint16_t port, std::chrono::milliseconds length) {
  const auto end = Clock::now() + length;
  int asked = 0;
  while (Clock::now() < end) {
    const auto waited = room_health("127.0.0.1", port);
    ++asked;
    EXPECT_TRUE(waited.within(1000ms)) << "call " << asked << ": " << waited.what;
    std::this_thread::sleep_for(200ms);
  }
}

// Over HTTP/2, until the gateway ends the connection or `limit` passes: when
// it did, counted from `from`.
std::optional<std::chrono::milliseconds> h2_closed_after(H2cClient& h2, Clock::time_point from,
                                                         std::chrono::milliseconds limit) {
  while (Clock::now() - from < limit) {
    if (!h2.ping(100ms)) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from);
    }
  }
  return std::nullopt;
}

class GatewayRoom : public ::testing::Test {
 protected:
  void start(const testing::EnvChanges& extra) {
    testing::EnvChanges env = testing::service_env(testing::test_home(), fake_.base_url());
    env["MCP_HTTP_REQUIRE_AUTH"] = std::nullopt;
    env["QUORVELANTRIX_JWT_SECRET"] = std::nullopt;
    for (const auto& [name, value] : extra) env[name] = value;
    LoopbackGateway started = start_loopback_gateway(env);
    port_ = started.port;
    gateway_ = std::move(started.process);
    if (!started.answered) {
      FAIL() << "the gateway did not answer on port " << port_ << ": " << gateway_->err();
    }
    open_before_ = gateway_->open_descriptors();
  }

  // Started with room for `cap` connections, each kept open long, once the
  // start's own probe holds no place; false when that never came.
  [[nodiscard]] bool start_with_room_for(std::size_t cap);

  void TearDown() override {
    released_ = true;
    stop_loopback_gateway(gateway_);
  }

  qx::testing::FakeService fake_;
  std::atomic<bool> released_{false};
  std::uint16_t port_ = 0;
  std::unique_ptr<testing::ServerProcess> gateway_;
  // The gateway's descriptors with no connection open.
  std::size_t open_before_ = 0;
};

// An HTTP/1.1 reply's write had the write time as a whole: a client reading
// a listing slowly but steadily was cut part-way. The time runs from the
// last byte it took; one that takes nothing is closed at it.
TEST_F(GatewayRoom, AnHttp11ReplyIsTimedFromTheLastByteItsClientTook) {
  start({{"QUORVELANTRIX_HTTP_WRITE_TIMEOUT_MS", "1500"}});
  RawConnection slow("127.0.0.1", port_, kRoomSmallBuffer);
  ASSERT_TRUE(slow.send(room_post(kRoomList)));
  slow.pace(8192, 150ms);
  const auto asked = Clock::now();
  const auto r = slow.read_response(false, 30000ms);
  ASSERT_TRUE(r) << "cut after " << (Clock::now() - asked) / 1ms << " ms";
  EXPECT_EQ(r->status, 200);
  EXPECT_GT(r->body.size(), std::size_t{100000});

  // Read, the client would move the write on: the gateway's descriptors
  // tell when it lets go. Forty listings are more than the kernel's send
  // buffer takes, so the gateway's own write stalls.
  const std::size_t before = gateway_->open_descriptors();
  RawConnection unread("127.0.0.1", port_, kRoomSmallBuffer);
  std::string pipelined;
  for (int i = 0; i < 40; ++i) pipelined += room_post(kRoomList);
  ASSERT_TRUE(unread.send(pipelined));
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(gateway_->open_descriptors(), before + 1);
  const auto end = Clock::now() + 8s;
  while (gateway_->open_descriptors() > before && Clock::now() < end) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(gateway_->open_descriptors(), before);
}

// A client announcing a zero window got its reply's head and never its
// body: the connection had no timer at all, and four of them under a cap of
// four made every new caller fail. They wait on their client: closed at the
// write time, and each new caller meanwhile takes the place of one.
TEST_F(GatewayRoom, Http2RepliesHeldByAShutWindowAreTimedAndMakeRoom) {
  start({{"QUORVELANTRIX_HTTP_MAX_CONNECTIONS", "4"},
         {"QUORVELANTRIX_HTTP_WRITE_TIMEOUT_MS", "2000"},
         {"QUORVELANTRIX_HTTP_KEEP_ALIVE_MS", "20000"},
         {"QUORVELANTRIX_HTTP_HEAD_TIMEOUT_MS", "20000"}});
  {
    H2cClient shut(port_, 0);
    const std::int32_t id = shut.submit("GET", "/health");
    ASSERT_GT(id, 0);
    shut.pump_for(300ms);
    const auto headed = Clock::now();
    EXPECT_EQ(shut.replies().at(id).status, 200);
    EXPECT_FALSE(shut.replies().at(id).closed);
    const auto closed = h2_closed_after(shut, headed, 8000ms);
    ASSERT_TRUE(closed) << "still open 8 s after its reply's head";
    EXPECT_GE(*closed, 1500ms);
    EXPECT_LT(*closed, 4000ms);
  }

  std::vector<std::unique_ptr<H2cClient>> shut;
  for (int i = 0; i < 4; ++i) {
    shut.push_back(std::make_unique<H2cClient>(port_, 0));
    ASSERT_GT(shut.back()->submit("GET", "/health"), 0);
    shut.back()->pump_for(100ms);
  }
  expect_answered_throughout(port_, 3000ms);
  for (auto& h2 : shut) EXPECT_TRUE(h2_closed_after(*h2, Clock::now(), 3000ms));
}

// Sixteen connections pipelining listings with a small receive buffer and
// never reading held a cap of eight while their replies were written, and
// every new caller was reset until the write time ran out. Their replies
// wait on their clients, so each new caller takes the place of one.
TEST_F(GatewayRoom, UnreadPipelinedRepliesMakeRoomForANewCaller) {
  start({{"QUORVELANTRIX_HTTP_MAX_CONNECTIONS", "8"},
         {"QUORVELANTRIX_HTTP_WRITE_TIMEOUT_MS", "20000"}});
  std::string pipelined;
  for (int i = 0; i < 40; ++i) pipelined += room_post(kRoomList);
  std::vector<std::unique_ptr<RawConnection>> unread;
  for (int i = 0; i < 16; ++i) {
    unread.push_back(std::make_unique<RawConnection>("127.0.0.1", port_, kRoomSmallBuffer));
    (void)unread.back()->send(pipelined);
  }
  std::this_thread::sleep_for(1500ms);
  expect_answered_throughout(port_, 2000ms);
  EXPECT_LE(gateway_->open_descriptors(), open_before_ + 8);
}

// Each of a hundred streams held its rendered reply behind a shut window.
// Past a bound (1 MiB beyond the oldest) the newer ones are reset.
TEST_F(GatewayRoom, Http2RepliesHeldByAShutWindowAreBounded) {
  start({{"MCP_MAX_CONCURRENT_REQUESTS", "32"}, {"QUORVELANTRIX_HTTP_WRITE_TIMEOUT_MS", "20000"}});
  constexpr int kStreams = 24;
  {
    H2cClient open_window(port_);
    const wire::H2cReply listed =
        open_window.request("POST", "/api/v1/rpc", kRoomList, kRoomJsonHeaders, 20000ms);
    ASSERT_EQ(listed.status, 200);
    ASSERT_GT(listed.body.size(), std::size_t{100000});
  }
  H2cClient shut(port_, 0);
  for (int i = 0; i < kStreams; ++i) {
    ASSERT_GT(shut.submit("POST", "/api/v1/rpc", kRoomList, kRoomJsonHeaders), 0);
  }
  shut.pump_for(5000ms);
  int held = 0;
  int reset = 0;
  for (const auto& [id, reply] : shut.replies()) {
    if (reply.closed) {
      ++reset;
      EXPECT_TRUE(reply.body.empty());
    } else {
      ++held;
      EXPECT_EQ(reply.status, 200);
    }
  }
  // 1 MiB holds eight listings beyond the oldest.
  EXPECT_GE(held, 1);
  EXPECT_LE(held, 10);
  EXPECT_EQ(held + reset, kStreams);
  const auto health = room_health("127.0.0.1", port_);
  EXPECT_TRUE(health) << health.what;
}

// Room was made by closing the connection that had waited longest since
// its accept or its last reply: an upload that kept sending was cut while
// silent connections stayed. Now the stall counts from the last byte either
// way, so the silent ones go and the upload is answered.
TEST_F(GatewayRoom, AnUploadMovingBytesIsNotClosedWhileSilentConnectionsAreOpen) {
  start({{"QUORVELANTRIX_HTTP_MAX_CONNECTIONS", "6"},
         {"QUORVELANTRIX_HTTP_HEAD_TIMEOUT_MS", "20000"},
         {"QUORVELANTRIX_HTTP_KEEP_ALIVE_MS", "20000"}});
  const std::string body = json{{"jsonrpc", "2.0"},
                                {"id", 1},
                                {"method", "ping"},
                                {"params", {{"pad", std::string(300000, 'p')}}}}
                               .dump();
  RawConnection upload("127.0.0.1", port_);
  const std::string request = room_post(body);
  std::thread sender([&] {
    // Some 100 KB a second, in 10 KB slices.
    for (std::size_t at = 0; at < request.size(); at += 10000) {
      if (!upload.send(std::string_view(request).substr(at, 10000))) return;
      std::this_thread::sleep_for(100ms);
    }
  });
  std::this_thread::sleep_for(300ms);
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (int i = 0; i < 5; ++i) {
    silent.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(silent.back()->connected());
  }
  std::this_thread::sleep_for(1200ms);
  expect_answered_throughout(port_, 1500ms);
  sender.join();
  const auto answer = upload.read_response(false, 10000ms);
  ASSERT_TRUE(answer) << "the upload was cut";
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(silent.front()->closed_within(1000ms));
}

// With every connection in a handler of ours nothing may be closed for
// room. A new caller was refused at once, though a place was often free a
// few milliseconds later (pipelined requests read at once held every place
// for a moment): it waits a second for a handler to end, gets the place
// when one does, and is closed when none does.
TEST_F(GatewayRoom, WithEveryConnectionInAHandlerTheNewOneWaitsASecondForAPlace) {
  qx::testing::Reply held = qx::testing::replies::json(R"({"data":[]})");
  held.release_when = [this] { return released_.load(); };
  held.delay = 30s;
  fake_.route("GET", "/api/v1/reminders", held);
  // Four permits, three of them this machine's: the fourth is kept for
  // remote callers the service accepted.
  start({{"QUORVELANTRIX_HTTP_MAX_CONNECTIONS", "3"}, {"MCP_MAX_CONCURRENT_REQUESTS", "4"}});
  const std::string call =
      json{{"jsonrpc", "2.0"},
           {"id", 5},
           {"method", "tools/call"},
           {"params", {{"name", "reminder"}, {"arguments", {{"action", "list"}}}}}}
          .dump();
  std::vector<std::unique_ptr<RawConnection>> holders;
  for (int i = 0; i < 3; ++i) {
    holders.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(holders.back()->send(room_post(call)));
  }
  // Each held call reaches the fake however loaded the machine is; the
  // deadline only guards against waiting forever.
  const auto end = Clock::now() + 60s;
  const auto at_the_service = [this] {
    std::size_t n = 0;
    for (const auto& r : fake_.requests()) n += r.path == "/api/v1/reminders" ? 1 : 0;
    return n;
  };
  while (at_the_service() < 3 && Clock::now() < end) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(at_the_service(), 3U) << std::count_if(holders.begin(), holders.end(), [](auto& c) {
    return c->ended();
  }) << " of the holders were closed";

  // Timed from before its connect, so that the gateway's second, which runs
  // from its accept, is all within what the test counts.
  const auto asked = Clock::now();
  RawConnection refused(port_);
  ASSERT_TRUE(refused.connected());
  (void)refused.send(kRoomHealth);
  EXPECT_TRUE(refused.closed_within(5000ms));
  EXPECT_GE(Clock::now() - asked, 800ms) << "closed before its wait was over";
  EXPECT_TRUE(refused.pending().empty()) << refused.pending();

  // Released once the gateway holds the new one in its wait.
  const std::size_t open_now = gateway_->open_descriptors();
  RawConnection waiting(port_);
  ASSERT_TRUE(waiting.send(kRoomHealth));
  while (gateway_->open_descriptors() <= open_now && Clock::now() < end) {
    std::this_thread::sleep_for(1ms);
  }
  released_ = true;
  for (auto& c : holders) {
    const auto r = c->read_response(false, 20000ms);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  const auto served = waiting.read_response(false, 5000ms);
  ASSERT_TRUE(served) << (waiting.ended() ? "closed" : "not answered") << " after "
                      << (Clock::now() - asked) / 1ms << " ms";
  EXPECT_EQ(served->status, 200);
  holders.clear();
  const auto health = room_health("127.0.0.1", port_);
  EXPECT_TRUE(health) << health.what;
}

// The gateway's sockets on `port` its client has closed and it has not yet
// read to their end, as the kernel lists them.
std::size_t room_left_by_client(std::uint16_t port) {
  std::size_t n = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const auto colon = local.rfind(':');
      if (colon == std::string::npos || state != "08") continue;
      n += std::stoul(local.substr(colon + 1), nullptr, 16) == port ? 1 : 0;
    }
  }
  return n;
}

// Whether every thread of `pid` is held stopped (its state 'T' in /proc)
// before `bound` passes: a SIGSTOP takes each thread at its next return
// from the kernel, after kill() has returned.
bool stopped_within(pid_t pid, std::chrono::milliseconds bound) {
  const auto all_stopped = [pid] {
    std::error_code failed;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::size_t seen = 0;
    for (const auto& task : std::filesystem::directory_iterator(tasks, failed)) {
      std::ifstream in(task.path() / "stat");
      std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The state follows the command's name, which may hold any bytes.
      const std::size_t name_end = stat.rfind(')');
      if (name_end == std::string::npos || name_end + 2 >= stat.size()) return false;
      if (stat[name_end + 2] != 'T') return false;
      ++seen;
    }
    return !failed && seen > 0;
  };
  const auto until = Clock::now() + bound;
  while (!all_stopped()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

bool GatewayRoom::start_with_room_for(std::size_t cap) {
  start({{"QUORVELANTRIX_HTTP_MAX_CONNECTIONS", std::to_string(cap)},
         {"QUORVELANTRIX_HTTP_KEEP_ALIVE_MS", "20000"},
         {"QUORVELANTRIX_HTTP_HEAD_TIMEOUT_MS", "20000"}});
  if (::testing::Test::HasFailure()) return false;
  const auto guard = Clock::now() + 10s;
  while (room_left_by_client(port_) > 0 && Clock::now() < guard) std::this_thread::sleep_for(10ms);
  return room_left_by_client(port_) == 0;
}

// The gateway held stopped until this goes, however the block holding it is
// left, or the stop at the end waits on a process that never runs again.
class StoppedGateway {
 public:
  explicit StoppedGateway(pid_t pid) : pid_(pid), asked_(::kill(pid, SIGSTOP) == 0) {}
  ~StoppedGateway() { ::kill(pid_, SIGCONT); }
  StoppedGateway(const StoppedGateway&) = delete;
  StoppedGateway& operator=(const StoppedGateway&) = delete;
  // The signal only asks: on a busy machine a thread of the gateway could
  // run on into an accept of a caller sent after it.
  [[nodiscard]] bool stopped() const { return asked_ && stopped_within(pid_, 10s); }

 private:
  pid_t pid_;
  bool asked_;
};

// A connection whose request the gateway had not yet read counted as one
// that never moved, and was closed for room before a keep-alive connection
// just answered: on a loaded machine a caller accepted a moment before its
// request came lost it, while the connection its client had left idle
// stayed. Bytes its client sent have moved, read or not. The gateway is
// held stopped while the requests come in behind a new connection, so that
// it looks for room before it reads any of them.
TEST_F(GatewayRoom, AConnectionWhoseRequestIsUnreadKeepsItsPlace) {
  constexpr int kCap = 8;
  ASSERT_TRUE(start_with_room_for(kCap)) << "the start's own probe still holds a place";
  const auto guard = Clock::now() + 10s;
  RawConnection idle(port_);
  ASSERT_TRUE(idle.send(kRoomHealth));
  const auto answered = idle.read_response(false, 5000ms);
  ASSERT_TRUE(answered);
  ASSERT_EQ(answered->status, 200);

  const std::size_t before = gateway_->open_descriptors();
  std::vector<std::unique_ptr<RawConnection>> callers;
  for (int i = 1; i < kCap; ++i) {
    callers.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(callers.back()->connected());
  }
  while (gateway_->open_descriptors() < before + callers.size() && Clock::now() < guard) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(gateway_->open_descriptors(), before + callers.size()) << "not all were accepted";

  {
    // Stopped for sure: a thread of the gateway running on could accept the
    // new caller below before any request was sent, and close the first
    // caller, which had moved nothing yet.
    const StoppedGateway stopped(gateway_->pid());
    ASSERT_TRUE(stopped.stopped()) << "the gateway never stopped";
    callers.push_back(std::make_unique<RawConnection>(port_));
    for (auto& c : callers) EXPECT_TRUE(c->send(kRoomHealth));
  }
  for (std::size_t i = 0; i < callers.size(); ++i) {
    const auto r = callers[i]->read_response(false, 10000ms);
    ASSERT_TRUE(r) << "caller " << i + 1 << " was "
                   << (callers[i]->ended() ? "closed" : "not answered");
    EXPECT_EQ(r->status, 200);
  }
  EXPECT_TRUE(idle.closed_within(5000ms)) << "the room came from no one";
}

// Connections from an address each (127.1.x.y), each answered once: an
// address holding one, they give room after a client holding more, and
// once a second has passed, before any connection that moved since.
std::vector<std::unique_ptr<RawConnection>> room_answered_idle(std::uint16_t port, std::size_t n) {
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string from = "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    auto c = std::make_unique<RawConnection>("127.0.0.1", port, 0, from);
    const auto r = c->send(kRoomHealth) ? c->read_response(false, 5000ms) : std::nullopt;
    if (!r || r->status != 200) return {};
    idle.push_back(std::move(c));
  }
  return idle;
}

// How many of `callers` were not answered 200, and what came to the first
// of them.
std::pair<std::size_t, std::string> room_unanswered(
    const std::vector<std::unique_ptr<RawConnection>>& callers) {
  std::size_t lost = 0;
  std::string first;
  for (std::size_t i = 0; i < callers.size(); ++i) {
    const auto r = callers[i]->read_response(false, 20000ms);
    if (r && r->status == 200) continue;
    if (lost++ == 0) {
      first = "caller " + std::to_string(i + 1) + " was " +
              (r ? "answered " + std::to_string(r->status)
                 : callers[i]->ended() ? std::string("closed") : std::string("not answered"));
    }
  }
  return {lost, first};
}

// How many of `open` the gateway closes: looked at together until `want`
// have closed (a loaded machine's gateway takes its time, so the wait is
// for the closes, bounded at half a minute), then once more a moment
// later for any beyond them.
std::size_t room_closed(const std::vector<std::unique_ptr<RawConnection>>& open,
                        std::size_t want) {
  std::vector<bool> closed(open.size(), false);
  std::size_t count = 0;
  const auto look = [&] {
    for (std::size_t i = 0; i < open.size(); ++i) {
      if (!closed[i] && open[i]->ended()) {
        closed[i] = true;
        ++count;
      }
    }
  };
  const auto until = Clock::now() + 30s;
  for (look(); count < want && Clock::now() < until; look()) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(500ms);
  look();
  return count;
}

// A connection that moved while the table ranked it as one that never had
// was taken on that rank: a caller whose first read ended between the two
// was closed for room with its request read, in place of a connection left
// idle, as the test above now and then was on a loaded machine.
// Callers accepted before they send are read while new connections look
// for room, each look ranking the callers first (one address holding them
// all) and going over thousands of idle connections of an address each,
// so that reads end within it. Room must come from the idle ones alone.
TEST_F(GatewayRoom, CallersReadWhileTheTableLooksForRoomKeepTheirPlaces) {
  constexpr std::size_t kCallers = 100;
  constexpr std::size_t kIdle = 2000;
  constexpr std::size_t kNew = 100;
  ASSERT_TRUE(start_with_room_for(kCallers + kIdle)) << "the start's own probe still holds a place";
  const std::size_t before = gateway_->open_descriptors();
  std::vector<std::unique_ptr<RawConnection>> callers;
  for (std::size_t i = 0; i < kCallers; ++i) {
    callers.push_back(std::make_unique<RawConnection>("127.0.0.1", port_, 0, "127.0.2.1"));
    ASSERT_TRUE(callers.back()->connected());
  }
  const auto guard = Clock::now() + 20s;
  while (gateway_->open_descriptors() < before + kCallers && Clock::now() < guard) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(gateway_->open_descriptors(), before + kCallers) << "not all callers were accepted";
  const auto idle = room_answered_idle(port_, kIdle);
  ASSERT_EQ(idle.size(), kIdle) << "not every idle connection was answered";
  std::this_thread::sleep_for(1500ms);

  std::vector<std::unique_ptr<RawConnection>> fresh;
  {
    const StoppedGateway stopped(gateway_->pid());
    ASSERT_TRUE(stopped.stopped()) << "the gateway never stopped";
    for (std::size_t i = 0; i < kNew; ++i) {
      fresh.push_back(std::make_unique<RawConnection>("127.0.0.1", port_, 0,
                                                      "127.0.5." + std::to_string(i + 1)));
    }
    for (auto& c : callers) ASSERT_TRUE(c->send(kRoomHealth));
  }
  const auto [lost, first_lost] = room_unanswered(callers);
  EXPECT_EQ(lost, 0U) << "of " << kCallers << "; the first: " << first_lost;
  EXPECT_EQ(room_closed(idle, kNew), kNew)
      << "the room came from others than the idle connections";
}

// Re-opens silent connections as fast as the gateway closes them, until
// stopped: each new one needs room, and has moved nothing.
class SilentFlood {
 public:
  SilentFlood(std::uint16_t port, std::size_t kept)
      : worker_([this, port, kept](std::stop_token stop) {
          std::vector<std::unique_ptr<RawConnection>> open;
          while (!stop.stop_requested()) {
            std::erase_if(open, [](const auto& c) { return c->ended(); });
            while (open.size() < kept) {
              open.push_back(std::make_unique<RawConnection>(port));
              opened_.fetch_add(1);
            }
          }
        }) {}
  std::size_t opened() const { return opened_.load(); }

 private:
  std::atomic<std::size_t> opened_{0};
  std::jthread worker_;
};

// A live event stream wrote each heartbeat in one fragment, and a write the
// socket took whole never told the table that it moved: a second after its
// handler it counted as stalled and was closed for room beside connections
// that only trickled a head byte. Between its events it waits on us.
TEST_F(GatewayRoom, AnEventStreamKeepsItsPlaceBetweenItsEvents) {
  start({{"QUORVELANTRIX_HTTP_MAX_CONNECTIONS", "4"}});
  RawConnection stream(port_);
  ASSERT_TRUE(stream.send("GET /api/v1/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  std::atomic<bool> streamed{false};
  // Three heads that never end, a byte every 300 ms, each replaced by a new
  // one when the gateway closes it; and a new caller every 250 ms.
  std::jthread trickle([this, &streamed] {
    const std::string head = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " +
                             std::string(200, 'p');
    std::vector<std::pair<std::unique_ptr<RawConnection>, std::size_t>> heads;
    while (!streamed) {
      std::erase_if(heads, [](auto& h) { return h.first->ended(); });
      while (heads.size() < 3) heads.emplace_back(std::make_unique<RawConnection>(port_), 0);
      for (auto& [c, at] : heads) (void)c->send(std::string_view(head).substr(at++ % head.size(), 1));
      std::this_thread::sleep_for(300ms);
    }
  });
  std::jthread callers([this, &streamed] {
    while (!streamed) {
      (void)room_health("127.0.0.1", port_);
      std::this_thread::sleep_for(250ms);
    }
  });
  const auto r = stream.read_response(false, 30000ms);
  streamed = true;
  ASSERT_TRUE(r) << "the stream was cut";
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->chunks.size(), 10U);
  EXPECT_NE(r->body.find("heartbeat 9"), std::string::npos) << r->body;
}

// A new connection counted as moving for its first second: a client that
// re-opened silent connections as fast as they were closed kept every one
// of them "moving", and an upload that kept sending was cut for room. A
// connection that has moved no byte has not moved, on either protocol.
TEST_F(GatewayRoom, AnUploadOutlastsSilentConnectionsReopenedAsFastAsTheyClose) {
  start({{"QUORVELANTRIX_HTTP_MAX_CONNECTIONS", "20"}});
  const std::string body = json{{"jsonrpc", "2.0"},
                                {"id", 1},
                                {"method", "ping"},
                                {"params", {{"pad", std::string(400000, 'p')}}}}
                               .dump();
  // Some 100 KB a second, in 10 KB slices.
  const auto each_slice = [&](const std::function<bool(std::string_view)>& send) {
    for (std::size_t at = 0; at < body.size(); at += 10000) {
      if (!send(std::string_view(body).substr(at, 10000))) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  };
  {
    SCOPED_TRACE("HTTP/1.1");
    RawConnection upload("127.0.0.1", port_);
    const std::string head = room_post(body).substr(0, room_post(body).size() - body.size());
    ASSERT_TRUE(upload.send(head));
    SilentFlood flood(port_, 30);
    ASSERT_TRUE(each_slice([&](std::string_view slice) { return upload.send(slice); }))
        << "the upload was cut";
    const auto answer = upload.read_response(false, 20000ms);
    ASSERT_TRUE(answer) << "the upload was cut";
    EXPECT_EQ(answer->status, 200);
    EXPECT_GT(flood.opened(), 60U);
  }
  {
    SCOPED_TRACE("HTTP/2");
    H2cClient upload(port_);
    const std::int32_t id =
        upload.submit("POST", "/api/v1/rpc", std::string(1, body.front()), kRoomJsonHeaders,
                      {.held_open = true});
    ASSERT_GT(id, 0);
    // Its preface, head and first byte are in before the flood starts.
    upload.pump_for(100ms);
    SilentFlood flood(port_, 30);
    const std::string rest = body.substr(1);
    std::size_t at = 0;
    for (; at + 10000 < rest.size(); at += 10000) {
      ASSERT_TRUE(upload.send_more(id, std::string_view(rest).substr(at, 10000)))
          << "the upload was cut at " << at;
      // Reading meanwhile lets the gateway's window updates in.
      upload.pump_for(100ms);
    }
    ASSERT_TRUE(upload.finish(id, std::string_view(rest).substr(at)));
    ASSERT_TRUE(upload.wait_all(Clock::now() + 20s))
        << "the upload was cut";
    EXPECT_EQ(upload.replies().at(id).status, 200);
    EXPECT_GT(flood.opened(), 60U);
  }
}

// A stream's reply head went out past a shut window and counted as the
// window letting the reply out: a client that opened a new stream every
// half second kept its connection however long no reply data moved. Only
// DATA the window lets out moves the write time.
TEST_F(GatewayRoom, AShutWindowOpeningNewStreamsIsClosedAtTheWriteTime) {
  start({{"QUORVELANTRIX_HTTP_WRITE_TIMEOUT_MS", "2000"},
         {"QUORVELANTRIX_HTTP_KEEP_ALIVE_MS", "20000"},
         {"QUORVELANTRIX_HTTP_HEAD_TIMEOUT_MS", "20000"}});
  H2cClient shut(port_, 0);
  const std::int32_t first = shut.submit("GET", "/health");
  ASSERT_GT(first, 0);
  shut.pump_for(300ms);
  ASSERT_EQ(shut.replies().at(first).status, 200);
  const auto headed = Clock::now();
  std::optional<std::chrono::milliseconds> closed;
  while (!closed && Clock::now() - headed < 12s) {
    if (shut.submit("GET", "/health") <= 0 || !shut.ping(500ms)) {
      closed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - headed);
    }
  }
  ASSERT_TRUE(closed) << "still open 12 s after its first reply's head, "
                      << shut.replies().size() << " streams";
  EXPECT_GE(*closed, 1500ms);
  EXPECT_LT(*closed, 6000ms);
}

// The write time ran from the gateway's own last completed write, and the
// kernel wakes a blocked writer only once much of its send buffer is free:
// a client still reading, slowly, was cut. What the client acknowledged
// tells that it reads; one that stops is closed at the write time.
TEST_F(GatewayRoom, ASlowReaderOfPipelinedListingsGetsEveryOne) {
  start({{"QUORVELANTRIX_HTTP_WRITE_TIMEOUT_MS", "2000"}});
  constexpr int kListings = 60;
  std::string pipelined;
  for (int i = 0; i < kListings; ++i) pipelined += room_post(kRoomList);
  RawConnection slow("127.0.0.1", port_);
  ASSERT_TRUE(slow.send(pipelined));
  // 64 KiB a second, four times the write time, then as fast as it can.
  slow.pace(16384, 250ms);
  const auto started = Clock::now();
  int got = 0;
  for (; got < kListings; ++got) {
    if (Clock::now() - started > 8s) slow.pace(0, 0ms);
    const auto r = slow.read_response(false, 30000ms);
    ASSERT_TRUE(r) << "cut after " << got << " listings, "
                   << (Clock::now() - started) / 1ms << " ms in";
    ASSERT_EQ(r->status, 200);
    ASSERT_GT(r->body.size(), std::size_t{100000});
  }
  EXPECT_EQ(got, kListings);

  // One that reads nothing: the gateway's descriptors tell when it lets go.
  slow.close();
  std::this_thread::sleep_for(500ms);
  const std::size_t before = gateway_->open_descriptors();
  RawConnection stopped("127.0.0.1", port_);
  ASSERT_TRUE(stopped.send(pipelined));
  const auto sent = Clock::now();
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(gateway_->open_descriptors(), before + 1);
  while (gateway_->open_descriptors() > before && Clock::now() - sent < 15s) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(gateway_->open_descriptors(), before) << "a client that reads nothing was kept";
}

// Each connection held about 1 MiB of replies behind its window, with no
// bound over all of them: many zero-window connections took the gateway's
// memory with them. Together they hold at most the gateway's bound, and
// what they held is given back when they close.
TEST_F(GatewayRoom, RepliesHeldByManyShutWindowsShareOneBound) {
  constexpr std::size_t kBound = std::size_t{2} << 20;
  start({{"MCP_MAX_CONCURRENT_REQUESTS", "32"},
         {"QUORVELANTRIX_HTTP_WRITE_TIMEOUT_MS", "30000"},
         {"QUORVELANTRIX_HTTP_MAX_HELD_REPLY_BYTES", std::to_string(kBound)}});
  std::size_t listing = 0;
  {
    H2cClient open_window(port_);
    const wire::H2cReply listed =
        open_window.request("POST", "/api/v1/rpc", kRoomList, kRoomJsonHeaders, 20000ms);
    ASSERT_EQ(listed.status, 200);
    listing = listed.body.size();
    ASSERT_GT(listing, std::size_t{100000});
  }
  const auto held_by = [](const std::vector<std::unique_ptr<H2cClient>>& clients) {
    std::size_t held = 0;
    for (const auto& c : clients) {
      for (const auto& [id, reply] : c->replies()) held += reply.closed ? 0 : 1;
    }
    return held;
  };
  const auto open_shut = [&](std::size_t connections, std::size_t streams) {
    std::vector<std::unique_ptr<H2cClient>> shut;
    for (std::size_t i = 0; i < connections; ++i) {
      shut.push_back(std::make_unique<H2cClient>(port_, 0));
      for (std::size_t j = 0; j < streams; ++j) {
        EXPECT_GT(shut.back()->submit("POST", "/api/v1/rpc", kRoomList, kRoomJsonHeaders), 0);
      }
    }
    for (int round = 0; round < 6; ++round) {
      for (auto& c : shut) c->pump_for(50ms);
    }
    return shut;
  };
  // Each of twelve would hold all six of its listings on its own bound.
  auto shut = open_shut(12, 6);
  const std::size_t held = held_by(shut);
  EXPECT_GE(held, 1U);
  EXPECT_LE(held * listing, kBound) << held << " listings held";
  const auto health = room_health("127.0.0.1", port_);
  EXPECT_TRUE(health) << health.what;
  shut.clear();
  std::this_thread::sleep_for(500ms);
  // Given back: as much again is held as before.
  auto again = open_shut(12, 6);
  EXPECT_EQ(held_by(again), held);
}

// Forty connections from one remote address pipelining listings with a
// small receive buffer and never reading held a cap of eight while their
// replies were written: every new caller was reset. They wait on their
// client, and room comes from the address holding the most.
class GatewayRoomFromOneAddress : public ::testing::Test {};

TEST_F(GatewayRoomFromOneAddress, UnreadPipelinedRepliesMakeRoomForAnotherAddress) {
  if (!remote_caller_inside_namespace()) {
    rerun_in_remote_caller_namespace();
    return;
  }
  NamespaceGateway gateway("0.0.0.0", {{"QUORVELANTRIX_HTTP_MAX_CONNECTIONS", "8"},
                                           {"QUORVELANTRIX_HTTP_WRITE_TIMEOUT_MS", "20000"},
                                           {"QUORVELANTRIX_HTTP_KEEP_ALIVE_MS", "20000"}});
  const std::uint16_t port = gateway.port();
  ASSERT_TRUE(gateway.answered()) << "the gateway did not answer on port " << port;
  const std::string key = std::string("x-api-key: ") + kRemoteCallerKey + "\r\n";

  RawConnection sample(kRemoteCallerAddress, port);
  ASSERT_TRUE(sample.send(room_post(kRoomList, key)));
  const auto listed = sample.read_response(false, 20000ms);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->status, 200);
  ASSERT_GT(listed->body.size(), std::size_t{100000});
  sample.close();

  std::vector<std::unique_ptr<RawConnection>> unread;
  const std::string pipelined =
      room_post(kRoomList, key) + room_post(kRoomList, key) + room_post(kRoomList, key);
  for (int i = 0; i < 40; ++i) {
    unread.push_back(std::make_unique<RawConnection>(kRemoteCallerAddress, port, kRoomSmallBuffer));
    ASSERT_TRUE(unread.back()->connected());
    (void)unread.back()->send(pipelined);
    if (i % 8 == 7) {
      const auto waited = room_health("127.0.0.1", port);
      EXPECT_TRUE(waited.within(1000ms)) << "after " << i + 1 << " connections: " << waited.what;
    }
  }
  expect_answered_throughout(port, 2000ms);
  RawConnection here("127.0.0.1", port);
  ASSERT_TRUE(here.send(room_post(kRoomList)));
  const auto asked = Clock::now();
  const auto mine = here.read_response(false, 5000ms);
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->status, 200);
  EXPECT_LT(Clock::now() - asked, 1000ms);

  // At most the cap is held: the rest were closed to make room.
  int still_open = 0;
  for (auto& c : unread) still_open += c->closed_within(100ms) ? 0 : 1;
  EXPECT_LE(still_open, 8);
}

// Room came from the address holding the most, each address counted on
// its own: a caller that spread its silent connections over six addresses
// had every keep-alive connection of this machine's agent closed, and an
// IPv6 client holds a whole /64. This machine's callers give room last,
// and a /64 is one client.
class GatewayRoomAcrossAddresses : public ::testing::Test {};

const std::vector<std::string> kRoomSpreadV4{"192.0.2.10", "192.0.2.11", "192.0.2.12",
                                             "192.0.2.13", "192.0.2.14", "192.0.2.15"};

std::vector<std::string> room_one_64() {
  std::vector<std::string> out;
  for (int i = 1; i <= 16; ++i) out.push_back("2001:db8:64::" + std::to_string(i));
  return out;
}

TEST_F(GatewayRoomAcrossAddresses, ThisMachinesCallersGiveRoomLastAndA64IsOneClient) {
  if (!remote_caller_inside_namespace()) {
    std::vector<std::string> addresses = kRoomSpreadV4;
    for (const auto& a : room_one_64()) addresses.push_back(a);
    rerun_in_remote_caller_namespace(addresses);
    return;
  }
  // On "::", so that IPv4 and IPv6 callers reach it alike.
  NamespaceGateway gateway("::", {{"QUORVELANTRIX_HTTP_MAX_CONNECTIONS", "8"},
                                      {"QUORVELANTRIX_HTTP_KEEP_ALIVE_MS", "60000"},
                                      {"QUORVELANTRIX_HTTP_HEAD_TIMEOUT_MS", "60000"}});
  const std::uint16_t port = gateway.port();
  ASSERT_TRUE(gateway.answered()) << "the gateway did not answer on port " << port;

  // The local agent's three keep-alive connections, each answered once.
  std::vector<std::unique_ptr<RawConnection>> agent;
  const auto agent_answers = [&] {
    for (auto& c : agent) {
      if (!c->send(kRoomHealth)) return false;
      const auto r = c->read_response(false, 5000ms);
      if (!r || r->status != 200) return false;
    }
    return true;
  };
  for (int i = 0; i < 3; ++i) agent.push_back(std::make_unique<RawConnection>("127.0.0.1", port));
  ASSERT_TRUE(agent_answers());

  {
    SCOPED_TRACE("silent connections over six addresses");
    std::vector<std::unique_ptr<RawConnection>> silent;
    for (int round = 0; round < 3; ++round) {
      for (const auto& from : kRoomSpreadV4) {
        silent.push_back(std::make_unique<RawConnection>(from, port, 0, from));
        ASSERT_TRUE(silent.back()->connected()) << from;
        std::this_thread::sleep_for(20ms);
      }
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(agent_answers()) << "an agent's connection was closed for room";
    int open = 0;
    for (auto& c : silent) open += c->ended() ? 0 : 1;
    EXPECT_EQ(open, 5) << "of the eight places the agent holds three";
  }
  std::this_thread::sleep_for(300ms);

  {
    SCOPED_TRACE("silent connections over sixteen addresses of one /64");
    const std::string other = kRoomSpreadV4.front();
    std::vector<std::unique_ptr<RawConnection>> kept;
    for (int i = 0; i < 2; ++i) {
      kept.push_back(std::make_unique<RawConnection>(other, port, 0, other));
      ASSERT_TRUE(kept.back()->connected());
    }
    std::this_thread::sleep_for(100ms);
    std::vector<std::unique_ptr<RawConnection>> spread;
    for (const auto& from : room_one_64()) {
      spread.push_back(std::make_unique<RawConnection>(from, port, 0, from));
      ASSERT_TRUE(spread.back()->connected()) << from;
      std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(agent_answers()) << "an agent's connection was closed for room";
    for (auto& c : kept) EXPECT_FALSE(c->ended()) << "the other client's connection was closed";
    int open = 0;
    for (auto& c : spread) open += c->ended() ? 0 : 1;
    EXPECT_EQ(open, 3);
  }
}

}  // namespace
}  // namespace qx::server::http
