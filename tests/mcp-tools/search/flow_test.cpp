#include "mcp-tools/domains/search/flow.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "fake-service/fake_service.hpp"
#include "fake-service/search_service.hpp"
#include "mcp-client/client.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/search/tool.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
using qx::testing::FakeService;
using qx::testing::SearchService;
namespace endpoint = qx::testing::search_endpoint;

types::ClientConfig search_config(const FakeService& fake, bool with_key = true) {
  types::ClientConfig config;
  config.base_url = fake.base_url();
  config.user_agent = "qx-test/1";
  if (with_key) config.api_key = "test-key";
  return config;
}

std::string refusal_text(const ToolOutcome& outcome) {
  if (outcome.ok()) return "succeeded";
  const auto* refusal = outcome.error().get<types::ClientError::Validation>();
  return refusal ? refusal->text : "other error: " + types::to_string(outcome.error());
}

std::string first_text(const types::ToolResult& result) {
  for (const auto& item : result.content) {
    if (const auto* text = std::get_if<types::ContentItem::Text>(&item.item)) return text->text;
  }
  return {};
}

// The search tools on the fake, with their own session and no local folder.
struct SearchFlowFixture {
  FakeService fake;
  std::shared_ptr<SearchService> search = SearchService::install(fake);
  client::McpClient client{client::new_mcp_client(search_config(fake)).value()};
  std::shared_ptr<session::SessionManager> sessions =
      std::make_shared<session::SessionManager>(client, search_config(fake));

  SearchToolContext context() const { return SearchToolContext{client, sessions, nullptr, nullptr, {}, nullptr}; }
  ToolOutcome call(json arguments) { return run_search_call(std::move(arguments), context()); }
};

TEST(SearchFlow, RefusalsComeBeforeAnyRequest) {
  struct Case {
    json arguments;
    std::string message;
  };
  const std::string long_cursor(5655, 'c');
  const Case cases[] = {
      {json("find foo"), "invalid type: string \"find foo\", expected struct SearchInput"},
      {json{{"query", " \t "}}, "query is required"},
      {json{{"query", "q"}, {"tokenizer", std::string(65, 't')}},
       "tokenizer must be at most 64 characters"},
      {json{{"query", "q"}, {"mode", "refactor"}, {"cursor", long_cursor}},
       "cursor protocol violation (cursor_exceeds_max_bytes): opaque cursor is 5655 bytes; "
       "maximum valid cursor size is 5654 bytes; request a fresh first page instead of "
       "truncating or modifying the cursor"},
      {json{{"query", "q"}, {"mode", "refactor"}, {"cursor", "a\"b"}},
       "cursor protocol violation (cursor_contains_invalid_transport_characters): opaque cursor "
       "is 3 bytes; maximum valid cursor size is 5654 bytes; request a fresh first page instead "
       "of truncating or modifying the cursor"},
      {json{{"query", "q"}, {"mode", "keyword"}, {"cursor", "abc"}},
       "cursor is only supported for mode=\"refactor\"; repeat the same refactor search and pass "
       "next_cursor back unchanged"},
      {json{{"query", "q"}, {"workspace_id", "not-a-uuid"}}, "Invalid workspace_id UUID: not-a-uuid"},
  };
  SearchFlowFixture f;
  for (const Case& c : cases) {
    EXPECT_EQ(refusal_text(f.call(c.arguments)), c.message) << c.arguments.dump();
  }
  EXPECT_EQ(f.fake.request_count(), 0u);
}

TEST(SearchFlow, MissingCredentialsEndTheCall) {
  FakeService fake;
  auto client = client::new_mcp_client(search_config(fake, false)).value();
  const SearchToolContext context{client, nullptr, nullptr, nullptr, {}, nullptr};
  const ToolOutcome outcome = run_search_call(json{{"query", "parse config"}}, context);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().kind(), types::ClientErrorKind::MissingCredentials);
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST(SearchFlow, FuzzyWithoutAProviderAnswersDisabled) {
  SearchFlowFixture f;
  const ToolOutcome outcome = f.call(json{{"query", "parse confg"}, {"mode", "typo"}});
  ASSERT_TRUE(outcome.ok()) << refusal_text(outcome);
  EXPECT_EQ(first_text(outcome.value()).rfind("[FUZZY] disabled", 0), 0u) << first_text(outcome.value());
  EXPECT_EQ(f.fake.request_count(), 0u);
}

TEST(SearchFlow, AnIdenticalSearchIsAnsweredFromTheCache) {
  SearchFlowFixture f;
  f.search->set_response(endpoint::HYBRID,
                         R"js({"results":[{"id":"r1","title":"parse_config","content":"fn parse_config()",)js"
                         R"js("file_path":"src/config.rs","score":0.9}],"total":1})js");
  const json args = {{"query", "where is the configuration parsed"},
                     {"mode", "hybrid"},
                     {"workspace_id", "41111111-1111-4111-8111-111111111111"},
                     {"project_id", "42222222-2222-4222-8222-222222222222"}};
  const auto first = client::with_request_user_scope("flow-caller", [&] { return f.call(args); });
  ASSERT_TRUE(first.ok()) << refusal_text(first);
  EXPECT_NE(first_text(first.value()).find("src/config.rs"), std::string::npos);
  const auto second = client::with_request_user_scope("flow-caller", [&] { return f.call(args); });
  ASSERT_TRUE(second.ok()) << refusal_text(second);
  EXPECT_EQ(first_text(second.value()).rfind("[SEARCH_CACHED] Same `hybrid` search as the previous "
                                             "identical call (<30s ago)", 0),
            0u);
  EXPECT_EQ(f.search->bodies(endpoint::HYBRID).size(), 1u);
  // Another caller misses the entry and asks the service again.
  const auto other = client::with_request_user_scope("other-caller", [&] { return f.call(args); });
  ASSERT_TRUE(other.ok()) << refusal_text(other);
  EXPECT_EQ(first_text(other.value()).find("[SEARCH_CACHED]"), std::string::npos);
}

TEST(SearchFlow, LegacyToolsForceTheirMode) {
  SearchFlowFixture f;
  const auto keyword = make_legacy_search_tool(SEARCH_KEYWORD_TOOL, "keyword", f.context());
  // A cursor is refused because the forced mode is keyword, whatever was sent.
  EXPECT_EQ(refusal_text(keyword->call(json{{"query", "q"}, {"mode", "refactor"}, {"cursor", "c"}})),
            "cursor is only supported for mode=\"refactor\"; repeat the same refactor search and "
            "pass next_cursor back unchanged");
  const auto hybrid = make_legacy_search_tool(SEARCH_HYBRID_TOOL, "hybrid", f.context());
  EXPECT_EQ(refusal_text(hybrid->call(json{{"mode", "hybrid"}})), "missing field `query`");
}

}  // namespace
}  // namespace qx::tools
