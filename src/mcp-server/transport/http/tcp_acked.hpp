// The kernel's count of what a TCP peer acknowledged, apart from Asio: the
// kernel's TCP header it needs declares again what the C library's does.
#pragma once

#include <cstdint>
#include <optional>

namespace qx::server::http {

// What the client has acknowledged of all the socket sent; none where the
// socket cannot tell.
std::optional<std::uint64_t> socket_bytes_acked(int fd);

}  // namespace qx::server::http
