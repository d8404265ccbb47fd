/*
 * Runs the built executable's `http` command as a child process and checks its start: the log and
 * banner on standard error, the exit status of refused starts, the warnings, and the bound
 * address. A fixture builds the child's environment around a fake backend service. Long-running
 * cases then go through a process wrapper that spawns the child, polls its port, and returns the
 * collected output once the child is stopped, while starts expected to fail are run to their end
 * in one call. The wide-bind test drives the gateway from a shell script in a network namespace.
 * The last test starts no process and reads the switches straight from settings.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "mcp-server/commands/http.hpp"
#include "mcp-server/executable.hpp"
#include "mcp-server/transport/http/raw_http.hpp"
#include "mcp-types/protocol/protocol.hpp"
#include "mcp-types/settings/settings.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server {
namespace {

using namespace std::chrono_literals;
using testing::EnvChanges;

// The built executable serving in the background, its standard error
// collected as it comes; stopped (and reaped) when the test ends.
class GatewayProcess {
 public:
  GatewayProcess(const std::vector<std::string>& args, const EnvChanges& env)
      : vectors_(args, env) {
    int out[2], err[2];
    // Close-on-exec keeps these descriptors out of every child; the child's own 1 and 2 come from
    // the dup2 actions below, whose copies don't carry the flag. On failure pid_ stays -1 and no
    // reader exists, so stop() has nothing to signal or join.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const int spawned =
        ::posix_spawn(&pid_, QX_EXECUTABLE, &actions, nullptr, vectors_.argv(), vectors_.envp());
    // The child holds its copies by now. The parent must close its write ends next: while one
    // stays open, the readers never see end of file and the joins in stop() would hang.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
      ::close(out[0]);
      ::close(err[0]);
      // After a failed spawn the value of pid_ is unspecified, so it is set back to the value that
      // makes stop() skip the signals.
      pid_ = -1;
      ADD_FAILURE() << "posix_spawn: " << spawned;
      return;
    }
    // Each reader owns its read end from here and closes it when collect() returns. Two threads
    // drain the two pipes at once, so a child that fills one of them is never blocked while the
    // test waits on the other.
    readers_.emplace_back([this, fd = out[0]] { collect(fd, out_); });
    readers_.emplace_back([this, fd = err[0]] { collect(fd, err_); });
  }
  // Calling stop() again after a test already did is harmless: pid_ is -1 and the threads are
  // joined by then, so it only copies the results.
  ~GatewayProcess() { (void)stop(); }

  // Polls until the port answers with any status, or the child ended.
  bool answers(std::uint16_t port, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      // A gateway that failed to start ends the poll at once instead of using up the whole limit.
      if (exited()) return false;
      http::wire::RawConnection c(port);
      if (c.connected() && c.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) {
        // A response with an error status counts too, since it proves that the server is
        // listening. The limit is checked only between attempts, so a slow last one can run past
        // it.
        if (auto r = c.read_response(false, 5s); r && r->status > 0) return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Ends the child if it still runs and gives its status and output.
  testing::Outcome stop() {
    if (pid_ > 0) {
      // A child already reaped must not be signalled, because its pid may belong to another
      // process by then.
      if (!exited()) ::kill(pid_, SIGTERM);
      // Ten seconds are given for an orderly end; after that SIGKILL and a blocking wait make sure
      // that the child is reaped.
      const auto end = std::chrono::steady_clock::now() + 10s;
      while (!exited() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(10ms);
      }
      if (!exited()) {
        ::kill(pid_, SIGKILL);
        (void)wait_status(true);
      }
      pid_ = -1;
    }
    // Joined only after the child has ended: its pipe ends are closed then, the readers reach end
    // of file, and the copies returned below hold everything it wrote.
    for (auto& t : readers_) {
      if (t.joinable()) t.join();
    }
    std::lock_guard lock(mu_);
    return {status_, out_, err_};
  }

  // Waits for the child to end by itself.
  testing::Outcome wait(std::chrono::milliseconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!exited() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(exited()) << "the gateway kept running";
    return stop();
  }

  // Meant for failure messages while the child still runs, hence the lock: a reader may be
  // appending at the same moment. The text can stop in the middle of a line.
  std::string err_so_far() {
    std::lock_guard lock(mu_);
    return err_;
  }

 private:
  // Body of a reader thread. The lock is taken for the append alone and not across the blocking
  // read, so err_so_far() doesn't have to wait for the child to write something.
  void collect(int fd, std::string& sink) {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // Zero is end of file, reached when the last write end is closed; a read error other than an
      // interruption ends the collection as well.
      if (n <= 0) break;
      std::lock_guard lock(mu_);
      sink.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
  }

  bool exited() { return done_ || wait_status(false); }

  // Reaps the child at most once and remembers it in done_, because a second waitpid on a reaped
  // child would fail. Without blocking, waitpid gives 0 while the child runs, which differs from
  // pid_ and so reads as "not ended".
  bool wait_status(bool block) {
    if (done_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, block ? 0 : WNOHANG) != pid_) return false;
    done_ = true;
    std::lock_guard lock(mu_);
    // Follows the shell's convention for signals: exit code 1 stays 1, an end by SIGTERM (15)
    // becomes 143 and one by SIGKILL (9) becomes 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }

  testing::ExecVectors vectors_;
  pid_t pid_ = -1;
  // Read and written by the test's thread alone, so it needs no lock.
  bool done_ = false;
  // Guards out_, err_ and status_.
  std::mutex mu_;
  std::string out_;
  std::string err_;
  // Stays -1 until the child has been reaped.
  int status_ = -1;
  std::vector<std::thread> readers_;
};

class HttpCommand : public ::testing::Test {
 protected:
  // Environment for one child. The empty optionals unset variables that the machine running the
  // tests may have set, so that they can't change a result; the timeouts are two seconds each.
  EnvChanges env(EnvChanges extra = {}) {
    EnvChanges base = {
        {"QUORVELANTRIX_API_URL", fake_.base_url()},
        {"QUORVELANTRIX_API_KEY", "qx-gateway-test-key"},
        {"QUORVELANTRIX_LOG_LEVEL", std::nullopt},
        {"QUORVELANTRIX_JWT_SECRET", std::nullopt},
        {"MCP_HTTP_REQUIRE_AUTH", std::nullopt},
        {"MCP_MAX_CONCURRENT_REQUESTS", std::nullopt},
        {"HOST", std::nullopt},
        {"PORT", std::nullopt},
        {"QUORVELANTRIX_HTTP_HEAD_TIMEOUT_MS", "2000"},
        {"QUORVELANTRIX_HTTP_KEEP_ALIVE_MS", "2000"},
        {"QUORVELANTRIX_HTTP_WRITE_TIMEOUT_MS", "2000"},
    };
    // The test's own entries win over the base, and an empty optional removes a base value, as the
    // credentials test does with the API key.
    for (auto& [k, v] : extra) base[k] = v;
    return testing::clean_env(base);
  }

  qx::testing::FakeService fake_;
};

TEST_F(HttpCommand, StartsServingAndPrintsTheBannerOnlyWhenAsked) {
  struct Case {
    std::optional<std::string> log_level;
    bool banner;
  };
  for (const Case& c : {Case{std::nullopt, false}, Case{"normal", true}}) {
    const std::uint16_t port = http::wire::free_loopback_port();
    GatewayProcess gateway({"http", "--port", std::to_string(port)},
                           env({{"QUORVELANTRIX_LOG_LEVEL", c.log_level}}));
    ASSERT_TRUE(gateway.answers(port)) << gateway.err_so_far();
    // Stopping first joins the readers, so the checks below see the complete output and not what
    // had arrived so far.
    const auto done = gateway.stop();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(done.out, "");
    EXPECT_NE(done.err.find("Starting HTTP server on " + address), std::string::npos) << done.err;
    const std::string banner = "\u2501\u2501\u2501 Quorvelantrix HTTP Gateway v" +
                               std::string(types::kServerVersion) +
                               " (native) \u2501\u2501\u2501\n";
    if (!c.banner) {
      // Every line is a log event: it starts with its timestamp.
      const std::regex log_event("^[0-9]{4}-[0-9]{2}-[0-9]{2}T.*");
      std::size_t start = 0;
      while (start < done.err.size()) {
        const std::size_t end = done.err.find('\n', start);
        // On a last line without a newline, end is npos and the count is huge; substr cuts it to
        // what is left, and the loop ends below.
        const std::string line = done.err.substr(start, end - start);
        EXPECT_TRUE(std::regex_match(line, log_event)) << line;
        if (end == std::string::npos) break;
        start = end + 1;
      }
      continue;
    }
    const auto at_banner = done.err.find(banner);
    std::smatch tools;
    const std::regex tools_line("\u2713 ([0-9]+) tools registered\n");
    ASSERT_TRUE(std::regex_search(done.err, tools, tools_line)) << done.err;
    EXPECT_GT(std::stoi(tools[1].str()), 0);
    const auto at_starting = done.err.find("\u2713 HTTP server starting on " + address + "\n");
    // Both positions must be known to exist before the order is compared: npos is the largest
    // size_t, so a missing "starting" line would otherwise pass as coming last.
    ASSERT_NE(at_banner, std::string::npos) << done.err;
    ASSERT_NE(at_starting, std::string::npos) << done.err;
    EXPECT_LT(at_banner, static_cast<std::size_t>(tools.position(0)));
    EXPECT_LT(static_cast<std::size_t>(tools.position(0)), at_starting);
  }
}

TEST_F(HttpCommand, PortAndHostComeFromTheEnvironmentToo) {
  const std::uint16_t port = http::wire::free_loopback_port();
  GatewayProcess gateway({"http"}, env({{"PORT", std::to_string(port)}, {"HOST", "127.0.0.1"}}));
  ASSERT_TRUE(gateway.answers(port)) << gateway.err_so_far();
  EXPECT_NE(gateway.stop().err.find("Starting HTTP server on 127.0.0.1:" + std::to_string(port)),
            std::string::npos);
}

// The gateway has no limited mode: without a key or token in the
// environment and none saved it does not start; a saved key is enough.
TEST_F(HttpCommand, WithoutCredentialsItDoesNotStart) {
  // An empty home keeps credentials saved on the machine running the test from letting the gateway
  // start.
  qx::testing::TempFolder home("qx-http-home");
  const std::uint16_t port = http::wire::free_loopback_port();
  const EnvChanges bare = env({{"HOME", home.path().string()},
                               {"QUORVELANTRIX_API_KEY", std::nullopt},
                               {"QUORVELANTRIX_JWT", std::nullopt}});
  const auto done = testing::run_executable({"http", "--port", std::to_string(port)}, bare);
  EXPECT_EQ(done.status, 1);
  EXPECT_EQ(done.out, "");
  // Only the end is compared, so log lines may come before the error.
  EXPECT_TRUE(done.err.ends_with("Error: Missing credentials: Set QUORVELANTRIX_API_KEY or "
                                 "QUORVELANTRIX_JWT for authentication\n"))
      << done.err;

  // Same environment as the refused start above; the saved file is the only difference.
  qx::testing::write_file(home.path() / ".quorvelantrix" / "credentials.json",
                          nlohmann::json{{"api_key", "qx-saved-key"}}.dump(), 0600);
  GatewayProcess gateway({"http", "--port", std::to_string(port)}, bare);
  EXPECT_TRUE(gateway.answers(port)) << gateway.err_so_far();
}

TEST_F(HttpCommand, PortInUseEndsWithStatusOne) {
  // The port in addr is zero, so the kernel picks a free one and getsockname reads it back. The
  // socket has to keep listening until the executable has ended, or the port would be free again.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string port = std::to_string(ntohs(addr.sin_port));

  const auto done = testing::run_executable({"http", "--port", port}, env());
  ::close(holder);
  EXPECT_EQ(done.status, 1);
  EXPECT_NE(done.err.find("Error: Address already in use"), std::string::npos) << done.err;
}

TEST_F(HttpCommand, ShortSigningSecretEndsTheStartWithoutShowingIt) {
  const std::string short_secret = "only-thirty-one-bytes-of-secret";
  // Pins the length one byte below the limit, so that adding one character further down tests
  // exactly 32.
  ASSERT_EQ(short_secret.size(), 31u);
  for (const std::string& secret : {std::string(), short_secret}) {
    const auto done = testing::run_executable(
        {"http", "--port", std::to_string(http::wire::free_loopback_port())},
        env({{"QUORVELANTRIX_JWT_SECRET", secret}, {"QUORVELANTRIX_LOG_LEVEL", "normal"}}));
    EXPECT_EQ(done.status, 1) << secret;
    EXPECT_NE(done.err.find("Error: QUORVELANTRIX_JWT_SECRET must be at least 32 bytes\n"),
              std::string::npos)
        << done.err;
    // An empty string is found at position 0 of any text, so the search would fail for it whatever
    // was printed.
    if (!secret.empty()) {
      EXPECT_EQ(done.err.find(secret), std::string::npos) << done.err;
    }
  }

  // Thirty-two bytes are enough.
  const std::uint16_t port = http::wire::free_loopback_port();
  GatewayProcess gateway({"http", "--port", std::to_string(port)},
                         env({{"QUORVELANTRIX_JWT_SECRET", short_secret + "!"}}));
  EXPECT_TRUE(gateway.answers(port)) << gateway.err_so_far();
}

// With none, or with one that is this machine's alone, a start says who
// will be refused.
TEST_F(HttpCommand, ZeroOrOnePermitWarnsAtStart) {
  struct Case {
    const char* permits;
    const char* warning;
  } const cases[] = {
      {"0", "MCP_MAX_CONCURRENT_REQUESTS is 0: every MCP request will be refused as busy"},
      {"1", "its one permit is kept for callers on this machine, and every remote MCP request "
            "will be refused as busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.permits);
    const std::uint16_t port = http::wire::free_loopback_port();
    GatewayProcess gateway({"http", "--port", std::to_string(port)},
                           env({{"MCP_MAX_CONCURRENT_REQUESTS", c.permits}}));
    ASSERT_TRUE(gateway.answers(port)) << gateway.err_so_far();
    EXPECT_NE(gateway.stop().err.find(c.warning), std::string::npos);
  }
}

// 0.0.0.0/0 was taken without a word: any caller could then name any
// address in a forwarding header and be counted as it.
TEST_F(HttpCommand, TrustedProxiesHoldingAddressesNoProxyHasWarnAtStart) {
  // Covers a range holding everything, a list where just one entry is too wide and must be the one
  // named, and a list of loopback and private addresses that must pass silently.
  struct Case {
    const char* proxies;
    const char* warning;  // none: no such line
  } const cases[] = {
      {"0.0.0.0/0", "QUORVELANTRIX_HTTP_TRUSTED_PROXIES names 0.0.0.0/0, which holds every IPv4 "
                    "address: any caller from there is taken for a proxy"},
      {"10.0.0.0/8, 2001:db8::/32", "QUORVELANTRIX_HTTP_TRUSTED_PROXIES names 2001:db8::/32, "
                                    "which holds public addresses"},
      {"127.0.0.1, 10.0.0.0/8", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxies);
    const std::uint16_t port = http::wire::free_loopback_port();
    GatewayProcess gateway({"http", "--port", std::to_string(port)},
                           env({{"QUORVELANTRIX_HTTP_TRUSTED_PROXIES", c.proxies}}));
    ASSERT_TRUE(gateway.answers(port)) << gateway.err_so_far();
    const std::string err = gateway.stop().err;
    if (c.warning) {
      EXPECT_NE(err.find(c.warning), std::string::npos) << err;
    } else {
      // Looks for the variable's name and not for one wording, so any remark about it fails the
      // case.
      EXPECT_EQ(err.find("QUORVELANTRIX_HTTP_TRUSTED_PROXIES"), std::string::npos) << err;
    }
  }
}

// Run in a network namespace of the test's own (lo up, 192.0.2.2 added to
// it), where a wide bind is reachable from nothing but this test. The
// discovery document names the bound address, never the Host written.
TEST_F(HttpCommand, AWideBindWithoutRequiredAuthWarnsOnceAtStart) {
  // Tries out whether this user may create a user and network namespace at all, since many systems
  // and containers forbid it; the test is then skipped, not failed.
  types::Command probe("/usr/bin/unshare");
  probe.args(std::vector<std::string>{"-rn", "true"});
  const auto can = types::run_process(probe, types::Deadline::after(10s));
  if (!can) GTEST_SKIP() << "no network namespace may be made here: " << can.error().message;
  if (!can->success()) {
    GTEST_SKIP() << "no network namespace may be made here: unshare -rn said \""
                 << can->err.substr(0, can->err.find_last_not_of('\n') + 1) << "\" ("
                 << can->status.text() << ")";
  }

  // $0 is the executable, $1 the host to bind and $2 the health URL. The script polls up to 300
  // times with 0.1 s pauses, prints "up" on success and then the discovery document, found by
  // cutting "/health" off $2. The gateway shares the script's standard output, so anything it
  // printed there would spoil the parse below. The final wait lets it finish writing its log.
  const std::string script = R"sh(
PATH="$PATH:/usr/sbin:/sbin"
ip link set lo up && ip addr add 192.0.2.2/32 dev lo || exit 3
"$0" http --host "$1" --port 8787 &
pid=$!
i=0
until curl -s -o /dev/null --max-time 1 "$2"; do
  i=$((i + 1))
  [ "$i" -ge 300 ] && break
  sleep 0.1
done
[ "$i" -lt 300 ] && echo up
curl -s --max-time 5 -H 'Host: evil.example' "${2%/health}/.well-known/oauth-protected-resource"
kill "$pid"
wait "$pid"
)sh";
  const std::string warning =
      "which is not a loopback address, without MCP_HTTP_REQUIRE_AUTH: "
      "set MCP_HTTP_REQUIRE_AUTH=1, or bind 127.0.0.1";
  struct Case {
    std::string host;
    std::string health;
    std::optional<std::string> require_auth;
    std::size_t warnings;
    std::string resource;  // none: the hosted origin, as for any wildcard bind
  };
  const std::string hosted(types::kDefaultHostedMcpUrl);
  const std::vector<Case> cases = {
      {"0.0.0.0", "http://127.0.0.1:8787/health", std::nullopt, 1, ""},
      {"192.0.2.2", "http://192.0.2.2:8787/health", std::nullopt, 1, "http://192.0.2.2:8787"},
      // Only "1" and "true" require authentication.
      {"::", "http://[::1]:8787/health", "yes", 1, ""},
      {"0.0.0.0", "http://127.0.0.1:8787/health", "1", 0, ""},
      {"127.0.0.1", "http://127.0.0.1:8787/health", std::nullopt, 0, "http://127.0.0.1:8787"},
      {"::1", "http://[::1]:8787/health", std::nullopt, 0, "http://[::1]:8787"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " require-auth " + c.require_auth.value_or("unset"));
    types::Command cmd("/usr/bin/unshare");
    // With `sh -c`, the first argument after the script becomes $0 and the next ones $1 and $2.
    cmd.args(
        std::vector<std::string>{"-rn", "/bin/sh", "-c", script, QX_EXECUTABLE, c.host, c.health});
    testing::apply_env(cmd, env({{"MCP_HTTP_REQUIRE_AUTH", c.require_auth}}));
    const auto run = types::run_process(cmd, types::Deadline::after(60s));
    ASSERT_TRUE(run);
    ASSERT_TRUE(run->out.starts_with("up\n")) << run->out << run->err;
    // Skips the three characters of "up\n". The last argument turns exceptions off, so a bad
    // document fails the assertion below with the output shown.
    const auto document = nlohmann::json::parse(run->out.substr(3), nullptr, false);
    ASSERT_TRUE(document.is_object()) << run->out;
    EXPECT_EQ(document["resource"], c.resource.empty() ? hosted : c.resource);
    std::size_t found = 0;
    // Counts every occurrence, because a warning printed twice has to fail as well as a missing
    // one.
    for (auto at = run->err.find(warning); at != std::string::npos;
         at = run->err.find(warning, at + 1)) {
      ++found;
    }
    EXPECT_EQ(found, c.warnings) << run->err;
    if (c.warnings > 0) {
      // The host is expected as it was given, without brackets: for "::" the text reads "listening
      // on :::8787, ".
      EXPECT_NE(run->err.find("listening on " + c.host + ":8787, " + warning), std::string::npos)
          << run->err;
    }
  }
}

// The authentication switch matches exactly: "TRUE", "yes" and " 1" all leave it off. For the
// permits "+12" reads as 12 and 0 is kept, while 70000 is out of range and gives the default of 8
// instead of an error.
TEST(GatewaySwitches, ReadFromTheSettingsSnapshot) {
  struct Case {
    std::map<std::string, std::string> vars;
    bool require_auth;
    std::size_t permits;
  };
  // The permits' range is the settings reader's (settings_test.cpp).
  const std::vector<Case> cases = {
      {{}, false, 8},
      {{{"MCP_HTTP_REQUIRE_AUTH", "1"}}, true, 8},
      {{{"MCP_HTTP_REQUIRE_AUTH", "true"}}, true, 8},
      {{{"MCP_HTTP_REQUIRE_AUTH", "TRUE"}}, false, 8},
      {{{"MCP_HTTP_REQUIRE_AUTH", "yes"}}, false, 8},
      {{{"MCP_HTTP_REQUIRE_AUTH", " 1"}}, false, 8},
      {{{"MCP_MAX_CONCURRENT_REQUESTS", "+12"}}, false, 12},
      {{{"MCP_MAX_CONCURRENT_REQUESTS", "0"}}, false, 0},
      {{{"MCP_MAX_CONCURRENT_REQUESTS", "70000"}}, false, 8},
  };
  for (const auto& c : cases) {
    // Reads from a map, so the environment of the test process plays no part.
    const auto settings = types::read_settings(qx::testing::environment_of(c.vars));
    auto read = read_gateway_switches(settings);
    ASSERT_TRUE(read.ok());
    const std::string label = c.vars.empty() ? "unset" : c.vars.begin()->second;
    EXPECT_EQ(read->require_auth, c.require_auth) << label;
    EXPECT_EQ(read->permits, c.permits) << label;
  }

  // Returns the whole result, so the calls below can check a refusal as well as a value.
  const auto secret = [](std::string value) {
    return read_gateway_switches(types::read_settings(
        qx::testing::environment_of({{"QUORVELANTRIX_JWT_SECRET", std::move(value)}})));
  };
  EXPECT_FALSE(secret(std::string(31, 'k')).ok());
  EXPECT_EQ(secret(std::string(32, 'k'))->jwt_secret, std::string(32, 'k'));
  // An unset secret is no error: the read succeeds and the field stays empty.
  EXPECT_EQ(
      read_gateway_switches(types::read_settings(qx::testing::environment_of({})))->jwt_secret,
      std::nullopt);
}

}  // namespace
}  // namespace qx::server
