// Replies the pool made waited in the connection threads' queue with no
// bound, hundreds of megabytes of them when thousands of HTTP/2 streams
// asked at once. Past the bound a handler waits until the connections took
// the replies before its own; the first always goes, and a stopping gateway
// lets every waiting handler through.
#include "mcp-server/transport/http/reply_transit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

namespace qx::server::http {
namespace {

using namespace std::chrono_literals;

TEST(RepliesInTransit, AReplyPastTheBoundWaitsForTheOnesBeforeItToBeTaken) {
  auto transit = std::make_shared<RepliesInTransit>(100);
  std::stop_source stop;
  // Alone, a reply goes whatever its size.
  auto large = transit->enter(500, stop.get_token());
  EXPECT_EQ(transit->bytes(), 500U);
  std::atomic<bool> entered{false};
  std::thread handler([&] {
    auto ticket = transit->enter(60, stop.get_token());
    entered = true;
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(entered.load()) << "a reply went past the bound";
  {
    // Its connection takes the large one.
    auto taken = std::move(large);
  }
  handler.join();
  EXPECT_TRUE(entered.load());
  EXPECT_EQ(transit->bytes(), 0U);

  // Within the bound, replies go together.
  auto a = transit->enter(40, stop.get_token());
  auto b = transit->enter(60, stop.get_token());
  EXPECT_EQ(transit->bytes(), 100U);
}

TEST(RepliesInTransit, AStopLetsAWaitingHandlerThrough) {
  auto transit = std::make_shared<RepliesInTransit>(100);
  std::stop_source stop;
  auto held = transit->enter(100, stop.get_token());
  std::atomic<bool> entered{false};
  std::thread handler([&] {
    auto ticket = transit->enter(1, stop.get_token());
    entered = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(entered.load());
  stop.request_stop();
  handler.join();
  EXPECT_TRUE(entered.load());
  EXPECT_EQ(transit->bytes(), 100U);
}

}  // namespace
}  // namespace qx::server::http
