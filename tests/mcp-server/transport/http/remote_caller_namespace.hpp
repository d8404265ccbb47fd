// A caller on another machine, as the built gateway sees one: a test runs
// itself again inside a private network namespace whose loopback device
// also holds 192.0.2.2, the gateway binds that address and curl calls from
// it, so the gateway's peer is a real address off the loopback range. The
// fake service listens on 127.0.0.1 inside the same namespace.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "mcp-server/transport/http/raw_http.hpp"
#include "mcp-types/process/process.hpp"

namespace qx::server::http {

inline constexpr const char* kRemoteCallerInside = "QX_REMOTE_CALLER_NAMESPACE";
inline constexpr const char* kRemoteCallerAddress = "192.0.2.2";
inline constexpr const char* kRemoteCallerKey = "qx-remote-caller-key";
// The key saved on the gateway's machine, the operator's.
inline constexpr const char* kRemoteSavedKey = "qx-saved-operator-key";

inline bool remote_caller_inside_namespace() {
  const char* value = std::getenv(kRemoteCallerInside);
  return value != nullptr && std::string_view(value) == "1";
}

inline std::string remote_caller_self() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

// True where this process may make a network namespace of its own.
inline bool remote_caller_namespace_possible() {
  using namespace std::chrono_literals;
  types::Command probe("/usr/bin/unshare");
  probe.args(std::vector<std::string>{"-n", "/bin/sh", "-c", "ip link set lo up"});
  auto run = types::run_process(probe, types::Deadline::after(10s));
  return run && run->success();
}

// Runs the current test again in a fresh network namespace with 192.0.2.2
// (and `more_addresses`, IPv4 or IPv6) on its loopback device; the child's
// own assertions decide.
inline void rerun_in_remote_caller_namespace(const std::vector<std::string>& more_addresses = {}) {
  using namespace std::chrono_literals;
  if (!remote_caller_namespace_possible()) {
    GTEST_SKIP() << "no private network namespace can be made here";
  }
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  types::Command child("/usr/bin/unshare");
  std::string setup = std::string("ip link set lo up && ip addr add ") + kRemoteCallerAddress +
                      "/32 dev lo";
  for (const std::string& address : more_addresses) {
    setup += address.find(':') == std::string::npos
                 ? " && ip addr add " + address + "/32 dev lo"
                 : " && ip -6 addr add " + address + "/128 dev lo nodad";
  }
  child.args(std::vector<std::string>{"-n", "/bin/sh", "-c",
                                      setup + " && exec \"$0\" --gtest_filter=\"$1\"",
                                      remote_caller_self(), filter});
  child.env(kRemoteCallerInside, "1");
  // The child runs this one test whatever shard of a sharded run started it.
  for (const char* name :
       {"GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_STATUS_FILE", "GTEST_OUTPUT"}) {
    child.env_remove(name);
  }
  auto run = types::run_process(child, types::Deadline::after(240s));
  ASSERT_TRUE(run) << "the namespace child did not run";
  EXPECT_TRUE(run->success()) << run->out << run->err;
  EXPECT_NE(run->out.find("[  PASSED  ] 1 test"), std::string::npos) << run->out << run->err;
}

struct RemoteCallerReply {
  bool ran = false;
  int status = 0;
  std::string www_authenticate;
  std::string session;  // the mcp-session-id the reply names
  std::string body;
};

// One request by curl from the address `from`, every header line as given.
struct RemoteCallerRequest {
  std::string from = kRemoteCallerAddress;
  std::string to = kRemoteCallerAddress;
  std::uint16_t port = 0;
  std::string path;
  std::vector<std::string> headers;
  std::optional<std::string> session;  // sent as mcp-session-id when present
  std::optional<nlohmann::json> body;  // POSTed as JSON when present
};

inline RemoteCallerReply remote_caller_send(const RemoteCallerRequest& request) {
  using namespace std::chrono_literals;
  constexpr std::string_view kTail = "\n@@qx-status@@";
  types::Command cmd("/usr/bin/curl");
  std::vector<std::string> args = {"-sS", "--max-time", "60", "--interface", request.from};
  // After the body: the status, then each header read back, split by "@@".
  const std::string write_out =
      std::string(kTail) + "%{http_code}@@%header{www-authenticate}@@%header{mcp-session-id}";
  args.insert(args.end(), {"-w", write_out});
  for (const std::string& line : request.headers) {
    args.push_back("-H");
    args.push_back(line);
  }
  if (request.session) args.insert(args.end(), {"-H", "mcp-session-id: " + *request.session});
  if (request.body) {
    args.insert(args.end(), {"-H", "content-type: application/json", "-d", request.body->dump()});
  }
  args.push_back("http://" + request.to + ":" + std::to_string(request.port) + request.path);
  cmd.args(args);
  auto run = types::run_process(cmd, types::Deadline::after(70s));
  if (!run || !run->success()) return {};
  const std::size_t tail = run->out.rfind(kTail);
  if (tail == std::string::npos) return {};
  RemoteCallerReply reply{.ran = true, .body = run->out.substr(0, tail)};
  std::vector<std::string> written;
  for (std::string rest = run->out.substr(tail + kTail.size());;) {
    const std::size_t split = rest.find("@@");
    written.push_back(rest.substr(0, split));
    if (split == std::string::npos) break;
    rest.erase(0, split + 2);
  }
  written.resize(3);
  reply.status = std::atoi(written[0].c_str());
  reply.www_authenticate = std::move(written[1]);
  reply.session = std::move(written[2]);
  return reply;
}

// One tool call over the REST route to the gateway on `host`, sent from
// that same address, with the caller's credential header (its key unless
// told otherwise).
inline RemoteCallerReply remote_caller_call_from(
    const std::string& host, std::uint16_t port, const std::string& tool,
    const nlohmann::json& arguments,
    const std::string& credential = std::string("x-api-key: ") + kRemoteCallerKey) {
  return remote_caller_send({.from = host,
                             .to = host,
                             .port = port,
                             .path = "/api/v1/tools/" + tool,
                             .headers = {credential},
                             .body = arguments});
}

// One tool call to the gateway on 192.0.2.2 with the caller's key, from
// 192.0.2.2 unless `from` says otherwise (from 127.0.0.1 it is a caller on
// this machine), in the session `session` names when it names one.
inline RemoteCallerReply remote_caller_call(std::uint16_t port, const std::string& tool,
                                            const nlohmann::json& arguments,
                                            const std::optional<std::string>& session = {},
                                            const std::string& from = kRemoteCallerAddress) {
  return remote_caller_send({.from = from,
                             .port = port,
                             .path = "/api/v1/tools/" + tool,
                             .headers = {std::string("x-api-key: ") + kRemoteCallerKey},
                             .session = session,
                             .body = arguments});
}

inline bool remote_caller_is_error(const RemoteCallerReply& reply) {
  return nlohmann::json::parse(reply.body, nullptr, false).value("isError", true);
}

inline std::string remote_caller_text(const RemoteCallerReply& reply) {
  const nlohmann::json value = nlohmann::json::parse(reply.body, nullptr, false);
  if (!value.is_object() || !value.contains("content") || value["content"].empty()) {
    return reply.body;
  }
  return value["content"][0].value("text", reply.body);
}

// The built gateway's command on `host`:`port` with a home of its own, the
// fake service's address and the operator's saved key; the test's own
// environment lends it no token secret, auth switch, public origin or
// default scope.
inline types::Command remote_caller_gateway_command(const std::string& host, std::uint16_t port,
                                                    const std::filesystem::path& home,
                                                    const std::string& api_url,
                                                    const std::string& saved_key) {
  types::Command cmd(QX_EXECUTABLE);
  cmd.args(std::vector<std::string>{"http", "--host", host, "--port", std::to_string(port)});
  cmd.env("HOME", home.string());
  cmd.env("QUORVELANTRIX_API_URL", api_url);
  cmd.env("QUORVELANTRIX_API_KEY", saved_key);
  for (const char* name :
       {"QUORVELANTRIX_JWT_SECRET", "MCP_HTTP_REQUIRE_AUTH", "QUORVELANTRIX_PUBLIC_MCP_ORIGIN",
        "QUORVELANTRIX_ACTIVATION_SCHEMA_VERSION", "QUORVELANTRIX_WORKSPACE_ID",
        "QUORVELANTRIX_PROJECT_ID"}) {
    cmd.env_remove(name);
  }
  return cmd;
}

// The built gateway run by `cmd` until `stop` is asked; the caller joins.
// Empty when it never answered /health on `host`:`port` within a minute.
inline std::jthread start_remote_caller_gateway(const types::Command& cmd, const std::string& host,
                                                std::uint16_t port) {
  using namespace std::chrono_literals;
  std::jthread gateway([cmd](std::stop_token stop) {
    (void)types::run_process(cmd, types::Deadline::after(200s), stop);
  });
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end) {
    types::Command probe("/usr/bin/curl");
    probe.args(std::vector<std::string>{"-sS", "-o", "/dev/null", "--max-time", "2",
                                        "http://" + host + ":" + std::to_string(port) + "/health"});
    if (auto run = types::run_process(probe, types::Deadline::after(5s)); run && run->success()) {
      return gateway;
    }
    std::this_thread::sleep_for(100ms);
  }
  gateway.request_stop();
  gateway.join();
  return {};
}

// Inside the namespace: the built gateway on `host` with the environment a
// test gives, the fake service and a home of its own, until destroyed.
class NamespaceGateway {
 public:
  // `home`, when given, is the gateway's and outlives it, so that a second
  // gateway in it is the first one restarted.
  NamespaceGateway(const std::string& host,
                   const std::vector<std::pair<std::string, std::string>>& env,
                   const std::filesystem::path& home = {})
      : home_(home.empty() ? std::filesystem::path(::testing::TempDir()) /
                                 ("qx-namespace-gateway-" + std::to_string(::getpid()))
                           : home),
        keep_home_(!home.empty()),
        port_(wire::free_loopback_port()) {
    std::filesystem::create_directories(home_);
    types::Command cmd =
        remote_caller_gateway_command(host, port_, home_, fake_.base_url(), kRemoteSavedKey);
    for (const auto& [name, value] : env) cmd.env(name, value);
    gateway_ = start_remote_caller_gateway(cmd, "127.0.0.1", port_);
  }
  ~NamespaceGateway() {
    if (gateway_.joinable()) {
      gateway_.request_stop();
      gateway_.join();
    }
    std::error_code ec;
    if (!keep_home_) std::filesystem::remove_all(home_, ec);
  }
  NamespaceGateway(const NamespaceGateway&) = delete;
  NamespaceGateway& operator=(const NamespaceGateway&) = delete;

  bool answered() const { return gateway_.joinable(); }
  std::uint16_t port() const { return port_; }
  // Routes added once the gateway answers are asked like the first ones.
  qx::testing::FakeService& fake() { return fake_; }

 private:
  qx::testing::FakeService fake_;
  std::filesystem::path home_;
  bool keep_home_;
  std::uint16_t port_;
  std::jthread gateway_;
};

}  // namespace qx::server::http
