// Graph calls: the target kind a loose type word becomes, the bodies with
// their configured defaults and nulls, and the usages call's project rule.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "mcp-client/calls/graph.hpp"
#include "mcp-client/client_fixture.hpp"

namespace qx::testing {
namespace {

using nlohmann::json;

// Pins the graph calls by the JSON they send: which members appear, which are null, and which ids
// the configuration fills in. Some tests call the body builders directly with a configuration;
// others send through a client to the fake service and read the recorded request. The rules differ
// from call to call, so a default or null seen in one body must not be assumed for another.
// Replies are passed back as they came, whatever their shape.
constexpr std::string_view kGraphWorkspace = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kGraphProject = "22222222-2222-4222-8222-222222222222";
// Distinct from kGraphProject, so an expected body tells a configured project from a given one.
constexpr std::string_view kGraphDefaultProject = "33333333-3333-4333-8333-333333333333";

TEST(GraphTargetKind, LooseWordsMapToFourKinds) {
  // Case is ignored, as File and MODULE show, but spaces are not trimmed: " type" is no known
  // word. Unknown words and the empty one fall back to function instead of failing.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"File", "module"},   {"path", "module"},  {"MODULE", "module"},   {"type", "type"},
      {"Const", "variable"}, {"var", "variable"}, {"variable", "variable"}, {"struct", "function"},
      {" type", "function"}, {"", "function"},    {"function", "function"},
  };
  for (auto [word, kind] : cases) EXPECT_EQ(client::graph_target_kind(word), kind) << word;
}

TEST(GraphDependenciesBody, ModulePathIdentifierAndDefaults) {
  types::ClientConfig config;
  client::GraphDependenciesQuery q;
  q.target_type = "File";
  q.target_id = "src/a.rs";
  // With no target_path, a module target takes its path from target_id. Everything unset is
  // written as null, not left out.
  json body = client::graph_dependencies_body(q, config).value.get();
  EXPECT_EQ(body, json::parse(R"({"target":{"type":"module","path":"src/a.rs"},"workspace_id":null,
                                  "project_id":null,"max_depth":null,"include_transitive":null})"));

  q.target_type = "module";
  // target_id still holds src/a.rs from the step before, so this shows that target_path wins when
  // both are set.
  q.target_path = "src/b.rs";
  EXPECT_EQ(client::graph_dependencies_body(q, config).value.get()["target"],
            json::parse(R"({"type":"module","path":"src/b.rs"})"));

  // Clears what earlier steps left behind; an old target_id would otherwise fill the path that is
  // expected to be null.
  q = {};
  q.target_type = "module";
  EXPECT_TRUE(client::graph_dependencies_body(q, config).value.get()["target"]["path"].is_null());

  q = {};
  q.target_type = "Const";
  q.target_id = "MAX";
  // Kinds other than module are named by id, so a path given beside it does not reach the target.
  q.target_path = "ignored.rs";
  EXPECT_EQ(client::graph_dependencies_body(q, config).value.get()["target"],
            json::parse(R"({"type":"variable","id":"MAX"})"));

  // A given workspace still takes the configured project.
  config.default_project_id = std::string(kGraphDefaultProject);
  // Unlike the feed body, where a given workspace shuts the configured project out.
  q.workspace_id = types::Uuid::parse(kGraphWorkspace).value();
  q.max_depth = 1;
  // False has to arrive as false; treating it as unset would send null.
  q.include_transitive = false;
  body = client::graph_dependencies_body(q, config).value.get();
  EXPECT_EQ(body["workspace_id"], kGraphWorkspace);
  EXPECT_EQ(body["project_id"], kGraphDefaultProject);
  EXPECT_EQ(body["max_depth"], 1);
  EXPECT_EQ(body["include_transitive"], false);
}

class GraphCallsTest : public ClientFixture {};

TEST_F(GraphCallsTest, DependenciesPostsTheBodyAndReturnsTheReplyUnchanged) {
  fake.route("POST", "/api/v1/graph/dependencies", replies::json(R"({"dependencies":[{"target":{"path":"x"}}]})"));
  auto c = make_client();
  client::GraphDependenciesQuery q;
  q.target_type = "module";
  q.target_path = "src/a.rs";
  // The client's configuration is not changed here, so the project in the sent body can only be
  // this one.
  q.project_id = types::Uuid::parse(kGraphProject).value();
  auto reply = client::graph_dependencies(c, q);
  ASSERT_TRUE(reply.ok()) << types::to_string(reply.error());
  EXPECT_EQ(reply->get()["dependencies"][0]["target"]["path"], "x");
  ASSERT_EQ(fake.request_count(), 1u);
  EXPECT_EQ(json::parse(fake.requests()[0].body)["project_id"], kGraphProject);
}

TEST_F(GraphCallsTest, UsagesNeedsAProjectAndSendsThreeMembers) {
  auto c = make_client();
  // No project is given and none is configured, so the call is refused locally and the request
  // count stays at zero.
  auto refused = client::graph_usages(c, "Button", "component", std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(types::to_string(refused.error()), "Validation error: project_id is required for usages query");
  EXPECT_EQ(fake.request_count(), 0u);

  fake.route("POST", "/api/v1/graph/usages", replies::json(R"({"usages":[]})"));
  // The this-> is needed: inside its own initializer the plain name config already means the new
  // local variable, not the fixture's method.
  auto config = this->config();
  config.default_project_id = std::string(kGraphDefaultProject);
  auto with_default = make_client(config);
  ASSERT_TRUE(client::graph_usages(with_default, "Button", "component", std::nullopt, 10).ok());
  ASSERT_EQ(fake.request_count(), 1u);
  // Comparing whole parsed objects ignores member order but fails on an extra member, so the 10
  // passed above is shown not to be in the body. The word component is sent as given, without
  // being mapped to one of the four kinds.
  EXPECT_EQ(json::parse(fake.requests()[0].body),
            json::parse(std::string(R"({"project_id":")") + std::string(kGraphDefaultProject) +
                        R"(","target_id":"Button","target_type":"component"})"));
}


TEST_F(GraphCallsTest, KnowledgeRelatedWritesEveryMemberAndTakesDefaultsIndependently) {
  const auto node = types::Uuid::parse("44444444-4444-4444-8444-444444444444").value();
  // Only the node is required; the four optional members follow as null.
  client::KnowledgeRelatedQuery q{node, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(client::graph_knowledge_related_body(q, types::ClientConfig{}).text,
            R"({"max_depth":null,"node_id":")" + node.to_string() +
                R"(","project_id":null,"relation_types":null,"workspace_id":null})");

  fake.route("POST", "/api/v1/graph/knowledge/related", replies::json(R"({"nodes":[{"id":"n"}]})"));
  auto config = this->config();
  config.default_project_id = std::string(kGraphDefaultProject);
  auto c = make_client(config);
  // The query names a workspace but no project. The configured project is filled in all the same,
  // since each id is defaulted by itself.
  q.workspace_id = types::Uuid::parse(kGraphWorkspace).value();
  q.relation_types = std::vector<std::string>{"decision"};
  // A negative depth is sent unchanged; this call neither clamps nor rejects it.
  q.max_depth = -1;
  auto reply = client::graph_knowledge_related(c, q);
  ASSERT_TRUE(reply.ok()) << types::to_string(reply.error());
  EXPECT_EQ(reply->get()["nodes"][0]["id"], "n");
  ASSERT_EQ(fake.request_count(), 1u);
  EXPECT_EQ(fake.requests()[0].body, R"({"max_depth":-1,"node_id":")" + node.to_string() + R"(","project_id":")" +
                                         std::string(kGraphDefaultProject) +
                                         R"(","relation_types":["decision"],"workspace_id":")" +
                                         std::string(kGraphWorkspace) + R"("})");
}

TEST_F(GraphCallsTest, ImpactAnalysisSendsTheTargetTwiceAndFillsOnlyWhatIsMissing) {
  // An array where an object might be expected, to show that the reply's shape is not checked.
  fake.route("POST", "/api/v1/graph/impact-analysis", replies::json(R"(["unexpected"])"));
  auto config = this->config();
  config.default_workspace_id = std::string(kGraphWorkspace);
  config.default_project_id = std::string(kGraphDefaultProject);
  auto c = make_client(config);
  // The spaces around the id and the empty element name must arrive as they are. The target type
  // is left unset, and the given project has to win over the configured one, while the missing
  // workspace is filled in.
  client::ImpactAnalysisQuery q{" src/a.rs ", "", std::nullopt, "delete", std::nullopt,
                                types::Uuid::parse(kGraphProject).value()};
  auto reply = client::graph_impact_analysis(c, q);
  ASSERT_TRUE(reply.ok()) << types::to_string(reply.error());
  EXPECT_EQ(reply->get(), json::array({"unexpected"}));
  ASSERT_EQ(fake.request_count(), 1u);
  // The id appears both inside target and as target_id, untrimmed in both places, and the unset
  // type is null.
  EXPECT_EQ(fake.requests()[0].body,
            R"({"change_type":"delete","element_name":"","project_id":")" + std::string(kGraphProject) +
                R"(","target":{"id":" src/a.rs ","type":null},"target_id":" src/a.rs ","workspace_id":")" +
                std::string(kGraphWorkspace) + R"("})");
  q.target_type = "module";
  // An empty configuration leaves nothing to fill the workspace from, so the check after this one
  // expects null.
  EXPECT_EQ(client::graph_impact_analysis_body(q, types::ClientConfig{}).value.get()["target"],
            json::parse(R"({"id":" src/a.rs ","type":"module"})"));
  EXPECT_TRUE(client::graph_impact_analysis_body(q, types::ClientConfig{})
                  .value.get()["workspace_id"]
                  .is_null());
}

TEST_F(GraphCallsTest, StructuralAndOutboxBodiesKeepTheirMembersAndNulls) {
  // One wildcard route answers each of these POSTs alike, so a call to a wrong path would still
  // succeed; only the target comparison in the loop catches it.
  fake.route("POST", "/api/v1/*", replies::json("{}"));
  auto config = this->config();
  config.default_project_id = std::string(kGraphDefaultProject);
  auto c = make_client(config);
  const auto node = types::Uuid::parse("44444444-4444-4444-8444-444444444444").value();
  const auto other = types::Uuid::parse("55555555-5555-4555-8555-555555555555").value();
  const auto ws = types::Uuid::parse(kGraphWorkspace).value();
  const std::string n = node.to_string();
  const std::string o = other.to_string();
  const std::string w(kGraphWorkspace);
  const std::string dp(kGraphDefaultProject);
  const struct {
    const char* name;
    // The lambdas hold the client and ids by reference and run in the loop, not while the table is
    // built. Those locals are declared before the table and so outlive it.
    std::function<bool()> send;
    std::string target;
    std::string body;
  } cases[] = {
      {"knowledge path, defaults and nulls",
       [&] { return client::graph_knowledge_path(c, {.from = node, .to = other}).ok(); },
       "/api/v1/graph/knowledge/path",
       R"({"from":")" + n + R"(","max_depth":null,"project_id":")" + dp + R"(","to":")" + o +
           R"(","workspace_id":null})"},
      {"knowledge path, every member",
       [&] {
         // Here other is both the end node and the project, so its text appears twice in the
         // expected body. A depth of 0 is sent as 0, distinct from the null of the case before.
         return client::graph_knowledge_path(c, {.from = node,
                                                 .to = other,
                                                 .workspace_id = ws,
                                                 .project_id = other,
                                                 .max_depth = 0})
             .ok();
       },
       "/api/v1/graph/knowledge/path",
       R"({"from":")" + n + R"(","max_depth":0,"project_id":")" + o + R"(","to":")" + o +
           R"(","workspace_id":")" + w + R"("})"},
      {"code drift, nothing set", [&] { return client::graph_code_drift(c, {}).ok(); },
       "/api/v1/graph/code-drift", "{}"},
      {"code drift, everything set",
       [&] {
         // Code drift leaves unset members out instead of writing null, and takes no configured
         // project: the case before sends {} although the client has a default project.
         return client::graph_code_drift(c, {.node_id = node,
                                             .workspace_id = ws,
                                             .project_id = other,
                                             .refresh = true,
                                             .limit = 7})
             .ok();
       },
       "/api/v1/graph/code-drift",
       R"({"limit":7,"node_id":")" + n + R"(","project_id":")" + o +
           R"(","refresh":true,"workspace_id":")" + w + R"("})"},
      {"outbox canary, nulls",
       [&] {
         // The project goes into the path, not the body, and the configured one is used when none
         // is given. The two unset body members remain as null.
         return client::graph_outbox_canary(c, std::nullopt, std::nullopt, std::nullopt).ok();
       },
       "/api/v1/graph/outbox/" + dp + "/canary",
       R"({"idempotency_scope":null,"requested_tier":null})"},
      {"outbox canary, both",
       [&] { return client::graph_outbox_canary(c, other, "gold", "run-1").ok(); },
       "/api/v1/graph/outbox/" + o + "/canary",
       R"({"idempotency_scope":"run-1","requested_tier":"gold"})"},
      {"quality snapshot",
       [&] { return client::graph_quality_snapshot(c, other, std::nullopt).ok(); },
       "/api/v1/graph/quality-snapshot/" + o, "{}"},
      {"call path",
       [&] {
         // The target has a type but no id, which yields a null id inside the nested object, while
         // the project again comes from the configuration.
         return client::graph_call_path(
                    c, {.source_type = "function", .source_id = "f", .target_type = "type"})
             .ok();
       },
       "/api/v1/graph/call-paths",
       R"({"max_depth":null,"project_id":")" + dp +
           R"(","source":{"id":"f","type":"function"},"target":{"id":null,"type":"type"},"workspace_id":null})"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Requests pile up across the cases, so each is judged by the growth of exactly one, and the
    // newest recorded request is the one compared.
    const std::size_t before = fake.request_count();
    ASSERT_TRUE(k.send());
    ASSERT_EQ(fake.request_count(), before + 1);
    EXPECT_EQ(fake.requests().back().target, k.target);
    EXPECT_EQ(fake.requests().back().body, k.body);
  }
}

}  // namespace
}  // namespace qx::testing
