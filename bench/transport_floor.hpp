// The least one request to the fake can cost on this machine: a bare
// HTTP/1.1 GET written by hand on one kept-alive loopback connection from
// the bench process, answered with an empty object, less the fake's time
// serving it (as the cases are). No client library, no parsing past the
// length: about what each request a call sends adds, on this machine, to
// what `help` costs before any client work.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake-service/fake_service.hpp"

namespace qx::bench {

inline constexpr std::string_view kTransportFloorPath = "/bench/transport-floor";
// The name its figure goes by in every table.
inline constexpr std::string_view kBareRequestLabel = "bare request (floor)";

class TransportFloor {
 public:
  // Adds the route the floor asks for; call before the fake serves.
  static void add_route(testing::FakeService& fake) {
    fake.route("GET", std::string(kTransportFloorPath), testing::replies::json("{}"));
  }

  explicit TransportFloor(const testing::FakeService& fake) : fake_(fake) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) std::abort();
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(fake.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  }
  ~TransportFloor() { ::close(fd_); }
  TransportFloor(const TransportFloor&) = delete;
  TransportFloor& operator=(const TransportFloor&) = delete;

  // One round trip in ms, the fake's serving time left out; none when the
  // fake did not answer whole within ten seconds.
  std::optional<double> round_trip_ms() {
    static const std::string kRequest =
        "GET " + std::string(kTransportFloorPath) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::int64_t fake_before = fake_.service_ns();
    const auto start = std::chrono::steady_clock::now();
    if (::send(fd_, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(kRequest.size())) {
      return std::nullopt;
    }
    std::string reply;
    std::size_t want = std::string::npos;
    while (want == std::string::npos || reply.size() < want) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10'000) != 1) return std::nullopt;
      char buf[4096];
      const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
      if (got <= 0) return std::nullopt;
      reply.append(buf, static_cast<std::size_t>(got));
      if (want == std::string::npos) want = expected_size(reply);
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    elapsed -= std::chrono::nanoseconds(fake_.service_ns() - fake_before);
    return std::chrono::duration<double, std::milli>(elapsed).count();
  }

  // One round trip, kept in `samples` unless that is null (a warm-up); false,
  // with the run skipped, when the fake gave no whole answer.
  bool time_into(std::vector<double>* samples, benchmark::State& state) {
    const auto ms = round_trip_ms();
    if (!ms) {
      state.SkipWithError("the bare request to the fake got no whole answer");
      return false;
    }
    if (samples != nullptr) samples->push_back(*ms);
    return true;
  }

 private:
  // Headers and body once the headers are in, else npos.
  static std::size_t expected_size(std::string_view reply) {
    const std::size_t end = reply.find("\r\n\r\n");
    if (end == std::string_view::npos) return std::string::npos;
    constexpr std::string_view kLength = "Content-Length: ";
    const std::size_t at = reply.find(kLength);
    if (at == std::string_view::npos || at > end) return end + 4;
    return end + 4 + std::strtoull(reply.data() + at + kLength.size(), nullptr, 10);
  }

  const testing::FakeService& fake_;
  int fd_ = -1;
};

}  // namespace qx::bench
