// The listener: binds the address, speaks HTTP/1.1 (and HTTP/2 without TLS
// after its preface) and hands each request to the router on the runtime's
// pool, so the connection threads never block.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "mcp-server/transport/http/router.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::http {

struct ServeOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 8787;
  // Called once the listener is bound, with the port it got (tests bind 0).
  std::function<void(std::uint16_t)> on_listening{};
};

// Serves until the process ends; an error when the address does not
// resolve, no address binds, or serving fails.
Result<void, std::string> serve_http(const HttpRouter& router, const ServeOptions& options);

}  // namespace qx::server::http
