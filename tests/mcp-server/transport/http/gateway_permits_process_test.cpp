// Whose permit a request takes on the built gateway, in a network namespace
// where 192.0.2.x are callers on other machines. MCP_MAX_CONCURRENT_REQUESTS
// was one pool for every caller: eight keep-alive connections from one
// remote address calling `memory list_todos` with a fresh made-up key each
// time, which the service refuses after the 0.1 s its round trip takes, held
// all eight, and this machine's own keyless caller got "Server busy" 38
// times in 40. This machine's callers keep a part no remote caller takes,
// and one remote caller, counted by its address and by its key, holds at
// most its share of the rest, so another remote caller still finds one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "mcp-server/transport/http/raw_http.hpp"
#include "mcp-server/transport/http/remote_caller_namespace.hpp"
#include "mcp-server/transport/http/tool_family_stores.hpp"

namespace qx::server::http {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using wire::RawConnection;
using Clock = std::chrono::steady_clock;

// One remote caller's share of the default eight permits, as the README
// states it: two stay for this machine's callers, and one remote caller
// holds at most half of the other six.
constexpr int kPermitsRemoteShare = 3;
constexpr std::string_view kPermitsMadeUp = "made-up-";
// Another remote caller, with the key the service accepts.
constexpr const char* kPermitsOtherRemote = "192.0.2.3";
const std::vector<std::string> kPermitsSpread{"192.0.2.10", "192.0.2.11", "192.0.2.12",
                                              "192.0.2.13", "192.0.2.14", "192.0.2.15",
                                              "192.0.2.16", "192.0.2.17"};

const std::string kPermitsListTodos =
    json{{"jsonrpc", "2.0"},
         {"id", 7},
         {"method", "tools/call"},
         {"params", {{"name", "memory"}, {"arguments", {{"action", "list_todos"}}}}}}
        .dump();

// `list_todos` on /mcp, with the key when one is given (none: the saved one).
std::string permits_list_todos(const std::optional<std::string>& key) {
  std::string head =
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Accept: application/json, text/event-stream\r\n";
  if (key) head += "x-api-key: " + *key + "\r\n";
  return head + "Content-Length: " + std::to_string(kPermitsListTodos.size()) + "\r\n\r\n" +
         kPermitsListTodos;
}

bool permits_busy(const wire::RawResponse& r) {
  return r.status == 503 || r.body.find("Server busy") != std::string::npos;
}

// The made-up keys' `list_todos` calls the service is still answering, and
// the most at once: while each waits for its refusal, its request holds its
// permit. (What a request sends from a task of its own once it is answered,
// an activation event, holds none.)
struct PermitsInFlight {
  std::atomic<int> now{0};
  std::atomic<int> most{0};
};

bool permits_made_up(const qx::testing::RecordedRequest& r) {
  for (const char* name : {"x-api-key", "authorization"}) {
    const auto value = r.header(name);
    if (value && value->find(kPermitsMadeUp) != std::string::npos) return true;
  }
  return false;
}

// The service refuses every made-up key with 401, `after` the request came.
void permits_refuse_made_up(qx::testing::FakeService& fake, std::chrono::milliseconds after,
                            const std::shared_ptr<PermitsInFlight>& counted) {
  fake.gate(
      [after, counted](const qx::testing::RecordedRequest& r) -> std::optional<qx::testing::Reply> {
        if (!permits_made_up(r)) return std::nullopt;
        qx::testing::Reply refused = qx::testing::replies::error(401, "Invalid API key");
        if (after.count() == 0) return refused;
        refused.delay = after;
        if (!r.path.starts_with("/api/v1/todos")) return refused;
        const int now = ++counted->now;
        int most = counted->most.load();
        while (now > most && !counted->most.compare_exchange_weak(most, now)) {
        }
        // Asked on the fake's one thread: the flag needs no lock.
        const auto until = Clock::now() + after;
        auto done = std::make_shared<bool>(false);
        refused.delay = after * 20;  // a bound; it ends when released
        refused.release_when = [until, counted, done] {
          if (Clock::now() < until) return false;
          if (!*done) --counted->now;
          *done = true;
          return true;
        };
        return refused;
      });
}

struct PermitsFlood {
  const char* name;
  int connections;
  std::chrono::milliseconds refused_after;
  // Connection i calls from the i-th address, round the list.
  std::vector<std::string> from;
  // Every call with the one key, else a fresh key each.
  bool one_key;
};

// `list_todos` on one keep-alive connection from `from` every 0.2 s, `calls`
// times; what each call that was not answered got.
std::vector<std::string> permits_caller(std::uint16_t port, const std::string& from,
                                        const std::optional<std::string>& key, int calls) {
  std::vector<std::string> missed;
  std::unique_ptr<RawConnection> c;
  for (int i = 0; i < calls; ++i) {
    const auto next = Clock::now() + 200ms;
    if (!c) c = std::make_unique<RawConnection>(from, port, 0, from);
    std::optional<wire::RawResponse> r;
    if (c->send(permits_list_todos(key))) r = c->read_response(false, 10000ms);
    if (!r) {
      missed.push_back("call " + std::to_string(i) + ": no reply");
      c.reset();
    } else if (r->status != 200 || permits_busy(*r)) {
      missed.push_back("call " + std::to_string(i) + ": " + std::to_string(r->status) + " " +
                       r->body.substr(0, 200));
    }
    std::this_thread::sleep_until(next);
  }
  return missed;
}

// A gateway in the namespace on `host` whose fake holds the tool families'
// stores and refuses every made-up key `refused_after` the request came.
struct PermitsGateway {
  // The verdict bound at its longest: a call the gateway gave up on stays
  // at the service until it answers, and would count here as held.
  PermitsGateway(const std::string& host, std::chrono::milliseconds refused_after)
      : gateway(host, {{"QUORVELANTRIX_HTTP_VERDICT_WAIT_MS", "30000"}}) {
    (void)install_tool_family_stores(gateway.fake());
    permits_refuse_made_up(gateway.fake(), refused_after, counted);
  }
  NamespaceGateway gateway;
  const std::shared_ptr<PermitsInFlight> counted = std::make_shared<PermitsInFlight>();
};

struct PermitsFloodReplies {
  std::atomic<int> answered{0};
  std::atomic<int> busy{0};
};

// The flood's keep-alive connections, each calling `list_todos` until it is
// stopped; connection i from the i-th address, round the list.
std::vector<std::jthread> permits_start_flood(std::uint16_t port, const PermitsFlood& flood,
                                              PermitsFloodReplies& replies) {
  std::vector<std::jthread> flooding;
  for (int i = 0; i < flood.connections; ++i) {
    const std::string from = flood.from[static_cast<std::size_t>(i) % flood.from.size()];
    flooding.emplace_back([port, &flood, &replies, i, from](std::stop_token stop) {
      std::unique_ptr<RawConnection> c;
      for (int call = 0; !stop.stop_requested(); ++call) {
        if (!c) c = std::make_unique<RawConnection>(from, port, 0, from);
        const std::string key = std::string(kPermitsMadeUp) +
                                (flood.one_key ? std::string("shared")
                                               : std::to_string(i) + "-" + std::to_string(call));
        std::optional<wire::RawResponse> r;
        if (c->send(permits_list_todos(key))) r = c->read_response(false, 10000ms);
        if (!r) {
          c.reset();
          std::this_thread::sleep_for(10ms);
          continue;
        }
        ++(permits_busy(*r) ? replies.busy : replies.answered);
      }
    });
  }
  return flooding;
}

// The first address of the i-th /64 of 2001:db8::/58.
std::string fmt_v6_64(int i) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string group;
  if (i >= 16) group += kHex[i / 16];
  group += kHex[i % 16];
  return "2001:db8:0:" + group + "::1";
}

class GatewayPermits : public ::testing::Test {};

TEST_F(GatewayPermits, RemoteFloodsLeaveThisMachineItsPermitsAndHoldOneShareEach) {
  if (!remote_caller_inside_namespace()) {
    std::vector<std::string> addresses = kPermitsSpread;
    addresses.emplace_back(kPermitsOtherRemote);
    rerun_in_remote_caller_namespace(addresses);
    return;
  }
  const PermitsFlood floods[] = {
      {"eight connections from one address, refused after 0.1 s",
       8,
       100ms,
       {kRemoteCallerAddress},
       false},
      {"sixteen connections from one address, refused after 0.1 s",
       16,
       100ms,
       {kRemoteCallerAddress},
       false},
      {"eight connections from one address, refused at once",
       8,
       0ms,
       {kRemoteCallerAddress},
       false},
      {"one key from eight addresses, refused after 0.1 s", 8, 100ms, kPermitsSpread, true},
  };
  for (const PermitsFlood& flood : floods) {
    SCOPED_TRACE(flood.name);
    // On every address, so that this machine's callers reach it on 127.0.0.1.
    const PermitsGateway refusing("0.0.0.0", flood.refused_after);
    const std::uint16_t port = refusing.gateway.port();
    ASSERT_TRUE(refusing.gateway.answered()) << "the gateway did not answer on port " << port;
    const auto& counted = refusing.counted;

    PermitsFloodReplies replies;
    std::vector<std::jthread> flooding = permits_start_flood(port, flood, replies);
    std::this_thread::sleep_for(300ms);

    std::vector<std::string> other_missed;
    std::jthread other([&] {
      other_missed = permits_caller(port, kPermitsOtherRemote, std::string(kRemoteCallerKey), 20);
    });
    const std::vector<std::string> here_missed =
        permits_caller(port, "127.0.0.1", std::nullopt, 20);
    other.join();
    for (auto& t : flooding) t.request_stop();
    flooding.clear();

    EXPECT_TRUE(here_missed.empty())
        << here_missed.size() << " of 20 calls here, first " << here_missed.front();
    EXPECT_TRUE(other_missed.empty())
        << other_missed.size() << " of 20 calls of " << kPermitsOtherRemote << ", first "
        << (other_missed.empty() ? "" : other_missed.front());
    EXPECT_GT(replies.answered.load() + replies.busy.load(), 0) << "the flood got no reply";
    if (flood.refused_after.count() > 0) {
      EXPECT_GE(counted->most.load(), 1) << "no made-up key reached the service";
      EXPECT_LE(counted->most.load(), kPermitsRemoteShare)
          << "one remote caller's calls waited on the service at once";
    }
  }
}

// 64 IPv4 addresses, or 64 IPv6 addresses in 64 /64s (one /58), each
// calling `list_todos` with a fresh made-up key: each address stayed within
// its share, but together they held the remote part, and a remote caller
// with its own key got "Server busy" on up to every call. Callers whose key
// the service never accepted now hold at most what is not kept for those it
// did, however many addresses they use: a caller the service accepted gets
// every call answered.
const std::string kPermitsVictim = "192.0.2.20";

std::vector<std::string> permits_many_v4() {
  std::vector<std::string> out;
  for (int i = 1; i <= 64; ++i) out.push_back("198.51.100." + std::to_string(i));
  return out;
}

std::vector<std::string> permits_many_v6() {
  std::vector<std::string> out;
  for (int i = 0; i < 64; ++i) out.push_back(fmt_v6_64(i));
  return out;
}

TEST_F(GatewayPermits, MadeUpKeysFromManyAddressesLeaveACallerTheServiceAcceptedItsPermits) {
  if (!remote_caller_inside_namespace()) {
    std::vector<std::string> addresses = permits_many_v4();
    for (const std::string& a : permits_many_v6()) addresses.push_back(a);
    addresses.push_back(kPermitsVictim);
    rerun_in_remote_caller_namespace(addresses);
    return;
  }
  const std::vector<std::string> v4 = permits_many_v4();
  const std::vector<std::string> v6 = permits_many_v6();
  struct Row {
    const char* name;
    const std::vector<std::string>* from;
    std::chrono::milliseconds refused_after;
  } const rows[] = {
      {"64 IPv4 addresses, refused at once", &v4, 0ms},
      {"64 IPv4 addresses, refused after 0.1 s", &v4, 100ms},
      {"64 IPv4 addresses, refused after 2 s", &v4, 2000ms},
      {"64 IPv6 /64s, refused at once", &v6, 0ms},
      {"64 IPv6 /64s, refused after 0.1 s", &v6, 100ms},
      {"64 IPv6 /64s, refused after 2 s", &v6, 2000ms},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // On "::", so that IPv4 and IPv6 callers reach it alike.
    const PermitsGateway refusing("::", row.refused_after);
    const std::uint16_t port = refusing.gateway.port();
    ASSERT_TRUE(refusing.gateway.answered()) << "the gateway did not answer on port " << port;
    const auto& counted = refusing.counted;
    // The caller's key is one the service has accepted a call of.
    ASSERT_TRUE(permits_caller(port, kPermitsVictim, std::string(kRemoteCallerKey), 1).empty());

    const PermitsFlood flood{row.name, static_cast<int>(row.from->size()), row.refused_after,
                             *row.from, false};
    PermitsFloodReplies replies;
    std::vector<std::jthread> flooding = permits_start_flood(port, flood, replies);
    std::this_thread::sleep_for(300ms);
    const std::vector<std::string> missed =
        permits_caller(port, kPermitsVictim, std::string(kRemoteCallerKey), 25);
    for (auto& t : flooding) t.request_stop();
    flooding.clear();

    EXPECT_TRUE(missed.empty()) << missed.size() << " of 25 calls, first "
                                << (missed.empty() ? "" : missed.front());
    EXPECT_GT(replies.answered.load() + replies.busy.load(), 0) << "the flood got no reply";
    if (row.refused_after.count() > 0) {
      EXPECT_GE(counted->most.load(), 1) << "no made-up key reached the service";
      // Of the default eight permits, two are kept for keys the service
      // accepted: made-up keys wait on the service four at a time at most.
      EXPECT_LE(counted->most.load(), 4);
    }
  }
}

}  // namespace
}  // namespace qx::server::http
