// A `session` tool on the local fake service for the inline actions: the
// memory store and the lesson routes installed, forwarded targets replaced
// by fakes that record what they were handed.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "fake-service/memory_store.hpp"
#include "fake-service/session_calls_service.hpp"
#include "fake-service/tool_domain_routes.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/session/session_tool.hpp"
#include "mcp-tools/fake_tool.hpp"
#include "mcp-tools/product_layer.hpp"
#include "support/test_client.hpp"

namespace qx::tools::testing {

struct SessionActionsFixture {
  qx::testing::FakeService fake;
  client::McpClient client;
  std::shared_ptr<session::SessionManager> sessions;
  std::shared_ptr<qx::testing::MemoryStore> store;
  std::shared_ptr<qx::testing::SessionCallsService> calls;
  std::vector<std::pair<ForwardTarget, nlohmann::json>> forwarded;
  std::function<ToolOutcome(ForwardTarget)> answer;

  SessionActionsFixture()
      : client(qx::testing::fake_client(qx::testing::fake_client_config(fake.base_url()))),
        sessions(std::make_shared<session::SessionManager>(
            client, qx::testing::fake_client_config(fake.base_url()))) {
    qx::testing::install_tool_domain_routes(fake);
    store = qx::testing::MemoryStore::install(fake);
    calls = qx::testing::SessionCallsService::install(fake, store);
  }

  ToolOutcome call(nlohmann::json arguments) {
    SessionToolHandles handles{client, sessions, std::make_shared<NoopProductLayer>()};
    handles.make_target = [this](ForwardTarget target, ForwardTargetDeps) -> ToolHandle {
      auto tool = fake_tool(std::string(forward_target_name(target)), ToolCategory::Session);
      tool->handler = [this, target](nlohmann::json handed) -> ToolOutcome {
        forwarded.emplace_back(target, std::move(handed));
        if (answer) return answer(target);
        return types::ToolResult{{types::ContentItem::text("forwarded")}, std::nullopt, false};
      };
      return tool;
    };
    return make_session_tool(std::move(handles))->call(std::move(arguments));
  }

  // The requests of one method whose path begins with `prefix`.
  std::vector<qx::testing::RecordedRequest> sent(std::string_view method,
                                                 std::string_view prefix) const {
    std::vector<qx::testing::RecordedRequest> out;
    for (auto& request : fake.requests()) {
      if (request.method == method && request.path.starts_with(prefix)) out.push_back(request);
    }
    return out;
  }
};

inline std::string outcome_text(const ToolOutcome& outcome) {
  if (!outcome.ok()) {
    if (const auto* refusal = outcome.error().get<types::ClientError::Validation>()) {
      return "refused: " + refusal->text;
    }
    return "failed: " + types::to_string(outcome.error());
  }
  const auto& content = outcome.value().content;
  if (content.size() != 1) return "not one content item";
  const auto* text = std::get_if<types::ContentItem::Text>(&content.front().item);
  return text ? text->text : "not a text item";
}

}  // namespace qx::tools::testing
