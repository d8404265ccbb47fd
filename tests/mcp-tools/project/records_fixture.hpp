// What the record and clean-up tests of the `project` tool share: the fake
// service with its project store, a client and session manager on it, and
// a `project` call built straight from an input and scope values, so each
// action is run exactly as the dispatcher hands it over.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "fake-service/project_store.hpp"
#include "mcp-client/client_fixture.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/project/call.hpp"
#include "mcp-tools/tool.hpp"

namespace qx::tools::testing {

inline constexpr const char* kRecordsWs = "11111111-1111-4111-8111-111111111111";
inline constexpr const char* kRecordsOtherWs = "22222222-2222-4222-8222-222222222222";
inline constexpr const char* kRecordsPj = "33333333-3333-4333-8333-333333333333";
inline constexpr const char* kRecordsSrc = "44444444-4444-4444-8444-444444444444";

inline types::Uuid records_uuid(std::string_view text) { return *types::Uuid::parse(text); }

inline ProjectInput records_input(std::string action) {
  ProjectInput input;
  input.action = std::move(action);
  return input;
}

inline std::string records_text(const types::ToolResult& result) {
  return std::get<types::ContentItem::Text>(result.content.at(0).item).text;
}

inline nlohmann::json records_structured(const types::ToolResult& result) {
  return result.structured_content ? result.structured_content->get() : nlohmann::json();
}

class RecordsFixture : public qx::testing::ClientFixture {
 protected:
  RecordsFixture()
      : store(qx::testing::ProjectStore::install(fake)),
        api(make_client()),
        handles{api, std::make_shared<session::SessionManager>(api, api.config())} {}

  // The action run on `input` with the scope values given; the session
  // copy is the manager's state at the call.
  ToolOutcome run(ToolOutcome (*action)(const ProjectCall&), const ProjectInput& input,
                  const ProjectScopeValues& scope) {
    ToolContext context;
    const ProjectCall call{
        handles,      input,        input.action, handles.sessions->snapshot_state(),
        api.config(), std::nullopt, scope,        context};
    return action(call);
  }

  // Runs `work` as a caller with a user scope key, so the response cache
  // is read, written and swept.
  template <class F>
  static decltype(auto) as_local_caller(F&& work) {
    return client::with_request_credential(client::RequestAuth::local_process(),
                                           std::forward<F>(work));
  }

  std::vector<qx::testing::RecordedRequest> requests_to(std::string_view method,
                                                        std::string_view path) const {
    std::vector<qx::testing::RecordedRequest> out;
    for (auto& r : fake.requests()) {
      if (r.method == method && r.path == path) out.push_back(r);
    }
    return out;
  }

  std::shared_ptr<qx::testing::ProjectStore> store;
  client::McpClient api;
  ProjectToolHandles handles;
};

}  // namespace qx::tools::testing
