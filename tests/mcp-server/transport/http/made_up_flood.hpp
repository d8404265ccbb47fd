// A flood of made-up keys on the built gateway, as the line's process tests
// send it: one thread for each address, each sending on one connection
// until the gateway ends it, then on a new one, until stopped. It counts
// the replies, and the addresses served once at least (answered other than
// "Server busy"): until each has been, a newcomer is one of many never
// served, and takes its turn among them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mcp-server/transport/http/raw_http.hpp"

namespace qx::server::http {

// The 64 addresses a flood comes from, on the namespace's loopback device.
inline std::vector<std::string> made_up_flood_addresses() {
  std::vector<std::string> out;
  for (int i = 1; i <= 64; ++i) out.push_back("198.51.100." + std::to_string(i));
  return out;
}

// Answered "Server busy", by its status or, over JSON-RPC, its body.
inline bool made_up_busy(const wire::RawResponse& r) {
  return r.status == 503 || r.body.find("Server busy") != std::string::npos;
}

class MadeUpFlood {
 public:
  // Where a request from an address goes (the address itself, or a proxy in
  // front of the gateway).
  using Destination = std::function<std::string(const std::string& from)>;
  // The request the `address`-th address sends on its `call`-th turn.
  using Request = std::function<std::string(std::size_t address, int call)>;

  MadeUpFlood(const std::vector<std::string>& from, Destination to, std::uint16_t port,
              Request request) {
    using namespace std::chrono_literals;
    for (std::size_t i = 0; i < from.size(); ++i) {
      threads_.emplace_back([this, from = from[i], i, to, port, request](std::stop_token stop) {
        std::unique_ptr<wire::RawConnection> c;
        bool served = false;
        for (int call = 0; !stop.stop_requested(); ++call) {
          if (!c) c = std::make_unique<wire::RawConnection>(to(from), port, 0, from);
          std::optional<wire::RawResponse> r;
          if (c->send(request(i, call))) r = c->read_response(false, 30000ms);
          if (!r) {
            c.reset();
            std::this_thread::sleep_for(10ms);
            continue;
          }
          ++replies_;
          if (!served && !made_up_busy(*r)) {
            served = true;
            ++served_;
          }
        }
      });
    }
  }
  MadeUpFlood(const MadeUpFlood&) = delete;
  MadeUpFlood& operator=(const MadeUpFlood&) = delete;
  ~MadeUpFlood() { join(); }

  // A bound, not a judgement: waits up to a minute for every address to be
  // served once; how many were.
  int wait_each_served() {
    using namespace std::chrono_literals;
    const int all = static_cast<int>(threads_.size());
    for (int i = 0; i < 600 && served_.load() < all; ++i) std::this_thread::sleep_for(100ms);
    return served_.load();
  }
  int replies() const { return replies_.load(); }
  // Each thread ends once its request in flight is answered.
  void request_stop() {
    for (auto& t : threads_) t.request_stop();
  }
  void join() {
    request_stop();
    threads_.clear();
  }

 private:
  std::atomic<int> replies_{0};
  std::atomic<int> served_{0};
  // Last: the threads end before the counts they write go.
  std::vector<std::jthread> threads_;
};

}  // namespace qx::server::http
