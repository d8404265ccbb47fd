/*
 * Answers with an empty 200 whose body is a fresh schedule, pulled one step at a time; each step
 * pairs formatted bytes with the wait before them, and the schedule alone holds the position.
 */
#include "mcp-server/transport/http/event_stream.hpp"

#include <memory>

#include "mcp-server/transport/http/routes.hpp"

namespace qx::server::http {

HeartbeatStream::HeartbeatStream(std::chrono::milliseconds interval,
                                 std::chrono::milliseconds keep_alive)
    : interval_(interval), keep_alive_(keep_alive) {}

std::optional<StreamStep> HeartbeatStream::next() {
  if (counter_ >= kHeartbeatCount) return std::nullopt;
  const auto remaining = interval_ - waited_;
  // With a 40 s interval and 15 s keep-alive, the waits are 15, 15, then 10 for the event. A
  // remainder equal to the keep-alive goes to the event, and zero turns comments off, since it
  // would never use up the interval.
  if (keep_alive_.count() > 0 && remaining > keep_alive_) {
    waited_ += keep_alive_;
    return StreamStep{keep_alive_, sse_comment("keep-alive")};
  }
  waited_ = std::chrono::milliseconds(0);
  const int n = counter_++;
  return StreamStep{remaining, sse_event("ping", "heartbeat " + std::to_string(n))};
}

std::string sse_event(std::string_view event, std::string_view data) {
  std::string out;
  // The 16 is the fixed text: 6 and 7 for the field names, 3 newlines.
  out.reserve(event.size() + data.size() + 16);
  out.append("data: ").append(data).append("\n");
  out.append("event: ").append(event).append("\n\n");
  return out;
}

std::string sse_comment(std::string_view text) {
  std::string out(": ");
  out.append(text).append("\n\n");
  return out;
}

HttpResponse sse_stream_handler(const HttpAppState&, HttpRequest&) {
  HttpResponse response = HttpResponse::empty(200);
  response.set_header("content-type", "text/event-stream");
  response.set_header("cache-control", "no-cache");
  response.stream = std::make_shared<HeartbeatStream>();
  return response;
}

}  // namespace qx::server::http
