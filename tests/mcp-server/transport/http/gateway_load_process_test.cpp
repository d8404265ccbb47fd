// The built gateway under load, over HTTP/1.1 and HTTP/2 without TLS: with
// its permits held, every route that runs a tool or a JSON-RPC method
// answers "Server busy" and the process keeps a few threads however many
// connections and streams are open; a kept-alive connection gets its large
// replies without waiting on the client's delayed acknowledgement.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "mcp-server/server_process.hpp"
#include "mcp-server/transport/http/h2c_client.hpp"
#include "mcp-server/transport/http/loopback_gateway.hpp"
#include "mcp-server/transport/http/raw_http.hpp"

namespace qx::server::http {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using wire::H2cClient;
using wire::RawConnection;

constexpr int kLoadPermits = 2;
constexpr const char* kLoadWorkers = "2";
// The process's threads while the load is on: its two workers, its two I/O
// threads, a handler thread for each permit and two more, and a dozen for
// the held calls' own work and whatever else the process runs.
constexpr long kLoadThreadBound = 2 + 2 + (kLoadPermits + 2) + 12;

const std::string kLoadBusyText = "Server busy: too many concurrent requests";

std::string load_post(std::uint16_t port, std::string_view path, std::string_view body) {
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::string load_rpc(int id, std::string_view method, json params = json::object()) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}}
      .dump();
}

// A tool call whose one request to the service the fake holds.
std::string load_held_call(int id) {
  return load_rpc(id, "tools/call", {{"name", "reminder"}, {"arguments", {{"action", "list"}}}});
}

const std::vector<std::pair<std::string, std::string>> kLoadJsonHeaders{
    {"content-type", "application/json"}, {"accept", "application/json, text/event-stream"}};

// The gateway executable with two permits over the local fake, whose
// reminder listing is held until the test lets it go.
class GatewayUnderLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    qx::testing::Reply held = qx::testing::replies::json(R"({"data":[]})");
    held.release_when = [this] { return released_.load(); };
    held.delay = 30s;
    fake_.route("GET", "/api/v1/reminders", held);

    testing::EnvChanges env = testing::service_env(testing::test_home(), fake_.base_url());
    env["MCP_MAX_CONCURRENT_REQUESTS"] = std::to_string(kLoadPermits);
    env["QUORVELANTRIX_WORKER_THREADS"] = kLoadWorkers;
    env["MCP_HTTP_REQUIRE_AUTH"] = std::nullopt;
    env["QUORVELANTRIX_JWT_SECRET"] = std::nullopt;
    LoopbackGateway started = start_loopback_gateway(env);
    port_ = started.port;
    gateway_ = std::move(started.process);
    if (!started.answered) {
      FAIL() << "the gateway did not answer on port " << port_ << ": " << gateway_->err();
    }
  }

  void TearDown() override {
    released_ = true;
    stop_loopback_gateway(gateway_);
  }

  long threads() const { return gateway_->status_kib("Threads").value_or(-1); }

  std::size_t held_at_the_service() const {
    std::size_t n = 0;
    for (const auto& r : fake_.requests()) n += r.path == "/api/v1/reminders" ? 1 : 0;
    return n;
  }

  // Takes every permit with calls that wait at the service; their
  // connections, to read the answers from once released.
  std::vector<std::unique_ptr<RawConnection>> hold_every_permit() {
    std::vector<std::unique_ptr<RawConnection>> holders;
    for (int i = 0; i < kLoadPermits; ++i) {
      holders.push_back(std::make_unique<RawConnection>(port_));
      EXPECT_TRUE(holders.back()->send(load_post(port_, "/api/v1/rpc", load_held_call(100 + i))));
    }
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (held_at_the_service() < static_cast<std::size_t>(kLoadPermits) &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(held_at_the_service(), static_cast<std::size_t>(kLoadPermits));
    return holders;
  }

  void release_and_expect_answers(std::vector<std::unique_ptr<RawConnection>>& holders) {
    released_ = true;
    for (auto& c : holders) {
      const auto r = c->read_response(false, 20000ms);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 200);
      EXPECT_FALSE(json::parse(r->body).contains("error")) << r->body;
    }
  }

  qx::testing::FakeService fake_;
  std::atomic<bool> released_{false};
  std::uint16_t port_ = 0;
  std::unique_ptr<testing::ServerProcess> gateway_;
};

TEST_F(GatewayUnderLoad, EveryRouteThatRunsAToolOrAMethodSharesThePermits) {
  auto holders = hold_every_permit();
  const json rpc_busy = {
      {"jsonrpc", "2.0"}, {"id", 7}, {"error", {{"code", -32000}, {"message", kLoadBusyText}}}};
  const json rest_busy = {{"error", kLoadBusyText}};
  struct Case {
    std::string method;
    std::string path;
    std::string body;
    json answer;
  };
  const std::vector<Case> cases{
      {"POST", "/api/v1/rpc", load_rpc(7, "tools/call", {{"name", "help"}}), rpc_busy},
      {"POST", "/api/v1/rpc", load_rpc(7, "tools/list"), rpc_busy},
      {"POST", "/api/v1/rpc", load_rpc(7, "initialize"), rpc_busy},
      {"POST", "/mcp", load_rpc(7, "tools/call", {{"name", "help"}}), rpc_busy},
      {"POST", "/api/v1/tools/call", R"({"tool":"help"})", rest_busy},
      {"POST", "/api/v1/tools/help", "{}", rest_busy},
      {"GET", "/api/v1/tools/list", "", rest_busy},
      {"POST", "/api/v1/initialize", "{}", rest_busy},
  };
  for (const Case& c : cases) {
    RawConnection h1(port_);
    const std::string request = c.method == "GET"
                                    ? "GET " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                                    : load_post(port_, c.path, c.body);
    ASSERT_TRUE(h1.send(request));
    const auto r = h1.read_response();
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, 503) << c.path << " " << c.body << ": " << r->body.substr(0, 200);
    if (r->status != 503) continue;
    EXPECT_EQ(json::parse(r->body, nullptr, false), c.answer) << c.path;
  }

  H2cClient h2(port_);
  const wire::H2cReply over_h2 =
      h2.request("POST", "/api/v1/rpc", load_rpc(7, "tools/list"), kLoadJsonHeaders);
  EXPECT_EQ(over_h2.status, 503) << over_h2.body.substr(0, 200);
  if (over_h2.status == 503) EXPECT_EQ(json::parse(over_h2.body, nullptr, false), rpc_busy);

  // Nothing runs for a notification: it needs no permit.
  RawConnection note(port_);
  ASSERT_TRUE(note.send(load_post(
      port_, "/api/v1/rpc", R"({"jsonrpc":"2.0","id":8,"method":"notifications/initialized"})")));
  const auto noted = note.read_response();
  ASSERT_TRUE(noted);
  EXPECT_EQ(noted->status, 200);
  EXPECT_EQ(json::parse(noted->body)["result"], json::object());

  release_and_expect_answers(holders);
}

TEST_F(GatewayUnderLoad, ManyConnectionsAndStreamsAreRefusedWithAFewThreads) {
  auto holders = hold_every_permit();
  const long before = threads();
  ASSERT_GT(before, 0);

  std::atomic<bool> sampling{true};
  std::atomic<long> peak{before};
  std::thread sampler([&] {
    while (sampling) {
      peak = std::max(peak.load(), threads());
      std::this_thread::sleep_for(1ms);
    }
  });

  constexpr int kConnections = 150;
  constexpr int kStreams = 100;
  std::vector<std::unique_ptr<RawConnection>> h1;
  for (int i = 0; i < kConnections; ++i) {
    h1.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(h1.back()->send(load_post(port_, "/api/v1/rpc", load_held_call(i))));
  }
  H2cClient h2(port_);
  for (int i = 0; i < kStreams; ++i) {
    ASSERT_GT(h2.submit("POST", "/api/v1/rpc", load_held_call(1000 + i), kLoadJsonHeaders), 0);
  }
  // One deadline for every answer: a gateway that queued them all behind
  // the held calls fails once, not once for each.
  const auto answers_by = std::chrono::steady_clock::now() + 20s;
  const bool streams_answered = h2.wait_all(answers_by);
  int busy = 0;
  for (auto& c : h1) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        answers_by - std::chrono::steady_clock::now());
    const auto r = c->read_response(false, std::max(left, 1ms));
    if (r && r->status == 503 && r->body.find(kLoadBusyText) != std::string::npos) ++busy;
  }
  for (const auto& [id, reply] : h2.replies()) {
    if (reply.status == 503 && reply.body.find(kLoadBusyText) != std::string::npos) ++busy;
  }
  const long after = threads();
  sampling = false;
  sampler.join();

  EXPECT_TRUE(streams_answered);
  EXPECT_EQ(busy, kConnections + kStreams);
  // Threads the pool started stay for seconds after their work, so the
  // count after the answers still shows what the load made.
  EXPECT_LE(peak.load(), kLoadThreadBound) << "before the load: " << before;
  EXPECT_LE(after, kLoadThreadBound);

  release_and_expect_answers(holders);
}

// The busy refusals the log counted so far, and its lines.
struct LoggedRefusals {
  std::vector<std::string> lines;
  // The tracing layer's "response failed ... 503" lines, which a refusal
  // no longer writes.
  std::vector<std::string> failed;
  long refused = 0;
};

LoggedRefusals logged_refusals(const std::string& log) {
  const std::regex counted(R"(Concurrency limit reached \(2 permits\), rejected (\d+) requests?)");
  LoggedRefusals out;
  std::istringstream err(log);
  for (std::string line; std::getline(err, line);) {
    if (line.find("response failed") != std::string::npos) out.failed.push_back(line);
    std::smatch m;
    if (!std::regex_search(line, m, counted)) continue;
    out.lines.push_back(line);
    out.refused += std::stol(m[1].str());
  }
  return out;
}

// `connections` clients each sending `each` pings one after another, all
// refused as busy; how many were.
int flood_of_busy_pings(std::uint16_t port, int connections, int each) {
  const std::string ping = load_post(port, "/mcp", load_rpc(9, "ping"));
  std::atomic<int> refused{0};
  std::vector<std::thread> floods;
  for (int c = 0; c < connections; ++c) {
    floods.emplace_back([&] {
      RawConnection connection(port);
      for (int i = 0; i < each; ++i) {
        if (!connection.send(ping)) return;
        const auto r = connection.read_response();
        if (!r) return;
        if (r->status == 503 && r->body.find(kLoadBusyText) != std::string::npos) ++refused;
      }
    });
  }
  for (auto& t : floods) t.join();
  return refused.load();
}

// Each refusal past the permits wrote two lines ("Concurrency limit
// reached" and the tracing layer's "response failed ... 503"), so a client
// that kept asking filled the log. Now the refusals are a count: at most a
// line a second, saying how many, the last of them written by the next
// request that gets a permit.
TEST_F(GatewayUnderLoad, AFloodOfBusyRefusalsLogsACountASecond) {
  auto holders = hold_every_permit();
  constexpr int kConnections = 8;
  constexpr int kEach = 250;
  const auto started = std::chrono::steady_clock::now();
  const int refused = flood_of_busy_pings(port_, kConnections, kEach);
  EXPECT_EQ(refused, kConnections * kEach);
  release_and_expect_answers(holders);

  // A request that gets its permit a second after the last line writes
  // what was still due.
  std::this_thread::sleep_for(1100ms);
  RawConnection after(port_);
  ASSERT_TRUE(after.send(load_post(port_, "/mcp", load_rpc(9, "ping"))));
  const auto answered = after.read_response();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 200) << answered->body;
  const auto whole_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
          .count();

  LoggedRefusals logged;
  // The log reaches the test through a pipe a thread drains.
  for (const auto end = std::chrono::steady_clock::now() + 20s;
       logged.refused < refused && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(50ms);
    logged = logged_refusals(gateway_->err());
  }
  EXPECT_EQ(logged.refused, refused) << json(logged.lines).dump();
  EXPECT_TRUE(logged.failed.empty())
      << logged.failed.size() << " lines, the first: " << logged.failed.front();
  // The first at once, then at most one for each second since.
  EXPECT_GE(logged.lines.size(), 1u);
  EXPECT_LE(static_cast<long>(logged.lines.size()), whole_seconds + 2)
      << json(logged.lines).dump();
}

// The last of a burst was written only when a later request came: after a
// lull its count came late, said to be over the whole lull, and with no
// request it never came. Now it comes once its line is due; a stop right
// after a burst writes what is left before the gateway ends, by the signal
// that stopped it.
TEST_F(GatewayUnderLoad, ABurstsBusyRefusalsAreAllLoggedAfterALullAndAtAStop) {
  auto holders = hold_every_permit();
  constexpr int kConnections = 4;
  constexpr int kEach = 25;
  const int lull_burst = flood_of_busy_pings(port_, kConnections, kEach);
  EXPECT_EQ(lull_burst, kConnections * kEach);
  // Nothing more is sent: the line is due a second after the first.
  LoggedRefusals logged;
  const auto burst_end = std::chrono::steady_clock::now();
  while (logged.refused < lull_burst && std::chrono::steady_clock::now() - burst_end < 10s) {
    std::this_thread::sleep_for(50ms);
    logged = logged_refusals(gateway_->err());
  }
  EXPECT_EQ(logged.refused, lull_burst) << "after a lull: " << json(logged.lines).dump();

  const int stop_burst = flood_of_busy_pings(port_, kConnections, kEach);
  EXPECT_EQ(stop_burst, kConnections * kEach);
  ASSERT_EQ(::kill(gateway_->pid(), SIGTERM), 0);
  const int status = gateway_->finish(20s);
  EXPECT_EQ(status, 128 + SIGTERM);
  logged = logged_refusals(gateway_->err());
  EXPECT_EQ(logged.refused, lull_burst + stop_burst) << "at the stop: " << json(logged.lines).dump();
  // Reaped: nothing is left for the teardown to signal.
  gateway_.reset();
}

// tools/list is some 130 KB, written in more than one slice; with Nagle's
// rule on, the last slice waited for the client's delayed acknowledgement.
TEST_F(GatewayUnderLoad, KeptAliveConnectionsGetLargeRepliesAtOnce) {
  constexpr int kTimed = 16;
  const std::string list = load_rpc(3, "tools/list");
  const auto mean_ms = [](const std::vector<double>& ms) {
    double sum = 0;
    for (double v : ms) sum += v;
    return ms.empty() ? 1e9 : sum / static_cast<double>(ms.size());
  };

  RawConnection h1(port_);
  std::vector<double> h1_ms;
  for (int i = 0; i <= kTimed; ++i) {
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(h1.send(load_post(port_, "/api/v1/rpc", list)));
    const auto r = h1.read_response();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    ASSERT_GT(r->body.size(), std::size_t{100000});
    // The first builds the listing; the later ones are the kept-alive ones.
    if (i > 0) {
      h1_ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
              .count());
    }
  }

  H2cClient h2(port_);
  std::vector<double> h2_ms;
  for (int i = 0; i <= kTimed; ++i) {
    const auto started = std::chrono::steady_clock::now();
    const wire::H2cReply r = h2.request("POST", "/api/v1/rpc", list, kLoadJsonHeaders);
    ASSERT_EQ(r.status, 200);
    ASSERT_GT(r.body.size(), std::size_t{100000});
    if (i > 0) {
      h2_ms.push_back(std::chrono::duration<double, std::milli>(r.closed_at - started).count());
    }
  }
  // On average: a stall is some 40 ms, a reply here one or two, so one
  // request the machine was slow to schedule does not decide.
  EXPECT_LE(mean_ms(h1_ms), 10.0) << "HTTP/1.1 replies: " << json(h1_ms).dump();
  EXPECT_LE(mean_ms(h2_ms), 10.0) << "h2c replies: " << json(h2_ms).dump();
}

}  // namespace
}  // namespace qx::server::http
