// Whose permit a request takes: this machine's callers keep a part no remote
// caller takes, one remote caller, by its address and by its key, holds at
// most its share of the rest, and callers whose key the service never
// accepted hold at most what is not kept for those it did. The split is
// read off what callers get,
// for each permit count the README names, then the caller a request is
// counted as, and last the invariants under threads taking and giving at
// once (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mcp-client/caller_key.hpp"
#include "mcp-server/transport/http/app_state.hpp"
#include "mcp-server/transport/http/message.hpp"

namespace qx::server::http {
namespace {

using Permits = std::vector<ConcurrencyLimiter::Permit>;

PermitCaller remote_caller(const std::string& address, const std::string& key) {
  return PermitCaller{.remote = true, .address = address, .key = key};
}

// Takes permits for `caller` until one is refused; what it got.
std::size_t take_all(ConcurrencyLimiter& limiter, const PermitCaller& caller, Permits& held) {
  std::size_t got = 0;
  while (auto permit = limiter.try_acquire(caller)) {
    held.push_back(std::move(permit));
    ++got;
  }
  return got;
}

TEST(RequestPermits, ThisMachineKeepsItsPermitsAndOneRemoteCallerItsShare) {
  struct Case {
    std::size_t permits;
    std::size_t one_remote_caller;  // fresh keys from one address
    std::size_t never_accepted;     // and fresh keys from 247 more
    std::size_t accepted_then;      // what is left to keys the service accepted
    std::size_t this_machine_then;  // what is left to this machine's callers
    std::size_t this_machine_alone;  // what they take of none held
  } const cases[] = {
      {0, 0, 0, 0, 0, 0},
      {1, 0, 0, 0, 1, 1},
      {2, 1, 1, 0, 1, 2},
      {3, 1, 1, 1, 1, 2},
      {4, 1, 2, 1, 1, 3},
      {8, 3, 4, 2, 2, 6},
      {16, 6, 8, 4, 4, 12},
      // Past the handler threads' 256 the split is of those that run:
      // remote callers leave this machine 64 threads.
      {1000, 96, 128, 64, 808, 936},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.permits);
    ConcurrencyLimiter limiter(c.permits);
    Permits held;
    std::size_t one = 0;
    for (int key = 0; key < 2000; ++key) {
      if (auto permit = limiter.try_acquire(remote_caller("192.0.2.2", std::to_string(key)))) {
        held.push_back(std::move(permit));
        ++one;
      }
    }
    EXPECT_EQ(one, c.one_remote_caller);
    std::size_t all = one;
    for (int address = 3; address < 250; ++address) {
      const std::string from = "192.0.2." + std::to_string(address);
      all += take_all(limiter, remote_caller(from, "key of " + from), held);
    }
    EXPECT_EQ(all, c.never_accepted);
    std::size_t accepted = 0;
    for (int address = 0; address < 250; ++address) {
      const std::string from = "198.51.100." + std::to_string(address);
      limiter.key_accepted("accepted key of " + from);
      accepted += take_all(limiter, remote_caller(from, "accepted key of " + from), held);
    }
    EXPECT_EQ(accepted, c.accepted_then);
    EXPECT_EQ(take_all(limiter, PermitCaller{}, held), c.this_machine_then);
    EXPECT_EQ(limiter.available(), 0U);

    held.clear();
    EXPECT_EQ(limiter.available(), c.permits);
    // This machine's callers may take every permit but those kept for
    // remote callers the service accepted, remote ones then none but
    // those; a burst of this machine's took them all.
    EXPECT_EQ(take_all(limiter, PermitCaller{}, held), c.this_machine_alone);
    EXPECT_FALSE(limiter.try_acquire(remote_caller("192.0.2.9", "k")));
    std::size_t kept_for_accepted = 0;
    for (int address = 0; address < 250; ++address) {
      const std::string from = "203.0.113." + std::to_string(address);
      limiter.key_accepted("accepted in a burst " + from);
      kept_for_accepted +=
          take_all(limiter, remote_caller(from, "accepted in a burst " + from), held);
    }
    EXPECT_EQ(kept_for_accepted, c.accepted_then);
    EXPECT_EQ(limiter.available(), 0U);
    held.clear();
    EXPECT_EQ(limiter.available(), c.permits);
  }
}

TEST(RequestPermits, ARemoteCallerIsCountedByItsAddressAndByItsKeyAlike) {
  ConcurrencyLimiter limiter(8);
  // Accepted, so that the part kept for such keys is theirs too.
  for (const char* key : {"shared", "other", "third"}) limiter.key_accepted(key);
  Permits held;
  {
    SCOPED_TRACE("one key from many addresses");
    std::size_t got = 0;
    for (int address = 10; address < 20; ++address) {
      got += take_all(limiter, remote_caller("192.0.2." + std::to_string(address), "shared"), held);
    }
    EXPECT_EQ(got, 3U);
  }
  // The rest of the remote part is another caller's.
  EXPECT_EQ(take_all(limiter, remote_caller("192.0.2.30", "other"), held), 3U);
  EXPECT_FALSE(limiter.try_acquire(remote_caller("192.0.2.31", "third")));

  // What is given back is the caller's again, and its count goes with its
  // last permit: the same caller takes its whole share once more.
  held.clear();
  EXPECT_EQ(limiter.available(), 8U);
  for (int round = 0; round < 3; ++round) {
    Permits again;
    EXPECT_EQ(take_all(limiter, remote_caller("192.0.2.10", "shared"), again), 3U);
  }

  // A moved permit is given back once, by whoever holds it last.
  ConcurrencyLimiter::Permit first = limiter.try_acquire(remote_caller("192.0.2.40", "moved"));
  ASSERT_TRUE(first);
  ConcurrencyLimiter::Permit second = std::move(first);
  ConcurrencyLimiter::Permit third;
  third = std::move(second);
  EXPECT_EQ(limiter.available(), 7U);
  third = ConcurrencyLimiter::Permit();
  EXPECT_EQ(limiter.available(), 8U);
  Permits whole;
  EXPECT_EQ(take_all(limiter, remote_caller("192.0.2.40", "moved"), whole), 3U);
}

HttpRequest permit_request(const std::string& address, bool loopback) {
  HttpRequest request;
  request.peer = {address, 40000, loopback};
  return request;
}

// How many permits requests from each of `addresses` in turn got, each
// with a key of its own, the middleware's caller key put in scope when
// `side` is given.
std::size_t take_for_requests(ConcurrencyLimiter& limiter, const std::vector<HttpRequest>& requests,
                              const std::optional<client::CallerKey::Side>& side, Permits& held) {
  std::size_t got = 0;
  int key = 0;
  for (const HttpRequest& request : requests) {
    ConcurrencyLimiter::Permit permit;
    if (side) {
      client::CallerKey caller;
      caller.kind = client::CallerKey::Kind::ApiKey;
      caller.text = "qxhttp:v2:api_key:" + std::to_string(key++);
      caller.side = *side;
      permit = client::with_request_caller_key(
          caller, [&] { return take_request_permit(limiter, request); });
    } else {
      permit = take_request_permit(limiter, request);
    }
    if (permit) {
      held.push_back(std::move(permit));
      ++got;
    }
  }
  return got;
}

TEST(RequestPermits, ARequestIsCountedAsTheScopeAndItsAddressSay) {
  const auto many = [](const std::vector<std::string>& addresses, bool loopback = false) {
    std::vector<HttpRequest> out;
    for (int i = 0; i < 10; ++i) {
      for (const std::string& a : addresses) out.push_back(permit_request(a, loopback));
    }
    return out;
  };
  HttpRequest forwarded = permit_request("127.0.0.1", true);
  forwarded.headers.push_back({"X-Forwarded-For", "198.51.100.7"});
  using Side = client::CallerKey::Side;
  struct Case {
    const char* name;
    std::vector<HttpRequest> requests;
    std::optional<Side> side;
    std::size_t got;
  } const cases[] = {
      {"one IPv6 /64 over many addresses", many({"2001:db8:1:2::1", "2001:db8:1:2::2"}),
       Side::Remote, 3},
      // Two callers, whose keys the service never accepted: the part such
      // keys share.
      {"two IPv6 /64s", many({"2001:db8:1:2::1", "2001:db8:1:3::1"}), Side::Remote, 4},
      // All but the 2 kept for remote callers the service accepted.
      {"this machine's side, from the scope", many({"127.0.0.1"}, true), Side::ThisMachine, 6},
      // The middleware found a forwarding header on a loopback peer.
      {"the remote side, from the scope, on loopback", many({"127.0.0.1"}, true), Side::Remote, 3},
      {"no scope: a loopback peer", many({"127.0.0.1", "::1"}, true), std::nullopt, 6},
      {"no scope: a forwarding header", std::vector<HttpRequest>(8, forwarded), std::nullopt, 3},
      {"no scope: another address", many({"192.0.2.2"}), std::nullopt, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConcurrencyLimiter limiter(8);
    Permits held;
    EXPECT_EQ(take_for_requests(limiter, c.requests, c.side, held), c.got);
  }
}

// However many addresses and keys the service never accepted come, a key it
// accepted finds a permit; one it then refused counts as never accepted
// again, and the memory of accepted keys keeps the latest within its bound.
TEST(RequestPermits, AKeyTheServiceAcceptedFindsAPermitWhateverMadeUpKeysHold) {
  ConcurrencyLimiter limiter(8);
  Permits flood;
  for (int address = 0; address < 64; ++address) {
    const std::string from = "2001:db8:0:" + std::to_string(address) + "::1";
    (void)take_all(limiter, remote_caller(from, "made-up " + std::to_string(address)), flood);
  }
  EXPECT_EQ(flood.size(), 4U);
  EXPECT_FALSE(limiter.try_acquire(remote_caller("192.0.2.20", "victim")));
  limiter.key_accepted("victim");
  Permits victim;
  EXPECT_EQ(take_all(limiter, remote_caller("192.0.2.20", "victim"), victim), 2U);
  victim.clear();
  limiter.key_refused("victim");
  EXPECT_FALSE(limiter.key_known_accepted("victim"));
  EXPECT_FALSE(limiter.try_acquire(remote_caller("192.0.2.20", "victim")));

  limiter.key_accepted("first");
  for (std::size_t i = 0; i < kAcceptedKeysKept; ++i) {
    limiter.key_accepted("later " + std::to_string(i));
    // Accepted again while the others come: the latest, so kept.
    if (i % 64 == 0) limiter.key_accepted("victim");
  }
  EXPECT_FALSE(limiter.key_known_accepted("first"));
  EXPECT_TRUE(limiter.key_known_accepted("victim"));
  EXPECT_TRUE(limiter.key_known_accepted("later " + std::to_string(kAcceptedKeysKept - 1)));
  EXPECT_FALSE(limiter.key_known_accepted(""));
}

// Threads taking and giving at once: every permit asked by this machine's
// callers while they hold fewer than their part is got, one remote address
// or key never holds more than its share, and all remote callers together
// never more than the remote part.
TEST(RequestPermits, UnderThreadsThisMachineAlwaysFindsItsPermitsAndNoCallerPassesItsShare) {
  constexpr std::size_t kPermits = 8;
  constexpr int kRounds = 20'000;
  ConcurrencyLimiter limiter(kPermits);
  const std::size_t kept = 2;
  const std::size_t share = 3;
  const std::size_t remote_part = kPermits - kept;

  // Held by each remote address and key, and by all: counted up after a
  // take and down before a give, so never more than what is held.
  struct Held {
    std::atomic<std::size_t> now{0};
    std::atomic<std::size_t> most{0};
    void up() {
      const std::size_t n = ++now;
      std::size_t seen = most.load();
      while (n > seen && !most.compare_exchange_weak(seen, n)) {
      }
    }
    void down() { --now; }
  };
  const std::vector<std::string> addresses = {"192.0.2.2", "192.0.2.3", "192.0.2.4"};
  // Never accepted: together they hold at most 4.
  const std::vector<std::string> keys = {"qxhttp:v2:api_key:a", "qxhttp:v2:api_key:b"};
  const std::size_t never_accepted_part = 4;
  const std::string accepted_key = "qxhttp:v2:api_key:accepted";
  limiter.key_accepted(accepted_key);
  std::vector<std::unique_ptr<Held>> by_address;
  std::vector<std::unique_ptr<Held>> by_key;
  for (std::size_t i = 0; i < addresses.size(); ++i) by_address.push_back(std::make_unique<Held>());
  for (std::size_t i = 0; i < keys.size(); ++i) by_key.push_back(std::make_unique<Held>());
  Held remote;
  Held never_accepted;
  std::atomic<int> here_refused{0};
  std::atomic<int> accepted_refused{0};
  std::atomic<bool> done{false};

  std::vector<std::jthread> threads;
  // As many of this machine's callers as its part, one permit each at a
  // time: while one asks, the others hold fewer than the part.
  for (std::size_t t = 0; t < kept; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        const ConcurrencyLimiter::Permit permit = limiter.try_acquire(PermitCaller{});
        if (!permit) ++here_refused;
      }
    });
  }
  // One caller the service accepted, a permit at a time: what callers
  // never accepted hold leaves it one.
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      const ConcurrencyLimiter::Permit permit =
          limiter.try_acquire(remote_caller("198.51.100.1", accepted_key));
      if (!permit) ++accepted_refused;
    }
  });
  const std::size_t waited = threads.size();
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; !done.load(); ++i) {
        const std::size_t a = (i + static_cast<std::size_t>(t)) % addresses.size();
        const std::size_t k = (i / 3 + static_cast<std::size_t>(t)) % keys.size();
        ConcurrencyLimiter::Permit permit =
            limiter.try_acquire(remote_caller(addresses[a], keys[k]));
        if (!permit) continue;
        by_address[a]->up();
        by_key[k]->up();
        remote.up();
        never_accepted.up();
        // Held a while, so that the remote part is mostly full while this
        // machine's callers ask.
        for (int y = 0; y < 4; ++y) std::this_thread::yield();
        never_accepted.down();
        remote.down();
        by_key[k]->down();
        by_address[a]->down();
      }
    });
  }
  for (std::size_t t = 0; t < waited; ++t) threads[t].join();
  done.store(true);
  threads.clear();

  EXPECT_EQ(here_refused.load(), 0);
  EXPECT_EQ(accepted_refused.load(), 0);
  EXPECT_LE(never_accepted.most.load(), never_accepted_part);
  EXPECT_LE(remote.most.load(), remote_part);
  EXPECT_GT(remote.most.load(), 0U);
  for (const auto& held : by_address) EXPECT_LE(held->most.load(), share);
  for (const auto& held : by_key) EXPECT_LE(held->most.load(), share);
  EXPECT_EQ(limiter.available(), kPermits);
}

}  // namespace
}  // namespace qx::server::http
