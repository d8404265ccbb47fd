// Remote callers of the built gateway in a network namespace. Beside a
// flood of made-up keys from 64 addresses, newcomers from one address were
// answered "Server busy" at once but for the first few, since the line held
// one request; and a key the service revoked after it had accepted it kept
// the accepted share, and its initialize without asking, for the whole time
// the gateway keeps an accepted key.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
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

constexpr const char* kCaller = "192.0.2.61";
constexpr const char* kNewcomers = "192.0.2.70";
constexpr std::string_view kMadeUp = "made-up-";
constexpr int kNewcomerCount = 8;

std::string callers_post(const json& body, const std::string& key) {
  const std::string text = body.dump();
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Accept: application/json, text/event-stream\r\nx-api-key: " +
         key + "\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
}

std::string callers_initialize(const std::string& key) {
  return callers_post({{"jsonrpc", "2.0"},
                       {"id", 1},
                       {"method", "initialize"},
                       {"params",
                        {{"protocolVersion", "2025-03-26"},
                         {"capabilities", json::object()},
                         {"clientInfo", {{"name", "callers-test"}, {"version", "1"}}}}}},
                      key);
}

// Answered by the gateway itself: it asks the service nothing.
std::string callers_tools_list(const std::string& key) {
  return callers_post({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}}, key);
}

std::optional<wire::RawResponse> callers_send(const std::string& from, std::uint16_t port,
                                              const std::string& request) {
  RawConnection c(from, port, 0, from);
  // A guard against hanging, not a judgement.
  if (!c.send(request)) return std::nullopt;
  return c.read_response(false, 30000ms);
}

std::filesystem::path callers_keys_file(const std::filesystem::path& home) {
  return home / ".quorvelantrix" / "gateway-accepted-keys.json";
}

json callers_read_keys(const std::filesystem::path& home) {
  std::ifstream in(callers_keys_file(home));
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str(), nullptr, false);
}

std::size_t callers_accepted_in_file(const std::filesystem::path& home) {
  const json table = callers_read_keys(home);
  if (!table.is_object() || !table.contains("accepted") || !table["accepted"].is_array()) return 0;
  return table["accepted"].size();
}

// A home that outlives the gateways started in it, removed after them.
struct CallersHome {
  explicit CallersHome(const std::string& tag)
      : path(std::filesystem::path(::testing::TempDir()) /
             ("qx-callers-" + std::to_string(::getpid()) + "-" + tag)) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~CallersHome() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

class GatewayCallers : public ::testing::Test {};

// Eight newcomers from one address, each with a key of its own the service
// accepts (`initialize`, then `tools/list` in its session), while 64 other
// addresses send `initialize` under fresh made-up keys the service refuses
// after 0.1 s. Each address has its turn in the line: a newcomer waits
// one round of the flood's addresses at most, within its wait.
TEST_F(GatewayCallers, NewcomersFromOneAddressAreAnsweredBesideAFloodFromSixtyFourOthers) {
  const std::vector<std::string> flood_from = made_up_flood_addresses();
  if (!remote_caller_inside_namespace()) {
    std::vector<std::string> addresses = flood_from;
    addresses.emplace_back(kNewcomers);
    rerun_in_remote_caller_namespace(addresses);
    return;
  }
  NamespaceGateway gateway("0.0.0.0", {});
  ASSERT_TRUE(gateway.answered());
  (void)install_tool_family_stores(gateway.fake());
  gateway.fake().gate([](const qx::testing::RecordedRequest& r)
                          -> std::optional<qx::testing::Reply> {
    const auto key = r.header("x-api-key");
    if (!key || key->find(kMadeUp) == std::string::npos) return std::nullopt;
    qx::testing::Reply refused = qx::testing::replies::error(401, "Invalid API key");
    refused.delay = 100ms;
    return refused;
  });

  MadeUpFlood flood(
      flood_from, [](const std::string& from) { return from; }, gateway.port(),
      [](std::size_t i, int call) {
        return callers_initialize(std::string(kMadeUp) + std::to_string(i) + "-" +
                                  std::to_string(call));
      });
  ASSERT_EQ(flood.wait_each_served(), static_cast<int>(flood_from.size()))
      << "the flood's addresses were not each served";

  std::vector<std::string> missed;
  std::vector<double> waited_ms;
  for (int i = 0; i < kNewcomerCount; ++i) {
    const std::string key = "newcomer-" + std::to_string(i);
    RawConnection c(kNewcomers, gateway.port(), 0, kNewcomers);
    const auto sent = std::chrono::steady_clock::now();
    std::optional<wire::RawResponse> init;
    if (c.send(callers_initialize(key))) init = c.read_response(false, 30000ms);
    const auto answered = std::chrono::steady_clock::now();
    if (!init || init->status != 200 || made_up_busy(*init)) {
      missed.push_back("newcomer " + std::to_string(i) + ": initialize " +
                       (init ? std::to_string(init->status) + " " + init->body.substr(0, 120)
                             : std::string("no reply")));
      continue;
    }
    waited_ms.push_back(std::chrono::duration<double, std::milli>(answered - sent).count());
    const std::string session = init->header("mcp-session-id").value_or("");
    std::string list = callers_tools_list(key);
    if (!session.empty()) {
      list.insert(list.find("\r\n") + 2, "mcp-session-id: " + session + "\r\n");
    }
    std::optional<wire::RawResponse> listed;
    if (c.send(list)) listed = c.read_response(false, 30000ms);
    if (!listed || listed->status != 200 || made_up_busy(*listed)) {
      missed.push_back("newcomer " + std::to_string(i) + ": tools/list " +
                       (listed ? std::to_string(listed->status) : std::string("no reply")));
    }
  }
  flood.join();

  std::sort(waited_ms.begin(), waited_ms.end());
  if (!waited_ms.empty()) {
    std::printf("newcomers answered %zu of %d, initialize answered in %.0f ms (median) to %.0f ms\n",
                waited_ms.size(), kNewcomerCount, waited_ms[waited_ms.size() / 2],
                waited_ms.back());
  }
  EXPECT_LE(missed.size(), 1U) << missed.size() << " of " << kNewcomerCount
                               << " newcomers not answered, first: "
                               << (missed.empty() ? "" : missed.front());
  EXPECT_GT(flood.replies(), 0);
}

std::string callers_list_todos(const std::optional<std::string>& key) {
  const json body = {{"jsonrpc", "2.0"},
                     {"id", 7},
                     {"method", "tools/call"},
                     {"params", {{"name", "memory"}, {"arguments", {{"action", "list_todos"}}}}}};
  if (key) return callers_post(body, *key);
  const std::string text = body.dump();
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Accept: application/json, text/event-stream\r\nContent-Length: " +
         std::to_string(text.size()) + "\r\n\r\n" + text;
}

// A remote caller the service accepted, in a burst of this machine's calls
// (16 at once, the service answering each in 0.4 s): this machine's took
// every permit, and the remote caller's 4 calls were all "Server busy".
TEST_F(GatewayCallers, ACallerTheServiceAcceptedKeepsItsPermitsInABurstOfThisMachinesCalls) {
  if (!remote_caller_inside_namespace()) {
    rerun_in_remote_caller_namespace({kCaller});
    return;
  }
  NamespaceGateway gateway("0.0.0.0", {});
  ASSERT_TRUE(gateway.answered());
  (void)install_tool_family_stores(gateway.fake());
  const std::string key = "burst-accepted";
  const auto init = callers_send(kCaller, gateway.port(), callers_initialize(key));
  ASSERT_TRUE(init && init->status == 200) << (init ? init->body : "no reply");
  gateway.fake().gate([](const qx::testing::RecordedRequest& r)
                          -> std::optional<qx::testing::Reply> {
    if (r.path.starts_with("/api/v1/todos")) std::this_thread::sleep_for(400ms);
    return std::nullopt;
  });
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    std::vector<std::jthread> calls;
    std::atomic<int> local_answered{0};
    std::atomic<int> local_busy{0};
    for (int i = 0; i < 16; ++i) {
      calls.emplace_back([&] {
        const auto r = callers_send("127.0.0.1", gateway.port(), callers_list_todos(std::nullopt));
        if (r && r->status == 200 && !made_up_busy(*r)) ++local_answered;
        if (r && made_up_busy(*r)) ++local_busy;
      });
    }
    // This machine's burst holds every permit it may before the remote
    // calls come: it is answered busy only once it does. A bound, not a
    // judgement.
    for (int i = 0; i < 300 && local_busy.load() < 8; ++i) std::this_thread::sleep_for(10ms);
    std::atomic<int> remote_answered{0};
    std::vector<std::string> remote_missed;
    std::mutex missed_mu;
    for (int i = 0; i < 4; ++i) {
      calls.emplace_back([&] {
        const auto r = callers_send(kCaller, gateway.port(), callers_list_todos(key));
        if (r && r->status == 200 && !made_up_busy(*r)) {
          ++remote_answered;
        } else {
          std::lock_guard lock(missed_mu);
          remote_missed.push_back(r ? r->body.substr(0, 160) : "no reply");
        }
      });
    }
    calls.clear();
    // The part kept for callers the service accepted is 2 of the default 8.
    EXPECT_GE(remote_answered.load(), 2)
        << "remote calls answered " << remote_answered.load() << " of 4, first missed: "
        << (remote_missed.empty() ? "" : remote_missed.front());
    EXPECT_GE(local_answered.load(), 6);
  }
}

// A key accepted, then revoked at the service: the gateway asks the service
// again of it once it was last accepted an hour ago or more (here after a
// restart, by the time its file kept), in the background of a request the
// service is not asked for, and forgets it when refused.
TEST_F(GatewayCallers, AKeyAcceptedLongAgoIsAskedAgainAndForgottenWhenTheServiceRefusesIt) {
  if (!remote_caller_inside_namespace()) {
    rerun_in_remote_caller_namespace({kCaller});
    return;
  }
  struct Row {
    const char* name;
    std::chrono::minutes accepted_ago;
    bool revoked;
    std::size_t asked;  // of auth/me, after the restart, by the tools/list
    bool kept;
  } const rows[] = {
      {"accepted two hours ago, revoked since", 120min, true, 1, false},
      {"accepted a day ago, revoked since", 24 * 60min, true, 1, false},
      {"accepted two hours ago, still accepted", 120min, false, 1, true},
      {"accepted ten minutes ago, revoked since", 10min, true, 0, true},
  };
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string tag = std::to_string(index++);
    const CallersHome home("asked-" + tag);
    const std::string key = "revocable-" + tag;
    {
      NamespaceGateway before("0.0.0.0", {}, home.path);
      ASSERT_TRUE(before.answered());
      (void)install_tool_family_stores(before.fake());
      const auto r = callers_send(kCaller, before.port(), callers_initialize(key));
      ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "no reply");
      // Written from a thread of its own at most once a second.
      for (int i = 0; i < 100 && callers_accepted_in_file(home.path) < 1; ++i) {
        std::this_thread::sleep_for(100ms);
      }
      ASSERT_EQ(callers_accepted_in_file(home.path), 1U);
    }
    // The file's time set back, as if the gateway had last heard of the key
    // that long ago.
    json table = callers_read_keys(home.path);
    const auto now_s = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    table["accepted"][0]["at"] =
        now_s - std::chrono::duration_cast<std::chrono::seconds>(row.accepted_ago).count();
    std::ofstream(callers_keys_file(home.path), std::ios::trunc) << table.dump();

    NamespaceGateway gateway("0.0.0.0", {}, home.path);
    ASSERT_TRUE(gateway.answered());
    (void)install_tool_family_stores(gateway.fake());
    if (row.revoked) {
      gateway.fake().gate([key](const qx::testing::RecordedRequest& r)
                              -> std::optional<qx::testing::Reply> {
        if (r.header("x-api-key") != key) return std::nullopt;
        return qx::testing::replies::error(401, "Invalid API key");
      });
    }
    const auto asked = [&] {
      return gateway.fake().request_count("/api/v1/auth/me", "x-api-key", key);
    };
    const auto listed = callers_send(kCaller, gateway.port(), callers_tools_list(key));
    ASSERT_TRUE(listed && listed->status == 200) << (listed ? listed->body : "no reply");
    if (row.asked > 0) {
      // Waits for the asking, in the background; a bound, not a judgement.
      for (int i = 0; i < 300 && asked() < row.asked; ++i) std::this_thread::sleep_for(100ms);
    } else {
      // Nothing to wait for: a while in which an asking would have come.
      std::this_thread::sleep_for(1500ms);
    }
    EXPECT_EQ(asked(), row.asked);
    if (!row.kept) {
      for (int i = 0; i < 100 && callers_accepted_in_file(home.path) > 0; ++i) {
        std::this_thread::sleep_for(100ms);
      }
    }
    EXPECT_EQ(callers_accepted_in_file(home.path), row.kept ? 1U : 0U);
    // Asked once within the hour, whatever comes meanwhile.
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(callers_send(kCaller, gateway.port(), callers_tools_list(key)));
    }
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(asked(), row.asked);
    // Its initialize asks nothing more: an accepted key is accepted, and a
    // refused one is remembered refused for its time.
    const auto init = callers_send(kCaller, gateway.port(), callers_initialize(key));
    ASSERT_TRUE(init);
    EXPECT_EQ(asked(), row.asked);
    if (!row.revoked) EXPECT_EQ(init->status, 200) << init->body;
  }
}

}  // namespace
}  // namespace qx::server::http
