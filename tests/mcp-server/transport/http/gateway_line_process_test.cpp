// Callers the service would accept, beside a flood of made-up keys from 64
// addresses, on the built gateway in a network namespace. While each made-up
// key's `initialize` or `list_todos` waited for the service's refusal, a
// newcomer got "Server busy" on every try, and so did a caller the service
// had accepted before the gateway restarted; behind a proxy every caller
// comes from the proxy's address, so one flooding client was enough. A
// service that never answered made-up keys held the never-accepted permits
// for its client's 30 s, and the line had none to give.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "mcp-server/transport/http/made_up_flood.hpp"
#include "mcp-server/transport/http/raw_http.hpp"
#include "mcp-server/transport/http/remote_caller_namespace.hpp"
#include "mcp-server/transport/http/tool_family_stores.hpp"

namespace qx::server::http {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using wire::RawConnection;

constexpr std::string_view kLineMadeUp = "made-up-";
constexpr const char* kLineProxy = "192.0.2.40";
constexpr const char* kLineNewcomer = "192.0.2.30";
// Each newcomer's try comes from an address of its own: an address served
// once is served again after those served longer ago, as is fair.
std::string line_newcomer(int i) { return "192.0.2." + std::to_string(50 + i); }
constexpr const char* kLineReturning = "192.0.2.31";
constexpr const char* kLineSession = "192.0.2.32";
// Tries of each caller the service would accept.
constexpr int kLineTries = 5;

std::string line_post(const json& body, const std::optional<std::string>& key,
                      const std::optional<std::string>& session = {}) {
  const std::string text = body.dump();
  std::string head =
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Accept: application/json, text/event-stream\r\n";
  if (key) head += "x-api-key: " + *key + "\r\n";
  if (session) head += "mcp-session-id: " + *session + "\r\n";
  return head + "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
}

std::string line_list_todos(const std::optional<std::string>& key,
                            const std::optional<std::string>& session = {}) {
  return line_post({{"jsonrpc", "2.0"},
                    {"id", 7},
                    {"method", "tools/call"},
                    {"params", {{"name", "memory"}, {"arguments", {{"action", "list_todos"}}}}}},
                   key, session);
}

std::string line_initialize(const std::string& key) {
  return line_post({{"jsonrpc", "2.0"},
                    {"id", 1},
                    {"method", "initialize"},
                    {"params",
                     {{"protocolVersion", "2025-03-26"},
                      {"capabilities", json::object()},
                      {"clientInfo", {{"name", "line-test"}, {"version", "1"}}}}}},
                   key);
}

bool line_made_up(const qx::testing::RecordedRequest& r) {
  for (const char* name : {"x-api-key", "authorization"}) {
    const auto value = r.header(name);
    if (value && value->find(kLineMadeUp) != std::string::npos) return true;
  }
  return false;
}

// The service refuses every made-up key with 401 `after` the request came,
// or, with none, answers it never (until `over`).
void line_refuse_made_up(qx::testing::FakeService& fake,
                         std::optional<std::chrono::milliseconds> after,
                         std::shared_ptr<std::atomic<bool>> over) {
  fake.gate([after, over](const qx::testing::RecordedRequest& r)
                -> std::optional<qx::testing::Reply> {
    if (!line_made_up(r)) return std::nullopt;
    qx::testing::Reply refused = qx::testing::replies::error(401, "Invalid API key");
    if (after) {
      refused.delay = *after;
      return refused;
    }
    refused.delay = 200s;  // a bound on the test, far past the gateway's
    refused.release_when = [over] { return over->load(); };
    return refused;
  });
}

// A forwarding proxy on kLineProxy, one upstream connection for each of
// its clients, that adds the client's address as X-Forwarded-For: what the
// README's reverse proxy does in front of a non-loopback bind.
class LineProxy {
 public:
  LineProxy(std::string gateway_host, std::uint16_t gateway_port)
      : gateway_host_(std::move(gateway_host)),
        gateway_port_(gateway_port),
        port_(wire::free_loopback_port()) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    ::inet_pton(AF_INET, kLineProxy, &addr.sin_addr);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 256) != 0) {
      ::close(listener_);
      listener_ = -1;
      return;
    }
    acceptor_ = std::jthread([this](std::stop_token stop) { accept_all(stop); });
  }
  ~LineProxy() {
    acceptor_ = {};
    {
      std::lock_guard lock(mu_);
      for (auto& t : clients_) t.request_stop();
    }
    clients_.clear();
    if (listener_ >= 0) ::close(listener_);
  }
  LineProxy(const LineProxy&) = delete;
  LineProxy& operator=(const LineProxy&) = delete;

  bool listening() const { return listener_ >= 0; }
  std::uint16_t port() const { return port_; }

 private:
  void accept_all(std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length,
                               SOCK_CLOEXEC);
      if (fd < 0) continue;
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
      std::lock_guard lock(mu_);
      clients_.emplace_back(
          [this, fd, from = std::string(text)](std::stop_token s) { relay(fd, from, s); });
    }
  }

  // One client's requests, each sent on upstream with the hop added, each
  // reply written back whole with its length.
  void relay(int fd, const std::string& from, std::stop_token stop) {
    std::string buffer;
    std::unique_ptr<RawConnection> upstream;
    while (!stop.stop_requested()) {
      std::size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!fill(fd, buffer, stop)) return finish(fd);
      }
      std::string head = buffer.substr(0, end + 2);
      std::size_t length = 0;
      std::istringstream lines(head);
      for (std::string line; std::getline(lines, line);) {
        if (line.size() > 15 && ::strncasecmp(line.c_str(), "content-length:", 15) == 0) {
          length = std::stoul(line.substr(15));
        }
      }
      while (buffer.size() < end + 4 + length) {
        if (!fill(fd, buffer, stop)) return finish(fd);
      }
      const std::string body = buffer.substr(end + 4, length);
      buffer.erase(0, end + 4 + length);
      const std::size_t first_line = head.find("\r\n") + 2;
      head.insert(first_line, "X-Forwarded-For: " + from + "\r\n");
      if (!upstream) {
        upstream = std::make_unique<RawConnection>(gateway_host_, gateway_port_, 0, kLineProxy);
      }
      std::optional<wire::RawResponse> r;
      if (upstream->send(head + "\r\n" + body)) r = upstream->read_response(false, 60000ms);
      if (!r) return finish(fd);
      std::string reply = "HTTP/1.1 " + std::to_string(r->status) + " Proxied\r\n";
      for (const auto& [name, value] : r->headers) {
        if (::strcasecmp(name.c_str(), "transfer-encoding") == 0 ||
            ::strcasecmp(name.c_str(), "content-length") == 0) {
          continue;
        }
        reply += name + ": " + value + "\r\n";
      }
      reply += "Content-Length: " + std::to_string(r->body.size()) + "\r\n\r\n" + r->body;
      for (std::string_view rest = reply; !rest.empty();) {
        const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) return finish(fd);
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
    }
    finish(fd);
  }

  static bool fill(int fd, std::string& buffer, const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, 50);
      if (ready == 0) continue;
      if (ready < 0) return false;
      char chunk[16384];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    return false;
  }
  static void finish(int fd) { ::close(fd); }

  std::string gateway_host_;
  std::uint16_t gateway_port_;
  std::uint16_t port_;
  int listener_ = -1;
  std::mutex mu_;
  std::vector<std::jthread> clients_;
  std::jthread acceptor_;
};

// One request on a connection of its own from `from` to `to`:`port`; what
// it got when that was not an answer ("" when it was).
std::string line_try(const std::string& from, const std::string& to, std::uint16_t port,
                     const std::string& request, bool wants_session = false) {
  RawConnection c(to, port, 0, from);
  std::optional<wire::RawResponse> r;
  const auto sent = std::chrono::steady_clock::now();
  // A guard against hanging, not a judgement: the line answers far sooner.
  if (c.send(request)) r = c.read_response(false, 30000ms);
  if (!r) return "no reply";
  if (r->status != 200 || made_up_busy(*r)) {
    // How long it waited tells a full line from a wait that ran out.
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - sent);
    return std::to_string(r->status) + " after " + std::to_string(waited.count()) + " ms " +
           r->body.substr(0, 200);
  }
  if (wants_session && r->header("mcp-session-id").value_or("").empty()) {
    return "no session id: " + r->body.substr(0, 200);
  }
  return {};
}

std::optional<std::string> line_session(const std::string& from, const std::string& to,
                                        std::uint16_t port, const std::string& key) {
  RawConnection c(to, port, 0, from);
  std::optional<wire::RawResponse> r;
  if (c.send(line_initialize(key))) r = c.read_response(false, 30000ms);
  if (!r || r->status != 200) return std::nullopt;
  return r->header("mcp-session-id");
}

std::size_t line_accepted_in_file(const std::filesystem::path& home) {
  std::ifstream in(home / ".quorvelantrix" / "gateway-accepted-keys.json");
  std::stringstream text;
  text << in.rdbuf();
  const json table = json::parse(text.str(), nullptr, false);
  if (!table.is_object() || !table.contains("accepted") || !table["accepted"].is_array()) return 0;
  return table["accepted"].size();
}

struct LineCaller {
  const char* name;
  std::vector<std::string> missed;
};

class GatewayLine : public ::testing::Test {};

TEST_F(GatewayLine, CallersTheServiceWouldAcceptAreAnsweredBesideMadeUpKeysFromManyAddresses) {
  const std::vector<std::string> flood_from = made_up_flood_addresses();
  if (!remote_caller_inside_namespace()) {
    std::vector<std::string> addresses = flood_from;
    for (const char* a : {kLineProxy, kLineNewcomer, kLineReturning, kLineSession}) {
      addresses.emplace_back(a);
    }
    for (int i = 0; i < kLineTries; ++i) addresses.push_back(line_newcomer(i));
    rerun_in_remote_caller_namespace(addresses);
    return;
  }
  struct Row {
    const char* name;
    bool through_proxy;
    std::optional<std::chrono::milliseconds> refused_after;  // none: never answered
  } const rows[] = {
      {"from 64 addresses, refused at once", false, 0ms},
      {"from 64 addresses, refused after 0.1 s", false, 100ms},
      {"from 64 addresses, refused after 2 s", false, 2000ms},
      {"from 64 addresses, never answered", false, std::nullopt},
      {"through a trusted proxy, refused at once", true, 0ms},
      {"through a trusted proxy, refused after 0.1 s", true, 100ms},
      {"through a trusted proxy, refused after 2 s", true, 2000ms},
      {"through a trusted proxy, never answered", true, std::nullopt},
  };
  int row_index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string tag = std::to_string(row_index++);
    const std::filesystem::path home = std::filesystem::path(::testing::TempDir()) /
                                       ("qx-line-" + std::to_string(::getpid()) + "-" + tag);
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    // Removed once the gateways that write into it have stopped: a keys'
    // writer still replacing its file made the removal throw.
    const struct HomeRemoval {
      std::filesystem::path home;
      ~HomeRemoval() {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
      }
    } removal{home};
    // A verdict bound under the default 1 s, so that the flood's addresses
    // have each been answered sooner when the service answers late or never.
    const std::vector<std::pair<std::string, std::string>> env = {
        {"QUORVELANTRIX_HTTP_TRUSTED_PROXIES", kLineProxy},
        {"QUORVELANTRIX_HTTP_VERDICT_WAIT_MS", "400"}};
    auto returning_key = [&](int i) { return "returning-" + tag + "-" + std::to_string(i); };

    // The returning caller's keys are accepted by a gateway that then stops.
    {
      // With the longest verdict bound: a loaded machine's slow answer must
      // not leave a key of these unaccepted.
      NamespaceGateway before("0.0.0.0",
                              {{"QUORVELANTRIX_HTTP_TRUSTED_PROXIES", kLineProxy},
                               {"QUORVELANTRIX_HTTP_VERDICT_WAIT_MS", "30000"}},
                              home);
      ASSERT_TRUE(before.answered()) << "the first gateway did not answer";
      (void)install_tool_family_stores(before.fake());
      for (int i = 0; i < kLineTries; ++i) {
        ASSERT_EQ(line_try(kLineReturning, kLineReturning, before.port(),
                           line_initialize(returning_key(i)), true),
                  "");
      }
      // Written from a thread of its own at most once a second.
      for (int i = 0; i < 100 && line_accepted_in_file(home) < kLineTries; ++i) {
        std::this_thread::sleep_for(100ms);
      }
      ASSERT_EQ(line_accepted_in_file(home), static_cast<std::size_t>(kLineTries));
    }

    NamespaceGateway gateway("0.0.0.0", env, home);
    ASSERT_TRUE(gateway.answered()) << "the gateway did not answer on port " << gateway.port();
    (void)install_tool_family_stores(gateway.fake());
    const auto over = std::make_shared<std::atomic<bool>>(false);
    line_refuse_made_up(gateway.fake(), row.refused_after, over);
    std::optional<LineProxy> proxy;
    if (row.through_proxy) {
      proxy.emplace(kLineProxy, gateway.port());
      ASSERT_TRUE(proxy->listening());
    }
    // Where remote callers send: the proxy, or the gateway on their own
    // address.
    const auto to = [&](const std::string& from) { return row.through_proxy ? kLineProxy : from; };
    const std::uint16_t port = row.through_proxy ? proxy->port() : gateway.port();

    const std::string session_key = "session-" + tag;
    const auto session = line_session(kLineSession, to(kLineSession), port, session_key);
    ASSERT_TRUE(session) << "the accepted session was not opened";

    MadeUpFlood flood(flood_from, to, port, [&tag](std::size_t i, int call) {
      const std::string key = std::string(kLineMadeUp) + tag + "-" + std::to_string(i) + "-" +
                              std::to_string(call);
      return call % 2 == 0 ? line_initialize(key) : line_list_todos(key);
    });
    // 64 addresses served four at a time, each within the verdict bound.
    ASSERT_EQ(flood.wait_each_served(), static_cast<int>(flood_from.size()))
        << "the flood's addresses were not each served";

    LineCaller callers[] = {{"a newcomer", {}},
                            {"a caller accepted before the restart", {}},
                            {"this machine's caller", {}},
                            {"an accepted session", {}}};
    auto tries = [&](LineCaller& caller, auto&& one) {
      for (int i = 0; i < kLineTries; ++i) {
        const std::string missed = one(i);
        if (!missed.empty()) caller.missed.push_back("try " + std::to_string(i) + ": " + missed);
        std::this_thread::sleep_for(200ms);
      }
    };
    {
      std::jthread newcomer([&] {
        tries(callers[0], [&](int i) {
          return line_try(line_newcomer(i), to(line_newcomer(i)), port,
                          line_initialize("newcomer-" + tag + "-" + std::to_string(i)), true);
        });
      });
      std::jthread returning([&] {
        tries(callers[1], [&](int i) {
          return line_try(kLineReturning, to(kLineReturning), port,
                          line_list_todos(returning_key(i)));
        });
      });
      std::jthread here([&] {
        tries(callers[2], [&](int) {
          return line_try("127.0.0.1", "127.0.0.1", gateway.port(), line_list_todos(std::nullopt));
        });
      });
      tries(callers[3], [&](int) {
        return line_try(kLineSession, to(kLineSession), port, line_list_todos(session_key, session));
      });
    }
    flood.request_stop();
    over->store(true);
    flood.join();
    proxy.reset();

    for (const LineCaller& caller : callers) {
      EXPECT_TRUE(caller.missed.empty())
          << caller.name << ": " << caller.missed.size() << " of " << kLineTries
          << " tries not answered, first " << (caller.missed.empty() ? "" : caller.missed.front());
    }
    EXPECT_GT(flood.replies(), 0) << "the flood got no reply";
    EXPECT_GT(gateway.fake().request_count(), 0U);
  }
}

// The same refused key sent again and again asked the service each time.
TEST_F(GatewayLine, ARefusedKeySentAgainCostsTheServiceOneCallWithinItsTime) {
  if (!remote_caller_inside_namespace()) {
    rerun_in_remote_caller_namespace({kLineProxy, kLineNewcomer});
    return;
  }
  constexpr int kSent = 20;
  struct Row {
    const char* name;
    bool through_proxy;
    std::chrono::milliseconds refused_after;
    const char* refused_ttl_s;
    std::size_t asked;
  } const rows[] = {
      {"refused at once", false, 0ms, "30", 1},
      {"refused after 0.1 s", false, 100ms, "30", 1},
      {"through a trusted proxy, refused after 0.1 s", true, 100ms, "30", 1},
      {"not remembered (0 s)", false, 0ms, "0", kSent},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    NamespaceGateway gateway("0.0.0.0", {{"QUORVELANTRIX_HTTP_TRUSTED_PROXIES", kLineProxy},
                                         {"QUORVELANTRIX_HTTP_REFUSED_KEY_TTL_S", row.refused_ttl_s}});
    ASSERT_TRUE(gateway.answered()) << "the gateway did not answer on port " << gateway.port();
    (void)install_tool_family_stores(gateway.fake());
    line_refuse_made_up(gateway.fake(), row.refused_after, std::make_shared<std::atomic<bool>>());
    std::optional<LineProxy> proxy;
    if (row.through_proxy) {
      proxy.emplace(kLineProxy, gateway.port());
      ASSERT_TRUE(proxy->listening());
    }
    const std::string to = row.through_proxy ? kLineProxy : kLineNewcomer;
    const std::uint16_t port = row.through_proxy ? proxy->port() : gateway.port();
    const std::string key = std::string(kLineMadeUp) + "again";
    for (int i = 0; i < kSent; ++i) {
      RawConnection c(to, port, 0, kLineNewcomer);
      ASSERT_TRUE(c.send(line_initialize(key)));
      ASSERT_TRUE(c.read_response(false, 30000ms)) << "initialize " << i << " got no reply";
    }
    EXPECT_EQ(gateway.fake().request_count("/api/v1/auth/me", "x-api-key", key), row.asked);
  }
}

}  // namespace
}  // namespace qx::server::http
