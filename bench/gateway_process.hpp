// The built gateway (or the build an environment variable names) on every
// address, with a home of its own, as the gateway benches run it.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mcp-server/transport/http/raw_http.hpp"
#include "mcp-types/process/process.hpp"

namespace qx::bench {

class GatewayProcess {
 public:
  // `other_build` names the variable that runs another build (an earlier
  // one, say) in place of this tree's; `lifetime` bounds the process.
  GatewayProcess(const std::string& api_url, const std::string& home_name,
                 const char* other_build, std::chrono::seconds lifetime)
      : home_(std::filesystem::temp_directory_path() /
              (home_name + "-" + std::to_string(::getpid()))),
        port_(server::http::wire::free_loopback_port()) {
    using namespace std::chrono_literals;
    std::filesystem::create_directories(home_);
    const char* other = std::getenv(other_build);
    types::Command cmd(other != nullptr && *other != '\0' ? other : QX_EXECUTABLE);
    cmd.args(std::vector<std::string>{"http", "--host", "0.0.0.0", "--port",
                                      std::to_string(port_)});
    cmd.env("HOME", home_.string());
    cmd.env("QUORVELANTRIX_API_URL", api_url);
    cmd.env("QUORVELANTRIX_API_KEY", "qx-bench-operator-key");
    for (const char* name : {"QUORVELANTRIX_JWT_SECRET", "MCP_HTTP_REQUIRE_AUTH"}) {
      cmd.env_remove(name);
    }
    process_ = std::jthread([cmd, lifetime](std::stop_token stop) {
      (void)types::run_process(cmd, types::Deadline::after(lifetime), stop);
    });
    for (const auto end = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < end;) {
      server::http::wire::RawConnection c("127.0.0.1", port_);
      if (c.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") &&
          c.read_response(false, 2000ms)) {
        answered_ = true;
        return;
      }
      std::this_thread::sleep_for(100ms);
    }
  }
  GatewayProcess(const GatewayProcess&) = delete;
  GatewayProcess& operator=(const GatewayProcess&) = delete;
  ~GatewayProcess() {
    process_.request_stop();
    process_.join();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  bool answered() const { return answered_; }
  std::uint16_t port() const { return port_; }

 private:
  std::filesystem::path home_;
  std::uint16_t port_;
  std::jthread process_;
  bool answered_ = false;
};

// The bench's main: run again in a fresh network namespace whose loopback
// device `setup` has given the remote callers' addresses (`inside` marks
// the run in it), then the benchmarks there.
inline int run_in_network_namespace(int argc, char** argv, const char* inside,
                                    const std::string& setup) {
  const char* marked = std::getenv(inside);
  if (marked == nullptr || std::string_view(marked) != "1") {
    std::vector<std::string> args = {"-n", "/bin/sh", "-c", setup + " && exec \"$0\" \"$@\""};
    std::error_code ec;
    args.push_back(std::filesystem::read_symlink("/proc/self/exe", ec).string());
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    std::string unshare = "/usr/bin/unshare";
    std::vector<char*> exec_args;
    exec_args.push_back(unshare.data());
    for (std::string& a : args) exec_args.push_back(a.data());
    exec_args.push_back(nullptr);
    ::setenv(inside, "1", 1);
    ::execv(unshare.c_str(), exec_args.data());
    return 127;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace qx::bench
