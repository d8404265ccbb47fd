// The built gateway on 127.0.0.1 as the process tests run it: on a free
// port with the environment a test gives, waited for until /health answers,
// and stopped with SIGTERM.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mcp-server/server_process.hpp"
#include "mcp-server/transport/http/raw_http.hpp"

namespace qx::server::http {

struct LoopbackGateway {
  std::uint16_t port = 0;
  std::unique_ptr<testing::ServerProcess> process;
  bool answered = false;  // /health answered 200 within a minute
};

inline LoopbackGateway start_loopback_gateway(const testing::EnvChanges& env) {
  using namespace std::chrono_literals;
  LoopbackGateway gateway;
  gateway.port = wire::free_loopback_port();
  gateway.process = std::make_unique<testing::ServerProcess>(
      std::vector<std::string>{"http", "--host", "127.0.0.1", "--port",
                               std::to_string(gateway.port)},
      env);
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end) {
    wire::RawConnection probe(gateway.port);
    if (probe.connected() && probe.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) {
      if (auto r = probe.read_response(false, 2000ms); r && r->status == 200) {
        gateway.answered = true;
        return gateway;
      }
    }
    std::this_thread::sleep_for(100ms);
  }
  return gateway;
}

inline void stop_loopback_gateway(std::unique_ptr<testing::ServerProcess>& process) {
  if (process && process->pid() > 0) ::kill(process->pid(), SIGTERM);
  process.reset();
}

}  // namespace qx::server::http
