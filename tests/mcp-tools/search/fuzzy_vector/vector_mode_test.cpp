// The vector mode: filter tokens read out of the query, the disabled and
// enabled layers without a provider, and the provider's hits, errors and
// missing vector.
#include "mcp-tools/domains/search/fuzzy_vector/vector.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "fake-service/search_service.hpp"
#include "mcp-client/client.hpp"
#include "mcp-tools/domains/memory/providers.hpp"
#include "mcp-tools/domains/search/tool.hpp"
#include "mcp-tools/product_layer.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// The three ids differ in their last digit alone, so a mix-up of workspace, caller project and
// filter project fails a comparison instead of passing by chance.
constexpr std::string_view kVecWs = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr std::string_view kVecProject = "aaaaaaaa-0000-4000-8000-000000000002";
constexpr std::string_view kVecOther = "aaaaaaaa-0000-4000-8000-000000000003";

// Unwraps the parse without a check, so pass it well-formed literals.
types::Uuid vec_uuid(std::string_view text) { return types::Uuid::parse(text).value(); }

// A fixed clock handed to the parser. Expected instants are then plain arithmetic on 1,700,000,000
// and do not depend on when the test runs.
const types::Timestamp kNow{1'700'000'000, 0};

TEST(VectorQueryGrammar, FiltersAndResidualWords) {
  // Mixes a quoted value, a path, plain words and a time span. The quotes are dropped and the
  // language is lowered to "go", while the double space between the words shrinks to one in the
  // residual.
  auto parsed = parse_vector_query("lang:\"Go\" path:src/ fix  retry recent:7d", kNow);
  EXPECT_EQ(parsed.filter.language, "go");
  EXPECT_EQ(parsed.filter.path_prefix, "src/");
  ASSERT_TRUE(parsed.filter.updated_after.has_value());
  // Seven days are 604,800 seconds, so the bound lands on 1,699,395,200.
  EXPECT_EQ(parsed.filter.updated_after->seconds, kNow.seconds - 7 * 86400);
  EXPECT_EQ(parsed.residual, "fix retry");
  EXPECT_FALSE(parsed.project_filter.has_value());
  // A project token is reported in project_filter, beside the filter and not inside it. The search
  // merges it with the caller's project later.
  EXPECT_FALSE(parsed.filter.project_id.has_value());

  struct Case {
    const char* query;
    const char* residual;
  };
  // Tokens that stay words: unknown keys, empty values, unusable values.
  const Case words[] = {
      {"project:not-a-uuid word", "project:not-a-uuid word"},
      {"owner:me", "owner:me"},
      {"branch:", "branch:"},
      {"branch:\"\"", "branch:\"\""},
      {"recent:12", "recent:12"},
      {"recent:5w", "recent:5w"},
      {"recent:h", "recent:h"},
      {"recent:+-3d", "recent:+-3d"},
      {"recent:99999999999999999999d", "recent:99999999999999999999d"},
      {"recent:9999999999999d", "recent:9999999999999d"},  // leaves the date range
      {"decision:xyz", "decision:xyz"},
      {"plain words only", "plain words only"},
      {"", ""},
  };
  // A rejected token must come back in the residual exactly as typed, so that it still counts as
  // search text. The two oversized spans fail for different reasons: the 20-digit number does not
  // fit 64 bits, while 9999999999999 days is about 8.6e17 seconds, which fits but lies beyond the
  // dates a timestamp may hold.
  for (const Case& c : words) {
    auto p = parse_vector_query(c.query, kNow);
    EXPECT_EQ(p.residual, c.residual) << c.query;
    // One combined check over the optional filters these words could have set by mistake; a stray
    // language or path token would show up as a changed residual above.
    EXPECT_FALSE(p.filter.updated_after || p.filter.branch || p.filter.decision_id ||
                 p.project_filter)
        << c.query;
  }
}

TEST(VectorQueryGrammar, ValuesKeysAndRepeats) {
  // Keys match in any case. The empty "Language:" neither clears the earlier value nor disappears:
  // it stays in the residual with its capital letter.
  auto p = parse_vector_query("recent:-1d LANG:Py lang:Rust Language: branch:'main' x", kNow);
  // The span is subtracted from now, and taking away minus one day adds 86,400 seconds.
  EXPECT_EQ(p.filter.updated_after->seconds, kNow.seconds + 86400);  // a negative span: future
  EXPECT_EQ(p.filter.language, "rust");                              // last usable value wins
  EXPECT_EQ(p.filter.branch, "main");
  EXPECT_EQ(p.residual, "Language: x");

  // The same id without hyphens, in braces, as a URN and in capitals. The URN form has colons
  // inside its value, so the key must end at the first colon and the rest must stay whole.
  for (const char* form : {"project:aaaaaaaa000040008000000000000002",
                           "project:{aaaaaaaa-0000-4000-8000-000000000002}",
                           "project:urn:uuid:aaaaaaaa-0000-4000-8000-000000000002",
                           "PROJECT:AAAAAAAA-0000-4000-8000-000000000002"}) {
    auto q = parse_vector_query(form, kNow);
    EXPECT_EQ(q.project_filter, vec_uuid(kVecProject)) << form;
    EXPECT_EQ(q.residual, "") << form;
  }
  // Minutes are accepted next to days: 90m is 5,400 seconds. The path value holds a single
  // backslash, which must survive as it is and not be read as an escape or turned into a slash.
  auto d = parse_vector_query("decision:aaaaaaaa-0000-4000-8000-000000000003 recent:90m path:a\\b",
                              kNow);
  EXPECT_EQ(d.filter.decision_id, vec_uuid(kVecOther));
  EXPECT_EQ(d.filter.updated_after->seconds, kNow.seconds - 90 * 60);
  EXPECT_EQ(d.filter.path_prefix, "a\\b");
  // White space of every kind separates tokens.
  auto w = parse_vector_query("a\u3000b\tc\nd", kNow);
  // U+3000 takes three bytes in UTF-8, so splitting on ASCII blanks alone would leave the first
  // two words joined. Whatever separated the words, the residual joins them with one plain space.
  EXPECT_EQ(w.residual, "a b c d");
}

// A layer whose state the test sets directly. Enabled with a null provider is a legal combination
// and stands for a deployment that has the layer but no vector search.
struct VectorLayer final : ProductLayer {
  bool enabled = false;
  std::shared_ptr<VectorProvider> provider;
  bool is_enabled() const override { return enabled; }
  bool is_configured() const override { return enabled; }
  std::shared_ptr<VectorProvider> vector_provider() const override { return provider; }
};

// Returns whatever answer was set beforehand and keeps copies of the arguments, since the
// references it receives need not outlive the call. The call counter lets a test tell "never
// asked" from "asked and found nothing".
struct ScriptedVectorProvider final : VectorProvider {
  Result<std::vector<VectorSearchHit>, VectorSearchError> answer = std::vector<VectorSearchHit>{};
  int calls = 0;
  // Empty until the first search, so check the call count before dereferencing it.
  std::optional<VectorSearchRequest> last_request;
  std::uint32_t last_limit = 0;
  std::vector<float> last_vector;
  Result<std::vector<VectorSearchHit>, VectorSearchError> search(
      const std::vector<float>& query_vector, const VectorSearchRequest& request,
      std::uint32_t limit) override {
    ++calls;
    last_request = request;
    last_limit = limit;
    last_vector = query_vector;
    return answer;
  }
};

// Reads the first content item alone. It throws if the reply has no content or if that item is not
// text, which fails the test at once.
std::string vec_text(const types::ToolResult& r) {
  return std::get<types::ContentItem::Text>(r.content.at(0).item).text;
}
// Returns a copy of the JSON. The reply must carry structured content, because the optional is
// dereferenced unchecked.
json vec_structured(const types::ToolResult& r) { return r.structured_content->get(); }

TEST(FilteredVectorSearch, WithoutProviderAnswersWithTheLayerNote) {
  VectorLayer layer;
  // The first pass is a disabled layer, the second an enabled one whose provider is still null.
  // Both must answer, with different notes but the same structured body.
  for (bool enabled : {false, true}) {
    layer.enabled = enabled;
    // No workspace is given, yet the reply succeeds: the missing provider is noticed before the
    // workspace is demanded. With a provider present the same gap is refused, as
    // NoWorkspaceIsRefused shows.
    auto reply = run_filtered_vector_search(layer, "lang:go anything", std::vector<float>{1.0F}, 20,
                                            std::nullopt, std::nullopt);
    ASSERT_TRUE(reply.ok());
    // Being unavailable is an ordinary answer, not a tool error, so a caller can read the note and
    // switch mode.
    EXPECT_FALSE(reply->is_error);
    EXPECT_EQ(vec_text(*reply),
              enabled ? "[VECTOR] filtered vector search unavailable for this deployment. For "
                        "primary semantic search use mode=\"semantic\" (Quorvelantrix's canonical "
                        "semantic pipeline). Filtered vector search is gap-coverage only (archived "
                        "transcripts and warm-tier-only data)."
                      : "[VECTOR] this deployment does not include filtered vector search; only "
                        "available on hosted/remote deployments. For primary semantic search use "
                        "mode=\"semantic\" — the canonical semantic pipeline works on every "
                        "binary.");
    // Braces around a single string build a one-element array here, while a pair starting with a
    // string becomes a key and its value. The comparison is exact, so an additional key in the
    // reply would fail it.
    EXPECT_EQ(vec_structured(*reply), (json{{"stages_used", {"vector_filtered"}},
                                            {"available", false},
                                            {"results", json::array()},
                                            {"primary_path", "mode=semantic"}}));
  }
  // The shipped disabled layer takes the same road.
  auto reply = run_filtered_vector_search(*disabled_vexal_layer(), "q", std::nullopt, 20,
                                          std::nullopt, std::nullopt);
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(vec_structured(*reply)["available"], false);
}

class ProviderVectorSearch : public ::testing::Test {
 protected:
  // The fixture and the layer share one provider object. A test can therefore script the answer
  // after construction and read the recorded call afterwards, and googletest builds a fresh
  // fixture for each test, so the counter starts at zero.
  ProviderVectorSearch() {
    provider = std::make_shared<ScriptedVectorProvider>();
    layer.enabled = true;
    layer.provider = provider;
  }
  VectorLayer layer;
  std::shared_ptr<ScriptedVectorProvider> provider;
};

TEST_F(ProviderVectorSearch, NoWorkspaceIsRefused) {
  // The vector is valid, so the workspace is the one thing lacking and the refusal cannot come
  // from anything else.
  auto reply = run_filtered_vector_search(layer, "q", std::vector<float>{1.0F}, 20, std::nullopt,
                                          std::nullopt);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(types::to_string(reply.error()),
            "Validation error: vector search requires a resolved workspace_id");
  // The refusal has to come before the provider is asked, or a search without a workspace scope
  // would reach it.
  EXPECT_EQ(provider->calls, 0);
}

TEST_F(ProviderVectorSearch, MissingOrEmptyVectorAsksForOneWithoutCallingTheProvider) {
  // An absent vector and a present but empty one must be treated alike; testing has_value() alone
  // would let the second through to the provider.
  for (const auto& vector : {std::optional<std::vector<float>>(), std::optional(std::vector<float>{})}) {
    auto reply = run_filtered_vector_search(layer, "  lang:py   retry  ", vector, 20,
                                            vec_uuid(kVecWs), std::nullopt);
    ASSERT_TRUE(reply.ok());
    // The text names the filter by its short form, lang=py, whereas the structured body uses the
    // field name, language. Blanks around the residual word are gone in both.
    EXPECT_EQ(vec_text(*reply),
              "[VECTOR] query_vector is required for this call (text → embedding integration is "
              "pending a follow-on task). Parsed filters: {lang=py} Residual intent: `retry`");
    EXPECT_EQ(vec_structured(*reply), (json{{"stages_used", {"vector_filtered"}},
                                            {"available", true},
                                            {"requires", "query_vector"},
                                            {"parsed_filter", {{"language", "py"}}},
                                            {"residual_query", "retry"},
                                            {"results", json::array()}}));
  }
  EXPECT_EQ(provider->calls, 0);
}

TEST_F(ProviderVectorSearch, CallerProjectWinsOverTheFilterAndIsShown) {
  // The query names the project ending in 3 and the caller passes the one ending in 2, so the
  // request shows which of them won.
  auto reply = run_filtered_vector_search(
      layer, "project:aaaaaaaa-0000-4000-8000-000000000003 why", std::vector<float>{0.5F, 2.0F}, 7,
      vec_uuid(kVecWs), vec_uuid(kVecProject));
  ASSERT_TRUE(reply.ok());
  // A hard assertion, because the lines below dereference last_request, which is empty if the
  // provider was not called.
  ASSERT_EQ(provider->calls, 1);
  EXPECT_EQ(provider->last_request->project_id, vec_uuid(kVecProject));
  EXPECT_EQ(provider->last_request->workspace_id, vec_uuid(kVecWs));
  EXPECT_FALSE(provider->last_request->collection.has_value());
  EXPECT_EQ(provider->last_limit, 7u);
  EXPECT_EQ(provider->last_vector, (std::vector<float>{0.5F, 2.0F}));
  // The text shows the project in force, the caller's, and not the one typed in the query.
  EXPECT_NE(vec_text(*reply).find("with filter {project=" + std::string(kVecProject) + "}"),
            std::string::npos)
      << vec_text(*reply);
  // The filter object never carries the project.
  EXPECT_EQ(vec_structured(*reply)["parsed_filter"], json::object());

  // Without a caller project the filter's project is used.
  reply = run_filtered_vector_search(layer, "project:aaaaaaaa-0000-4000-8000-000000000003 why",
                                     std::vector<float>{1.0F}, 7, vec_uuid(kVecWs), std::nullopt);
  // The provider overwrites last_request on each call. Had this second call not arrived, the id
  // ending in 2 would still be there and the comparison would fail.
  EXPECT_EQ(provider->last_request->project_id, vec_uuid(kVecOther));
}

VectorSearchHit vector_hit(int i, bool titled) {
  VectorSearchHit h;
  h.id = "hit-" + std::to_string(i);
  h.snippet = "snippet " + std::to_string(i);
  if (titled) h.title = "Title " + std::to_string(i);
  h.location = "loc/" + std::to_string(i);
  h.filter_metadata = types::JsonValue(json{{"branch", "main"}});
  h.score = 0.5 + i / 1000.0;
  h.collection = i % 2 == 0 ? VectorCollection::Decisions : VectorCollection::QaKbItems;
  return h;
}

TEST_F(ProviderVectorSearch, HitsBecomeResultsAndTenLines) {
  std::vector<VectorSearchHit> hits;
  // Twelve hits exceed the ten lines the text may list, and the second has no title so that the
  // placeholder is exercised.
  for (int i = 0; i < 12; ++i) hits.push_back(vector_hit(i, i != 1));
  provider->answer = hits;
  auto reply = run_filtered_vector_search(layer, "branch:main why it broke",
                                          std::vector<float>{1.0F}, 20, vec_uuid(kVecWs),
                                          std::nullopt);
  ASSERT_TRUE(reply.ok());
  const std::string text = vec_text(*reply);
  // rfind with position 0 tests for a prefix. It stops at the opening bracket because the elapsed
  // time that follows differs between runs.
  EXPECT_EQ(text.rfind("[VECTOR] 12 hit(s) for `why it broke` with filter {branch=main} (", 0), 0u)
      << text;
  EXPECT_NE(text.find("\n  1. [decisions] Title 0 (score 0.500)"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  2. [qa_kb_items] (untitled) (score 0.501)"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  10. [qa_kb_items] Title 9 (score 0.509)"), std::string::npos) << text;
  // The text ends after ten entries although its header counts twelve; the structured results
  // below keep all twelve.
  EXPECT_EQ(text.find("  11. "), std::string::npos) << text;

  // The helper returns by value. Binding the copy to a const reference keeps it alive until the
  // test ends, which matters because `first` below points into it.
  const json& s = vec_structured(*reply);
  EXPECT_EQ(s["result_count"], 12);
  ASSERT_EQ(s["results"].size(), 12u);
  EXPECT_EQ(s["query"], "branch:main why it broke");
  EXPECT_EQ(s["residual_query"], "why it broke");
  EXPECT_EQ(s["parsed_filter"], (json{{"branch", "main"}}));
  EXPECT_EQ(s["available"], true);
  // The type alone is checked, since the value depends on timing.
  EXPECT_TRUE(s["elapsed_ms"].is_number_integer());
  const json& first = s["results"][0];
  EXPECT_EQ(first["id"], "hit-0");
  EXPECT_EQ(first["origin"], "vector_filtered");
  EXPECT_EQ(first["location"], "loc/0");
  EXPECT_EQ(first["metadata"], (json{{"collection", "decisions"},
                                     {"snippet", "snippet 0"},
                                     {"filter_metadata", {{"branch", "main"}}}}));
  // The contains() test must come first: the const operator[] of nlohmann::json is undefined for a
  // missing key. An absent title and a null one are both accepted.
  EXPECT_TRUE(!s["results"][1].contains("title") || s["results"][1]["title"].is_null());
}

TEST_F(ProviderVectorSearch, NoHitsAndProviderFailures) {
  provider->answer = std::vector<VectorSearchHit>{};
  auto reply = run_filtered_vector_search(layer, "nothing here", std::vector<float>{1.0F}, 20,
                                          vec_uuid(kVecWs), std::nullopt);
  ASSERT_TRUE(reply.ok());
  // The check is split around the elapsed milliseconds: the prefix up to the bracket here, the
  // fixed tail after the number below.
  EXPECT_EQ(vec_text(*reply).rfind("[VECTOR] 0 hits for `nothing here` with filter <none> (", 0), 0u);
  EXPECT_NE(vec_text(*reply).find("ms; index may be empty pending warm-tier embeddings)"),
            std::string::npos);
  EXPECT_EQ(vec_structured(*reply)["result_count"], 0);

  struct Case {
    VectorSearchError error;
    const char* text;
  };
  // Three kinds append the provider's detail, so "slow" gives "vector search timed out: slow". The
  // last two have a fixed sentence and need no detail.
  const Case cases[] = {
      {{VectorSearchError::Kind::TimedOut, "slow"}, "vector search timed out: slow"},
      {{VectorSearchError::Kind::ConnectionFailed, "refused"},
       "vector search connection failed: refused"},
      {{VectorSearchError::Kind::QueryFailed, "bad"}, "vector search query failed: bad"},
      {{VectorSearchError::Kind::NotConfigured, ""},
       "vector search is not configured for this deployment"},
      {{VectorSearchError::Kind::MissingVector, ""}, "query_vector is required but missing"},
  };
  for (const Case& c : cases) {
    // A provider failure must not become a failed call. The reply is still ok and not flagged as
    // an error, with the message carried in the text and under "error".
    provider->answer = qx::err(c.error);
    reply = run_filtered_vector_search(layer, "q", std::vector<float>{1.0F}, 20, vec_uuid(kVecWs),
                                       std::nullopt);
    ASSERT_TRUE(reply.ok()) << c.text;
    EXPECT_FALSE(reply->is_error);
    EXPECT_EQ(vec_text(*reply), "[VECTOR] error: " + std::string(c.text));
    EXPECT_EQ(vec_structured(*reply), (json{{"stages_used", {"vector_filtered"}},
                                            {"error", c.text},
                                            {"results", json::array()}}));
  }
}

// The two provider modes leave the search call before the checkout, the
// cache and the hosted roads: what the tool does on the fake's service.
struct ExitFuzzyProvider final : FuzzySearchProvider {
  int calls = 0;
  std::optional<FuzzySearchRequest> last_request;
  std::uint32_t last_limit = 0;
  Result<std::vector<FuzzySearchHit>, FuzzySearchError> search(std::string_view,
                                                               const FuzzySearchRequest& request,
                                                               std::uint32_t limit) override {
    ++calls;
    last_request = request;
    last_limit = limit;
    return std::vector<FuzzySearchHit>{};
  }
};

// Always enabled, and it hands out the same fuzzy provider whatever argument it is asked with.
// Both pointers are null until the test fills them in.
struct ExitLayer final : ProductLayer {
  std::shared_ptr<VectorProvider> vectors;
  std::shared_ptr<FuzzySearchProvider> fuzzy;
  bool is_enabled() const override { return true; }
  bool is_configured() const override { return true; }
  std::shared_ptr<VectorProvider> vector_provider() const override { return vectors; }
  std::shared_ptr<FuzzySearchProvider> fuzzy_search_provider(std::string_view) const override {
    return fuzzy;
  }
};

TEST(ProviderModeExits, NoHostedCallAndTheProviderGetsTheClampedLimitAndScope) {
  qx::testing::FakeService fake;
  auto service = qx::testing::SearchService::install(fake);
  types::ClientConfig config;
  config.base_url = fake.base_url();
  config.user_agent = "qx-test/1";
  config.api_key = "test-key";
  const client::McpClient api = client::new_mcp_client(config).value();
  auto layer = std::make_shared<ExitLayer>();
  auto vectors = std::make_shared<ScriptedVectorProvider>();
  auto fuzzy = std::make_shared<ExitFuzzyProvider>();
  layer->vectors = vectors;
  layer->fuzzy = fuzzy;
  const SearchToolContext context{api, nullptr, nullptr, layer, {}, nullptr};

  // Two words for one mode: each must reach the vector provider, which is why two calls are
  // expected after the loop.
  for (std::string_view word : {"vector", "knn"}) {
    auto reply = run_search_call(json{{"query", "lang:go retry"},
                                      {"mode", word},
                                      {"workspace_id", kVecWs},
                                      {"limit", 500},
                                      {"query_vector", {0.5, 0.25}}},
                                 context);
    ASSERT_TRUE(reply.ok()) << word << ": " << types::to_string(reply.error());
    EXPECT_EQ(vec_text(*reply).rfind("[VECTOR] 0 hits for `retry` with filter {lang=go}", 0), 0u)
        << vec_text(*reply);
  }
  EXPECT_EQ(vectors->calls, 2);
  // The requested 500 is cut to 50 before the provider sees it.
  EXPECT_EQ(vectors->last_limit, 50u);
  EXPECT_EQ(vectors->last_request->workspace_id, vec_uuid(kVecWs));

  auto reply = run_search_call(
      json{{"query", "retry budget"}, {"mode", "fuzzy"}, {"workspace_id", kVecWs},
           {"project_id", kVecProject}, {"limit", 0}},
      context);
  ASSERT_TRUE(reply.ok()) << types::to_string(reply.error());
  EXPECT_EQ(vec_text(*reply).rfind("[FUZZY] 0 fuzzy hits for `retry budget`", 0), 0u);
  EXPECT_EQ(fuzzy->calls, 1);
  // The lower end of the clamp: a requested limit of 0 arrives as 1.
  EXPECT_EQ(fuzzy->last_limit, 1u);
  EXPECT_EQ(fuzzy->last_request->project_id, vec_uuid(kVecProject));

  // No workspace from the input, the scope or a session: both refuse.
  for (std::string_view word : {"vector", "fuzzy"}) {
    // A query vector is supplied, so the vector mode cannot be refused for lacking one; the
    // workspace is what is missing.
    auto refused = run_search_call(
        json{{"query", "retry"}, {"mode", word}, {"query_vector", {0.5}}}, context);
    ASSERT_FALSE(refused.ok()) << word;
    EXPECT_EQ(types::to_string(refused.error()),
              "Validation error: " + std::string(word) + " search requires a resolved workspace_id");
  }
  // Covers all five calls above, two vector, one fuzzy and two refused: none may fall through to
  // the hosted search.
  EXPECT_EQ(service->search_call_count(), 0u);
}

}  // namespace
}  // namespace qx::tools
