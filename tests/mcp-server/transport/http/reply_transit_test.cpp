// Replies the pool made waited in the connection threads' queue with no
// bound, hundreds of megabytes of them when thousands of HTTP/2 streams
// asked at once. Past the bound a handler waits until the connections took
// the replies before its own; the first always goes, a request asked to
// stop lets its handler through, and those that wait go in the order they
// came. Over a real socket, a handler waiting there whose client left gives
// its pool thread back.
#include "mcp-server/transport/http/reply_transit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mcp-server/transport/http/connection_io.hpp"
#include "mcp-server/transport/http/connection_table.hpp"
#include "mcp-server/transport/http/h2c_client.hpp"
#include "mcp-server/transport/http/raw_http.hpp"
#include "mcp-server/transport/http/serve_core.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::server::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

// Tickets handed over to "connections" that take each a few milliseconds
// after it came, on a thread of their own, as the io threads do.
class TakingConnections {
 public:
  TakingConnections()
      : taker_([this](const std::stop_token& stop) {
          std::unique_lock lock(mu_);
          while (!stop.stop_requested() || !tickets_.empty()) {
            if (tickets_.empty()) {
              cv_.wait_for(lock, 10ms);
              continue;
            }
            auto taken = std::move(tickets_.front());
            tickets_.pop_front();
            lock.unlock();
            std::this_thread::sleep_for(2ms);
            { auto gone = std::move(taken); }
            lock.lock();
          }
        }) {}

  void hand_over(RepliesInTransit::Ticket ticket) {
    std::lock_guard lock(mu_);
    tickets_.push_back(std::move(ticket));
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<RepliesInTransit::Ticket> tickets_;
  std::jthread taker_;  // last: it stops and joins first
};

// All woken at once, small replies took every bit of room as it came free:
// one over half the bound waited for as long as they kept coming.
TEST(RepliesInTransit, ALargeReplyBehindSteadySmallOnesGoesInItsTurn) {
  auto transit = std::make_shared<RepliesInTransit>(100);
  std::stop_source never;
  TakingConnections connections;
  std::atomic<bool> small_ones_done{false};
  std::atomic<bool> enough{false};
  std::atomic<int> small_ones{0};
  std::thread small([&] {
    const auto end = Clock::now() + 4s;
    while (!enough.load() && Clock::now() < end) {
      connections.hand_over(transit->enter(30, never.get_token()));
      ++small_ones;
    }
    small_ones_done = true;
  });
  const auto started_by = Clock::now() + 4s;
  while (small_ones.load() < 20 && Clock::now() < started_by) std::this_thread::sleep_for(1ms);
  if (small_ones.load() < 20) {
    enough = true;
    small.join();
    FAIL() << "the small replies did not get going";
  }

  std::optional<bool> small_ones_still_coming;
  std::thread large([&] {
    auto ticket = transit->enter(80, never.get_token());
    small_ones_still_coming = !small_ones_done.load();
    connections.hand_over(std::move(ticket));
  });
  large.join();
  // Behind it, the small ones go on.
  const int after_large = small_ones.load();
  const auto end = Clock::now() + 2s;
  while (small_ones.load() < after_large + 5 && Clock::now() < end) {
    std::this_thread::sleep_for(1ms);
  }
  enough = true;
  small.join();

  ASSERT_TRUE(small_ones_still_coming);
  EXPECT_TRUE(*small_ones_still_coming) << "the large reply went in only once the small ones ended";
  EXPECT_GE(small_ones.load(), after_large + 5);
}

// A small reply that fitted beside what was on its way went past the ones
// waiting before it.
TEST(RepliesInTransit, HandlersWaitingForRoomEnterInTheOrderTheyCame) {
  auto transit = std::make_shared<RepliesInTransit>(100);
  std::stop_source never;
  std::stop_source third_stop;
  auto held = transit->enter(60, never.get_token());
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread> handlers;
  // Each fits only once the one before it has been taken, but the second
  // and the third fit beside what is held now. The third is asked to stop
  // while it waits: it goes at once, and the rest keep their places.
  const std::size_t sizes[] = {90, 20, 10, 90};
  for (int i = 0; i < 4; ++i) {
    handlers.emplace_back([&, i] {
      const auto& stop = i == 2 ? third_stop : never;
      auto ticket = transit->enter(sizes[i], stop.get_token());
      std::lock_guard lock(mu);
      order.push_back(i);
    });
    std::this_thread::sleep_for(50ms);
  }
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(order.empty()) << order.front() << " went before the first";
  }
  third_stop.request_stop();
  handlers[2].join();
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(order, std::vector<int>{2});
  }
  { auto taken = std::move(held); }
  for (auto& h : handlers) {
    if (h.joinable()) h.join();
  }
  EXPECT_EQ(order, (std::vector<int>{2, 0, 1, 3}));
  EXPECT_EQ(transit->bytes(), 0U);
}

// A ServeCore whose connections are served on a loopback socket as the
// listener serves them, with its bound of replies in transit held whole by
// the test: every reply a handler makes waits there for room.
class TransitCore : public ::testing::Test {
 protected:
  TransitCore() : runtime_(1) {
    previous_runtime_ = types::Runtime::current();
    types::Runtime::set_current(&runtime_);
    core_->limits.head_timeout = 10s;
    core_->limits.keep_alive = 10s;
    core_->limits.write_timeout = 10s;
    core_->connections = std::make_shared<ConnectionTable>(8);
    core_->held_replies = std::make_shared<H2cHeldReplies>(std::size_t{1} << 20);
    core_->handler_threads = 4;
    core_->handler = [this](HttpRequest&) {
      ++made_;
      return HttpResponse::text(200, "made");
    };
    full_.emplace(core_->in_transit->enter(kServeRepliesInTransit, never_.get_token()));
    io_ = std::thread([this] { core_->ioc.run(); });
  }

  ~TransitCore() override {
    full_.reset();
    (void)core_->wait_handlers(5s);
    work_.reset();
    core_->ioc.stop();
    io_.join();
    acceptor_.reset();
    core_.reset();
    runtime_.shutdown(types::Deadline::after(5s));
    types::Runtime::set_current(previous_runtime_);
  }

  // Takes the connection a client just opened and serves it.
  void serve_next() {
    namespace net = boost::asio;
    net::ip::tcp::socket served = acceptor_->accept(net::make_strand(core_->ioc));
    const HttpPeer peer = peer_of(served.remote_endpoint());
    auto slot = core_->connections->admit(peer);
    ASSERT_TRUE(slot);
    serve_connection(ConnectionIo(std::move(served), std::move(slot)), core_, core_->limits, peer);
  }

  bool made_within(int count, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (made_.load() < count && Clock::now() < end) std::this_thread::sleep_for(5ms);
    return made_.load() >= count;
  }

  std::uint16_t port() const { return acceptor_->local_endpoint().port(); }

  types::Runtime runtime_;
  types::Runtime* previous_runtime_ = nullptr;
  std::shared_ptr<ServeCore> core_ = std::make_shared<ServeCore>();
  // Goes before the core's io_context.
  std::optional<boost::asio::ip::tcp::acceptor> acceptor_{
      std::in_place, core_->ioc,
      boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{
      core_->ioc.get_executor()};
  std::stop_source never_;
  std::optional<RepliesInTransit::Ticket> full_;
  std::atomic<int> made_{0};
  std::thread io_;
};

// It waited on the gateway's stop alone: the thread stayed until room came,
// however long after its client had gone.
TEST_F(TransitCore, AHandlerWaitingForRoomWhoseClientLeftGivesItsThreadBack) {
  const std::string post = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}";
  {
    wire::RawConnection client(port());
    ASSERT_TRUE(client.send(post));
    serve_next();
    ASSERT_TRUE(made_within(1, 5s));
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(core_->wait_handlers(0ms)) << "its reply went past the bound";
  }
  EXPECT_TRUE(core_->wait_handlers(3s)) << "over HTTP/1.1, the handler still waits for room";

  {
    wire::H2cClient h2(port());
    ASSERT_TRUE(h2.connected());
    ASSERT_GT(h2.submit("POST", "/mcp", "{}"), 0);
    h2.pump_for(50ms);
    serve_next();
    const auto end = Clock::now() + 5s;
    while (made_.load() < 2 && Clock::now() < end) h2.pump_for(20ms);
    ASSERT_EQ(made_.load(), 2);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(core_->wait_handlers(0ms)) << "its reply went past the bound";
  }
  EXPECT_TRUE(core_->wait_handlers(3s)) << "over HTTP/2, the handler still waits for room";
}

}  // namespace
}  // namespace qx::server::http
