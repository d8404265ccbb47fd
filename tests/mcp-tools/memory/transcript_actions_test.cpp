// The transcript arms on the fake: argument checks before any request, the
// grounding step after a read, and the cached search with its fuzzy hits.
#include "mcp-tools/domains/memory/transcript_actions.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "mcp-tools/domains/memory/providers.hpp"
#include "mcp-tools/product_layer.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;
using qx::testing::FakeService;
namespace replies = qx::testing::replies;

// Runs the get, delete, list and search transcript actions against a fake service and checks the
// reply text, the structured content and the exact requests sent. The fixture builds a new
// services bundle for each call, with the client, an optional product layer, the caller's scope
// and a callback that counts acknowledgements. Search results outlive a bundle and are kept per
// caller, so the search tests use caller names of their own to stay out of each other's entries.
// Routes have to be registered before the action that uses them.
constexpr std::string_view kTaWs = "0a1b2c3d-0000-4000-8000-0000000000c1";
constexpr std::string_view kTaProj = "0a1b2c3d-0000-4000-8000-0000000000c2";
constexpr std::string_view kTaId = "0a1b2c3d-0000-4000-8000-0000000000c3";

types::Uuid ta_uuid(std::string_view text) { return types::Uuid::parse(text).value(); }

std::string ta_text(const types::ToolResult& result) {
  return std::get<types::ContentItem::Text>(result.content.at(0).item).text;
}

// Ignores the query, the request and the limit and answers with one transcript hit, so a changed
// reply can only come from the merge.
class OneHitProvider final : public FuzzySearchProvider {
 public:
  Result<std::vector<FuzzySearchHit>, FuzzySearchError> search(std::string_view,
                                                                const FuzzySearchRequest&,
                                                                std::uint32_t) override {
    return std::vector<FuzzySearchHit>{{"f", std::nullopt, "s", 1, std::nullopt, std::nullopt,
                                        SearchCollection::Transcripts}};
  }
};

// Hands out a provider for a single caller name and null for any other, so a test gets fuzzy hits
// only if it passes both this product and "fuzzy-caller".
class FuzzyProduct final : public ProductLayer {
 public:
  bool is_enabled() const override { return true; }
  bool is_configured() const override { return true; }
  std::shared_ptr<FuzzySearchProvider> fuzzy_search_provider(
      std::string_view user_scope) const override {
    return user_scope == "fuzzy-caller" ? std::make_shared<OneHitProvider>() : nullptr;
  }
};

class TranscriptActionsTest : public ::testing::Test {
 protected:
  // Depends on the fake being declared before client_, because make_config reads its address
  // during construction.
  TranscriptActionsTest() : client_(client::new_mcp_client(make_config()).value()) {}

  types::ClientConfig make_config() const {
    types::ClientConfig c;
    c.base_url = fake.base_url();
    c.api_key = "k";
    c.user_agent = "qx-test/1";
    return c;
  }
  // Without a product argument the bundle carries a null product layer, which is the plain case
  // with no fuzzy search.
  TranscriptServices services(std::optional<std::string> user_scope,
                              std::shared_ptr<ProductLayer> product = nullptr) {
    // The callback captures the fixture, so a bundle must not be kept beyond the test that made
    // it.
    return {client_, std::move(product), nullptr, std::move(user_scope),
            [this] { ++acknowledged; }};
  }
  // Sets the workspace and the project but no query or transcript id; tests add those or leave
  // them out to provoke a refusal.
  TranscriptArgs scoped_args() const {
    TranscriptArgs args;
    args.workspace_id = ta_uuid(kTaWs);
    args.project_id = ta_uuid(kTaProj);
    return args;
  }

  FakeService fake;
  client::McpClient client_;
  std::atomic<int> acknowledged{0};
};

TEST_F(TranscriptActionsTest, RefusalsComeBeforeAnyRequest) {
  using Action = Result<types::ToolResult, types::ClientError> (*)(const TranscriptServices&,
                                                                   const TranscriptArgs&);
  struct Case {
    const char* name;
    // A plain function pointer is enough because the get, delete and search actions share one
    // signature.
    Action action;
    std::optional<std::string> transcript_id;
    std::string message;
  };
  const std::string id(kTaId);
  // The leading blank makes an otherwise valid id invalid, so ids are not trimmed before parsing.
  // Missing and malformed ids have different messages.
  const Case cases[] = {
      {"get without id", memory_get_transcript_action, std::nullopt, "transcript_id is required"},
      {"get with a leading blank", memory_get_transcript_action, " " + id,
       "Invalid transcript_id UUID"},
      {"delete with other text", memory_delete_transcript_action, "../x",
       "Invalid transcript_id UUID"},
      {"delete without id", memory_delete_transcript_action, std::nullopt,
       "transcript_id is required"},
      {"search without query", memory_search_transcripts_action, std::nullopt,
       "query is required"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TranscriptArgs args = scoped_args();
    // For the search row this stays empty; that row is refused because scoped_args sets no query.
    args.transcript_id = k.transcript_id;
    auto got = k.action(services("refusal-caller"), args);
    ASSERT_FALSE(got.ok());
    ASSERT_NE(got.error().get<types::ClientError::Validation>(), nullptr);
    EXPECT_EQ(got.error().get<types::ClientError::Validation>()->text, k.message);
  }
  // Checked after the loop, so it covers every row at once.
  EXPECT_EQ(fake.request_count(), 0u);
  EXPECT_EQ(acknowledged, 0);
}

TEST_F(TranscriptActionsTest, GetRendersAndAcknowledgesDeleteConfirms) {
  fake.route("GET", "/api/v1/transcripts/:id",
             replies::json(R"({"id":"t","title":"Pairing","messages":[]})"));
  fake.route("DELETE", "/api/v1/transcripts/:id", replies::json(R"({"deleted":true})"));
  TranscriptArgs args = scoped_args();
  args.transcript_id = std::string(kTaId);
  auto got = memory_get_transcript_action(services("u"), args);
  ASSERT_TRUE(got.ok());
  // A prefix check: whatever follows the message count is not pinned here.
  EXPECT_EQ(ta_text(*got).rfind("**Pairing**\nID: t\nMessages: 0", 0), 0u) << ta_text(*got);
  EXPECT_EQ(got->structured_content->get().at("title"), "Pairing");
  EXPECT_EQ(acknowledged, 1);

  auto deleted = memory_delete_transcript_action(services("u"), args);
  ASSERT_TRUE(deleted.ok());
  EXPECT_EQ(ta_text(*deleted), "Transcript deleted successfully.");
  EXPECT_EQ(deleted->structured_content->get(), (json{{"deleted", true}}));
  // Still one, so the successful delete did not acknowledge anything.
  EXPECT_EQ(acknowledged, 1);

  // A failed read does not acknowledge anything.
  fake.route("GET", "/api/v1/transcripts/:id", replies::error(404, "gone"));
  EXPECT_FALSE(memory_get_transcript_action(services("u"), args).ok());
  EXPECT_EQ(acknowledged, 1);
}

TEST_F(TranscriptActionsTest, ListPassesTheFilters) {
  fake.route("GET", "/api/v1/transcripts", replies::json(R"({"transcripts":[]})"));
  TranscriptArgs args = scoped_args();
  // The blank has to come out as %20 in the query string checked below.
  args.session_id = "s 1";
  // The time is passed on as text with its +01:00 offset and is not converted to UTC. The plus
  // must be encoded as %2B, since a raw one is commonly read as a blank.
  args.started_before = "2026-01-01T00:00:00+01:00";
  args.limit = 3;
  auto got = memory_list_transcripts_action(services("u"), args);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(ta_text(*got),
            "No transcripts found. Transcripts are created automatically during sessions.");
  ASSERT_EQ(fake.request_count(), 1u);
  EXPECT_EQ(fake.requests()[0].query, "workspace_id=" + std::string(kTaWs) +
                                          "&project_id=" + std::string(kTaProj) +
                                          "&session_id=s%201&started_before=2026-01-01T00%3A00%"
                                          "3A00%2B01%3A00&limit=3");
}

TEST_F(TranscriptActionsTest, RepeatedSearchIsServedFromTheCache) {
  // The second item is an empty object and still counts, which is why the text says 2.
  fake.route("POST", "/api/v1/transcripts/search", replies::json(R"({"items":[{"id":"a"},{}]})"));
  TranscriptArgs args = scoped_args();
  // An empty query is valid and is sent as ""; only an absent one is refused.
  args.query = "";
  args.limit = 4;
  auto first = memory_search_transcripts_action(services("cache-caller"), args);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(ta_text(*first), "Found 2 matching transcripts.");
  // This call gets a newly built services bundle, so the hit shows that the cache does not live in
  // the bundle.
  auto second = memory_search_transcripts_action(services("cache-caller"), args);
  ASSERT_TRUE(second.ok());
  // The cached reply is the first text with a notice and a blank line in front; the structured
  // content is repeated without any mark.
  EXPECT_EQ(ta_text(*second),
            "[TRANSCRIPTS_CACHED] Same transcripts search as the previous identical call (<30s "
            "ago); returning cached result. Change query/limit to refresh.\n\nFound 2 matching "
            "transcripts.");
  EXPECT_EQ(second->structured_content->get(), first->structured_content->get());
  ASSERT_EQ(fake.request_count(), 1u);
  // The members appear in alphabetical order because nlohmann::json keeps object keys sorted, so
  // the body can be compared as text.
  EXPECT_EQ(fake.requests()[0].body, R"({"limit":4,"project_id":")" + std::string(kTaProj) +
                                         R"(","query":"","workspace_id":")" + std::string(kTaWs) +
                                         R"("})");

  // A different limit is another search.
  args.limit = 5;
  ASSERT_TRUE(memory_search_transcripts_action(services("cache-caller"), args).ok());
  EXPECT_EQ(fake.request_count(), 2u);
}

TEST_F(TranscriptActionsTest, SearchesThatAreNeverCached) {
  struct Case {
    const char* name;
    std::optional<std::string> user;
    bool workspace;
    bool fails_first;
  };
  // The first two rows lack a part the cache key requires. The third has a full key, but a failed
  // result must not be kept, or the retry would not reach the service.
  const Case cases[] = {
      {"no caller key", std::nullopt, true, false},
      {"no workspace", "uncached-caller", false, false},
      {"a failed search", "failing-caller", true, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Resets the count so that the expected two requests belong to this row alone.
    fake.clear_requests();
    if (k.fails_first) {
      // The replies are used in turn: the first search gets the 422 and the second gets the total.
      fake.route("POST", "/api/v1/transcripts/search",
                 std::vector<qx::testing::Reply>{replies::error(422, "bad"),
                                                 replies::json(R"({"total":7})")});
    } else {
      fake.route("POST", "/api/v1/transcripts/search", replies::json(R"({"total":7})"));
    }
    TranscriptArgs args = scoped_args();
    if (!k.workspace) args.workspace_id.reset();
    args.query = "q";
    auto first = memory_search_transcripts_action(services(k.user), args);
    EXPECT_EQ(first.ok(), !k.fails_first);
    auto second = memory_search_transcripts_action(services(k.user), args);
    ASSERT_TRUE(second.ok());
    // The reply holds no list, so the number comes from its total member.
    EXPECT_EQ(ta_text(*second), "Found 7 matching transcripts.");
    // Two requests for two identical calls prove that the second was not answered from the cache.
    EXPECT_EQ(fake.request_count(), 2u);
  }
}

TEST_F(TranscriptActionsTest, FuzzyHitsJoinTheReplyAndTheKey) {
  fake.route("POST", "/api/v1/transcripts/search", replies::json(R"({"results":[{"id":"a"}]})"));
  TranscriptArgs args = scoped_args();
  args.query = "fuzzy";
  auto product = std::make_shared<FuzzyProduct>();
  auto got = memory_search_transcripts_action(services("fuzzy-caller", product), args);
  ASSERT_TRUE(got.ok());
  // Fuzzy hits are counted apart from the service's own results: one from the service plus one
  // from the provider, not two.
  EXPECT_EQ(ta_text(*got), "Found 1 matching transcripts (+1 fuzzy hit(s)).");
  const json& s = got->structured_content->get();
  EXPECT_EQ(s.at("vexal_search_hits").size(), 1u);
  EXPECT_EQ(s.at("vexal_search_origin"), "vexal_search_lucene");

  // Without the provider the same search is a different cache entry.
  auto plain = memory_search_transcripts_action(services("fuzzy-caller"), args);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(ta_text(*plain), "Found 1 matching transcripts.");
  // Caller, query and limit are the same in both calls, so a key without the fuzzy part would have
  // left this at one request.
  EXPECT_EQ(fake.request_count(), 2u);
}

}  // namespace
}  // namespace qx::tools::testing
