// The memory docs fallback: page size, the docs list of a reply, and the
// scope candidates asked in order until one holds docs.
#include "mcp-tools/domains/search/enrichment/docs_fallback.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "mcp-client/client.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

TEST(DocsFallback, PageSize) {
  const std::pair<std::optional<std::int64_t>, std::int64_t> cases[] = {
      {std::nullopt, 20}, {0, 1}, {-3, 1}, {7, 7}, {200, 50}};
  for (auto [limit, size] : cases) EXPECT_EQ(memory_docs_page_size(limit), size);
}

TEST(DocsFallback, DocsListOfAReply) {
  const auto a = json::parse(R"({"docs":[],"items":["d1"]})");
  EXPECT_EQ(*docs_list_of_value(a), json::parse(R"(["d1"])"));
  const auto b = json::parse(R"({"results":"x","docs":["d1","d2"]})");
  EXPECT_EQ(docs_list_of_value(b)->size(), 2u);
  EXPECT_EQ(docs_list_of_value(json::parse("[1]")), nullptr);
}

class DocsFallbackCall : public ::testing::Test {
 protected:
  client::McpClient make_client() {
    types::ClientConfig c;
    c.base_url = fake.base_url();
    c.api_key = "k";
    return client::new_mcp_client(std::move(c)).value();
  }
  qx::testing::FakeService fake;
  types::Uuid workspace = types::Uuid::parse("11111111-1111-4111-8111-111111111111").value();
  types::Uuid p1 = types::Uuid::parse("22222222-2222-4222-8222-222222222222").value();
  types::Uuid p2 = types::Uuid::parse("33333333-3333-4333-8333-333333333333").value();
};

TEST_F(DocsFallbackCall, RepeatsAskedOnceAndFailuresPassOn) {
  fake.route("GET", "/api/v1/docs", [&](const qx::testing::RecordedRequest& r) {
    if (r.query.find("project_id=" + p1.to_string()) != std::string::npos) return qx::testing::replies::error(500, "down");
    if (r.query.find("project_id=" + p2.to_string()) != std::string::npos) {
      return qx::testing::replies::json(R"({"items":[{"id":"a"},{"id":"b"},{"id":"c"}]})");
    }
    return qx::testing::replies::json(R"({"items":[]})");
  });
  auto c = make_client();
  client::RetryPolicy no_retry;
  no_retry.max_retries = 0;
  c.set_retry_policy(no_retry);
  auto record = memory_docs_fallback({p1, p1, std::nullopt, std::nullopt, p2}, workspace, "  runbook  ", 2, c);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->project_id, p2);
  ASSERT_EQ(record->docs.size(), 2u);  // the page size
  EXPECT_EQ(record->docs[1]->at("id"), "b");
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 3u);  // P1, the workspace-wide entry, P2
  EXPECT_NE(requests[0].query.find("project_id=" + p1.to_string()), std::string::npos);
  EXPECT_EQ(requests[1].query.find("project_id="), std::string::npos);
  EXPECT_NE(requests[1].query.find("query=runbook"), std::string::npos);
}

TEST_F(DocsFallbackCall, NothingAnywhereGivesNoRecord) {
  fake.route("GET", "/api/v1/docs", qx::testing::replies::json(R"({"items":[]})"));
  auto c = make_client();
  EXPECT_FALSE(memory_docs_fallback({std::nullopt}, workspace, "docs", std::nullopt, c).has_value());
}

}  // namespace
}  // namespace qx::tools
