// The diagram create body: every member goes out, absent ones as null, in
// byte order of their names.
#include "mcp-tools/domains/memory/diagrams.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"

namespace qx::tools {
namespace {

namespace replies = qx::testing::replies;

TEST(DiagramCreateBody, EveryMemberInNameOrder) {
  qx::testing::FakeService fake;
  fake.route("POST", "/api/v1/diagrams", replies::json(R"({"id":"d"})", 201));
  types::ClientConfig config;
  config.base_url = fake.base_url();
  config.user_agent = "qx-test/1";
  config.api_key = "test-key";
  config.default_workspace_id = "dddddddd-0000-4000-8000-000000000001";
  config.default_project_id = "dddddddd-0000-4000-8000-000000000002";
  client::McpClientOptions options;
  options.sleeper = [](std::chrono::milliseconds) {};
  const auto c = client::new_mcp_client(std::move(config), std::move(options)).value();

  CreateDiagramRequest bare;
  bare.title = "Flow";
  bare.content = "graph TD";
  ASSERT_TRUE(memory_create_diagram_action(c, bare).ok());

  CreateDiagramRequest full;
  full.title = "Auth \u00e9";
  full.content = "sequenceDiagram\n  A->>B: hi";
  full.diagram_type = "sequence";
  full.metadata = types::JsonValue(nlohmann::json{{"z", 1}, {"a", nullptr}});
  full.workspace_id = types::Uuid::parse("dddddddd-0000-4000-8000-000000000003").value();
  full.is_personal = false;
  ASSERT_TRUE(memory_create_diagram_action(c, full).ok());

  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  // Without a workspace the configured workspace and project fill in.
  EXPECT_EQ(sent[0].body,
            R"({"content":"graph TD","diagram_type":null,"is_personal":null,"metadata":null,)"
            R"("project_id":"dddddddd-0000-4000-8000-000000000002","title":"Flow",)"
            R"("workspace_id":"dddddddd-0000-4000-8000-000000000001"})");
  // A chosen workspace never takes the configured project.
  EXPECT_EQ(sent[1].body, R"({"content":"sequenceDiagram\n  A->>B: hi","diagram_type":"sequence",)"
                          R"("is_personal":false,"metadata":{"a":null,"z":1},"project_id":null,)"
                          "\"title\":\"Auth \u00e9\","
                          R"("workspace_id":"dddddddd-0000-4000-8000-000000000003"})");
}

}  // namespace
}  // namespace qx::tools
