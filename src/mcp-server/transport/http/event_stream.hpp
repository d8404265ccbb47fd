// GET /api/v1/stream: ten heartbeats one second apart, so a client can see
// that event streaming works end to end through the gateway and whatever
// proxies sit in front of it. It carries no application data.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "mcp-server/transport/http/message.hpp"

namespace qx::server::http {

inline constexpr int kHeartbeatCount = 10;

// The heartbeat body as a schedule of steps; the connection does the
// waiting, so no thread sleeps on a stream. A keep-alive comment fills any
// silence of `keep_alive` or more; with heartbeats closer than that, which
// is the route's case, none is ever written.
class HeartbeatStream final : public ResponseStream {
 public:
  explicit HeartbeatStream(std::chrono::milliseconds interval = std::chrono::seconds(1),
                           std::chrono::milliseconds keep_alive = std::chrono::seconds(15));

  std::optional<StreamStep> next() override;

 private:
  std::chrono::milliseconds interval_;
  std::chrono::milliseconds keep_alive_;
  int counter_ = 0;
  // Silence already covered by keep-alive comments since the last event.
  std::chrono::milliseconds waited_{0};
};

// One event in the event-stream text format: each field "name: value\n",
// then the empty line that ends the event.
std::string sse_event(std::string_view event, std::string_view data);
// A comment line (empty field name) ending its own block.
std::string sse_comment(std::string_view text);

}  // namespace qx::server::http
