// Call bounds: nesting of deadlines and stop tokens, and what the request
// core does with them (the transfer ends at the deadline or on stop, and no
// retry is started past the bounds).
#include "mcp-client/call_bounds.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "client_fixture.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

TEST(CallBoundsScope, NestingKeepsTheEarlierDeadlineAndRelaysStops) {
  EXPECT_FALSE(client::current_call_bounds().has_value());
  const auto soon = types::Deadline::after(1s);
  const auto later = types::Deadline::after(60s);
  std::stop_source outer_stop;
  std::stop_source inner_stop;
  client::with_call_bounds({soon, outer_stop.get_token()}, [&] {
    ASSERT_TRUE(client::current_call_bounds().has_value());
    client::with_call_bounds({later, inner_stop.get_token()}, [&] {
      const auto bounds = client::current_call_bounds();
      EXPECT_EQ(bounds->deadline.time_point(), soon.time_point());
      EXPECT_FALSE(bounds->stop.stop_requested());
      outer_stop.request_stop();
      EXPECT_TRUE(bounds->stop.stop_requested());  // the outer stop reaches inner calls
    });
    // Back in the outer scope: its own bounds again.
    EXPECT_EQ(client::current_call_bounds()->deadline.time_point(), soon.time_point());
  });
  EXPECT_FALSE(client::current_call_bounds().has_value());

  // An inner stop does not leak outward; a scope without a token keeps the
  // outer one.
  std::stop_source only_outer;
  client::with_call_bounds({later, only_outer.get_token()}, [&] {
    client::with_call_bounds({soon, {}}, [&] {
      EXPECT_EQ(client::current_call_bounds()->deadline.time_point(), soon.time_point());
      only_outer.request_stop();
      EXPECT_TRUE(client::current_call_bounds()->stop.stop_requested());
    });
  });
  std::stop_source inner_only;
  client::with_call_bounds({later, {}}, [&] {
    client::with_call_bounds({later, inner_only.get_token()}, [&] { inner_only.request_stop(); });
    EXPECT_FALSE(client::current_call_bounds()->stop.stop_possible());
  });
}

class BoundedCalls : public ClientFixture {};

TEST_F(BoundedCalls, SlowReplyEndsAtTheDeadline) {
  fake.route("GET", "/api/v1/slow", replies::slow(replies::json("{}"), 8s));
  auto api = make_client();
  const auto start = std::chrono::steady_clock::now();
  auto reply = client::with_call_bounds({types::Deadline::after(300ms), {}}, [&] {
    return api.request<types::JsonValue>("GET", "/slow");
  });
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().kind(), types::ClientErrorKind::Timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(recorded_delays().empty());  // no retry waits past the deadline
}

// A time-out names the limit that ended the transfer, so that its figure is
// the time that passed: the request's own, or the caller's deadline by the
// length it was set for (a bare point in time by what was left of it).
TEST_F(BoundedCalls, ATimeOutNamesTheLimitThatEndedIt) {
  // A byte every 50 ms: the body would take over an hour.
  fake.route("GET", "/api/v1/drip", replies::streamed(100'000, " ", 50ms));
  auto api = make_client();
  using Clock = types::Deadline::Clock;
  struct Case {
    const char* name;
    std::function<types::Deadline()> deadline;  // made just before the call
    std::optional<std::chrono::milliseconds> own_limit;
    std::chrono::milliseconds took;  // about, and the figure's whole seconds
    std::string text;
  };
  const Case cases[] = {
      {"own limit first", [] { return types::Deadline::after(20s); }, 1s, 1s,
       "Request timeout after 1 seconds"},
      {"deadline first", [] { return types::Deadline::after(2s); }, std::nullopt, 2s,
       "Request timeout after 2 seconds"},
      {"deadline set from an earlier start",
       [] { return types::Deadline::at(Clock::now() + 1500ms, 4s); }, std::nullopt, 1500ms,
       "Request timeout after 4 seconds"},
      {"bare point in time", [] { return types::Deadline::at(Clock::now() + 1500ms); },
       std::nullopt, 1500ms, "Request timeout after 1 seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client::RequestOptions options;
    options.timeout = c.own_limit;
    options.max_retries = 0;
    const auto start = Clock::now();
    auto reply = client::with_call_bounds({c.deadline(), {}}, [&] {
      return api.request<types::JsonValue>("GET", "/drip", nullptr, options);
    });
    const auto took = Clock::now() - start;
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(types::to_string(reply.error()), c.text);
    EXPECT_GE(took, c.took - 50ms);
    EXPECT_LT(took, c.took + 2s);
  }

  // Nested, the earlier deadline names itself; one already gone sends
  // nothing and still names its length.
  fake.clear_requests();
  auto nested = client::with_call_bounds({types::Deadline::after(1s), {}}, [&] {
    return client::with_call_bounds({types::Deadline::after(20s), {}},
                                    [&] { return api.request<types::JsonValue>("GET", "/drip"); });
  });
  ASSERT_FALSE(nested.ok());
  EXPECT_EQ(types::to_string(nested.error()), "Request timeout after 1 seconds");
  fake.clear_requests();
  auto gone = client::with_call_bounds({types::Deadline::at(Clock::now() - 1ms, 3s), {}}, [&] {
    return api.request<types::JsonValue>("GET", "/drip");
  });
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(types::to_string(gone.error()), "Request timeout after 3 seconds");
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(BoundedCalls, RetriesStopAtTheBounds) {
  fake.route("GET", "/api/v1/busy", replies::error(503, "busy"));
  auto api = make_client();
  // The first back-off (about a second) would end past the deadline.
  auto reply = client::with_call_bounds({types::Deadline::after(400ms), {}}, [&] {
    return api.request<types::JsonValue>("GET", "/busy");
  });
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(types::to_string(reply.error()), "HTTP error (503): busy");
  EXPECT_EQ(fake.request_count(), 1u);

  // Without bounds the same call retries as usual.
  fake.clear_requests();
  reply = api.request<types::JsonValue>("GET", "/busy");
  EXPECT_EQ(fake.request_count(), 4u);
}

TEST_F(BoundedCalls, StopAbortsATransferInFlight) {
  fake.route("GET", "/api/v1/slow", replies::slow(replies::json("{}"), 8s));
  auto api = make_client();
  std::stop_source stop;
  std::thread stopper([&] {
    if (fake.wait_for_requests(1, 5s)) stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  auto reply = client::with_call_bounds({types::Deadline::never(), stop.get_token()}, [&] {
    return api.request<types::JsonValue>("GET", "/slow");
  });
  stopper.join();
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().kind(), types::ClientErrorKind::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
  EXPECT_EQ(fake.request_count(), 1u);
}

}  // namespace
}  // namespace qx::testing
