// What the `graph` tool tests share: the fake service with the graph
// routes, a client on it, the tool object built from the same handles the
// registry gives it (a warm cache the test can seed), and readers of the
// reply.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake-service/graph_routes.hpp"
#include "fake-service/search_service.hpp"
#include "fake-service/tool_domain_routes.hpp"
#include "mcp-client/client_fixture.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-tools/domains/graph/tool.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "support/fake_layers.hpp"

namespace qx::tools::testing {

inline constexpr const char* kGraphActWs = "9a000000-0000-4000-8000-0000000000a1";
inline constexpr const char* kGraphActPj = "9a000000-0000-4000-8000-0000000000b2";
inline constexpr const char* kGraphActNode = "9a000000-0000-4000-8000-0000000000c3";
inline constexpr const char* kGraphActNode2 = "9a000000-0000-4000-8000-0000000000d4";
inline constexpr const char* kGraphActUserScope = "qxuc:v2:k:graph";

class GraphActionsFixture : public qx::testing::ClientFixture {
 protected:
  GraphActionsFixture()
      : graph(qx::testing::GraphRoutes::install(fake)),
        search(qx::testing::SearchService::install(fake)) {
    qx::testing::install_tool_domain_routes(fake);
    types::Runtime::set_current(&runtime);
  }
  ~GraphActionsFixture() override {
    layer->release();
    types::Runtime::set_current(nullptr);
  }

  // One call as the registry makes it, under a user scope so that the warm
  // cache's gate is open.
  ToolOutcome call(nlohmann::json arguments, const client::McpClient& on) {
    auto tool = make_graph_tool(GraphToolHandles{on, nullptr, layer, nullptr});
    ToolContext context{.name = "graph"};
    return client::with_request_user_scope(
        kGraphActUserScope, [&] { return tool->run(std::move(arguments), context); });
  }
  ToolOutcome call(nlohmann::json arguments) { return call(std::move(arguments), api); }

  // The arguments of an action in the test workspace and project.
  static nlohmann::json scoped(std::string action) {
    return {
        {"action", std::move(action)}, {"workspace_id", kGraphActWs}, {"project_id", kGraphActPj}};
  }

  // The same in the project alone: with no workspace nothing is cached, so
  // repeated calls all reach the service.
  static nlohmann::json in_project(std::string action) {
    return {{"action", std::move(action)}, {"project_id", kGraphActPj}};
  }

  static std::string text_of(const ToolOutcome& outcome) {
    if (!outcome) return "error: " + types::to_string(outcome.error());
    return std::get<types::ContentItem::Text>(outcome->content.at(0).item).text;
  }
  static nlohmann::json structured_of(const ToolOutcome& outcome) {
    return outcome && outcome->structured_content ? outcome->structured_content->get()
                                                  : nlohmann::json();
  }
  static std::string error_of(const ToolOutcome& outcome) {
    if (outcome) return "<succeeded>";
    const auto* validation = outcome.error().get<types::ClientError::Validation>();
    return validation != nullptr ? validation->text : types::to_string(outcome.error());
  }

  // The one request of the endpoint.
  qx::testing::RecordedRequest only(const qx::testing::GraphEndpoint& endpoint) const {
    const auto received = graph->requests(endpoint);
    EXPECT_EQ(received.size(), 1u) << endpoint.pattern;
    return received.empty() ? qx::testing::RecordedRequest{} : received.front();
  }

  // Requests to graph paths, whatever their route (the account look-ups of
  // the guidance are not counted).
  std::size_t graph_requests() const {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) {
      if (r.path.starts_with("/api/v1/graph/")) ++n;
    }
    return n;
  }

  types::Runtime runtime{2};
  std::shared_ptr<qx::testing::FakeProductLayer> layer =
      std::make_shared<qx::testing::FakeProductLayer>();
  std::shared_ptr<qx::testing::GraphRoutes> graph;
  std::shared_ptr<qx::testing::SearchService> search;
  client::McpClient api = make_client();
};

}  // namespace qx::tools::testing
