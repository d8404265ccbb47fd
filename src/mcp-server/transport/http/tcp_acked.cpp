#include "mcp-server/transport/http/tcp_acked.hpp"

#include <linux/tcp.h>
#include <linux/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace qx::server::http {

std::optional<std::uint64_t> socket_bytes_acked(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return std::nullopt;
  // A kernel older than the count fills less of the record.
  if (length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) {
    return std::nullopt;
  }
  return info.tcpi_bytes_acked;
}

}  // namespace qx::server::http
