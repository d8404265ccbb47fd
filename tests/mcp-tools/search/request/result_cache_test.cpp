/*
 * Checks the keys and stored replies that let an identical search be answered without running
 * again. A result key is built from the input, mode, options and facts; the caller key then mixes
 * that base key with the caller's identity, and the cache is written and read under the caller
 * key. Whatever can alter a reply must therefore reach the result key, or one search would get
 * another's text. A hit is shown with a notice whose wording is pinned here.
 */
#include "mcp-tools/domains/search/request/result_cache.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/request_context.hpp"
#include "mcp-types/agents/client_identity.hpp"
#include "mcp-types/digest/digest.hpp"

namespace qx::tools {
namespace {

TEST(SearchCallerKey, FramesBaseKeyAndCallerIdentity) {
  std::string framed;
  types::push_framed_key_part(framed, "base_key", "search:v5:abc");
  types::push_framed_key_part(framed, "caller_identity", "qxuc:v2:k:1");
  EXPECT_EQ(search_caller_cache_key("search:v5:abc", "qxuc:v2:k:1"),
            "search-caller:v2:" + types::sha256_hex(framed));
  // An absent identity and an empty one frame differently.
  EXPECT_NE(search_caller_cache_key("b", std::nullopt), search_caller_cache_key("b", ""));
  EXPECT_NE(search_caller_cache_key("b", "one"), search_caller_cache_key("b", "two"));
}

struct SearchKeyParts {
  SearchInput input;
  SearchRequestOptions options;
  SearchKeyFacts facts;
  SearchKeyParts() {
    input.query = "parse config";
    // Unsorted and with a repeat, so the comparison with {"rs", "ts"} below shows that order and
    // duplicates are removed before hashing.
    options.file_types = {"ts", "rs", "ts"};
    facts.tokenizer_cache_namespace = "mcp-wire-tokenizer-v1:proxy";
  }
  std::string key(SearchMode mode = SearchMode::hybrid) const {
    return search_result_key(input, mode, options, facts);
  }
};

TEST(SearchResultKey, EveryPartThatChangesTheReplyChangesTheKey) {
  const SearchKeyParts parts;
  auto key = [&](SearchMode mode = SearchMode::hybrid) { return parts.key(mode); };
  const std::string base = key();
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
  // Another 64 characters follow the prefix.
  EXPECT_EQ(base.rfind("search:v5:", 0), 0u);
  EXPECT_EQ(base.size(), std::string("search:v5:").size() + 64);
  EXPECT_EQ(key(), base);

  // Each edit works on a fresh copy, so changes do not pile up and an unequal key points to that
  // one field.
  auto changed = [&](auto&& edit) {
    SearchKeyParts copy = parts;
    edit(copy);
    return copy.key();
  };
  EXPECT_NE(changed([](SearchKeyParts& k) { k.options.limit = 11; }), base);
  // An explicit offset of 0 has its own key, apart from the default.
  EXPECT_NE(changed([](SearchKeyParts& k) { k.options.offset = 0; }), base);
  EXPECT_NE(changed([](SearchKeyParts& k) { k.input.cursor = "c"; }), base);
  EXPECT_NE(changed([](SearchKeyParts& k) { k.options.exact_match_boost = 2.0; }), base);
  EXPECT_NE(changed([](SearchKeyParts& k) { k.input.query_vector = std::vector<float>{0.0f}; }), base);
  // The two zeros compare equal as floats and differ in the sign bit, so numeric equality is not
  // enough to share a key.
  EXPECT_NE(changed([](SearchKeyParts& k) { k.input.query_vector = std::vector<float>{-0.0f}; }),
            changed([](SearchKeyParts& k) { k.input.query_vector = std::vector<float>{0.0f}; }));
  EXPECT_NE(changed([](SearchKeyParts& k) { k.facts.checkout_identity = "x"; }), base);
  EXPECT_NE(changed([](SearchKeyParts& k) { k.facts.index_freshness_ms = "1"; }), base);
  EXPECT_NE(changed([](SearchKeyParts& k) { k.options.include_vcs = true; }), base);
  EXPECT_NE(key(SearchMode::keyword), base);
  // The same file types in another order, or repeated, give the same key.
  EXPECT_EQ(changed([](SearchKeyParts& k) { k.options.file_types = {"rs", "ts"}; }), base);
  EXPECT_NE(changed([](SearchKeyParts& k) { k.options.file_types = {}; }), base);
  // The grounding handle counts in guided mode only.
  EXPECT_EQ(changed([](SearchKeyParts& k) { k.facts.guided_grounding_handle = "h"; }), base);
  SearchKeyParts with_handle = parts;
  with_handle.facts.guided_grounding_handle = "h";
  EXPECT_NE(with_handle.key(SearchMode::guided), key(SearchMode::guided));
}

TEST(SearchCheckoutIdentity, NoneWithoutAFolder) {
  EXPECT_FALSE(search_checkout_identity(std::nullopt, "r", "b", "c"));
  const auto a = search_checkout_identity("/w/a", std::nullopt, "main", std::nullopt);
  const auto b = search_checkout_identity("/w/a", std::nullopt, "dev", std::nullopt);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_NE(*a, *b);
}

TEST(SearchResultCache, StoresPerCallerAndAnswersWithTheNotices) {
  const std::string key_one = search_caller_cache_key("search:v5:same", "scope-one");
  const std::string key_two = search_caller_cache_key("search:v5:same", "scope-two");
  // The write runs inside a user scope, but the reads below run outside it and the first still
  // hits, so the lookup rests on the key, which already carries the caller.
  client::with_request_user_scope("scope-one", [&] {
    search_cache_put(key_one, CachedReply{"cached text", types::JsonValue(nlohmann::json{{"a", 1}})});
  });
  const auto hit = search_cache_get(key_one);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->text, "cached text");
  EXPECT_EQ(hit->structured.get(), (nlohmann::json{{"a", 1}}));
  EXPECT_FALSE(search_cache_get(key_two));
  EXPECT_FALSE(search_cache_get(""));

  // The notice goes before the body here, while the guided form below puts it after the body.
  EXPECT_EQ(cached_search_reply_text(SearchMode::hybrid, "body"),
            "[SEARCH_CACHED] Same `hybrid` search as the previous identical call (<30s ago); "
            "returning cached result. Change query/mode/filters to refresh.\n\nbody");
  EXPECT_EQ(cached_guided_reply_text("body"),
            "body\n[SEARCH_CACHED] Reused the previous identical guided result (<30s old).");
}

}  // namespace
}  // namespace qx::tools
