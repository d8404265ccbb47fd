/*
 * Tests the in-memory JSON cache on its own: expiry, replacement, shared hits, removal by
 * namespace or predicate, sharding, periodic purging and concurrent use. An expired entry can
 * leave in two ways, through a lookup that finds it or through an insertion that triggers a purge,
 * and the tests tell these apart by checking size(), which still counts expired entries until they
 * are dropped. Timing tests inject a manual clock, while the others run on the cache's default
 * clock with lifetimes far longer than the test.
 */
#include "mcp-client/response_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

namespace qx::client {
namespace {

using namespace std::chrono_literals;
using Clock = ResponseCache::Clock;
using nlohmann::json;

// A clock the test moves by hand.
struct ManualClock {
  // Held through a shared pointer so that the function given to the cache and advance() work on
  // the same counter.
  std::shared_ptr<std::atomic<Clock::rep>> ticks =
      std::make_shared<std::atomic<Clock::rep>>(Clock::now().time_since_epoch().count());
  std::function<Clock::time_point()> fn() const {
    return [t = ticks] { return Clock::time_point(Clock::duration(t->load())); };
  }
  void advance(Clock::duration d) { *ticks += d.count(); }
};

constexpr const char* kCredits = "quorvelantrix-client-credit-balance-cache-v2";

TEST(ResponseCache, EntriesLiveForTheDefaultLifetime) {
  ManualClock clock;
  ResponseCache cache(ResponseCache::kDefaultLifetime, 0, clock.fn());
  EXPECT_EQ(cache.default_lifetime(), 300s);

  // A key is the namespace, a colon and the id, which is what removal by namespace relies on.
  const auto key = ResponseCache::key(kCredits, "u:123");
  EXPECT_EQ(key, "quorvelantrix-client-credit-balance-cache-v2:u:123");
  cache.insert(key, json{{"available", 5}});

  struct Step {
    Clock::duration advance;
    bool present;
  };
  // Live up to and including the expiry instant.
  const Step steps[] = {{0s, true}, {299s, true}, {999ms, true}, {1ms, true}, {1ns, false}};
  for (const auto& s : steps) {
    clock.advance(s.advance);
    auto hit = cache.get(key);
    ASSERT_EQ(hit != nullptr, s.present);
    if (hit) {
      EXPECT_EQ((*hit)["available"], 5);
    }
  }
  // The expired entry was dropped by the lookup.
  EXPECT_EQ(cache.size(), 0u);
}

TEST(ResponseCache, OwnLifetimesAndReplacement) {
  ManualClock clock;
  ResponseCache cache(ResponseCache::kDefaultLifetime, 0, clock.fn());
  cache.insert("a", json(1), 10s);
  cache.insert("b", json(2), 0s);  // expires as soon as the clock moves
  cache.insert("c", json(3));
  EXPECT_NE(cache.get("b"), nullptr);
  clock.advance(1ns);
  EXPECT_EQ(cache.get("b"), nullptr);
  clock.advance(11s);
  EXPECT_EQ(cache.get("a"), nullptr);
  ASSERT_NE(cache.get("c"), nullptr);

  // A new insert replaces value and expiry.
  cache.insert("c", json(4), 5s);
  EXPECT_EQ(*cache.get("c"), json(4));
  clock.advance(6s);
  EXPECT_EQ(cache.get("c"), nullptr);
}

TEST(ResponseCache, HitsShareOneValue) {
  ResponseCache cache;
  cache.insert("k", json::array({1, 2, 3}));
  auto first = cache.get("k");
  auto second = cache.get("k");
  ASSERT_NE(first, nullptr);
  // Equal addresses show that a hit hands out the stored value without copying it, so holders
  // share one object.
  EXPECT_EQ(first.get(), second.get());
  cache.remove("k");
  EXPECT_EQ(cache.get("k"), nullptr);
  // A holder keeps its copy after removal.
  EXPECT_EQ(first->size(), 3u);
}

TEST(ResponseCache, NamespacesAreRemovedAndVersionedApart) {
  ResponseCache cache;
  const std::string v1 = "quorvelantrix-client-credit-balance-cache-v1";
  const std::string v2 = kCredits;
  const std::string recall = "session_recall";
  for (int i = 0; i < 50; ++i) {
    cache.insert(ResponseCache::key(v1, std::to_string(i)), json(i));
    cache.insert(ResponseCache::key(v2, std::to_string(i)), json(i));
    cache.insert(ResponseCache::key(recall, "u1:" + std::to_string(i)), json(i));
    cache.insert(ResponseCache::key(recall, "u2:" + std::to_string(i)), json(i));
  }
  // A namespace whose name is a prefix of another's stays.
  cache.insert(ResponseCache::key(v2 + "-extra", "0"), json(0));

  cache.remove_namespace(v1);
  EXPECT_EQ(cache.get(ResponseCache::key(v1, "7")), nullptr);
  EXPECT_NE(cache.get(ResponseCache::key(v2, "7")), nullptr);
  EXPECT_NE(cache.get(ResponseCache::key(v2 + "-extra", "0")), nullptr);

  // The predicate sees the full key, namespace included. The closing colon keeps "u1" from
  // matching a longer id such as "u10".
  cache.remove_if([&](std::string_view k) { return k.starts_with(recall + ":u1:"); });
  EXPECT_EQ(cache.get(ResponseCache::key(recall, "u1:3")), nullptr);
  EXPECT_NE(cache.get(ResponseCache::key(recall, "u2:3")), nullptr);
  // 4 × 50 + 1 = 201 entries went in; the namespace removal and the predicate took 50 each,
  // leaving 101.
  EXPECT_EQ(cache.size(), 101u);

  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
}

TEST(ResponseCache, KeysSpreadOverShards) {
  ResponseCache cache(300s, 16);
  EXPECT_EQ(cache.shard_count(), 16u);
  // With 1000 keys over 16 shards, a hash that leaves even one shard unused fails the test.
  std::set<std::size_t> used;
  for (int i = 0; i < 1000; ++i) {
    auto s = cache.shard_of("memory_search:u:" + std::to_string(i));
    ASSERT_LT(s, 16u);
    used.insert(s);
  }
  EXPECT_EQ(used.size(), 16u);
  EXPECT_EQ(ResponseCache(300s, 5).shard_count(), 8u);  // rounded up to a power of two
  EXPECT_GE(ResponseCache().shard_count(), 4u);
}

TEST(ResponseCache, InsertionsPurgeExpiredEntriesAtMostOnceAMinute) {
  ManualClock clock;
  ResponseCache cache(1s, 2, clock.fn());
  for (int i = 0; i < 60; ++i) cache.insert("old" + std::to_string(i), json(i));
  clock.advance(30s);
  // Expired, but the last purge (at creation) is only half a minute old.
  cache.insert("new0", json(0));
  // 60 old entries plus the new one: size() counts the expired ones because nothing has removed
  // them yet.
  EXPECT_EQ(cache.size(), 61u);
  clock.advance(30s);
  cache.insert("new1", json(1), 300s);
  // The purge dropped the expired ones, "new0" among them, without any lookup.
  EXPECT_EQ(cache.size(), 1u);
  for (int i = 0; i < 5; ++i) cache.insert("old" + std::to_string(i), json(i));
  clock.advance(59s);
  cache.insert("new2", json(2), 300s);
  // At 59s after the last purge nothing is dropped: "new1", five expired entries and "new2" make
  // 7.
  EXPECT_EQ(cache.size(), 7u);
  clock.advance(1s);
  cache.insert("new3", json(3), 300s);
  // One second later the purge is due again and takes the five expired entries, leaving "new1",
  // "new2" and "new3".
  EXPECT_EQ(cache.size(), 3u);
}

TEST(ResponseCache, ConcurrentUse) {
  ResponseCache cache(300s, 4);
  std::vector<std::thread> threads;
  std::atomic<int> misses{0};
  for (int t = 0; t < 8; ++t) {
    // The thread number is copied because the loop changes it; the cache and the counter are
    // shared by reference and outlive the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // The threads walk the same 300 keys, each shifted by 7: thread 0 at step 7 and thread 1
        // at step 0 both use "k7". This makes them meet on the same entries.
        const std::string key = "k" + std::to_string((t * 7 + i) % 300);
        if (i % 3 == 0) {
          cache.insert(key, json(i));
        } else if (i % 50 == 1) {
          cache.remove(key);
        } else if (!cache.get(key)) {
          ++misses;
        }
      }
    });
  }
  // Joining comes before the checks so that the counts are final, and destroying a joinable
  // std::thread would end the program.
  for (auto& th : threads) th.join();
  EXPECT_LE(cache.size(), 300u);
  EXPECT_LT(misses.load(), 8 * 2000);
}

}  // namespace
}  // namespace qx::client
