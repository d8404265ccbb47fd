// The fuzzy mode and the provider limit: the disabled notes, the missing
// workspace, hits, no hits and provider errors, each passed through the fit.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/memory/providers.hpp"
#include "mcp-tools/domains/search/fuzzy_vector/fuzzy_vector_modes.hpp"
#include "mcp-tools/product_layer.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Gives the same scripted answer on each call until a test replaces it, and keeps the arguments of
// the latest call. The query is copied into a string because the view may not outlive the call.
struct ScriptedFuzzyProvider final : FuzzySearchProvider {
  Result<std::vector<FuzzySearchHit>, FuzzySearchError> answer = std::vector<FuzzySearchHit>{};
  int calls = 0;
  std::optional<FuzzySearchRequest> last_request;
  std::string last_query;
  std::uint32_t last_limit = 0;
  Result<std::vector<FuzzySearchHit>, FuzzySearchError> search(std::string_view query,
                                                               const FuzzySearchRequest& request,
                                                               std::uint32_t limit) override {
    ++calls;
    last_query = std::string(query);
    last_request = request;
    last_limit = limit;
    return answer;
  }
};

std::string fuzzy_text(const types::ToolResult& r) {
  // Both at and get throw on a reply that is empty or does not start with text, so a wrong shape
  // fails the test instead of reading bad memory.
  return std::get<types::ContentItem::Text>(r.content.at(0).item).text;
}

// Records that it ran; leaves the reply as it is.
struct CountingFit {
  // Shared so that a const fn can still count, and so that the returned function keeps the counter
  // alive when the CountingFit was only a temporary, as in some calls below.
  std::shared_ptr<int> runs = std::make_shared<int>(0);
  SearchResultFitter fn() const {
    return [runs = runs](types::ToolResult r) {
      ++*runs;
      return r;
    };
  }
};

// Only the workspace is optional, as its absence is what several tests are about. Malformed ids
// are not expected here, so the parse results are unwrapped directly.
ProviderModeRequest fuzzy_request(std::optional<std::string_view> ws) {
  ProviderModeRequest request;
  request.query = "retry budget";
  if (ws) request.workspace_id = types::Uuid::parse(*ws).value();
  request.project_id = types::Uuid::parse("cccccccc-0000-4000-8000-000000000002").value();
  request.limit = 20;
  request.user_scope = "scope-1";
  return request;
}

TEST(ProviderSearchLimit, DefaultAndClamp) {
  EXPECT_EQ(provider_search_limit(std::nullopt), 20u);
  EXPECT_EQ(provider_search_limit(0), 1u);
  // Negative values must be clamped before the conversion to unsigned. Converted first, -4 would
  // become a huge number and end at 50 instead of 1.
  EXPECT_EQ(provider_search_limit(-4), 1u);
  EXPECT_EQ(provider_search_limit(7), 7u);
  EXPECT_EQ(provider_search_limit(50), 50u);
  EXPECT_EQ(provider_search_limit(500), 50u);
}

TEST(FuzzyMode, WithoutProviderAnswersWithTheDisabledNote) {
  CountingFit fit;
  for (bool hosted : {false, true}) {
    // The request has no workspace and the reply is still ok, so a missing provider is answered
    // before the workspace is looked at. The hosted flag changes only the wording.
    auto reply = run_fuzzy_search_mode(nullptr, hosted, fuzzy_request(std::nullopt), fit.fn());
    ASSERT_TRUE(reply.ok());
    EXPECT_FALSE(reply->is_error);
    EXPECT_EQ(fuzzy_text(*reply),
              hosted ? "[FUZZY] disabled (fuzzy search provider not available for this deployment)"
                     : "[FUZZY] disabled (this deployment does not include fuzzy search; only "
                       "available on hosted/remote deployments). Falling back to keyword search "
                       "is recommended via mode=\"keyword\".");
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(reply->structured_content->get(), (json{{"stages_used", {"fuzzy_search"}},
                                                     {"available", false},
                                                     {"results", json::array()}}));
  }
  EXPECT_EQ(*fit.runs, 2);
}

TEST(FuzzyMode, ProviderWithoutWorkspaceIsRefused) {
  auto provider = std::make_shared<ScriptedFuzzyProvider>();
  // With a provider present the missing workspace becomes an error result and not a reply, and the
  // provider is never asked.
  auto reply = run_fuzzy_search_mode(provider, true, fuzzy_request(std::nullopt), CountingFit{}.fn());
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(types::to_string(reply.error()),
            "Validation error: fuzzy search requires a resolved workspace_id");
  EXPECT_EQ(provider->calls, 0);
}

TEST(FuzzyMode, HitsListTenLinesAndKeepEveryResult) {
  auto provider = std::make_shared<ScriptedFuzzyProvider>();
  std::vector<FuzzySearchHit> hits;
  for (int i = 0; i < 12; ++i) {
    FuzzySearchHit h;
    h.id = "f" + std::to_string(i);
    // The first hit has no title, so that its line has to show the (untitled) placeholder.
    if (i != 0) h.title = "T" + std::to_string(i);
    h.snippet = "s" + std::to_string(i);
    // Dividing by 100.0 avoids integer division, which would give every hit the same score. The
    // scores run from 0.250 for the first hit to 0.340 for the tenth, printed with three decimals.
    h.score = 0.25 + i / 100.0;
    h.url = "doc://" + std::to_string(i);
    h.content = "content " + std::to_string(i);
    h.collection = SearchCollection::Lessons;
    hits.push_back(h);
  }
  provider->answer = hits;
  CountingFit fit;
  auto reply = run_fuzzy_search_mode(provider, true, fuzzy_request("cccccccc-0000-4000-8000-000000000001"),
                                     fit.fn());
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(*fit.runs, 1);
  EXPECT_EQ(provider->last_query, "retry budget");
  EXPECT_EQ(provider->last_limit, 20u);
  EXPECT_EQ(provider->last_request->user_scope, "scope-1");
  EXPECT_EQ(provider->last_request->workspace_id.to_string(), "cccccccc-0000-4000-8000-000000000001");
  EXPECT_EQ(provider->last_request->project_id->to_string(), "cccccccc-0000-4000-8000-000000000002");

  const std::string text = fuzzy_text(*reply);
  // A find at position 0 makes this a prefix check. The elapsed milliseconds that follow differ
  // from run to run, so the text is compared on either side of them.
  EXPECT_EQ(text.rfind("[FUZZY] 12 fuzzy hit(s) for `retry budget` (", 0), 0u) << text;
  EXPECT_NE(text.find("ms)\n  1. [lessons] (untitled) (score 0.250)\n  2. [lessons] T1 (score 0.260)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n  10. [lessons] T9 (score 0.340)"), std::string::npos) << text;
  // The text stops after ten lines, while the structured results below still carry all 12 hits.
  EXPECT_EQ(text.find("  11. "), std::string::npos);

  const json& s = reply->structured_content->get();
  EXPECT_EQ(s["result_count"], 12);
  ASSERT_EQ(s["results"].size(), 12u);
  EXPECT_EQ(s["stages_used"], json::array({"fuzzy_search"}));
  EXPECT_EQ(s["query"], "retry budget");
  const json& second = s["results"][1];
  EXPECT_EQ(second["id"], "f1");
  EXPECT_EQ(second["title"], "T1");
  EXPECT_EQ(second["content"], "content 1");
  // The hit's url is delivered as the location, while its collection and snippet move into the
  // metadata.
  EXPECT_EQ(second["location"], "doc://1");
  EXPECT_EQ(second["origin"], "fuzzy_search");
  EXPECT_EQ(second["metadata"], (json{{"collection", "lessons"}, {"snippet", "s1"}}));
}

TEST(FuzzyMode, NoHitsAndProviderErrorsAreReplies) {
  auto provider = std::make_shared<ScriptedFuzzyProvider>();
  const auto request = fuzzy_request("cccccccc-0000-4000-8000-000000000001");
  auto reply = run_fuzzy_search_mode(provider, true, request, CountingFit{}.fn());
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(fuzzy_text(*reply).rfind("[FUZZY] 0 fuzzy hits for `retry budget` (", 0), 0u);
  EXPECT_NE(fuzzy_text(*reply).find("ms; index empty or no matches)"), std::string::npos);

  // A provider failure still gives an ok reply that is not flagged as an error. The message
  // appears in the text and under the error key, with an empty result list so that readers of
  // results need no special case.
  provider->answer = qx::err(FuzzySearchError{FuzzySearchError::Kind::TimedOut, "2s"});
  reply = run_fuzzy_search_mode(provider, true, request, CountingFit{}.fn());
  ASSERT_TRUE(reply.ok());
  EXPECT_FALSE(reply->is_error);
  EXPECT_EQ(fuzzy_text(*reply), "[FUZZY] error: fuzzy search timed out: 2s");
  EXPECT_EQ(reply->structured_content->get(), (json{{"stages_used", {"fuzzy_search"}},
                                                   {"error", "fuzzy search timed out: 2s"},
                                                   {"results", json::array()}}));
}

TEST(VectorMode, DisabledLayerReplyIsFitted) {
  CountingFit fit;
  ProviderModeRequest request = fuzzy_request(std::nullopt);
  // No workspace is set here either, and the disabled layer still answers with a normal reply that
  // goes through the fit once.
  auto reply = run_vector_search_mode(*disabled_vexal_layer(), request, std::nullopt, fit.fn());
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(*fit.runs, 1);
  EXPECT_EQ(reply->structured_content->get()["available"], false);
}

}  // namespace
}  // namespace qx::tools
