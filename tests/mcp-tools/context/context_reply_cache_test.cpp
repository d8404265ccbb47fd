/*
 * Exercises the cache that hands a recently rendered context pack to a similar message from the
 * same caller and scope. The first tests put entries into the map by hand to check expiry,
 * removal, eviction and key comparison; the later ones go through store, lookup and reuse count as
 * a turn would. A clock moved by the test decides age, so the limits can be hit to the nanosecond
 * without waiting. The invariant that recurs is that total_size equals the sum of the sizes in the
 * map after stores, purges and evictions. Single-threaded tests read the map without locking,
 * while the concurrent one joins its threads and takes the mutex first.
 */
#include "mcp-tools/domains/context/context_reply_cache.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

namespace qx::tools {
namespace {

using namespace std::chrono_literals;
using Clock = ReplyCache::Clock;

// A cache on a clock that the test moves by hand.
struct CacheOnManualClock {
  // Starts well past the clock's zero point, so a test can also step back before a stored instant.
  Clock::time_point now = Clock::time_point{} + 1000h;
  // The closure holds the address of this struct and reads now on every call, so changing now
  // takes effect at once. The struct has to stay where it was built.
  ReplyCache cache{[this] { return now; }};
};

// The two ids must differ: the lookup test passes kCacheProj as the workspace to get a key that
// does not match.
const types::Uuid kCacheWs = types::Uuid::parse("0a0a0a0a-0a0a-4a0a-8a0a-0a0a0a0a0a0a").value();
const types::Uuid kCacheProj = types::Uuid::parse("0b0b0b0b-0b0b-4b0b-8b0b-0b0b0b0b0b0b").value();

// The defaults give the key that the hand-made entries and their lookups share, so a test spells
// out just the field it varies.
ReplyCacheKey cache_key_of(std::string caller, std::string base = "context-warm:v5:base",
                           std::optional<types::Uuid> project = kCacheProj) {
  return ReplyCacheKey{kCacheWs, project, std::move(caller), std::move(base)};
}

// Puts an entry straight into the map, the way the store does.
std::shared_ptr<ReplyCacheEntry> insert_cache_entry(ReplyCache& cache, const ReplyCacheKey& key,
                                                    Clock::time_point at, std::uint64_t size) {
  // Skips the checks and limits of the store. The size is whatever the test asks for and need not
  // match the texts, which keeps the sums easy to follow.
  auto entry = std::make_shared<ReplyCacheEntry>();
  entry->inserted_at = at;
  entry->size = size;
  entry->message_text = "fix the login timeout on staging";
  // The key must not be in the map yet: emplace would keep the old entry while the next line still
  // raised the total.
  cache.map.emplace(key, entry);
  cache.total_size += size;
  // The caller shares the entry with the map, so it can fill in more fields after the insertion.
  return entry;
}

// Recomputes what total_size should be. It takes no lock, so no other thread may be changing the
// map meanwhile.
std::uint64_t cache_size_sum(const ReplyCache& cache) {
  std::uint64_t sum = 0;
  for (const auto& [key, entry] : cache.map) sum += entry->size;
  return sum;
}

client::ContextResponse cached_reply_with_summary(std::string summary) {
  client::ContextResponse r;
  r.summary = std::move(summary);
  return r;
}

// ---- the map ----

TEST(ReplyCacheMap, FreshnessEndsAfterExactlyThirtySeconds) {
  CacheOnManualClock c;
  EXPECT_EQ(reply_cache_get_fresh(c.cache, cache_key_of("a")), nullptr);  // empty cache

  const auto stored_at = c.now;
  insert_cache_entry(c.cache, cache_key_of("a"), stored_at, 100);
  insert_cache_entry(c.cache, cache_key_of("b"), stored_at, 40);
  // An age of exactly 30 seconds is still fresh; one nanosecond more is not.
  c.now = stored_at + 30s;
  EXPECT_NE(reply_cache_get_fresh(c.cache, cache_key_of("a")), nullptr);
  c.now = stored_at + 30s + 1ns;
  EXPECT_EQ(reply_cache_get_fresh(c.cache, cache_key_of("a")), nullptr);
  // The failed get also removed the stale entry, taking the total from 140 to 40. Entry b is just
  // as old but stays, because a get cleans up the key it was asked for and no other.
  EXPECT_EQ(c.cache.map.size(), 1U);
  EXPECT_EQ(c.cache.total_size, 40U);
  // A clock reading before the entry's instant is age 0, not a huge age.
  c.now = stored_at - 5s;
  EXPECT_NE(reply_cache_get_fresh(c.cache, cache_key_of("b")), nullptr);
}

TEST(ReplyCacheMap, RemoveKeepsTheTotalAtOrAboveZero) {
  CacheOnManualClock c;
  insert_cache_entry(c.cache, cache_key_of("a"), c.now, 100);
  EXPECT_EQ(reply_cache_remove(c.cache, cache_key_of("missing")), nullptr);
  EXPECT_EQ(c.cache.total_size, 100U);

  // Subtracting 100 from 30 would wrap around in an unsigned total, so the removal has to stop at
  // 0.
  c.cache.total_size = 30;  // as after a saturated sum
  const auto removed = reply_cache_remove(c.cache, cache_key_of("a"));
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(removed->size, 100U);
  EXPECT_EQ(c.cache.total_size, 0U);
  EXPECT_TRUE(c.cache.map.empty());
}

TEST(ReplyCacheMap, EvictOldestPerCallerOrOverall) {
  CacheOnManualClock c;
  // With nothing to evict the call returns false, which tells a caller that another attempt would
  // free nothing.
  EXPECT_FALSE(reply_cache_evict_oldest(c.cache, std::nullopt));
  EXPECT_FALSE(reply_cache_evict_oldest(c.cache, "a"));

  const auto t0 = c.now;
  // Sizes of 1, 2, 4 and 8 make the total show which entries are left: 15 - 2 = 13 once k10 is
  // gone, then 13 - 8 = 5 without k5. The insertion order differs from the age order, so eviction
  // has to go by inserted_at.
  insert_cache_entry(c.cache, cache_key_of("a", "k20"), t0 + 20s, 1);
  insert_cache_entry(c.cache, cache_key_of("a", "k10"), t0 + 10s, 2);
  insert_cache_entry(c.cache, cache_key_of("a", "k25"), t0 + 25s, 4);
  insert_cache_entry(c.cache, cache_key_of("b", "k5"), t0 + 5s, 8);
  EXPECT_FALSE(reply_cache_evict_oldest(c.cache, "nobody"));
  EXPECT_EQ(c.cache.map.size(), 4U);

  EXPECT_TRUE(reply_cache_evict_oldest(c.cache, "a"));
  EXPECT_FALSE(c.cache.map.contains(cache_key_of("a", "k10")));
  // k5 is the oldest entry of all, yet it survives because the eviction was limited to caller a.
  EXPECT_TRUE(c.cache.map.contains(cache_key_of("b", "k5")));
  EXPECT_EQ(c.cache.total_size, 13U);

  EXPECT_TRUE(reply_cache_evict_oldest(c.cache, std::nullopt));
  EXPECT_FALSE(c.cache.map.contains(cache_key_of("b", "k5")));
  EXPECT_EQ(c.cache.total_size, 5U);
}

TEST(ReplyCacheMap, KeysCompareOnAllFourFields) {
  CacheOnManualClock c;
  const ReplyCacheKey with_project = cache_key_of("a");
  const ReplyCacheKey without_project = cache_key_of("a", "context-warm:v5:base", std::nullopt);
  insert_cache_entry(c.cache, with_project, c.now, 1);
  // A missing project is a value of its own and does not match an entry that has one.
  EXPECT_EQ(reply_cache_get_fresh(c.cache, without_project), nullptr);
  insert_cache_entry(c.cache, without_project, c.now, 1);
  EXPECT_EQ(c.cache.map.size(), 2U);

  // Equal keys hash equal under the cache's keys; each field counts.
  EXPECT_EQ(reply_cache_key_hash(c.cache, cache_key_of("a")),
            reply_cache_key_hash(c.cache, cache_key_of("a")));
  // The rows differ from with_project in the project, the caller, the base and the workspace in
  // turn. In the last row the two texts joined together give the same bytes as before, so a hash
  // over the plain concatenation would not tell them apart.
  const ReplyCacheKey variants[] = {
      without_project, cache_key_of("b"), cache_key_of("a", "other"),
      ReplyCacheKey{std::nullopt, kCacheProj, "a", "context-warm:v5:base"},
      // The texts are delimited: moving a byte between them is another key.
      ReplyCacheKey{kCacheWs, kCacheProj, "ac", "ontext-warm:v5:base"}};
  for (const auto& v : variants) {
    EXPECT_FALSE(v == with_project);
    EXPECT_NE(reply_cache_key_hash(c.cache, v), reply_cache_key_hash(c.cache, with_project));
  }
}

TEST(ReplyCacheMap, HeldEntryOutlivesItsRemoval) {
  CacheOnManualClock c;
  insert_cache_entry(c.cache, cache_key_of("a"), c.now, 10)->rendered_text = "pack";
  // The shared pointer keeps the entry alive after the map lets go of it, so a turn can go on
  // using the text and the atomic counter while another turn evicts.
  const auto held = reply_cache_get_fresh(c.cache, cache_key_of("a"));
  ASSERT_TRUE(reply_cache_evict_oldest(c.cache, std::nullopt));
  EXPECT_TRUE(c.cache.map.empty());
  EXPECT_EQ(held->rendered_text, "pack");
  held->hit_count.fetch_add(1);
  EXPECT_EQ(held->hit_count.load(), 1U);
}

// ---- the store ----

void store_pack(ReplyCache& cache, std::string_view caller, std::string_view base,
                const client::ContextResponse& reply = {},
                std::string_view message = "login timeout", std::string_view pack = "[CTX] pack",
                std::optional<types::Uuid> project = kCacheProj) {
  // The workspace is fixed to kCacheWs. The default reply, message and pack are small and carry no
  // routing marker, so a test that leaves them alone gets its entry stored.
  store_local_context_pack(cache, kCacheWs, project, caller, base, message, reply, pack);
}

TEST(ReplyCacheStore, DeclinesRoutingAdviceAndOversizedInput) {
  client::ContextResponse ambiguous;
  ambiguous.project_routing.emplace();
  // The status alone is enough to decline; no text of this reply contains the marker.
  ambiguous.project_routing->status = "ambiguous";
  client::ContextResponse in_context;
  in_context.context = "x [PROJECT_ROUTING] y";
  const std::string long_pack(REPLY_CACHE_LIMITS.rendered_bytes + 1, 'p');

  struct Case {
    const char* name;
    client::ContextResponse reply;
    std::string message;
    std::string pack;
  };
  const Case cases[] = {
      {"summary marker", cached_reply_with_summary("see [PROJECT_ROUTING]"), "m", "p"},
      {"context marker", in_context, "m", "p"},
      {"ambiguous routing", ambiguous, "m", "p"},
      {"pack marker", {}, "m", "[PROJECT_ROUTING] status=unresolved"},
      {"message over 16384 bytes", {}, std::string(16385, 'm'), "p"},
      {"pack over 262144 bytes", {}, "m", long_pack},
  };
  for (const Case& c : cases) {
    // A new cache per row, so an empty map can only mean that this row's pack was declined.
    CacheOnManualClock m;
    store_pack(m.cache, "a", "base", c.reply, c.message, c.pack);
    EXPECT_TRUE(m.cache.map.empty()) << c.name;
  }
  // The limits themselves are inclusive.
  CacheOnManualClock m;
  store_pack(m.cache, "a", "base", {}, std::string(16384, 'm'));
  EXPECT_EQ(m.cache.map.size(), 1U);
}

TEST(ReplyCacheStore, EntrySizeCountsEveryTextAndIsCappedInclusively) {
  const client::ContextResponse reply = cached_reply_with_summary("short");
  const std::string caller = "qxuc:v2:k:caller";
  const std::string base = "context-warm:v5:base";
  const std::string message = "message";
  // Measured with the library's own writer, so the expected size follows the JSON form of the
  // reply instead of a number typed in here.
  const std::size_t json_bytes = client::write_context_response(reply).size();
  // What an entry weighs apart from its pack: the reply as JSON, the message, both key texts and a
  // constant 64.
  const std::size_t fixed = json_bytes + message.size() + caller.size() + base.size() + 64;

  CacheOnManualClock m;
  store_pack(m.cache, caller, base, reply, message, std::string(100, 'p'));
  EXPECT_EQ(m.cache.total_size, fixed + 100);

  // Solves the size formula for the pack that lands exactly on the entry limit; one more byte must
  // be declined. This pack also has to fit within rendered_bytes, or the store would turn it down
  // for that reason.
  const std::size_t largest_pack = REPLY_CACHE_LIMITS.entry_size - fixed;
  CacheOnManualClock at_limit;
  store_pack(at_limit.cache, caller, base, reply, message, std::string(largest_pack, 'p'));
  EXPECT_EQ(at_limit.cache.total_size, REPLY_CACHE_LIMITS.entry_size);
  CacheOnManualClock over;
  store_pack(over.cache, caller, base, reply, message, std::string(largest_pack + 1, 'p'));
  EXPECT_TRUE(over.cache.map.empty());
}

TEST(ReplyCacheStore, SameKeyTwiceKeepsTheNewerEntryOnly) {
  CacheOnManualClock m;
  store_pack(m.cache, "a", "base", {}, "first message", "pack one");
  const std::uint64_t first_total = m.cache.total_size;
  m.now += 5s;
  store_pack(m.cache, "a", "base", {}, "first message", "pack number two");
  ASSERT_EQ(m.cache.map.size(), 1U);
  EXPECT_EQ(m.cache.map.begin()->second->rendered_text, "pack number two");
  // "pack number two" has 15 bytes and "pack one" has 8, so the total grows by 7. The old entry's
  // size was taken off before the new one was added.
  EXPECT_EQ(m.cache.total_size, first_total + 7);
  EXPECT_EQ(m.cache.total_size, cache_size_sum(m.cache));
}

TEST(ReplyCacheStore, StaleEntriesLeaveOnlyAtTheNextStore) {
  CacheOnManualClock m;
  store_pack(m.cache, "a", "old");
  m.now += 31s;
  EXPECT_EQ(m.cache.map.size(), 1U);  // nothing purges without a store
  // A store purges stale entries of other callers as well: a's entry goes when b stores.
  store_pack(m.cache, "b", "new");
  EXPECT_EQ(m.cache.map.size(), 1U);
  EXPECT_TRUE(m.cache.map.contains(cache_key_of("b", "new")));
  EXPECT_EQ(m.cache.total_size, cache_size_sum(m.cache));
}

TEST(ReplyCacheStore, ThirtyThirdEntryOfACallerEvictsItsOldest) {
  CacheOnManualClock m;
  store_pack(m.cache, "other", "kept");
  for (int i = 0; i < 33; ++i) {
    // Steps of 1 ms give each entry its own age, so the oldest is unambiguous, while the whole
    // loop covers 33 ms and nothing expires.
    m.now += 1ms;
    store_pack(m.cache, "a", "base-" + std::to_string(i));
  }
  EXPECT_EQ(m.cache.map.size(), 33U);  // 32 of "a" and the other caller's one
  EXPECT_FALSE(m.cache.map.contains(cache_key_of("a", "base-0")));
  EXPECT_TRUE(m.cache.map.contains(cache_key_of("a", "base-32")));
  // This entry is older than all of a's, but a caller over its own limit evicts from its own
  // entries.
  EXPECT_TRUE(m.cache.map.contains(cache_key_of("other", "kept")));
}

TEST(ReplyCacheStore, CallerSizeLimitEvictsThatCallersOldest) {
  // Entries of about 250 KB: the ninth passes the caller's 2 MiB.
  CacheOnManualClock m;
  const std::string pack(250000, 'p');
  store_pack(m.cache, "other", "kept", {}, "m", pack);
  // Eight packs make 2,000,000 bytes and fit into 2 MiB (2,097,152); the ninth brings it to
  // 2,250,000, so base-0 goes. Nine entries are far from the limit of 32, so it is size that
  // evicts here.
  for (int i = 0; i < 9; ++i) {
    m.now += 1ms;
    store_pack(m.cache, "a", "base-" + std::to_string(i), {}, "m", pack);
  }
  EXPECT_FALSE(m.cache.map.contains(cache_key_of("a", "base-0")));
  EXPECT_TRUE(m.cache.map.contains(cache_key_of("a", "base-1")));
  EXPECT_TRUE(m.cache.map.contains(cache_key_of("other", "kept")));
  // Eight entries of a and the one of the other caller.
  EXPECT_EQ(m.cache.map.size(), 9U);
}

TEST(ReplyCacheStore, WholeCacheLimitsEvictTheOldestOverall) {
  CacheOnManualClock m;
  // One entry per caller keeps the per-caller limits out of play, so the limit on the whole cache
  // is what the 513th store meets.
  for (int i = 0; i < 512; ++i) {
    m.now += 1ms;
    store_pack(m.cache, "caller-" + std::to_string(i), "base");
  }
  ASSERT_EQ(m.cache.map.size(), 512U);
  store_pack(m.cache, "newcomer", "base");
  EXPECT_EQ(m.cache.map.size(), 512U);
  EXPECT_FALSE(m.cache.map.contains(cache_key_of("caller-0", "base")));
  EXPECT_TRUE(m.cache.map.contains(cache_key_of("caller-1", "base")));
  EXPECT_TRUE(m.cache.map.contains(cache_key_of("newcomer", "base")));

  // 16 MiB in all: entries of about 250 KB from separate callers.
  CacheOnManualClock big;
  const std::string pack(250000, 'p');
  // 68 packs make 17,000,000 bytes against a limit of 16,777,216, so at least one has to go. How
  // many fit depends on the bytes added per entry, which is why the total is checked as an upper
  // bound.
  for (int i = 0; i < 68; ++i) {
    big.now += 1ms;
    store_pack(big.cache, "caller-" + std::to_string(i), "base", {}, "m", pack);
  }
  EXPECT_LE(big.cache.total_size, REPLY_CACHE_LIMITS.total_size);
  EXPECT_EQ(big.cache.total_size, cache_size_sum(big.cache));
  EXPECT_FALSE(big.cache.map.contains(cache_key_of("caller-0", "base")));
  EXPECT_TRUE(big.cache.map.contains(cache_key_of("caller-67", "base")));
}

// ---- the lookup and the reuse count ----

TEST(ReplyCacheLookup, SimilarFreshMessageInTheSameScopeHits) {
  CacheOnManualClock m;
  client::ContextResponse reply = cached_reply_with_summary("cached summary");
  store_pack(m.cache, "a", "base", reply, "fix the login timeout on staging", "the pack");
  m.now += 29s;

  // Of the words with four bytes or more the stored message has login, timeout and staging; the
  // new one adds again. Three shared out of four gives a similarity of 0.75, which is enough for a
  // hit.
  const auto hit = lookup_local_context_pack(m.cache, "a", "base", kCacheWs, kCacheProj,
                                             "login timeout on staging again?");
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->response, reply);
  EXPECT_EQ(hit->rendered_text, "the pack");
  // A lookup does not count as a reuse; note_local_pack_reuse raises the number.
  EXPECT_EQ(hit->hit_count, 0U);

  struct Miss {
    const char* name;
    std::string caller, base, message;
    std::optional<types::Uuid> workspace, project;
  };
  const std::string similar = "login timeout on staging again?";
  // Each row changes one argument of the hit above. "is it ok?" has no word of four bytes, so it
  // has nothing to compare and cannot match.
  const Miss misses[] = {
      {"dissimilar message", "a", "base", "deploy the billing service", kCacheWs, kCacheProj},
      {"only short words", "a", "base", "is it ok?", kCacheWs, kCacheProj},
      {"other caller", "b", "base", similar, kCacheWs, kCacheProj},
      {"other request identity", "a", "base2", similar, kCacheWs, kCacheProj},
      {"other workspace", "a", "base", similar, kCacheProj, kCacheProj},
      {"no project", "a", "base", similar, kCacheWs, std::nullopt},
  };
  for (const Miss& miss : misses) {
    EXPECT_FALSE(lookup_local_context_pack(m.cache, miss.caller, miss.base, miss.workspace,
                                           miss.project, miss.message))
        << miss.name;
  }

  m.now += 2s;  // 31 s after the store
  EXPECT_FALSE(lookup_local_context_pack(m.cache, "a", "base", kCacheWs, kCacheProj, similar));
  // The lookup that found the entry stale also took it out of the map.
  EXPECT_TRUE(m.cache.map.empty());
}

TEST(ReplyCacheLookup, RoutingAdviceInTheCachedPackNeverServes) {
  CacheOnManualClock m;
  // The store refuses such packs, so the entry goes in by hand.
  insert_cache_entry(m.cache, cache_key_of("a"), m.now, 10)->rendered_text =
      "[PROJECT_ROUTING] confirm";
  // The message equals the one insert_cache_entry stores and the key matches too, so similarity
  // and scope cannot be what causes the miss.
  EXPECT_FALSE(lookup_local_context_pack(m.cache, "a", "context-warm:v5:base", kCacheWs, kCacheProj,
                                         "fix the login timeout on staging"));
  // The same check with the marker in the reply's summary instead of the rendered text.
  insert_cache_entry(m.cache, cache_key_of("b"), m.now, 10)->reply =
      cached_reply_with_summary("[PROJECT_ROUTING]");
  EXPECT_FALSE(lookup_local_context_pack(m.cache, "b", "context-warm:v5:base", kCacheWs, kCacheProj,
                                         "fix the login timeout on staging"));
}

TEST(ReplyCacheLookup, ReuseCountRisesOnFreshEntriesOnly) {
  CacheOnManualClock m;
  store_pack(m.cache, "a", "base", {}, "fix the login timeout on staging");
  // Here the scope comes before caller and base, while the lookup takes caller and base first.
  note_local_pack_reuse(m.cache, kCacheWs, kCacheProj, "a", "base");
  note_local_pack_reuse(m.cache, kCacheWs, kCacheProj, "a", "base");
  note_local_pack_reuse(m.cache, kCacheWs, kCacheProj, "b", "base");  // no entry: nothing happens
  const auto hit = lookup_local_context_pack(m.cache, "a", "base", kCacheWs, kCacheProj,
                                             "fix the login timeout on staging");
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->hit_count, 2U);

  m.now += 31s;
  // Counting on a stale entry removes it instead, and its size leaves the total with it.
  note_local_pack_reuse(m.cache, kCacheWs, kCacheProj, "a", "base");
  EXPECT_TRUE(m.cache.map.empty());
  EXPECT_EQ(m.cache.total_size, 0U);
}

TEST(ReplyCacheLookup, BrokenLockKeepsFindsAndCountsNothing) {
  CacheOnManualClock m;
  store_pack(m.cache, "a", "base", {}, "fix the login timeout on staging");
  // Holds the entry itself, because the lookup can no longer report its count once the cache is
  // marked broken.
  const auto entry = m.cache.map.begin()->second;
  m.cache.broken = true;
  EXPECT_FALSE(lookup_local_context_pack(m.cache, "a", "base", kCacheWs, kCacheProj,
                                         "fix the login timeout on staging"));
  note_local_pack_reuse(m.cache, kCacheWs, kCacheProj, "a", "base");
  EXPECT_EQ(entry->hit_count.load(), 0U);
  // The store is refused as well: the map keeps its one old entry and does not take b's.
  store_pack(m.cache, "b", "base");
  EXPECT_EQ(m.cache.map.size(), 1U);
}

TEST(ReplyCacheConcurrency, TurnsShareOneCache) {
  ReplyCache cache;
  const client::ContextResponse reply = cached_reply_with_summary("shared");
  std::vector<std::thread> turns;
  for (int t = 0; t < 4; ++t) {
    turns.emplace_back([&, t] {
      // Four threads share two caller names, so two threads at a time compete for the same keys.
      const std::string caller = "caller-" + std::to_string(t % 2);
      for (int i = 0; i < 200; ++i) {
        // 40 different bases exceed the 32 entries a caller may hold, so evictions run alongside
        // lookups and counts.
        const std::string base = "base-" + std::to_string(i % 40);
        store_local_context_pack(cache, kCacheWs, kCacheProj, caller, base, "fix the login timeout",
                                 reply, "pack");
        // A hit is not certain, since the other thread of this caller may have evicted the entry
        // in between. When there is one, its reply must be complete.
        if (auto hit = lookup_local_context_pack(cache, caller, base, kCacheWs, kCacheProj,
                                                 "the login timeout again")) {
          EXPECT_EQ(hit->response, reply);
        }
        note_local_pack_reuse(kCacheWs, kCacheProj, caller, base);  // the process's cache: a miss
        note_local_pack_reuse(cache, kCacheWs, kCacheProj, caller, base);
      }
    });
  }
  // The threads use cache and reply by reference, so they have to finish before the map is
  // inspected and before those locals go away.
  for (auto& t : turns) t.join();
  std::lock_guard lock(cache.mu);
  EXPECT_LE(cache.map.size(), 64U);  // 32 per caller at most
  // A lost or doubled update to the total under contention would show up here as a difference from
  // the recomputed sum.
  EXPECT_EQ(cache.total_size, cache_size_sum(cache));
  EXPECT_FALSE(cache.broken);
}

}  // namespace
}  // namespace qx::tools
