// A client that speaks HTTP/1.1 over a plain socket to a loopback address, byte by
// byte as a test writes it, so that tests can send what no well-behaved
// client library would (trickled heads, oversized heads, dropped streams)
// and see exactly what comes back, chunk boundaries included.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qx::server::http::wire {

using WireClock = std::chrono::steady_clock;

struct RawResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Chunked bodies: each chunk's bytes and when it had fully arrived.
  std::vector<std::string> chunks;
  std::vector<WireClock::time_point> chunk_times;
  bool chunked = false;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k.size() != name.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < k.size() && same; ++i) {
        same = std::tolower(static_cast<unsigned char>(k[i])) ==
               std::tolower(static_cast<unsigned char>(name[i]));
      }
      if (same) return v;
    }
    return std::nullopt;
  }
};

class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) : RawConnection("127.0.0.1", port) {}
  // `address` a literal IPv4 or IPv6 address; `receive_buffer`, when not 0,
  // this end's socket receive buffer, set before it connects, so that a
  // client that does not read holds back what the server writes; `source`,
  // when given, the address of this end.
  RawConnection(const std::string& address, std::uint16_t port, int receive_buffer = 0,
                const std::string& source = {}) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(port);
      length = sizeof *v6;
    } else {
      return;
    }
    fd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && receive_buffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    if (fd_ >= 0 && !source.empty() && !bind_source(storage.ss_family, source)) {
      ::close(fd_);
      fd_ = -1;
    }
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawConnection() { close(); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }

  // Whether the server has ended the connection, without waiting; bytes
  // that arrived are kept for later reads.
  bool ended() {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) return false;
      char chunk[16384];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n == 0) return true;
      if (n < 0) return errno != EINTR && errno != EAGAIN;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The port of this end of the connection; 0 when it is not connected.
  std::uint16_t local_port() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // The whole of `bytes`, or false once the peer stops taking them.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // One response; the body is read by its length or its chunks unless the
  // request was HEAD. None when it did not arrive whole within `limit`.
  std::optional<RawResponse> read_response(
      bool head_request = false,
      std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    const auto deadline = WireClock::now() + limit;
    std::size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(deadline)) return std::nullopt;
    }
    RawResponse r;
    const std::string head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    std::size_t line_end = head.find("\r\n");
    const std::string status_line = head.substr(0, line_end);
    if (status_line.size() < 12) return std::nullopt;
    r.status = std::stoi(status_line.substr(9, 3));
    while (line_end != std::string::npos) {
      const std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string line = head.substr(start, line_end - start);
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers.emplace_back(line.substr(0, colon), value);
    }
    if (head_request || r.status == 204 || r.status == 304 || r.status / 100 == 1) return r;
    if (auto te = r.header("transfer-encoding"); te && *te == "chunked") {
      r.chunked = true;
      for (;;) {
        std::size_t size_end;
        while ((size_end = buf_.find("\r\n")) == std::string::npos) {
          if (!fill(deadline)) return std::nullopt;
        }
        const std::size_t size = std::stoul(buf_.substr(0, size_end), nullptr, 16);
        while (buf_.size() < size_end + 2 + size + 2) {
          if (!fill(deadline)) return std::nullopt;
        }
        if (size == 0) {
          buf_.erase(0, size_end + 4);
          return r;
        }
        r.chunks.push_back(buf_.substr(size_end + 2, size));
        r.chunk_times.push_back(WireClock::now());
        r.body += r.chunks.back();
        buf_.erase(0, size_end + 2 + size + 2);
      }
    }
    const std::size_t length = std::stoul(r.header("content-length").value_or("0"));
    while (buf_.size() < length) {
      if (!fill(deadline)) return std::nullopt;
    }
    r.body = buf_.substr(0, length);
    buf_.erase(0, length);
    return r;
  }

  // Only the head of a response whose body does not end (a stream).
  std::optional<RawResponse> read_head(
      std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    return read_response(true, limit);
  }

  // The server ended the connection (end of input or a reset) within
  // `limit`; bytes arriving meanwhile are kept for later reads.
  bool closed_within(std::chrono::milliseconds limit) {
    const auto deadline = WireClock::now() + limit;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - WireClock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[16384];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n == 0) return true;
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return true;
      }
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Later reads take at most `bytes` at a time, `every` apart: a client
  // that reads, slowly.
  void pace(std::size_t bytes, std::chrono::milliseconds every) {
    pace_bytes_ = bytes;
    pace_every_ = every;
  }

  // Bytes received but not yet taken by a read.
  const std::string& pending() const { return buf_; }

 private:
  bool bind_source(sa_family_t family, const std::string& source) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
      v4->sin_family = AF_INET;
      if (::inet_pton(AF_INET, source.c_str(), &v4->sin_addr) != 1) return false;
      length = sizeof *v4;
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
      v6->sin6_family = AF_INET6;
      if (::inet_pton(AF_INET6, source.c_str(), &v6->sin6_addr) != 1) return false;
      length = sizeof *v6;
    }
    return ::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) == 0;
  }

  bool fill(WireClock::time_point deadline) {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - WireClock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      char chunk[16384];
      if (pace_bytes_ > 0) std::this_thread::sleep_for(pace_every_);
      const std::size_t most = pace_bytes_ > 0 ? std::min(pace_bytes_, sizeof chunk) : sizeof chunk;
      const ssize_t n = ::recv(fd_, chunk, most, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buf_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
  }

  int fd_ = -1;
  std::string buf_;
  std::size_t pace_bytes_ = 0;
  std::chrono::milliseconds pace_every_{0};
};

// A port nobody listens on right now, on any address of either family: the
// gateway binds the wildcard of both (::, IPv4 mapped), so a port one IPv6
// socket holds is taken for it though 127.0.0.1's is free. The kernel picks
// it as it would for the gateway's own wildcard bind; where this machine
// has no IPv6, the IPv4 wildcard.
inline std::uint16_t free_loopback_port() {
  std::uint16_t port = 0;
  const int fd6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd6 >= 0) {
    const int both = 0;
    ::setsockopt(fd6, IPPROTO_IPV6, IPV6_V6ONLY, &both, sizeof both);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_any;
    socklen_t len = sizeof addr;
    if (::bind(fd6, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd6, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port = ntohs(addr.sin6_port);
    }
    ::close(fd6);
    if (port != 0) return port;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

}  // namespace qx::server::http::wire
