/*
 * Checks how cache keys are derived for responses and how the cache behaves when it is used
 * through them. A key is the prefix of its kind, then "v2:" and a digest over a tag, the caller's
 * scope and the named parts; the scope is passed in directly or read from the bound request
 * credential. Those keys then drive optional-key lookups and the sweeps that drop entries by
 * prefix. The sweeps act only while a request scope key exists, and expiry is stepped with a
 * hand-moved clock so that no test sleeps.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "mcp-client/calls/agent_map.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-client/response_cache.hpp"

namespace qx::client {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using types::CredentialKind;
using types::RequestCredential;
using types::Uuid;

// The digests fixed below depend on this id, so changing it means computing them again.
const Uuid kProject = Uuid::parse("0b5f3c1e-2a4d-4f6b-8c9e-1d2f3a4b5c6d").value();

// Expected keys were computed outside the program with Python's hashlib over
// bytes laid out by hand: u64 tag length, tag, u64 part count, then per part
// u32 name length, name, presence byte, u64 value length, value.
TEST(ResponseCacheKey, KnownDigests) {
  // Literal digests pin the byte layout itself. A change in field order, widths or tag would still
  // pass the comparisons between computed keys, but it fails here and would orphan entries stored
  // under the old layout.
  EXPECT_EQ(project_cache_key("l:stdio:7d1e4c2a-9b3f-4e8a-a1c5-0f2d6b8e9a10", kProject),
            "project:v2:338dec2c634819f16be810087a625dec2c54494c59a90e6cb8eee5bf2480389c");
  EXPECT_EQ(response_cache_key(cache_kind::ACCOUNT_CONTEXT, "qxuc:v2:k:abc", {}),
            "account_context:v2:"
            "4a4d79fd236abebaac1a950f824defb472542f886c2a502c9ac3cb8231bf83b4");
  // Absent parts are still framed, so every key of a kind has one part list.
  EXPECT_EQ(response_cache_key(cache_kind::PROJECT_INDEX_STATUS, "qxuc:v2:j:def",
                               {{"project_id", "0b5f3c1e-2a4d-4f6b-8c9e-1d2f3a4b5c6d"},
                                {"installation_id", std::nullopt},
                                {"checkout_locator", std::nullopt}}),
            "project_index_status:v2:"
            "7ae803d1da8fba610770e248afa9fe46336a051ba3767759049212aba46e8c75");
  // A 153-byte digest input: the 47-byte tag, two parts, a 3-byte identity.
  EXPECT_EQ(project_agent_map_cache_key(std::string("abc"), kProject),
            "project_agent_map:v2:"
            "378b5a7150605b7cd4960d81bcfc94e93c49d55f84e1153f751dda996b8493ae");
}

// The length fields keep the boundaries visible. By the layout above, {"query", "a"} takes 4 + 5 +
// 1 + 8 + 1 = 19 bytes and {"query", "ab"} takes 20, so moving a character between neighbours
// changes the input even when the joined text is the same.
TEST(ResponseCacheKey, DistinctInputsGiveDistinctKeys) {
  const auto key = [](std::optional<std::string_view> scope,
                      std::initializer_list<CacheKeyPart> parts) {
    return response_cache_key(cache_kind::DOCS_LIST, scope, parts);
  };
  struct Case {
    const char* what;
    std::string a;
    std::string b;
  };
  // The keys are computed while the table is built. In the second case both sides join to "abc",
  // but the lengths are 2 and 1 against 1 and 2; in the absent cases only the presence byte
  // differs. The last case keeps the prefix equal, so the tag alone must change the digest.
  const Case cases[] = {
      {"values split at another point", key("s", {{"query", "a"}, {"limit", "bc"}}),
       key("s", {{"query", "ab"}, {"limit", "c"}})},
      {"value shifted into the name", key("s", {{"ab", "c"}}), key("s", {{"a", "bc"}})},
      {"absent against empty", key("s", {{"query", std::nullopt}}), key("s", {{"query", ""}})},
      {"scope absent against empty", key(std::nullopt, {}), key("", {})},
      {"scope glued to the first part", key("sa", {{"q", "b"}}), key("s", {{"q", "ab"}})},
      {"one part more", key("s", {{"q", "a"}}), key("s", {{"q", "a"}, {"r", std::nullopt}})},
      {"same parts, other tag",
       response_cache_key(cache_kind::MEMORY_SEARCH.prefix, "tag-v1", "s", {}),
       response_cache_key(cache_kind::MEMORY_SEARCH.prefix, "tag-v2", "s", {})},
  };
  for (const auto& c : cases) EXPECT_NE(c.a, c.b) << c.what;
  // The counterpart to the inequalities: equal input has to repeat its key, which a random key
  // would fail.
  EXPECT_EQ(key("s", {{"query", "x"}}), key("s", {{"query", "x"}}));
}

TEST(ResponseCacheKey, CallerIdentitySeparatesCredentials) {
  const RequestCredential alice{CredentialKind::ApiKey, "sk-alice"};
  const RequestCredential bob{CredentialKind::ApiKey, "sk-bob"};
  // The same text as the first credential under another kind, so the kind must count towards the
  // identity as well as the text.
  const RequestCredential alice_as_jwt{CredentialKind::Jwt, "sk-alice"};
  // Takes the path of a real request: bind the credential, derive the scope key from it, then
  // build the project key from that scope. value() throws if the credential gives no scope.
  const auto project_key = [](const RequestCredential& who) {
    return with_request_credential(RequestAuth::of(who), [] {
      return project_cache_key(request_user_scope_key().value(), kProject);
    });
  };
  const std::set<std::string> keys = {project_key(alice), project_key(bob),
                                      project_key(alice_as_jwt)};
  // A set drops duplicates, so three elements mean that the three keys differ pairwise.
  EXPECT_EQ(keys.size(), 3u);
  EXPECT_EQ(project_key(alice), project_key(alice));
  // The same id and caller under another kind has another digest, not just
  // another prefix.
  const std::string scope = *types::user_scope_cache_key(alice);
  // The prefixes are cut off before comparing. With them left on, the keys would differ even if
  // the digests were equal.
  EXPECT_NE(workspace_cache_key(scope, kProject).substr(std::string_view("workspace:v2:").size()),
            project_cache_key(scope, kProject).substr(std::string_view("project:v2:").size()));
}

TEST(ResponseCacheKey, ShapeOfEveryKind) {
  std::set<std::string_view> prefixes;
  std::set<std::string_view> tags;
  // The sets collect views into the kind table, not into the local key, so they stay valid after
  // each pass.
  for (const auto& kind : cache_kind::ALL) {
    const std::string key = response_cache_key(kind, "scope", {});
    // This has to stop the test on failure, because the substr below relies on the key being at
    // least as long as the prefix and the 3 characters of "v2:".
    ASSERT_TRUE(key.starts_with(std::string(kind.prefix) + "v2:")) << key;
    const std::string_view digest = std::string_view(key).substr(kind.prefix.size() + 3);
    // 64 lower-case hex digits stand for a 32-byte digest.
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string_view::npos);
    EXPECT_TRUE(kind.prefix.ends_with(':'));
    prefixes.insert(kind.prefix);
    tags.insert(kind.tag);
  }
  // Two kinds sharing a prefix would make the set smaller, and a sweep by that prefix would then
  // take both. Adding a kind means raising both counts.
  EXPECT_EQ(prefixes.size(), 13u);
  EXPECT_EQ(tags.size(), 13u);
}

TEST(ResponseCacheKey, RequestBodyIsWrittenCanonically) {
  json one = json::object();
  one["query"] = "auth flow";
  one["limit"] = 5;
  // A list of pairs that each start with a string becomes a JSON object. "b" is given first here
  // and "a" first in the other body, so nested keys are covered as well.
  one["filters"] = {{"b", 1}, {"a", nullptr}};
  json two = json::object();
  two["filters"] = {{"a", nullptr}, {"b", 1}};
  two["limit"] = 5;
  two["query"] = "auth flow";
  // The default json object keeps its keys sorted, so insertion order disappears, and the null
  // member is written out and not dropped.
  EXPECT_EQ(cache_key_request_body(one),
            R"({"filters":{"a":null,"b":1},"limit":5,"query":"auth flow"})");
  EXPECT_EQ(search_cache_key(cache_kind::MEMORY_SEARCH, "s", one),
            search_cache_key(cache_kind::MEMORY_SEARCH, "s", two));
  EXPECT_NE(search_cache_key(cache_kind::MEMORY_SEARCH, "s", one),
            search_cache_key(cache_kind::SESSION_RECALL, "s", one));

  // A body that cannot be written keys as "null".
  const json broken = {{"query", std::string("\xff\xfe")}};
  EXPECT_EQ(cache_key_request_body(broken), "null");
  EXPECT_EQ(search_cache_key(cache_kind::MEMORY_SEARCH, "s", broken),
            search_cache_key(cache_kind::MEMORY_SEARCH, "s", json(nullptr)));
}

// A clock the test moves by hand.
struct StepClock {
  // The counter is shared, so a reader already handed to a cache sees later steps. It is atomic
  // because a cache may call the reader from several threads.
  std::shared_ptr<std::atomic<ResponseCache::Clock::rep>> ticks =
      std::make_shared<std::atomic<ResponseCache::Clock::rep>>(
          ResponseCache::Clock::now().time_since_epoch().count());
  // Captures the shared pointer and not the struct, so the returned reader does not depend on this
  // object staying alive.
  std::function<ResponseCache::Clock::time_point()> fn() const {
    return [t = ticks] {
      return ResponseCache::Clock::time_point(ResponseCache::Clock::duration(t->load()));
    };
  }
  void advance(ResponseCache::Clock::duration d) { *ticks += d.count(); }
};

TEST(ResponseCacheAccess, AbsentKeysNeitherStoreNorHit) {
  StepClock clock;
  ResponseCache cache(ResponseCache::kDefaultLifetime, 0, clock.fn());
  // Without a key the insert does nothing, so a caller with no user scope simply goes uncached.
  response_cache_insert(cache, std::nullopt, json(1), 60s);
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_FALSE(response_cache_get(cache, std::nullopt));

  const std::optional<std::string> key = project_cache_key("s", kProject);
  response_cache_insert(cache, key, json{{"id", "x"}}, 10s);
  auto hit = response_cache_get(cache, key);
  ASSERT_TRUE(hit);
  // A hit is a copy: changing it leaves the entry alone.
  (*hit)["id"] = "changed";
  EXPECT_EQ((*response_cache_get(cache, key))["id"], "x");

  clock.advance(10s);  // exactly at the expiry instant: still live
  EXPECT_TRUE(response_cache_get(cache, key));
  clock.advance(1ns);
  // Expiry compares inclusively: an entry made at time 0 with 10s is live at 10s and gone 1ns
  // later. This lookup also removes it, which the size check below confirms.
  EXPECT_FALSE(response_cache_get(cache, key));
  EXPECT_EQ(cache.size(), 0u);
}

TEST(ResponseCacheAccess, SweepsTakeTheirKindAndExpiredEntries) {
  StepClock clock;
  ResponseCache cache(ResponseCache::kDefaultLifetime, 0, clock.fn());
  const RequestCredential alice{CredentialKind::ApiKey, "sk-alice"};
  const std::string mine = *types::user_scope_cache_key(alice);
  const std::string other =
      *types::user_scope_cache_key(RequestCredential{CredentialKind::Jwt, "t"});

  // Leaves 7 entries: three kinds for each of two scopes, plus one short-lived search entry.
  // Clearing first makes the counts independent of earlier sweeps.
  const auto fill = [&] {
    cache.clear();
    for (const auto& scope : {mine, other}) {
      cache.insert(project_cache_key(scope, kProject), json(1), 300s);
      cache.insert(project_overview_cache_key(scope, kProject), json(2), 300s);
      cache.insert(workspace_cache_key(scope, kProject), json(3), 300s);
    }
    cache.insert(response_cache_key(cache_kind::MEMORY_SEARCH, mine, {}), json(4), 10s);
  };

  // Outside a request scope nothing is swept.
  fill();
  invalidate_user_scope_cache(cache, cache_kind::PROJECT.prefix);
  EXPECT_EQ(cache.size(), 7u);

  // "project:" takes both users' project entries, not "project_overview:".
  clock.advance(11s);  // the memory search entry has expired by now
  with_request_credential(RequestAuth::of(alice),
                          [&] { invalidate_user_scope_cache(cache, cache_kind::PROJECT.prefix); });
  // From 7 entries go the two project ones and the expired search one, leaving two overviews and
  // two workspaces. The expired entry goes although its prefix does not match.
  EXPECT_EQ(cache.size(), 4u);
  for (const auto& scope : {mine, other}) {
    EXPECT_EQ(cache.get(project_cache_key(scope, kProject)), nullptr);
    EXPECT_NE(cache.get(workspace_cache_key(scope, kProject)), nullptr);
  }

  // The project family sweeps all four project kinds.
  fill();
  invalidate_project_caches(cache);
  EXPECT_EQ(cache.size(), 7u);  // no scope key, no sweep
  // The local process has a scope key of its own, different from both scopes stored here, yet both
  // users' entries go. The key only decides whether to sweep, not whose entries are taken.
  with_request_credential(RequestAuth::local_process(), [&] { invalidate_project_caches(cache); });
  // Four of the 7 go, a project and an overview entry for each scope. The clock has not moved
  // since the refill, so the search entry stays.
  EXPECT_EQ(cache.size(), 3u);  // the workspaces and the live memory search entry
}

TEST(ResponseCacheKey, ProjectOverviewAndProcessKeys) {
  EXPECT_EQ(project_overview_cache_key("qxuc:v2:k:abc", kProject),
            "project_overview:v2:"
            "1da7cfb5b2f0e8aa47e67d99581a7a14e71cdb3b92ba832ba807bf45c23109a4");
  // Any text form of the id gives the same key; the caller gives another.
  const Uuid upper = Uuid::parse("{0B5F3C1E-2A4D-4F6B-8C9E-1D2F3A4B5C6D}").value();
  EXPECT_EQ(project_overview_cache_key("s", upper), project_overview_cache_key("s", kProject));
  EXPECT_NE(project_overview_cache_key("s", kProject), project_overview_cache_key("t", kProject));

  const std::string& local = process_local_scope_key();
  // Comparing addresses shows that both calls return one stored string and not equal copies.
  EXPECT_EQ(&local, &process_local_scope_key());
  EXPECT_EQ(with_request_credential(RequestAuth::local_process(),
                                    [] { return request_user_scope_key(); }),
            local);
}

}  // namespace
}  // namespace qx::client
