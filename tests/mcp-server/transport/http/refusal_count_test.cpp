// Refusals counted into at most a line a period, by a clock the tests move
// by hand: what each line says, from one thread and many, and what a flood
// of requests past the permits writes to the log.
#include "mcp-server/transport/http/refusal_count.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "mcp-server/transport/http/app_state.hpp"
#include "mcp-server/transport/http/message.hpp"
#include "support/captured_log.hpp"

namespace qx::server::http {
namespace {

using namespace std::chrono_literals;
using Clock = RefusalCount::Clock;

// A request of this machine's: its permit is any free one.
HttpRequest this_machines_request() {
  HttpRequest request;
  request.peer = {"127.0.0.1", 40000, true};
  return request;
}

class HandClock {
 public:
  RefusalCount::ClockSource source() {
    return [this] { return Clock::time_point(std::chrono::nanoseconds(ns_.load())); };
  }
  void advance(Clock::duration by) {
    ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(by).count();
  }

 private:
  std::atomic<std::int64_t> ns_{std::int64_t{5'000} * 1'000'000'000};
};

TEST(RefusalCount, ALineAtTheFirstRefusalThenAtMostOneAPeriodWithTheCountSince) {
  HandClock clock;
  RefusalCount count(1s, clock.source());
  struct Step {
    const char* what;
    Clock::duration after;  // since the step before
    bool refusal;           // a refusal noted, else a flush
    std::optional<std::uint64_t> refused;
    std::optional<Clock::duration> since_last;
  };
  const Step steps[] = {
      {"nothing pending", 0s, false, std::nullopt, std::nullopt},
      {"the first refusal ever", 0s, true, 1, std::nullopt},
      {"one within the period", 200ms, true, std::nullopt, std::nullopt},
      {"another within it", 700ms, true, std::nullopt, std::nullopt},
      {"a flush within it", 50ms, false, std::nullopt, std::nullopt},
      {"the period is over", 50ms, true, 3, 1s},
      {"a flush with none pending", 500ms, false, std::nullopt, std::nullopt},
      {"one more", 100ms, true, std::nullopt, std::nullopt},
      {"a flush once due", 500ms, false, 1, 1100ms},
      {"a refusal after a long quiet", 100s, true, 1, 100s},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    clock.advance(step.after);
    const auto line = step.refusal ? count.note() : count.flush();
    ASSERT_EQ(line.has_value(), step.refused.has_value());
    if (!line) continue;
    EXPECT_EQ(line->refused, *step.refused);
    EXPECT_EQ(line->since_last, step.since_last);
  }
}

// What the limiter's writer waits for, and what the way out takes: the
// refusals left unwritten, due or not, once each.
TEST(RefusalCount, TheCountLeftIsDueAPeriodAfterTheLastLineAndTakenWholeOnTheWayOut) {
  HandClock clock;
  RefusalCount count(1s, clock.source());
  EXPECT_FALSE(count.until_due());
  EXPECT_FALSE(count.take_all());
  ASSERT_TRUE(count.note());
  EXPECT_FALSE(count.until_due()) << "the first refusal's line took it";
  clock.advance(300ms);
  EXPECT_FALSE(count.note());
  EXPECT_EQ(count.until_due(), Clock::duration(700ms));
  clock.advance(300ms);
  EXPECT_EQ(count.until_due(), Clock::duration(400ms));
  const auto rest = count.take_all();
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->refused, 1u);
  EXPECT_EQ(rest->since_last, Clock::duration(600ms));
  EXPECT_FALSE(count.until_due());
  EXPECT_FALSE(count.take_all());
  // What it wrote is the last line: the next is due a period after it.
  clock.advance(500ms);
  EXPECT_FALSE(count.note());
  EXPECT_EQ(count.until_due(), Clock::duration(500ms));
  clock.advance(500ms);
  EXPECT_EQ(count.until_due(), Clock::duration::zero());
  const auto due = count.flush();
  ASSERT_TRUE(due);
  EXPECT_EQ(due->refused, 1u);
  EXPECT_EQ(due->since_last, Clock::duration(1s));
}

// Of threads noting at once, one writes the line; what the others counted
// reaches the next one, and nothing is counted twice or lost.
TEST(RefusalCount, ManyThreadsNotingAtOnceGetOneLineAndLoseNoRefusal) {
  constexpr int kThreads = 8;
  constexpr int kEach = 5'000;
  HandClock clock;
  RefusalCount count(1s, clock.source());
  std::atomic<std::uint64_t> reported{0};
  std::atomic<int> lines{0};
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int i = 0; i < kEach; ++i) {
        if (const auto line = count.note()) {
          reported += line->refused;
          ++lines;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(lines.load(), 1);
  clock.advance(1s);
  const auto rest = count.flush();
  ASSERT_TRUE(rest);
  EXPECT_EQ(reported.load() + rest->refused, std::uint64_t{kThreads} * kEach);
  EXPECT_FALSE(count.flush());
}

// The road every busy 503 takes: a flood of refusals over five seconds of
// the limiter's clock writes a line a second, each saying how many, and the
// request that next gets a permit writes what was still due.
TEST(RefusalCount, AFloodPastThePermitsLogsALineASecondWithHowMany) {
  HandClock clock;
  // Before the limiter, so that its writer has ended when the log goes.
  const qx::testing::CapturedLog log("%l %v");
  ConcurrencyLimiter limiter(1, clock.source());
  const HttpRequest here = this_machines_request();
  std::optional<ConcurrencyLimiter::Permit> held(take_request_permit(limiter, here));
  ASSERT_TRUE(*held);

  constexpr int kRefused = 10'000;
  for (int i = 0; i < kRefused; ++i) {
    EXPECT_FALSE(take_request_permit(limiter, here));
    clock.advance(500us);
  }
  held.reset();
  clock.advance(1s);
  EXPECT_TRUE(take_request_permit(limiter, here));
  EXPECT_TRUE(take_request_permit(limiter, here));  // nothing left to write

  const std::regex counted(
      R"(^warning Concurrency limit reached \(1 permit\), rejected (\d+) requests? with 503)"
      R"(( in the last \d+\.\d s)?$)");
  std::uint64_t refused = 0;
  const auto lines = log.lines();
  for (const std::string& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, counted)) << line;
    refused += std::stoull(m[1].str());
  }
  // The first at once, then one for each second of the flood and the
  // flush after it.
  EXPECT_GE(lines.size(), 2u);
  EXPECT_LE(lines.size(), 7u);
  EXPECT_EQ(refused, static_cast<std::uint64_t>(kRefused));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(),
            "warning Concurrency limit reached (1 permit), rejected 1 request with 503");
}

// The last refusals of a burst, with no request after them, are written
// by the limiter itself once their line is due: on the steady clock here,
// so this waits for its one second.
TEST(RefusalCount, ABurstsLastRefusalsAreWrittenOnceDueWithNoRequestAfter) {
  const qx::testing::CapturedLog log("%v");
  ConcurrencyLimiter limiter(1);
  const HttpRequest here = this_machines_request();
  const ConcurrencyLimiter::Permit held = take_request_permit(limiter, here);
  ASSERT_TRUE(held);
  constexpr int kRefused = 50;
  for (int i = 0; i < kRefused; ++i) EXPECT_FALSE(take_request_permit(limiter, here));

  const std::regex counted(R"(rejected (\d+) requests?)");
  std::uint64_t logged = 0;
  std::vector<std::string> lines;
  for (const auto end = Clock::now() + 10s; logged < kRefused && Clock::now() < end;) {
    std::this_thread::sleep_for(20ms);
    logged = 0;
    lines.clear();
    for (const std::string& line : log.lines()) {
      std::smatch m;
      if (!std::regex_search(line, m, counted)) continue;
      logged += std::stoull(m[1].str());
      lines.push_back(line);
    }
  }
  EXPECT_EQ(logged, std::uint64_t{kRefused});
  EXPECT_EQ(lines.size(), 2u) << "the first at once, the rest once due";
}

}  // namespace
}  // namespace qx::server::http
