// The heartbeat stream as the connection sees it: the steps it is handed,
// each with the wait before it, so the schedule is checked without waiting.
#include "mcp-server/transport/http/event_stream.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "mcp-server/transport/http/router.hpp"
#include "mcp-server/transport/http/routes.hpp"

namespace qx::server::http {
namespace {

using std::chrono::milliseconds;

struct TimedChunk {
  milliseconds at;  // since the reply head
  std::string bytes;
};

std::vector<TimedChunk> drain(ResponseStream& stream) {
  std::vector<TimedChunk> out;
  milliseconds clock{0};
  for (int guard = 0; guard < 1000; ++guard) {
    auto step = stream.next();
    if (!step) return out;
    clock += step->wait;
    out.push_back({clock, step->bytes});
  }
  ADD_FAILURE() << "the stream did not end";
  return out;
}

TEST(EventStreamRoute, TenPingHeartbeatsOneSecondApartThenTheBodyEnds) {
  HttpAppState state;
  HttpRequest request;
  request.method = "GET";
  request.path = request.target = "/api/v1/stream";
  HttpResponse response = sse_stream_handler(state, request);

  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("content-type"), "text/event-stream");
  EXPECT_EQ(response.header("cache-control"), "no-cache");
  EXPECT_TRUE(response.body.empty());
  ASSERT_TRUE(response.stream);

  const auto chunks = drain(*response.stream);
  ASSERT_EQ(chunks.size(), 10u);
  for (int n = 0; n < 10; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(chunks[n].at, milliseconds(1000 * (n + 1)));
    EXPECT_EQ(chunks[n].bytes, "data: heartbeat " + std::to_string(n) + "\nevent: ping\n\n");
    EXPECT_EQ(chunks[n].bytes.find("keep-alive"), std::string::npos);
  }
  // Asked again after the end, it stays ended.
  EXPECT_FALSE(response.stream->next());
}

TEST(EventStreamRoute, EveryConnectionGetsItsOwnCounter) {
  HttpAppState state;
  HttpRequest request;
  HttpResponse first = sse_stream_handler(state, request);
  ASSERT_TRUE(first.stream->next());
  ASSERT_TRUE(first.stream->next());
  HttpResponse second = sse_stream_handler(state, request);
  const auto step = second.stream->next();
  ASSERT_TRUE(step);
  EXPECT_EQ(step->bytes, "data: heartbeat 0\nevent: ping\n\n");
}

// The keep-alive timer only shows when events are further apart than it.
TEST(EventStreamRoute, SilenceLongerThanTheKeepAliveGetsCommentsThatKeepTheSchedule) {
  HeartbeatStream stream(milliseconds(40'000), milliseconds(15'000));
  const auto chunks = drain(stream);
  ASSERT_EQ(chunks.size(), 30u);  // two comments before each of ten events
  const std::vector<TimedChunk> first_cycle = {
      {milliseconds(15'000), ": keep-alive\n\n"},
      {milliseconds(30'000), ": keep-alive\n\n"},
      {milliseconds(40'000), "data: heartbeat 0\nevent: ping\n\n"},
      {milliseconds(55'000), ": keep-alive\n\n"},
      {milliseconds(70'000), ": keep-alive\n\n"},
      {milliseconds(80'000), "data: heartbeat 1\nevent: ping\n\n"},
  };
  for (std::size_t i = 0; i < first_cycle.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(chunks[i].at, first_cycle[i].at);
    EXPECT_EQ(chunks[i].bytes, first_cycle[i].bytes);
  }
  EXPECT_EQ(chunks.back().at, milliseconds(400'000));
  EXPECT_EQ(chunks.back().bytes, "data: heartbeat 9\nevent: ping\n\n");
}

// Through the whole router: a client that accepts gzip still gets the
// stream as it is produced.
TEST(EventStreamRoute, IsNeverCompressedEvenWhenTheClientAcceptsGzip) {
  const HttpRouter router = build_http_router(HttpAppState{});
  HttpRequest request;
  request.method = "GET";
  request.path = request.target = "/api/v1/stream";
  request.headers = {{"host", "127.0.0.1:8787"}, {"accept-encoding", "gzip, deflate"}};
  request.peer = HttpPeer{"127.0.0.1", 50000, true};
  HttpResponse response = router.handle(request);
  ASSERT_EQ(response.status, 200);
  EXPECT_EQ(response.header("content-type"), "text/event-stream");
  EXPECT_FALSE(response.header("content-encoding"));
  ASSERT_TRUE(response.stream);
  const auto first = response.stream->next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->bytes, "data: heartbeat 0\nevent: ping\n\n");
}

}  // namespace
}  // namespace qx::server::http
