/*
 * Drives the reply cache through its put and get functions with a clock moved by hand, so that
 * age, expiry and eviction order are exact and no test has to wait. The fixture's put stores an
 * entry and then advances that clock, which makes "oldest" unambiguous whenever a limit is
 * reached. The remaining tests cover the size budget of an entry, the byte framing behind a key,
 * the shared instances, and several threads using one cache.
 */
#include "mcp-tools/local_result_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mcp-types/digest/digest.hpp"

namespace qx::tools {
namespace {

using namespace std::chrono_literals;
using CacheClock = LocalResultCache::Clock;

// A clock the test moves by hand; it can also be told to fail once.
struct HandClock {
  // Starting 1000 hours after the epoch leaves room to step back, as the -5s case does, without
  // reaching a time before it.
  CacheClock::time_point now = CacheClock::time_point{} + 1000h;
  bool fail_next = false;
  std::function<CacheClock::time_point()> reader() {
    // The lambda keeps a pointer to this object, so the clock must stay where it is and outlive
    // the cache that reads it.
    return [this] {
      if (fail_next) {
        // Cleared before the throw, so one failure is used up and later reads succeed. A cache
        // that still misses after that does so because of its own state.
        fail_next = false;
        throw std::runtime_error("clock failed");
      }
      return now;
    };
  }
};

CachedReply reply_of(std::string text, nlohmann::json structured = nullptr) {
  return CachedReply{std::move(text), std::move(structured)};
}

// A lookup can remove an expired entry even through this const reference, so a size() check placed
// after text_at may see a smaller cache than one placed before it.
std::string text_at(const LocalResultCache& cache, std::string_view key) {
  auto hit = local_result_cache_get(cache, key);
  return hit ? hit->text : "<miss>";
}

class LocalResultCacheTest : public ::testing::Test {
 protected:
  // Must be declared before the cache: members are initialised in order and the cache's
  // initialiser calls clock.reader(). Destruction runs in reverse, so the reader does not outlive
  // the clock.
  HandClock clock;
  LocalResultCache cache{64, clock.reader()};

  // Stores `key` in `partition` and moves the clock on, so that every entry
  // has its own instant.
  void put(std::string partition, std::string key, std::size_t limit = 8) {
    // The key is not moved, because the same call also reads it to build the reply and the order
    // in which arguments are evaluated is not fixed.
    local_result_cache_put(cache, std::move(partition), key, reply_of("reply " + key), limit);
    // One millisecond is small against the lifetime: 64 puts cover 64 ms of 30 s, so tests that
    // only call put lose entries to the limits and not to age.
    clock.now += 1ms;
  }
};

TEST_F(LocalResultCacheTest, EntryLivesThirtySecondsAndNoLonger) {
  struct Case {
    CacheClock::duration after;
    bool hit;
  };
  // The limit is inclusive: an age of exactly 30 s still hits, and one nanosecond more misses.
  const Case cases[] = {
      {0s, true},      {-5s, true},  // a clock that reads earlier counts as no age
      {29999ms, true}, {30s, true}, {30s + 1ns, false}, {31s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "after " << c.after.count() << " ns");
    // Each case gets its own cache, since the size check below expects exactly one entry or none.
    LocalResultCache fresh_cache{64, clock.reader()};
    const auto stored = clock.now;
    local_result_cache_put(fresh_cache, "p", "k", reply_of("answer", {{"n", 1}}), 8);
    clock.now = stored + c.after;
    auto hit = local_result_cache_get(fresh_cache, "k");
    EXPECT_EQ(hit.has_value(), c.hit);
    if (hit) {
      EXPECT_EQ(hit->text, "answer");
      EXPECT_EQ(*hit->structured, (nlohmann::json{{"n", 1}}));
    }
    // A miss on an expired entry takes it out of the map.
    EXPECT_EQ(fresh_cache.size(), c.hit ? 1U : 0U);
    // Puts the shared clock back, so that an offset from one case does not carry over into the
    // next.
    clock.now = stored;
  }
}

TEST_F(LocalResultCacheTest, HitIsACopyAndDoesNotExtendTheLifetime) {
  local_result_cache_put(cache, "p", "k", reply_of("answer", {{"list", {1, 2}}}), 8);
  const auto stored = clock.now;

  clock.now = stored + 20s;
  auto first = local_result_cache_get(cache, "k");
  ASSERT_TRUE(first.has_value());
  (*first->structured)["list"].push_back(3);
  first->text += " changed";

  // The appended 3 and the changed text went into the caller's reply only. If hits shared storage
  // with the cache, both would come back here.
  auto second = local_result_cache_get(cache, "k");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->text, "answer");
  EXPECT_EQ(*second->structured, (nlohmann::json{{"list", {1, 2}}}));

  // A lookup that renewed the entry at 20 s would keep it until 50 s. The miss at 30.001 s shows
  // that age runs from the store.
  clock.now = stored + 30s + 1ms;
  EXPECT_FALSE(local_result_cache_get(cache, "k").has_value());
}

TEST_F(LocalResultCacheTest, KeysAreComparedByteForByte) {
  // The key with a NUL needs its explicit length of 2; built from the bare literal it would stop
  // at the NUL and repeat "k".
  const std::vector<std::string> keys = {"k", "K", "k ", " k", std::string("k\0", 2), "k\xC3\xA9"};
  for (const std::string& key : keys) put("p-" + key, key);
  for (const std::string& key : keys) EXPECT_EQ(text_at(cache, key), "reply " + key);
  // This is the last key without its final byte, cut inside a two-byte UTF-8 character. It must
  // miss and not match as a prefix.
  EXPECT_EQ(text_at(cache, "k\xC3"), "<miss>");
  EXPECT_EQ(cache.size(), keys.size());
}

TEST_F(LocalResultCacheTest, NinthEntryOfAPartitionPushesOutItsOldest) {
  for (int i = 0; i < 8; ++i) put("alice", "a" + std::to_string(i));
  put("bob", "b0");
  put("bob", "b1");
  // alice holds a0 to a7, so this ninth store drops a0. Bob's two entries do not count against
  // her, which leaves 8 + 2 = 10.
  put("alice", "a8");

  EXPECT_EQ(text_at(cache, "a0"), "<miss>");
  for (int i = 1; i <= 8; ++i)
    EXPECT_EQ(text_at(cache, "a" + std::to_string(i)), "reply a" + std::to_string(i));
  EXPECT_EQ(text_at(cache, "b0"), "reply b0");
  EXPECT_EQ(text_at(cache, "b1"), "reply b1");
  EXPECT_EQ(cache.size(), 10U);
}

TEST_F(LocalResultCacheTest, PartitionLimitIsTheCallersArgument) {
  // With a limit of 16, the last four of the 20 stores each push one entry out: s0 to s3 go and s4
  // to s19 stay.
  for (int i = 0; i < 20; ++i) put("search", "s" + std::to_string(i), 16);
  EXPECT_EQ(cache.size(), 16U);
  EXPECT_EQ(text_at(cache, "s3"), "<miss>");
  EXPECT_EQ(text_at(cache, "s4"), "reply s4");
}

TEST_F(LocalResultCacheTest, FullCachePushesOutTheOldestOfAnyPartition) {
  // 64 entries over 16 callers, the oldest belonging to caller 0.
  for (int i = 0; i < 64; ++i) put("caller" + std::to_string(i % 16), "e" + std::to_string(i));
  ASSERT_EQ(cache.size(), 64U);

  // Each caller holds 64 / 16 = 4 entries, below its own limit of 8, so only the total can force
  // an eviction. The entry that goes is caller0's, although caller15 is storing.
  put("caller15", "new");
  EXPECT_EQ(cache.size(), 64U);
  EXPECT_EQ(text_at(cache, "e0"), "<miss>");
  EXPECT_EQ(text_at(cache, "e1"), "reply e1");
  EXPECT_EQ(text_at(cache, "new"), "reply new");
}

TEST_F(LocalResultCacheTest, StoreUnderAnExistingKeyReplacesReplyPartitionAndLifetime) {
  local_result_cache_put(cache, "alice", "k", reply_of("old", {{"v", 1}}), 1);
  clock.now += 20s;
  local_result_cache_put(cache, "bob", "k", reply_of("new", {{"v", 2}}), 1);
  EXPECT_EQ(cache.size(), 1U);

  // The entry now counts for bob: alice's next entry, at her limit of one,
  // leaves it in place.
  clock.now += 1s;
  local_result_cache_put(cache, "alice", "other", reply_of("x"), 1);
  EXPECT_EQ(cache.size(), 2U);

  // Fresh lifetime: 25 s after the replacement, 45 s after the first store.
  clock.now += 24s;
  auto hit = local_result_cache_get(cache, "k");
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->text, "new");
  EXPECT_EQ(*hit->structured, (nlohmann::json{{"v", 2}}));
}

TEST_F(LocalResultCacheTest, StorePurgesExpiredEntriesFirst) {
  for (int i = 0; i < 5; ++i) put("p" + std::to_string(i), "old" + std::to_string(i));
  // The last old entry is exactly 30 s old at the next store and survives it.
  clock.now += 30s - 1ms;
  // The five old entries were stored 1 ms apart, so old0 to old3 are now 30.004 s down to 30.001 s
  // old and are purged. That leaves old4 and the new one.
  local_result_cache_put(cache, "q", "new", reply_of("reply new"), 8);
  // Checked before any lookup, because a lookup removes expired entries too and would hide a store
  // that did not purge.
  EXPECT_EQ(cache.size(), 2U);
  EXPECT_EQ(text_at(cache, "old4"), "reply old4");

  clock.now += 31s;
  put("q", "newer");
  EXPECT_EQ(cache.size(), 1U);
  EXPECT_EQ(text_at(cache, "newer"), "reply newer");
}

TEST_F(LocalResultCacheTest, AFailureUnderTheLockTurnsTheCacheOff) {
  struct Case {
    const char* name;
    bool fail_in_store;
  };
  for (const Case& c : {Case{"store", true}, Case{"lookup", false}}) {
    SCOPED_TRACE(c.name);
    HandClock own_clock;
    LocalResultCache own{64, own_clock.reader()};
    local_result_cache_put(own, "p", "k", reply_of("kept"), 8);
    // The next clock read throws inside put or get. An exception leaving either call would fail
    // the test, so the failure has to show as a miss and through broken().
    own_clock.fail_next = true;
    if (c.fail_in_store) {
      local_result_cache_put(own, "p", "k2", reply_of("lost"), 8);
    } else {
      EXPECT_FALSE(local_result_cache_get(own, "k").has_value());
    }
    EXPECT_TRUE(own.broken());
    // The clock works again and "k" was stored before the failure, so this miss shows that the
    // cache stays off and does not merely lose the failing call.
    EXPECT_FALSE(local_result_cache_get(own, "k").has_value());
    local_result_cache_put(own, "p", "k3", reply_of("skipped"), 8);
    EXPECT_FALSE(local_result_cache_get(own, "k3").has_value());
  }
}

TEST(LocalCacheEntryFits, BudgetCountsTextAndCompactJson) {
  const nlohmann::json small_object = {{"a", 1}};  // {"a":1}: 7 bytes
  struct Case {
    std::size_t text_length;
    nlohmann::json structured;
    bool fits;
  };
  // The budget is 131072 bytes for text and JSON together, inclusive: 131068 + 4 fits and 131069 +
  // 4 does not. An empty object still costs its two braces.
  const Case cases[] = {
      {131068, nullptr, true},  // "null" is four bytes
      {131069, nullptr, false},
      {131072, nullptr, false},
      {131073, nullptr, false},
      {200000, nlohmann::json::object(), false},
      {0, nullptr, true},
      {131072 - 7, small_object, true},
      {131072 - 6, small_object, false},
      // A string of n characters is n + 2 bytes with its quotes; compact
      // output has no spaces.
      {0, std::string(131070, 'x'), true},
      {0, std::string(131071, 'x'), false},
      {10, nlohmann::json::array({std::string(131056, 'x'), 1}), true},  // ["…",1]: 131062
      {11, nlohmann::json::array({std::string(131056, 'x'), 1}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.text_length << " + " << c.structured.dump().size());
    EXPECT_EQ(local_cache_entry_fits(c.text_length, c.structured), c.fits);
  }
}

void append_u32(std::string& out, std::uint32_t v) {
  // Writes the most significant byte first, whatever the host's byte order: 7 becomes 00 00 00 07.
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void append_u64(std::string& out, std::uint64_t v) {
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

TEST(LocalCacheKey, PrefixAndDigestOfFramedParts) {
  // Built byte by byte here: version "v", query "" (present, empty), limit
  // absent.
  std::string framed;
  // Each part is framed as the name's length in four bytes, the name, and a presence byte; a
  // present value adds its length in eight bytes and its own bytes. Here 7 is the length of
  // "version".
  append_u32(framed, 7);
  framed += "version";
  framed.push_back('\x01');
  append_u64(framed, 1);
  framed += "v";
  append_u32(framed, 5);
  framed += "query";
  framed.push_back('\x01');
  // An empty value is present, so it keeps the 01 byte and a zero length. This is what tells it
  // from an absent one.
  append_u64(framed, 0);
  append_u32(framed, 5);
  framed += "limit";
  // An absent value ends here with no length after it. The byte has to be pushed as a char, since
  // appending the literal "\x00" as a string would add nothing.
  framed.push_back('\x00');

  const std::string key =
      local_cache_key(local_cache::MEMORY_SEARCH.key_prefix,
                      {{"version", "v"}, {"query", std::string_view("")}, {"limit", std::nullopt}});
  // The prefix stands in front of the digest and is not part of the hashed bytes.
  EXPECT_EQ(key, "memory-search-local:v2:" + types::sha256_hex(framed));
}

TEST(LocalCacheKey, DifferentPartsGiveDifferentKeys) {
  using Parts = std::vector<client::CacheKeyPart>;
  // The variants differ in absent against empty, in the order of parts and in where a name or
  // value ends. The last is the first plus an absent node_type and still needs its own key, so
  // adding an optional part to a key changes it even when unused.
  const std::vector<Parts> variants = {
      {{"query", "abc"}},
      {{"query", std::nullopt}},
      {{"query", ""}},
      {{"query", "ab"}, {"limit", "c"}},
      {{"query", "a"}, {"limit", "bc"}},
      {{"limit", "bc"}, {"query", "a"}},
      {{"queryl", "imitbc"}},
      {{"query", "abc"}, {"node_type", std::nullopt}},
  };
  std::set<std::string> keys;
  for (const Parts& parts : variants) keys.insert(local_cache_key("p:", parts));
  // The set drops equal keys, so a collision shows as a smaller count.
  EXPECT_EQ(keys.size(), variants.size());
  EXPECT_NE(local_cache_key("a:", variants[0]), local_cache_key("b:", variants[0]));
}

TEST(LocalCacheInstances, EachUserHasOneInstanceWithItsOwnLimits) {
  struct Case {
    LocalResultCache& (*instance)();
    LocalCacheInstance limits;
  };
  const Case cases[] = {
      {transcripts_search_cache, local_cache::TRANSCRIPTS_SEARCH},
      {memory_search_cache, local_cache::MEMORY_SEARCH},
      {recall_cache, local_cache::RECALL},
      {search_result_cache, local_cache::SEARCH_RESULT},
  };
  std::set<const LocalResultCache*> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limits.key_prefix);
    LocalResultCache* first = nullptr;
    std::vector<std::thread> racers;
    std::atomic<int> mismatches{0};
    std::atomic<LocalResultCache*> shared{nullptr};
    for (int i = 0; i < 4; ++i) {
      racers.emplace_back([&] {
        LocalResultCache* mine = &c.instance();
        LocalResultCache* expected = nullptr;
        // The first thread publishes its pointer. For the others the exchange fails and loads the
        // published pointer into expected, so the counter rises only when a thread was given a
        // different instance.
        if (!shared.compare_exchange_strong(expected, mine) && expected != mine) ++mismatches;
      });
    }
    for (auto& t : racers) t.join();
    first = shared.load();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(first, &c.instance());
    EXPECT_EQ(first->max_entries(), c.limits.max_entries);
    EXPECT_EQ(first->ttl(), CacheClock::duration(30s));
    // insert reports false for a pointer already in the set, which would mean that two of the
    // functions share one cache.
    EXPECT_TRUE(seen.insert(first).second);
  }
}

TEST(LocalResultCacheThreads, ConcurrentCallersKeepTheirYoungestEntries) {
  // Every read of this clock is a new instant, so no two stores tie.
  std::atomic<std::int64_t> ticks{0};
  LocalResultCache cache{
      64, [&ticks] { return CacheClock::time_point{} + std::chrono::nanoseconds(++ticks); }};

  // Eight callers at a limit of 8 make exactly the total of 64, so no caller displaces another as
  // long as a full partition gives up its own oldest entry.
  constexpr int kCallers = 8;
  constexpr int kStores = 60;
  std::atomic<int> foreign_hits{0};
  std::vector<std::thread> callers;
  for (int caller = 0; caller < kCallers; ++caller) {
    callers.emplace_back([&, caller] {
      const std::string partition = "caller" + std::to_string(caller);
      for (int i = 0; i < kStores; ++i) {
        const std::string key = partition + ":" + std::to_string(i);
        local_result_cache_put(cache, partition, key, reply_of(key, {{"i", i}}), 8);
        auto own = local_result_cache_get(cache, key);
        // A missing own entry is counted as well: it was just stored and is the youngest of its
        // partition, so no other thread may have evicted it.
        if (!own || own->text != key) ++foreign_hits;
        // Another caller's key is either missing or holds that caller's reply.
        const std::string other =
            "caller" + std::to_string((caller + 1) % kCallers) + ":" + std::to_string(i);
        if (auto hit = local_result_cache_get(cache, other); hit && hit->text != other) {
          ++foreign_hits;
        }
      }
    });
  }
  for (auto& t : callers) t.join();

  EXPECT_EQ(foreign_hits.load(), 0);
  EXPECT_EQ(cache.size(), 64U);
  for (int caller = 0; caller < kCallers; ++caller) {
    const std::string partition = "caller" + std::to_string(caller);
    for (int i = 0; i < kStores; ++i) {
      const std::string key = partition + ":" + std::to_string(i);
      // 60 - 8 = 52, so entries 52 to 59 of each caller are present and 0 to 51 are gone.
      EXPECT_EQ(local_result_cache_get(cache, key).has_value(), i >= kStores - 8) << key;
    }
  }
}

}  // namespace
}  // namespace qx::tools
