// Transcript rendering, result counting, the search cache key and the
// fuzzy enrichment a hosted product layer may add.
#include "mcp-tools/domains/memory/transcripts.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "mcp-tools/local_result_cache.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "support/gate.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;

// Checks rendering, counting, key building and the hit limit as plain functions, then the fuzzy
// merge with a recording provider and the store step with the real search cache. The merge waits
// for the provider only for a limited time and changes the reply in place, so its tests compare
// the reply and look at what the provider was asked. Their fixture installs a runtime as the
// current one and must take it away again at the end. The store test reads back through the cache
// under keys of its own.
constexpr std::string_view kTxWs = "0a1b2c3d-0000-4000-8000-00000000000a";
constexpr std::string_view kTxProj = "0a1b2c3d-0000-4000-8000-00000000000b";

types::Uuid tx_uuid(std::string_view text) { return types::Uuid::parse(text).value(); }

// Counts whole chunks, not bytes: 800 copies of a two-byte character make a string of 1600 bytes.
std::string repeated(std::string_view chunk, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += chunk;
  return out;
}

TEST(TranscriptRender, RecordShapes) {
  struct Case {
    const char* name;
    json reply;
    std::string text;
  };
  // A missing or mistyped id shows as a dash and a missing title as "(no title)", while the other
  // lines vanish when their member is absent. The messages heading depends on the list being an
  // array, not on its length: an empty array prints it, and the text "none" does not.
  const Case cases[] = {
      {"empty object", json::object(), "**(no title)**\nID: \u2014\nMessages: 0"},
      {"every line, record two data levels down, empty message list",
       json::parse(R"({"data":{"data":{"id":"t1","title":"Pairing","session_id":"s",
           "client_name":"cli","started_at":"2026-01-01T00:00:00Z","ended_at":"e",
           "summary":"sum","messages":[]}}})"),
       "**Pairing**\nID: t1\nSession: s\nClient: cli\nStarted: 2026-01-01T00:00:00Z\nEnded: "
       "e\nMessages: 0\n\nSummary: sum\n\n--- Messages ---"},
      {"mistyped members are left out, odd messages",
       json::parse(R"({"id":5,"title":"T","client_name":1,
           "messages":["plain",{"role":3},{"role":"user","content":"hi"}]})"),
       "**T**\nID: \u2014\nMessages: 3\n\n--- Messages ---\n\n[1] ?: (empty)\n\n[2] ?: "
       "(empty)\n\n[3] user: hi"},
      {"messages that are no array", json::parse(R"({"id":"x","messages":"none"})"),
       "**(no title)**\nID: x\nMessages: 0"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(render_transcript_record(k.reply), k.text);
  }
}

TEST(TranscriptRender, CapsMessagesAndCharacters) {
  json messages = json::array();
  // One message more than the 40 that are rendered. Contents count from 0 and the printed labels
  // from 1, so the last one shown reads "[40] r: 39".
  for (int i = 0; i < 41; ++i) messages.push_back({{"role", "r"}, {"content", std::to_string(i)}});
  const std::string many = render_transcript_record({{"messages", messages}});
  // The header gives the full number of messages, not the number shown.
  EXPECT_NE(many.find("\nMessages: 41\n"), std::string::npos);
  EXPECT_NE(many.find("[40] r: 39"), std::string::npos);
  EXPECT_EQ(many.find("[41]"), std::string::npos);
  const std::string tail =
      "\n\n\u2026 1 more message(s) elided. Full payload in structured response.";
  // Needed before the next line: with a shorter text the unsigned subtraction would wrap and
  // substr would throw.
  ASSERT_GE(many.size(), tail.size());
  EXPECT_EQ(many.substr(many.size() - tail.size()), tail);

  // Characters, not bytes: "é" is two bytes and counts once.
  const std::string exact = repeated("\u00e9", 800);
  // One character past the limit of 800, the smallest input that is cut.
  const std::string over = repeated("\u00e9", 801);
  const std::string head = "**(no title)**\nID: \u2014\nMessages: 2\n\n--- Messages ---";
  // The first message has exactly 800 characters and stays whole although it takes 1600 bytes. The
  // second has 801, loses its last one and gains the marker.
  EXPECT_EQ(render_transcript_record(
                {{"messages", json::array({{{"role", "a"}, {"content", exact}},
                                           {{"role", "b"}, {"content", over}}})}}),
            head + "\n\n[1] a: " + exact + "\n\n[2] b: " + exact + "\u2026 [truncated]");
}

TEST(TranscriptCount, ListElseTotal) {
  // A list wins over a total, so two items with a total of 9 count as 2. A member that should be a
  // list but is not falls through to the total. Totals that are negative, fractional or text count
  // as 0.
  const std::pair<json, std::uint64_t> cases[] = {
      {json::array({1, 2, 3}), 3},
      {{{"items", json::array({1, 2})}, {"total", 9}}, 2},
      {{{"data", {{"transcripts", json::array({1})}}}}, 1},
      {{{"total", 7}}, 7},
      {{{"items", "not a list"}, {"total", 4}}, 4},
      {{{"total", -1}}, 0},
      {{{"total", "7"}}, 0},
      {{{"total", 2.5}}, 0},
      {"text", 0},
  };
  for (const auto& [reply, count] : cases) {
    EXPECT_EQ(transcripts_result_count(reply), count) << reply.dump();
  }
}

TEST(TranscriptCacheKey, FramedFieldsAndGaps) {
  const auto ws = tx_uuid(kTxWs);
  // An independent computation of the framed SHA-256 (python3 hashlib).
  EXPECT_EQ(transcripts_search_cache_key("qxuc:v2:k:abc", ws, std::nullopt, "\u00e9 & x", -10,
                                         false),
            std::optional<std::string>("transcripts-search-local:v2:"
                                       "8dd07dc4d9484c4bbdf2b949cf47c613e1e6e81478af9cf15320eb66a8b071b2"));

  // Without a caller or a workspace there is no key at all. That keeps a result from being stored
  // where another caller or workspace could be given it.
  EXPECT_FALSE(transcripts_search_cache_key(std::nullopt, ws, std::nullopt, "q", 1, true));
  EXPECT_FALSE(transcripts_search_cache_key("u", std::nullopt, std::nullopt, "q", 1, true));

  struct Variant {
    const char* name;
    std::optional<std::string> who;
    std::optional<types::Uuid> project;
    std::string query;
    std::optional<std::int64_t> limit;
    bool fuzzy;
  };
  // Each row differs from the first in one input, so an input left out of the key would give two
  // equal keys. An absent limit, 10 and -10 are three different searches, even though the results
  // might be the same.
  const Variant variants[] = {
      {"base", "u1", std::nullopt, "q", std::nullopt, false},
      {"other caller", "u2", std::nullopt, "q", std::nullopt, false},
      {"project", "u1", tx_uuid(kTxProj), "q", std::nullopt, false},
      {"limit 10", "u1", std::nullopt, "q", 10, false},
      {"limit -10", "u1", std::nullopt, "q", -10, false},
      {"untrimmed query", "u1", std::nullopt, "q ", std::nullopt, false},
      {"empty query", "u1", std::nullopt, "", std::nullopt, false},
      {"fuzzy available", "u1", std::nullopt, "q", std::nullopt, true},
  };
  std::vector<std::string> keys;
  for (const auto& v : variants) {
    auto key = transcripts_search_cache_key(v.who, ws, v.project, v.query, v.limit, v.fuzzy);
    // Asserted because the key is dereferenced in the lines that follow.
    ASSERT_TRUE(key) << v.name;
    // Comparing with every earlier key covers all pairs, not just neighbours.
    for (const auto& earlier : keys) EXPECT_NE(*key, earlier) << v.name;
    keys.push_back(*key);
  }
}

TEST(TranscriptFuzzy, HitLimit) {
  // An absent limit means 10; a given one is forced into 1 to 20, so -5 becomes 1 and 50 becomes
  // 20.
  const std::pair<std::optional<std::int64_t>, std::uint32_t> cases[] = {
      {std::nullopt, 10}, {0, 1}, {-5, 1}, {1, 1}, {20, 20}, {50, 20}, {7, 7}};
  for (const auto& [given, asked] : cases) EXPECT_EQ(fuzzy_transcript_hit_limit(given), asked);
}

// A provider that answers what it was given, optionally after a gate opens.
class RecordingFuzzyProvider final : public FuzzySearchProvider {
 public:
  // Records the call before waiting at the gate, which lets a test see that the provider was asked
  // while its answer is still held back.
  Result<std::vector<FuzzySearchHit>, FuzzySearchError> search(
      std::string_view query, const FuzzySearchRequest& request, std::uint32_t limit) override {
    {
      // The lock ends with this block, before the wait. Holding it longer would block a test that
      // reads the calls while the search is held.
      std::lock_guard lock(mu);
      calls.push_back({std::string(query), request, limit});
    }
    if (hold) release.wait_for();
    // A set error takes precedence over any hits, so the provider error case can carry hits that
    // must not show up.
    if (error) return qx::err(*error);
    return hits;
  }
  struct Call {
    std::string query;
    FuzzySearchRequest request;
    std::uint32_t limit;
  };
  std::mutex mu;
  std::vector<Call> calls;
  std::vector<FuzzySearchHit> hits;
  std::optional<FuzzySearchError> error;
  bool hold = false;
  qx::testing::Gate release;
};

class TranscriptFuzzyTest : public ::testing::Test {
 protected:
  // The merge runs the provider apart from the calling thread, so a current runtime is put in
  // place before the test body starts.
  TranscriptFuzzyTest() { types::Runtime::set_current(&runtime_); }
  ~TranscriptFuzzyTest() override {
    // Opened first so that a search still waiting at the gate can return before the runtime is
    // torn down.
    provider->release.open();
    types::Runtime::set_current(nullptr);
  }
  types::Runtime runtime_{2};
  std::shared_ptr<RecordingFuzzyProvider> provider = std::make_shared<RecordingFuzzyProvider>();
};

TEST_F(TranscriptFuzzyTest, MergesTranscriptHitsInProviderOrder) {
  // The Docs hit sits between two transcript hits, so the expected list shows both the filter and
  // the kept order. The second transcript hit has a NaN score, which JSON cannot represent.
  provider->hits = {
      {"h1", "First", "s1", 0.75, "https://x/1", "body", SearchCollection::Transcripts},
      {"d1", "Doc", "s", 1.0, std::nullopt, std::nullopt, SearchCollection::Docs},
      {"h2", std::nullopt, "s2", std::nan(""), std::nullopt, std::nullopt,
       SearchCollection::Transcripts},
  };
  // Both members hold old values beforehand to show that the merge replaces them and does not
  // append.
  json reply = {{"items", json::array()},
                {"vexal_search_hits", "old"},
                {"vexal_search_origin", "old"}};
  // The limit of 50 reaches the provider as 20, and the query keeps its blanks.
  merge_fuzzy_transcript_hits(50, " q ", reply, provider, "user-1", tx_uuid(kTxWs),
                              tx_uuid(kTxProj));
  ASSERT_EQ(provider->calls.size(), 1u);
  const auto& call = provider->calls[0];
  EXPECT_EQ(call.query, " q ");
  EXPECT_EQ(call.limit, 20u);
  EXPECT_EQ(call.request.collections, std::vector<SearchCollection>{SearchCollection::Transcripts});
  EXPECT_EQ(call.request.user_scope, "user-1");
  EXPECT_EQ(call.request.workspace_id, tx_uuid(kTxWs));
  EXPECT_EQ(call.request.project_id, std::optional<types::Uuid>(tx_uuid(kTxProj)));
  EXPECT_FALSE(call.request.option.has_value());

  // An absent title or url is written as null, but an absent content leaves its member out. The
  // NaN score becomes null.
  const json expected_hits = json::array(
      {{{"id", "h1"},
        {"collection", "transcripts"},
        {"title", "First"},
        {"snippet", "s1"},
        {"score", 0.75},
        {"url", "https://x/1"},
        {"content", "body"}},
       {{"id", "h2"},
        {"collection", "transcripts"},
        {"title", nullptr},
        {"snippet", "s2"},
        {"score", nullptr},
        {"url", nullptr}}});
  EXPECT_EQ(reply.at("vexal_search_hits"), expected_hits);
  EXPECT_EQ(reply.at("vexal_search_origin"), "vexal_search_lucene");
}

TEST_F(TranscriptFuzzyTest, LeavesTheReplyAloneWhenItCannotHelp) {
  // Holds one item so that any change to the reply is noticeable.
  const json original = {{"items", json::array({1})}};
  struct Case {
    const char* name;
    bool with_provider;
    std::optional<std::string> user;
    std::optional<types::Uuid> workspace;
    std::vector<FuzzySearchHit> hits;
    std::optional<FuzzySearchError> error;
    json reply;
    std::size_t calls;
  };
  const FuzzySearchHit doc_hit{"d", std::nullopt, "s", 1, std::nullopt, std::nullopt,
                               SearchCollection::Docs};
  const FuzzySearchHit transcript_hit{"t", std::nullopt, "s", 1, std::nullopt, std::nullopt,
                                      SearchCollection::Transcripts};
  // The first three rows are stopped before the provider is asked, hence 0 calls. In the last
  // three it is asked once and its answer leads to no change: it failed, it held only documents,
  // or the reply is an array and cannot take named members.
  const Case cases[] = {
      {"no provider", false, "u", tx_uuid(kTxWs), {transcript_hit}, {}, original, 0},
      {"no caller key", true, std::nullopt, tx_uuid(kTxWs), {transcript_hit}, {}, original, 0},
      {"no workspace", true, "u", std::nullopt, {transcript_hit}, {}, original, 0},
      {"provider error", true, "u", tx_uuid(kTxWs), {transcript_hit},
       FuzzySearchError{FuzzySearchError::Kind::QueryFailed, "x"}, original, 1},
      {"only other collections", true, "u", tx_uuid(kTxWs), {doc_hit}, {}, original, 1},
      {"array reply", true, "u", tx_uuid(kTxWs), {transcript_hit}, {}, json::array({1}), 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The provider is shared by all rows, so its record is emptied to make the call count belong
    // to one row.
    provider->calls.clear();
    provider->hits = k.hits;
    provider->error = k.error;
    json reply = k.reply;
    merge_fuzzy_transcript_hits(std::nullopt, "q", reply,
                                k.with_provider ? provider : nullptr, k.user, k.workspace,
                                std::nullopt);
    // Compared with the row's own reply and not with the original, because the last row starts
    // from an array.
    EXPECT_EQ(reply, k.reply);
    EXPECT_EQ(provider->calls.size(), k.calls);
    if (k.calls > 0) {
      EXPECT_EQ(provider->calls[0].limit, 10u);
    }
  }
}

TEST_F(TranscriptFuzzyTest, ASlowProviderIsAbandoned) {
  // The gate stays shut for the whole test and is opened only by the fixture's destructor.
  provider->hold = true;
  // There is a hit ready to be returned, so an unchanged reply means the merge did not wait for
  // it.
  provider->hits = {{"t", std::nullopt, "s", 1, std::nullopt, std::nullopt,
                     SearchCollection::Transcripts}};
  json reply = json::object();
  // The last argument shortens the wait to 30 ms, after which the merge returns without the
  // provider's answer.
  merge_fuzzy_transcript_hits(3, "q", reply, provider, "u", tx_uuid(kTxWs), std::nullopt,
                              std::chrono::milliseconds(30));
  EXPECT_EQ(reply, json::object());
  // The provider was asked (and is still held): the reply went out without it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool asked = false;
  // The search runs on another thread and may be recorded only after the merge has returned, so
  // the test polls for it, for ten seconds at most.
  while (!asked && std::chrono::steady_clock::now() < until) {
    // Guards against the provider adding its call at the same moment. The lock is released on each
    // pass, so the provider can get in.
    std::lock_guard lock(provider->mu);
    asked = provider->calls.size() == 1;
  }
  EXPECT_TRUE(asked);
}

TEST(TranscriptStore, BudgetAndCallerKey) {
  const std::string scope = "store-test-caller";
  const json empty = json::object();
  struct Case {
    const char* name;
    std::optional<std::string> user;
    std::size_t text_bytes;
    bool stored;
  };
  // {} adds two bytes to the text's length against the 131072 budget.
  const Case cases[] = {
      {"fits", scope, 131070, true},
      {"two bytes over", scope, 131072, false},
      {"no caller key", std::nullopt, 10, false},
  };
  // The budget is inclusive: 131070 + 2 is exactly 131072 and is stored, while 131072 + 2 is
  // 131074 and is not.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The row name is part of the key, so no row can find an entry left by another.
    const std::string key = std::string("transcripts-search-local:v2:store-test-") + k.name;
    // Reports nothing back when it declines to store, so the outcome is read from the cache
    // afterwards.
    store_transcripts_search_result(k.user, key, std::string(k.text_bytes, 'x'), empty);
    auto hit = local_result_cache_get(transcripts_search_cache(), key);
    EXPECT_EQ(hit.has_value(), k.stored);
    if (hit) {
      EXPECT_EQ(hit->text.size(), k.text_bytes);
      EXPECT_EQ(hit->structured.get(), empty);
    }
  }
}

}  // namespace
}  // namespace qx::tools::testing
