// The `graph` dispatcher: the route by the lower-cased action and its
// aliases, the refusals made before anything is sent, and the hand-off of
// the three delegated actions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "graph_actions_fixture.hpp"
#include "mcp-tools/domains/graph/dispatch.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
namespace se = qx::testing::search_endpoint;
using testing::kGraphActNode;
using testing::kGraphActPj;

// The route table is tested without a service or a tool. Blanks are not trimmed, so " deps" finds
// nothing, and neither a prefix such as "dep" nor the bare "history" is an alias.
TEST(GraphDispatchRoutes, AliasesAndCaseFoldOntoTheSchemaNames) {
  struct Case {
    const char* sent;
    const char* action;  // empty: no route
  };
  const std::vector<Case> cases = {
      {"deps", "dependencies"},
      {"DePs", "dependencies"},
      {"Dependencies", "dependencies"},
      {"complexity", "complexity_metrics"},
      {"trends", "quality_trends"},
      {"code_quality_trends", "quality_trends"},
      {"code_quality_history", "quality_history"},
      {"freshness", "quality_freshness"},
      {"record_quality_snapshot", "quality_snapshot"},
      {"code_drift", "code_drift"},
      {" deps", ""},
      {"dependencies ", ""},
      {"dep", ""},
      {"history", ""},
  };
  for (const Case& c : cases) {
    // Lowering the text is the caller's part: the test does it before the look-up, which is how
    // "DePs" reaches the `deps` alias.
    const GraphRoute* route = graph_route_of(types::unicode_lowercase(c.sent));
    // No route is a null pointer, turned into an empty string here so that both outcomes compare
    // with the table's text.
    EXPECT_EQ(route ? std::string(route->action) : std::string(), c.action) << c.sent;
  }
}

// Adds nothing to the fixture and only names the suite. GoogleTest builds a new object for each
// test, so requests recorded in one test do not count in another.
class GraphDispatchTest : public testing::GraphActionsFixture {};

// The action is echoed in the caller's spelling, although routes are found by the lower-cased
// text. The message lists the schema names and no aliases, and it is compared whole, so adding,
// renaming or reordering an action changes this expectation.
TEST_F(GraphDispatchTest, UnknownActionRepeatsTheActionAsSent) {
  EXPECT_EQ(error_of(call({{"action", "Cycle_Finder"}})),
            "Unknown action: Cycle_Finder. Available actions: related, dependencies, impact, "
            "ingest, outbox_status, outbox_canary, call_path, path, circular_dependencies, "
            "unused_code, complexity_metrics, quality_trends, quality_history, "
            "quality_freshness, quality_snapshot, contradictions, code_drift, decisions, usages.");
  EXPECT_EQ(fake.request_count(), 0u);
}

// Each case leaves out or spoils one step's input, so the messages also fix the order of the
// checks. The count after the loop covers all the calls together.
TEST_F(GraphDispatchTest, RequiredArgumentsAreRefusedBeforeAnythingIsSent) {
  struct Case {
    json arguments;
    std::string message;
  };
  // The message uses the schema name even when an alias was sent: "deps" is answered with
  // "dependencies action". For `path` the order is source present, target present, source valid,
  // target valid, so two bad ids report the source. `decisions` makes no such distinction: the
  // malformed "12-34" gets the same message as a missing node_id.
  const std::vector<Case> cases = {
      {{{"action", "related"}}, "node_id is required for related action"},
      {{{"action", "deps"}}, "target_id is required for dependencies action"},
      {{{"action", "impact"}, {"target_type", "function"}},
       "target_id is required for impact action"},
      {{{"action", "call_path"}, {"source_id", "f"}}, "source_type is required (e.g., 'function')"},
      {{{"action", "call_path"}, {"source_type", "function"}},
       "source_id is required (function identifier)"},
      {{{"action", "path"}, {"target_node_id", kGraphActNode}}, "source_node_id is required"},
      // Presence of both is checked before either is parsed.
      {{{"action", "path"}, {"source_node_id", "nope"}}, "target_node_id is required"},
      {{{"action", "path"}, {"source_node_id", "nope"}, {"target_node_id", "nope"}},
       "Invalid source_node_id UUID"},
      {{{"action", "path"}, {"source_node_id", kGraphActNode}, {"target_node_id", "nope"}},
       "Invalid target_node_id UUID"},
      {{{"action", "decisions"}}, "node_id is required for decisions action"},
      {{{"action", "decisions"}, {"node_id", "12-34"}}, "node_id is required for decisions action"},
      {{{"action", "usages"}, {"target_type", "type"}},
       "target_id is required for usages (component/type/function name)"},
      // A decoding failure ends the call the same way.
      {{{"action", "related"}, {"node_id", kGraphActNode}, {"relation_types", "calls"}},
       "invalid type: string \"calls\", expected a sequence"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(call(c.arguments)), c.message) << c.arguments.dump();
  }
  EXPECT_EQ(fake.request_count(), 0u);
}

// The workspace is checked before the snapshot is requested, so a bad one costs no request.
TEST_F(GraphDispatchTest, ABadWorkspaceIsTheResolversRefusal) {
  EXPECT_EQ(error_of(call({{"action", "quality_snapshot"}, {"workspace_id", "abc"}})),
            "Invalid workspace_id UUID: abc");
  EXPECT_EQ(fake.request_count(), 0u);
}

// The call uses an upper-case alias and gives no target_type. The dispatcher fills in "function",
// whereas the graph_dependencies tool called directly refuses the missing field. As a function,
// "src/a.rs" travels under `id` and not under `path`, although it looks like a file.
TEST_F(GraphDispatchTest, DependenciesAreHandedOffWithTheDefaultTargetType) {
  const auto outcome =
      call({{"action", "DEPS"}, {"target_id", "src/a.rs"}, {"project_id", kGraphActPj}});
  ASSERT_TRUE(outcome) << text_of(outcome);
  const auto bodies = search->bodies(se::GRAPH_DEPENDENCIES);
  // Stops the test before bodies[0] is read if nothing, or more than one request, was sent.
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0].at("target").at("type"), "function");
  EXPECT_EQ(bodies[0].at("target").at("id"), "src/a.rs");
  EXPECT_EQ(bodies[0].at("project_id"), kGraphActPj);
}

TEST_F(GraphDispatchTest, RelatedPassesTheWorkspaceTextOnUnresolved) {
  // Only the delegate reads "abc"; whatever it says about it is its own
  // answer, returned unchanged.
  const json arguments = {
      {"action", "related"}, {"node_id", kGraphActNode}, {"workspace_id", "abc"}};
  const auto through_graph = call(arguments);
  EXPECT_FALSE(through_graph);
  // The wording is the same as for quality_snapshot above, so a caller sees no difference between
  // the two ways of checking the workspace.
  EXPECT_EQ(error_of(through_graph), "Invalid workspace_id UUID: abc");
}

// With neither target_type nor element_name given, the call still goes through, and the target id
// doubles as the element name. Only that name is checked here; the graph_impact tests cover the
// rest of the body.
TEST_F(GraphDispatchTest, ImpactTakesTheTargetAsElementNameByDefault) {
  const auto outcome =
      call({{"action", "impact"}, {"target_id", "parse_config"}, {"project_id", kGraphActPj}});
  ASSERT_TRUE(outcome) << text_of(outcome);
  const auto bodies = search->bodies(se::GRAPH_IMPACT_ANALYSIS);
  ASSERT_EQ(bodies.size(), 1u);
  const json& body = bodies[0];
  EXPECT_EQ(body.at("element_name"), "parse_config");
}

}  // namespace
}  // namespace qx::tools
