// What the permits know of remote callers beyond the requests they hold:
// the line a request of a key not yet accepted waits in, the keys the
// service accepted (kept in a file across a restart) and refused, and the
// address a trusted proxy forwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mcp-client/call_bounds.hpp"
#include "mcp-client/caller_key.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-server/transport/http/app_state.hpp"
#include "mcp-server/transport/http/known_keys.hpp"
#include "mcp-server/transport/http/message.hpp"
#include "mcp-server/transport/http/trusted_proxies.hpp"
#include "support/captured_log.hpp"

namespace qx::server::http {
namespace {

using namespace std::chrono_literals;
using Permits = std::vector<ConcurrencyLimiter::Permit>;

PermitCaller remote(const std::string& address, const std::string& key) {
  return PermitCaller{.remote = true, .address = address, .key = key};
}

std::string flood_address(int i) { return "198.51.100." + std::to_string(i + 1); }

// Waits (a bound, not a judgement) until a request holds the line's place.
bool line_taken(const ConcurrencyLimiter& limiter) {
  for (int i = 0; i < 2000 && !limiter.someone_waiting(); ++i) std::this_thread::sleep_for(1ms);
  return limiter.someone_waiting();
}

// Eight permits; 64 flood addresses have each been served once, and four
// of them hold the four permits keys never accepted may hold.
struct Flooded {
  explicit Flooded(std::chrono::milliseconds wait) : limiter(8, {}, PermitLine{.wait = wait}) {
    for (int i = 0; i < 64; ++i) {
      const std::string from = flood_address(i);
      EXPECT_TRUE(limiter.try_acquire(remote(from, "made-up " + from)));
    }
    for (int i = 0; i < 4; ++i) {
      const std::string from = flood_address(i);
      held.push_back(limiter.try_acquire(remote(from, "made-up again " + from)));
      EXPECT_TRUE(held.back());
    }
  }
  ConcurrencyLimiter limiter;
  Permits held;
};

// The line had one place: a flood address waiting in it kept a second
// newcomer from an address just served out, answered busy at once. Each
// waits in a place of its own, and a permit given back goes to the address
// whose turn is longest ago, a newcomer's never, before an earlier arrival.
TEST(PermitLine, APermitGivenBackGoesToTheAddressServedLongestAgoAmongThoseWaiting) {
  Flooded flooded(5s);
  ConcurrencyLimiter& limiter = flooded.limiter;
  auto waits = [&](const std::string& from, const std::string& key) {
    // The permit stays in the future until the test takes it: given back
    // at once, it went to the next in the line.
    return std::async(std::launch::async,
                      [&limiter, from, key] { return limiter.acquire(remote(from, key)); });
  };
  // Served lately, first in the line.
  auto late = waits(flood_address(40), "made-up late");
  ASSERT_TRUE(line_taken(limiter));
  std::this_thread::sleep_for(50ms);
  auto early = waits(flood_address(10), "made-up early");
  std::this_thread::sleep_for(50ms);
  auto newcomer = waits("192.0.2.20", "newcomer");
  std::this_thread::sleep_for(50ms);
  // A key the service accepted never waits behind the line.
  limiter.key_accepted("accepted");
  EXPECT_TRUE(limiter.acquire(remote("192.0.2.30", "accepted")));
  // One permit back at a time: each goes to the next in the line's order,
  // the rest still waiting.
  const struct {
    const char* name;
    decltype(newcomer)* waiter;
  } order[] = {{"the newcomer", &newcomer}, {"the one served early", &early},
               {"the one served lately", &late}};
  Permits served;
  for (std::size_t i = 0; i < std::size(order); ++i) {
    SCOPED_TRACE(order[i].name);
    for (std::size_t later = i; later < std::size(order); ++later) {
      EXPECT_NE(order[later].waiter->wait_for(0ms), std::future_status::ready) << order[later].name;
    }
    flooded.held.pop_back();
    ASSERT_EQ(order[i].waiter->wait_for(3s), std::future_status::ready);
    served.push_back(order[i].waiter->get());
    EXPECT_TRUE(served.back());
  }
  EXPECT_FALSE(limiter.someone_waiting());
}

// The line's memory is bounded: past its places, a request whose address
// had its turn latest is answered busy at once, one with an earlier turn
// takes that one's place, and no address holds more than its own places.
TEST(PermitLine, PastItsPlacesTheLineTurnsAwayTheLatestTurnAndOneAddressHoldsItsOwn) {
  Flooded flooded(20s);
  ConcurrencyLimiter& limiter = flooded.limiter;
  // Served in this order: the first four hold permits, the next sixty
  // fill the places (4 .. 63), the latest served last.
  // Each served waiter keeps its permit until the end: given back at once,
  // it went to the next in the line.
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::vector<std::future<bool>> waiting;
  for (std::size_t i = 0; i < kPermitLinePlaces; ++i) {
    const std::string from = flood_address(static_cast<int>(i % 60 + 4));
    const std::string key = "made-up waiting " + std::to_string(i);
    waiting.push_back(std::async(std::launch::async, [&limiter, from, key, released] {
      const ConcurrencyLimiter::Permit permit = limiter.acquire(remote(from, key));
      if (permit) released.wait();
      return static_cast<bool>(permit);
    }));
  }
  // Sixty addresses, four of them twice: every place taken.
  const auto all_waiting = [&] {
    for (int i = 0; i < 5000; ++i) {
      std::size_t done = 0;
      for (auto& w : waiting) done += w.wait_for(0ms) == std::future_status::ready;
      if (done == 0 && limiter.someone_waiting()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  };
  ASSERT_TRUE(all_waiting());
  std::this_thread::sleep_for(100ms);
  for (auto& w : waiting) ASSERT_NE(w.wait_for(0ms), std::future_status::ready);
  // The four holding permits were served again after every waiter's
  // address: busy at once, as is a third request of an address with two
  // places.
  for (const std::string& from : {flood_address(1), flood_address(5)}) {
    SCOPED_TRACE(from);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(limiter.acquire(remote(from, "made-up turned away")));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
  }
  // A newcomer takes a place: the one of the address served latest, whose
  // request is answered busy then.
  std::size_t before_ready = 0;
  for (auto& w : waiting) before_ready += w.wait_for(0ms) == std::future_status::ready;
  auto newcomer = std::async(std::launch::async,
                             [&] { return limiter.acquire(remote("192.0.2.20", "newcomer")); });
  std::size_t ready = before_ready;
  for (int i = 0; i < 3000 && ready == before_ready; ++i) {
    std::this_thread::sleep_for(1ms);
    ready = 0;
    for (auto& w : waiting) ready += w.wait_for(0ms) == std::future_status::ready;
  }
  EXPECT_EQ(ready, before_ready + 1);
  EXPECT_NE(newcomer.wait_for(0ms), std::future_status::ready);
  // The next permit back is the newcomer's.
  flooded.held.pop_back();
  ASSERT_EQ(newcomer.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(newcomer.get());
  // Every waiter left is given a permit as the rest come back and go
  // again; the one whose place the newcomer took got none.
  flooded.held.clear();
  release.set_value();
  std::size_t served = 0;
  for (auto& w : waiting) served += w.get();
  EXPECT_EQ(served, kPermitLinePlaces - 1);
}

// One table counts an address's permits and keeps its turns: past its bound
// the addresses unseen longest are forgotten, never one holding a permit
// (given back after 10,000 others came and went), nor one seen lately, which
// still ranks behind a newcomer.
TEST(PermitLine, AddressesSeenLatelyAndThoseHoldingPermitsOutliveAFloodOfOthers) {
  ConcurrencyLimiter limiter(8, {}, PermitLine{.wait = 5s});
  const std::string holder = "192.0.2.40";
  Permits held;
  held.push_back(limiter.try_acquire(remote(holder, "made-up held")));
  ASSERT_TRUE(held.back());
  for (int i = 0; i < 10'000; ++i) {
    const std::string from = "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".1";
    EXPECT_TRUE(limiter.try_acquire(remote(from, "made-up " + from)));
  }
  const std::string lately = "10.39.15.1";  // the last of them
  // The holder's count outlived them: of its share of three, two are left.
  {
    Permits accepted;
    for (int i = 0; i < 3; ++i) {
      const std::string key = "accepted " + std::to_string(i);
      limiter.key_accepted(key);
      if (auto permit = limiter.try_acquire(remote(holder, key))) {
        accepted.push_back(std::move(permit));
      }
    }
    EXPECT_EQ(accepted.size(), 2U);
    limiter.key_accepted("accepted elsewhere");
    EXPECT_TRUE(limiter.try_acquire(remote("192.0.2.41", "accepted elsewhere")));
  }
  for (int i = 0; i < 3; ++i) {
    held.push_back(limiter.try_acquire(remote(flood_address(i), "made-up " + flood_address(i))));
    ASSERT_TRUE(held.back());
  }
  auto waiting = std::async(std::launch::async,
                            [&] { return limiter.acquire(remote(lately, "made-up waiting")); });
  ASSERT_TRUE(line_taken(limiter));
  auto newcomer = std::async(std::launch::async,
                             [&] { return limiter.acquire(remote("192.0.2.50", "newcomer")); });
  std::this_thread::sleep_for(50ms);
  held.erase(held.begin());
  ASSERT_EQ(newcomer.wait_for(3s), std::future_status::ready);
  held.push_back(newcomer.get());
  EXPECT_TRUE(held.back());
  EXPECT_NE(waiting.wait_for(0ms), std::future_status::ready);
  held.erase(held.begin());
  ASSERT_EQ(waiting.wait_for(3s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  held.clear();
  // Every permit came back to where it was counted.
  Permits all;
  EXPECT_EQ(limiter.available(), 8U);
  while (auto permit = limiter.try_acquire()) all.push_back(std::move(permit));
  EXPECT_EQ(all.size(), 6U);
}

// A request in the line gets a permit given back by whichever side held
// it, and none when its wait ends first or there is no wait.
TEST(PermitLine, AWaitingRequestGetsAPermitGivenBackWithinItsWait) {
  struct Case {
    const char* name;
    std::chrono::milliseconds wait;
    bool this_machine_holds_all;  // else the flood holds its part
    bool given_back;
    bool got;
  } const cases[] = {
      {"no line", 0ms, false, true, false},
      {"a flood permit given back", 5s, false, true, true},
      {"this machine's permit given back", 5s, true, true, true},
      {"none given back within the wait", 200ms, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Flooded flooded(c.wait);
    ConcurrencyLimiter& limiter = flooded.limiter;
    Permits here;
    if (c.this_machine_holds_all) {
      flooded.held.clear();
      while (auto permit = limiter.try_acquire()) here.push_back(std::move(permit));
      ASSERT_EQ(here.size(), 6U);
    }
    Permits& holder = c.this_machine_holds_all ? here : flooded.held;
    auto waiting = std::async(std::launch::async, [&] {
      return static_cast<bool>(limiter.acquire(remote("192.0.2.20", "newcomer")));
    });
    if (c.wait.count() > 0) {
      ASSERT_TRUE(line_taken(limiter));
    }
    if (c.given_back && c.wait > 1s) holder.pop_back();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), c.got);
    if (c.given_back && c.wait <= 1s) holder.pop_back();
  }
}

// A service that never answers made-up keys kept the never-accepted part's
// permits for its client's 30 s, and the line, having none to give, answered
// a newcomer "Server busy" after its wait. A never-accepted permit bounds the
// service calls made under it, on the thread that holds it, also one the
// line handed over from another thread; a caller the service accepted, or
// this machine's, keeps the client's own time.
TEST(PermitLine, ANeverAcceptedPermitBoundsTheServiceCallsItsHolderMakes) {
  struct Case {
    const char* name;
    bool remote;
    bool accepted;
    bool through_the_line;
    bool bounded;
  } const cases[] = {
      {"a key not yet accepted", true, false, false, true},
      {"a key not yet accepted, served by the line", true, false, true, true},
      {"a key the service accepted", true, true, false, false},
      {"this machine's caller", false, false, false, false},
  };
  constexpr auto kVerdict = 800ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConcurrencyLimiter limiter(8, {}, PermitLine{.wait = 5s, .verdict = kVerdict});
    const std::string key = "key of " + std::string(c.name);
    if (c.accepted) limiter.key_accepted(key);
    const std::string address = "192.0.2.20";
    const PermitCaller caller = c.remote ? remote(address, key) : PermitCaller{};
    Permits flood;
    if (c.through_the_line) {
      for (int i = 0; i < 4; ++i) {
        flood.push_back(
            limiter.try_acquire(remote(flood_address(i), "made-up " + std::to_string(i))));
        ASSERT_TRUE(flood.back());
      }
    }
    auto seen = std::async(std::launch::async, [&] {
      const auto before = std::chrono::steady_clock::now();
      std::optional<types::Deadline> deadline;
      {
        const ConcurrencyLimiter::Permit permit = limiter.acquire(caller);
        EXPECT_TRUE(permit);
        const VerdictScope verdict(permit);
        if (const auto bounds = client::current_call_bounds()) deadline = bounds->deadline;
      }
      // The bound ends with the permit: nothing is left on the thread.
      EXPECT_FALSE(client::current_call_bounds());
      return std::pair(before, deadline);
    });
    if (c.through_the_line) {
      ASSERT_TRUE(line_taken(limiter));
      flood.pop_back();
    }
    ASSERT_EQ(seen.wait_for(10s), std::future_status::ready);
    // The flood's permits, taken and given back on this thread out of the
    // order they were taken in, leave no bound on it for what runs next.
    if (!flood.empty()) flood.erase(flood.begin());
    flood.clear();
    EXPECT_FALSE(client::current_call_bounds());
    const auto [before, deadline] = seen.get();
    ASSERT_EQ(deadline.has_value(), c.bounded);
    if (deadline) {
      EXPECT_FALSE(deadline->is_never());
      EXPECT_GE(deadline->time_point(), before + kVerdict);
      EXPECT_EQ(deadline->span(), std::optional<types::Deadline::Clock::duration>(kVerdict));
    }
  }
}

class KnownKeysFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("qx-known-keys-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  KnownKeys::Options options() {
    return {.file = folder_ / "state" / std::string(kAcceptedKeysFile),
            .accepted_for = 7 * 24h,
            .refused_for = 30s,
            .clock = [this] { return now_; }};
  }
  std::string file_text() {
    std::ifstream in(options().file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path folder_;
  KnownKeys::Clock::time_point now_{std::chrono::seconds(1'700'000'000)};
};

TEST_F(KnownKeysFile, AcceptedDigestsOutliveTheProcessUntilRefusedOrTheirTimeEnds) {
  {
    KnownKeys keys(options());
    keys.accepted("qxhttp:v2:api_key:first");
    keys.accepted("qxhttp:v2:api_key:second");
    keys.accepted("qxhttp:v2:api_key:third");
    keys.refused("qxhttp:v2:api_key:third");
  }
  struct stat st {};
  ASSERT_EQ(::stat(options().file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  {
    KnownKeys restarted(options());
    EXPECT_TRUE(restarted.is_accepted("qxhttp:v2:api_key:first"));
    EXPECT_TRUE(restarted.is_accepted("qxhttp:v2:api_key:second"));
    EXPECT_FALSE(restarted.is_accepted("qxhttp:v2:api_key:third"));
    now_ += 6 * 24h;
    // Accepted again a day before its time ends: renewed, and written so.
    restarted.accepted("qxhttp:v2:api_key:second");
  }
  now_ += 2 * 24h;
  KnownKeys later(options());
  EXPECT_FALSE(later.is_accepted("qxhttp:v2:api_key:first"));
  EXPECT_TRUE(later.is_accepted("qxhttp:v2:api_key:second"));
  EXPECT_EQ(later.accepted_count(), 1U);
}

TEST_F(KnownKeysFile, TheFileKeepsTheLatestWithinItsBoundAndStartsOverFromOneNotOurs) {
  std::filesystem::create_directories(options().file.parent_path());
  std::ofstream(options().file) << "{\"accepted\": \"not a list\"}";
  {
    KnownKeys keys(options());
    EXPECT_EQ(keys.accepted_count(), 0U);
    for (std::size_t i = 0; i <= kAcceptedKeysKept; ++i) {
      keys.accepted("qxhttp:v2:api_key:" + std::to_string(i));
    }
  }
  KnownKeys restarted(options());
  EXPECT_EQ(restarted.accepted_count(), kAcceptedKeysKept);
  EXPECT_FALSE(restarted.is_accepted("qxhttp:v2:api_key:0"));
  EXPECT_TRUE(restarted.is_accepted("qxhttp:v2:api_key:1"));
  EXPECT_TRUE(restarted.is_accepted("qxhttp:v2:api_key:" + std::to_string(kAcceptedKeysKept)));
  EXPECT_LT(file_text().size(), kAcceptedKeysKept * 100);
}

// The warnings ran their words into the path ("not a regular file/tmp/...").
TEST_F(KnownKeysFile, AFileThatCannotBeReadIsNamedApartFromTheWarningsWords) {
  const std::filesystem::path file = options().file;
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* words;
  } const cases[] = {
      {"a folder", [&] { std::filesystem::create_directories(file); },
       "the gateway's accepted keys are not a regular file: "},
      {"too large",
       [&] {
         std::filesystem::create_directories(file.parent_path());
         std::ofstream(file) << std::string(client::kStateFileLimit + 1, ' ');
       },
       "the gateway's accepted keys are too large: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder_);
    c.make();
    qx::testing::CapturedLog log;
    {
      KnownKeys::Options o = options();
      KnownKeys keys(o);
      EXPECT_EQ(keys.accepted_count(), 0U);
    }
    const std::vector<std::string> lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), std::string(c.words) + file.string() +
                                 "; no accepted key is remembered from before");
  }
  std::filesystem::remove_all(folder_);
}

// A key revoked at the service kept counting as accepted for all of its
// seven days: once it was last accepted an hour ago or more, one request
// gets the turn to have the service asked again, and the next after it an
// hour later.
TEST_F(KnownKeysFile, AnAcceptedKeyIsDueToBeAskedAgainOnceAnHourAfterItWasLastAccepted) {
  const std::string key = "qxhttp:v2:api_key:revocable";
  {
    KnownKeys keys(options());
    // Each step: accepted (or not) first, then the clock moved on, then a
    // request asks for the turn.
    const struct {
      const char* name;
      bool accepted;
      std::chrono::minutes later;
      bool turn;
    } steps[] = {
        {"just accepted", true, 0min, false},
        {"accepted 59 minutes ago", false, 59min, false},
        {"accepted again: the hour starts over", true, 59min, false},
        {"accepted an hour ago", false, 1min, true},
        {"asked twice within the hour", false, 0min, false},
        {"asked an hour ago", false, 60min, true},
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(step.name);
      if (step.accepted) keys.accepted(key);
      now_ += step.later;
      EXPECT_EQ(keys.take_asking_turn(key), step.turn);
    }
    EXPECT_FALSE(keys.take_asking_turn("qxhttp:v2:api_key:never-accepted"));
    EXPECT_FALSE(keys.take_asking_turn(""));
  }
  // After a restart, by the time the file kept: renewed at most once a
  // seventh of the time kept, so it may be a day old.
  now_ += 30min;
  KnownKeys restarted(options());
  EXPECT_TRUE(restarted.is_accepted(key));
  EXPECT_TRUE(restarted.take_asking_turn(key));
  EXPECT_FALSE(restarted.take_asking_turn(key));
  // Refused meanwhile: no longer accepted, nothing to ask.
  restarted.refused(key);
  now_ += 2h;
  EXPECT_FALSE(restarted.take_asking_turn(key));
}

TEST_F(KnownKeysFile, ARefusedKeyIsKnownRefusedForItsTimeOrUntilAccepted) {
  struct Case {
    const char* name;
    std::chrono::seconds refused_for;
    std::chrono::seconds later;
    bool accepted_meanwhile;
    bool refused;
  } const cases[] = {
      {"asked again soon", 30s, 10s, false, true},
      {"asked again after its time", 30s, 31s, false, false},
      {"accepted meanwhile", 30s, 10s, true, false},
      {"remembered for no time", 0s, 0s, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KnownKeys::Options o = options();
    o.file.clear();
    o.refused_for = c.refused_for;
    KnownKeys keys(o);
    keys.refused("qxhttp:v2:api_key:made-up");
    if (c.accepted_meanwhile) keys.accepted("qxhttp:v2:api_key:made-up");
    now_ += c.later;
    EXPECT_EQ(keys.is_refused("qxhttp:v2:api_key:made-up"), c.refused);
    EXPECT_FALSE(keys.is_refused("qxhttp:v2:api_key:other"));
  }
}

// Only X-Forwarded-For was read: a proxy that writes RFC 7239's Forwarded
// instead gave every caller its own one address. A hop that names no
// address leaves the proxy's, never one made up from the hop's text.
TEST(TrustedProxies, ACallerIsCountedByTheHopANamedProxyForwardsAndNeverByAnyoneElses) {
  const auto proxies = TrustedProxies::parse("127.0.0.1, ::1 10.0.0.0/8,2001:db8:ff::/48");
  ASSERT_TRUE(proxies) << proxies.error();
  struct Case {
    const char* name;
    std::string forwarded_for;
    std::string forwarded;
    std::string counted_as;
    // Who sent the request: this machine's proxy but where a row names another.
    std::string peer = "127.0.0.1";
  } const cases[] = {
      {"a caller not a proxy names anyone", "198.51.100.7", "", "192.0.2.9", "192.0.2.9"},
      {"the proxy forwards its caller", "198.51.100.7", "", "198.51.100.7"},
      {"a caller's own hop left of it is not read", "203.0.113.1, 198.51.100.7", "",
       "198.51.100.7"},
      {"through two trusted proxies", "198.51.100.7, 10.2.3.4", "", "198.51.100.7", "10.0.0.1"},
      {"an IPv6 hop, by its /64", "2001:db8:0:5::77", "", "2001:db8:0:5::/64", "::1"},
      {"a bracketed hop with its port", "[2001:db8:0:6::1]:443", "", "2001:db8:0:6::/64", "::1"},
      {"an IPv4 hop with its port", "198.51.100.8:5000", "", "198.51.100.8", "::1"},
      {"a garbled hop counts as the proxy that wrote it", "198.51.100.7, unknown", "", "10.0.0.1",
       "10.0.0.1"},
      {"no header", "", "", "127.0.0.1"},
      {"a mapped IPv4 proxy", "198.51.100.9", "", "198.51.100.9", "::ffff:127.0.0.1"},
      {"an IPv6 peer not a proxy", "198.51.100.7", "", "2001:db8:0:7::/64", "2001:db8:0:7::5"},
      {"an IPv6 proxy range", "198.51.100.10", "", "198.51.100.10", "2001:db8:ff:1::1"},
      {"one hop", "", "for=198.51.100.7", "198.51.100.7"},
      {"its name in capitals, other pairs beside", "",
       "proto=https;FOR=198.51.100.7;by=10.0.0.1;host=example.test", "198.51.100.7"},
      {"a caller's own hop left of the proxy's is not read", "",
       "for=203.0.113.1, for=198.51.100.7", "198.51.100.7"},
      {"through a second trusted proxy", "", "for=198.51.100.7;proto=http, for=10.2.3.4",
       "198.51.100.7"},
      {"two lines joined", "", "for=203.0.113.1,for=198.51.100.8", "198.51.100.8"},
      {"quoted IPv4 with its port", "", "for=\"198.51.100.9:4711\"", "198.51.100.9"},
      {"quoted IPv6 in brackets", "", "for=\"[2001:db8:0:5::17]\"", "2001:db8:0:5::/64"},
      {"quoted IPv6 with its port", "", "for=\"[2001:db8:0:6::17]:4711\"", "2001:db8:0:6::/64"},
      {"quoted IPv6 with an obfuscated port", "", "for=\"[2001:db8:0:7::1]:_p1\"",
       "2001:db8:0:7::/64"},
      {"an escape in the quotes", "", "for=\"198.51.100.\\10\"", "198.51.100.10"},
      {"a comma inside quotes splits nothing", "", "for=203.0.113.1;x=\"a,b\";for=", "127.0.0.1"},
      {"unknown", "", "for=198.51.100.7, for=unknown", "127.0.0.1"},
      {"an obfuscated hop", "", "for=198.51.100.7, for=_hidden", "127.0.0.1"},
      {"an obfuscated hop past a trusted one", "", "for=198.51.100.7, for=_hidden, for=10.0.0.2",
       "10.0.0.2"},
      {"an element without for=", "", "for=198.51.100.7, proto=https", "127.0.0.1"},
      {"for= given twice in one element", "", "for=198.51.100.7;for=198.51.100.8", "127.0.0.1"},
      {"a quote left open", "", "for=198.51.100.7, for=\"198.51.100.8", "127.0.0.1"},
      {"no value", "", "for=", "127.0.0.1"},
      {"not an address", "", "for=198.51.100.300", "127.0.0.1"},
      {"a bracket left open", "", "for=\"[2001:db8::1\"", "127.0.0.1"},
      {"a port that is no port", "", "for=\"198.51.100.7:80x\"", "127.0.0.1"},
      {"no pair at all", "", "198.51.100.7", "127.0.0.1"},
      {"empty elements are none", "", "for=198.51.100.7,, ,", "198.51.100.7"},
      {"X-Forwarded-For alone", "198.51.100.7", "", "198.51.100.7"},
      {"X-Forwarded-For unknown", "198.51.100.7, unknown", "", "127.0.0.1"},
      {"X-Forwarded-For obfuscated", "_hidden", "", "127.0.0.1"},
      {"X-Forwarded-For an empty hop", "198.51.100.7, ", "", "127.0.0.1"},
      {"X-Forwarded-For a port that is no port", "198.51.100.7:http", "", "127.0.0.1"},
      {"both naming the same caller", "198.51.100.7", "for=198.51.100.7", "198.51.100.7"},
      {"both, the same /64", "2001:db8:0:5::1", "for=\"[2001:db8:0:5::2]\"", "2001:db8:0:5::/64"},
      {"both naming different callers", "203.0.113.5", "for=198.51.100.7", "127.0.0.1"},
      {"both, one of them garbled", "203.0.113.5", "for=unknown", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(proxies->caller_address(c.peer, c.forwarded_for, c.forwarded), c.counted_as);
    // From anyone but a named proxy neither header is read.
    EXPECT_EQ(proxies->caller_address("192.0.2.9", c.forwarded_for, c.forwarded), "192.0.2.9");
  }
  for (const char* wrong : {"10.0.0.0/33", "proxy.example", "::1/129", "10.0.0.0/", "[::1]"}) {
    SCOPED_TRACE(wrong);
    EXPECT_FALSE(TrustedProxies::parse(wrong));
  }
  EXPECT_TRUE(TrustedProxies::parse("")->empty());
}

// Forms no case above names: every hop of a generated header, in each way
// a proxy writes it, counts the caller it names, and each way of writing a
// hop that names none counts the proxy.
TEST(TrustedProxies, GeneratedForwardingHeadersCountTheNearestCallerNamed) {
  const auto proxies = TrustedProxies::parse("10.0.0.0/8 fd00::/8");
  ASSERT_TRUE(proxies) << proxies.error();
  struct Hop {
    std::string forwarded;
    std::string forwarded_for;
    std::string counted_as;  // empty: names no address
  };
  std::vector<Hop> hops;
  for (int i = 1; i <= 6; ++i) {
    const std::string v4 = "203.0.113." + std::to_string(i * 7);
    const std::string v6 = "2001:db8:" + std::to_string(i) + ":" + std::to_string(i) + "::" +
                           std::to_string(i);
    const std::string v6_net = "2001:db8:" + std::to_string(i) + ":" + std::to_string(i) + "::/64";
    hops.push_back({"for=" + v4, v4, v4});
    hops.push_back({"for=\"" + v4 + ":" + std::to_string(1000 + i) + "\"",
                    v4 + ":" + std::to_string(1000 + i), v4});
    hops.push_back({"for=\"[" + v6 + "]\"", v6, v6_net});
    hops.push_back({"by=10.0.0.1;for=\"[" + v6 + "]:_x" + std::to_string(i) + "\";proto=https",
                    "[" + v6 + "]:" + std::to_string(i), v6_net});
    hops.push_back({"for=unknown", "unknown", ""});
    hops.push_back({"for=_obf" + std::to_string(i), "_obf" + std::to_string(i), ""});
    hops.push_back({"for=\"[" + v6 + "\"", "[" + v6, ""});
    hops.push_back({"for=" + v4 + "." + std::to_string(i), v4 + "." + std::to_string(i), ""});
  }
  const std::vector<std::string> trusted_hops = {"10.1.2.3", "fd00::7"};
  for (std::size_t i = 0; i < hops.size(); ++i) {
    const Hop& caller = hops[i];
    const Hop& before = hops[(i * 5 + 3) % hops.size()];
    // The caller's own hop (whatever it wrote) left of the one that
    // counts, then a trusted proxy or none between.
    for (std::size_t between = 0; between <= trusted_hops.size(); ++between) {
      std::string forwarded = before.forwarded + ", " + caller.forwarded;
      std::string forwarded_for = before.forwarded_for + ", " + caller.forwarded_for;
      std::string nearest_proxy = "10.9.9.9";  // the peer
      for (std::size_t t = 0; t < between; ++t) {
        const std::string& hop = trusted_hops[t];
        forwarded += hop.find(':') == std::string::npos ? ", for=" + hop
                                                         : ", for=\"[" + hop + "]\"";
        forwarded_for += ", " + hop;
        // A hop that names no address was written by the proxy right of it.
        if (t == 0) nearest_proxy = hop;
      }
      const std::string proxy_key = permit_address_key(nearest_proxy);
      const std::string expected = caller.counted_as.empty() ? proxy_key : caller.counted_as;
      SCOPED_TRACE(forwarded + " | " + forwarded_for);
      EXPECT_EQ(proxies->caller_address("10.9.9.9", "", forwarded), expected);
      EXPECT_EQ(proxies->caller_address("10.9.9.9", forwarded_for, ""), expected);
      EXPECT_EQ(proxies->caller_address("10.9.9.9", forwarded_for, forwarded), expected);
    }
  }
}

// 0.0.0.0/0 was taken without a word, and one address spoofing a header
// then took the newcomers' permits.
TEST(TrustedProxies, ARangeHoldingAddressesNoProxyOfOursHasIsNamedAtStart) {
  struct Case {
    const char* setting;
    std::vector<std::string> named;  // the entries the warnings name
  } const cases[] = {
      {"127.0.0.1, ::1, 10.0.0.0/8 172.16.0.0/12,192.168.0.0/16 100.64.0.0/10 fd00::/8 "
       "fe80::/10 169.254.0.0/16",
       {}},
      {"0.0.0.0/0", {"0.0.0.0/0"}},
      {"::/0", {"::/0"}},
      {"10.0.0.0/8, 0.0.0.0/0, ::/0", {"0.0.0.0/0", "::/0"}},
      {"203.0.113.7", {"203.0.113.7"}},
      {"10.0.0.0/7", {"10.0.0.0/7"}},
      {"172.16.0.0/11", {"172.16.0.0/11"}},
      {"2001:db8::/32 fc00::/6", {"2001:db8::/32", "fc00::/6"}},
      {"::ffff:10.1.2.3", {}},
      {"128.0.0.0/1", {"128.0.0.0/1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    const auto proxies = TrustedProxies::parse(c.setting);
    ASSERT_TRUE(proxies) << proxies.error();
    const std::vector<std::string> lines = proxies->warnings();
    ASSERT_EQ(lines.size(), c.named.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_NE(lines[i].find(" " + c.named[i] + ","), std::string::npos) << lines[i];
      EXPECT_NE(lines[i].find("X-Forwarded-For"), std::string::npos) << lines[i];
      const bool whole = c.named[i].ends_with("/0");
      EXPECT_NE(lines[i].find(whole ? "every IPv" : "public addresses"), std::string::npos)
          << lines[i];
    }
  }
}

// Behind a trusted proxy on this machine, every remote caller comes from
// its address: each forwarded caller holds its own share, where before they
// shared the proxy's one.
TEST(TrustedProxies, RequestsThroughATrustedProxyTakePermitsByTheirForwardedAddress) {
  auto proxies = TrustedProxies::parse("127.0.0.1");
  ASSERT_TRUE(proxies);
  for (const bool trusted : {true, false}) {
    SCOPED_TRACE(trusted ? "trusted" : "not trusted");
    ConcurrencyLimiter limiter(8, {}, {}, nullptr, trusted ? *proxies : TrustedProxies{});
    limiter.key_accepted("accepted");
    client::CallerKey caller;
    caller.kind = client::CallerKey::Kind::ApiKey;
    caller.side = client::CallerKey::Side::Remote;
    Permits held;
    std::size_t got = 0;
    for (int i = 0; i < 6; ++i) {
      caller.text = i % 2 == 0 ? "accepted" : "accepted-too";
      limiter.key_accepted(caller.text);
      HttpRequest request;
      request.peer = HttpPeer{"127.0.0.1", 40000, true};
      request.headers.push_back(
          {"X-Forwarded-For", "198.51.100." + std::to_string(i % 2 + 1)});
      client::with_request_caller_key(caller, [&] {
        if (auto permit = take_request_permit(limiter, request)) {
          held.push_back(std::move(permit));
          ++got;
        }
      });
    }
    // Two forwarded callers with a key each, three permits a caller: six;
    // counted as the proxy's one address, its share of three.
    EXPECT_EQ(got, trusted ? 6U : 3U);
  }
}

}  // namespace
}  // namespace qx::server::http
