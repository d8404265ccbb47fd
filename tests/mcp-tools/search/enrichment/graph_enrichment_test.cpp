// Graph enrichment: which targets the top hits give, what a reply yields,
// when the branch is skipped, and the budget against a slow graph.
#include "mcp-tools/domains/search/enrichment/graph_enrichment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "mcp-client/client.hpp"
#include "mcp-tools/search/local_search/local_tree.hpp"
#include "support/captured_log.hpp"
#include "support/gate.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

std::vector<SearchResult> results_at(std::initializer_list<std::optional<std::string>> paths) {
  std::vector<SearchResult> out;
  for (const auto& p : paths) {
    SearchResult r;
    r.id = p.value_or("no-path");
    r.file_path = p;
    out.push_back(std::move(r));
  }
  return out;
}

TEST(GraphTargets, SelectionRules) {
  struct Case {
    std::vector<SearchResult> results;
    std::vector<GraphTarget> targets;
  };
  const Case cases[] = {
      {results_at({"src/components/Button.tsx", "src/lib.rs", "src/utils/format.ts"}),
       {{"Button", "component"}, {"src/components/Button.tsx", "module"}, {"src/utils/format.ts", "module"}}},
      {results_at({"a/Button.tsx", "b/Button.jsx"}), {{"Button", "component"}, {"a/Button.tsx", "module"}}},
      {results_at({"A.ts", "B.ts", "C.ts"}),
       {{"A", "component"}, {"A.ts", "module"}, {"B", "component"}, {"B.ts", "module"}}},
      {results_at({std::nullopt, "x/mod.rs", "x/index.ts", "x/Épée.rs", "y/z.rs"}),
       {{"Épée", "component"}, {"x/Épée.rs", "module"}}},  // the path-less hit does not count
      {results_at({"x/.env", "x/.."}), {{"x/.env", "module"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(select_graph_targets(c.results), c.targets);
}

TEST(GraphReply, EntriesFromDependenciesAndUsages) {
  const GraphTarget module{"src/app/Main.tsx", "module"};
  auto deps = graph_entry_from_reply(module, json::parse(R"({"dependencies":[
      {"target":{"path":"a.ts","file_path":"ignored.ts"}},
      {"target":{"file_path":"b.ts"}},
      {"path":"direct.ts"},
      {"target":{"path":7}},
      {"target":{"path":"c.ts"}},
      {"target":{"path":"sixth.ts"}}]})"));
  ASSERT_TRUE(deps.has_value());
  EXPECT_EQ(deps->label, "Main.tsx (deps)");
  EXPECT_EQ(deps->related, (std::vector<std::string>{"`a.ts`", "`b.ts`", "`c.ts`"}));

  auto late = graph_entry_from_reply(module, json::parse(R"({"dependencies":[{},{},{},{},{},{"target":{"path":"x"}}]})"));
  EXPECT_FALSE(late.has_value());
  EXPECT_FALSE(graph_entry_from_reply(module, json::parse(R"({"dependencies":[]})")).has_value());
  EXPECT_FALSE(graph_entry_from_reply(module, json::parse(R"([{"target":{"path":"x"}}])")).has_value());

  const GraphTarget component{"Button", "component"};
  auto usages = graph_entry_from_reply(component, json::parse(R"({"usages":[{"file_path":1},{"file_path":null},{"file_path":"u.tsx"}]})"));
  ASSERT_TRUE(usages.has_value());
  EXPECT_EQ(usages->label, "Button");
  EXPECT_EQ(usages->related, (std::vector<std::string>{"`u.tsx`"}));
  EXPECT_FALSE(graph_entry_from_reply({"Button", "widget"}, json::parse(R"({"usages":[{"file_path":"u"}]})")));
}

TEST(GraphSkip, CountOutputEmptyResultsAndIdentifierQueries) {
  auto some = results_at({"src/a.ts"});
  EXPECT_TRUE(graph_enrichment_skipped("how does login work", "COUNT", some));
  EXPECT_TRUE(graph_enrichment_skipped("how does login work", "full", {}));
  EXPECT_TRUE(graph_enrichment_skipped("parse_config", "full", some));
  EXPECT_FALSE(graph_enrichment_skipped("how does login work", "full", some));
}

class GraphCallTest : public ::testing::Test {
 protected:
  client::McpClient make_client() {
    types::ClientConfig c;
    c.base_url = fake.base_url();
    c.api_key = "k";
    return client::new_mcp_client(std::move(c)).value();
  }
  qx::testing::RuntimeScope runtime;
  qx::testing::FakeService fake;
  std::optional<types::Uuid> project = types::Uuid::parse("22222222-2222-4222-8222-222222222222").value();
};

TEST_F(GraphCallTest, EntriesInTargetOrder) {
  fake.route("POST", "/api/v1/graph/dependencies", qx::testing::replies::json(R"({"dependencies":[{"target":{"path":"dep.ts"}}]})"));
  fake.route("POST", "/api/v1/graph/usages", qx::testing::replies::json(R"({"usages":[{"file_path":"use.tsx"}]})"));
  auto c = make_client();
  auto entries = run_graph_enrichment("where is the button drawn", "full", results_at({"ui/Button.tsx"}), project, c);
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0], (GraphContextEntry{"Button", {"`use.tsx`"}}));
  EXPECT_EQ((*entries)[1], (GraphContextEntry{"Button.tsx (deps)", {"`dep.ts`"}}));
  for (const auto& request : fake.requests()) {
    const json body = json::parse(request.body);
    if (request.path.ends_with("/dependencies")) {
      EXPECT_EQ(body["target"], json::parse(R"({"type":"module","path":"ui/Button.tsx"})"));
      EXPECT_EQ(body["max_depth"], 1);
      EXPECT_EQ(body["include_transitive"], false);
    } else {
      EXPECT_EQ(body["target_type"], "component");
      EXPECT_EQ(body["target_id"], "Button");
    }
  }
}

TEST_F(GraphCallTest, BudgetRunsOutWithoutWaitingForTheGraph) {
  // Shared with the handler, which may still be reached after the test.
  auto answered = std::make_shared<qx::testing::Gate>();
  fake.route("POST", "/api/v1/graph/dependencies", [answered](const qx::testing::RecordedRequest&) {
    answered->wait_for();
    return qx::testing::replies::json(R"({"dependencies":[{"target":{"path":"dep.ts"}}]})");
  });
  auto c = make_client();
  qx::testing::CapturedLog log;
  auto entries = run_graph_enrichment("how are dates formatted", "full", results_at({"src/format.ts"}), project, c,
                                      std::chrono::milliseconds(100));
  const auto lines = log.lines();
  answered->open();
  EXPECT_FALSE(entries.has_value());
  // The abandoned request goes on logging on its own thread, so the
  // time-out line need not be the last one.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "search graph enrichment timed out; returning search results without graph "
                      "context timeout_ms=100"),
            lines.end())
      << ::testing::PrintToString(lines);
}

}  // namespace
}  // namespace qx::tools
