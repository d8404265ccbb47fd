// What the plan and delta tool tests share: the fake service with its item
// store (plans, tasks, events), a client configured with a default
// workspace (or none), and readers of a tool outcome.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "fake-service/fake_service.hpp"
#include "fake-service/memory_store.hpp"
#include "fake-service/project_store.hpp"
#include "mcp-tools/domains/plans/plan_tools.hpp"

namespace qx::tools::testing {

// Tests pass kPlanProject as an argument, while make_client configures kPlanOtherProject as the
// default, so a reply or request shows which of the two sources a project id came from.
inline constexpr const char* kPlanWorkspace = "11111111-1111-4111-8111-111111111111";
inline constexpr const char* kPlanProject = "22222222-2222-4222-8222-222222222222";
inline constexpr const char* kPlanOtherProject = "33333333-3333-4333-8333-333333333333";

// Folds every outcome into one string, so a failed call shows its error in the comparison instead
// of stopping the test. Only a single text item yields its text; two items or none give a fixed
// phrase.
inline std::string plan_outcome_text(const ToolOutcome& outcome) {
  if (!outcome.ok()) return "failed: " + types::to_string(outcome.error());
  const auto& content = outcome.value().content;
  if (content.size() != 1) return "not one content item";
  const auto* text = std::get_if<types::ContentItem::Text>(&content.front().item);
  return text ? text->text : "not a text item";
}

// A failed call or a missing structured part gives JSON null, on which a later at() with a key
// throws and so fails the test.
inline nlohmann::json outcome_structured(const ToolOutcome& outcome) {
  if (!outcome.ok() || !outcome.value().structured_content) return nullptr;
  return outcome.value().structured_content->get();
}

inline std::string refusal_text(const ToolOutcome& outcome) {
  if (outcome.ok()) return "succeeded";
  const auto* refusal = outcome.error().get<types::ClientError::Validation>();
  return refusal ? refusal->text : "other error: " + types::to_string(outcome.error());
}

// Members are built in declaration order: fake comes first because the stores are installed into
// it and make_client reads its base URL. Moving client or a store above fake would use it before
// it exists.
class PlanToolTest : public ::testing::Test {
 protected:
  PlanToolTest()
      : saved_reader_(client::request_scope_reader()),
        store(qx::testing::MemoryStore::install(fake)),
        client(make_client(true)) {
    // The scope reader is shared state outside the fixture, so it is emptied for the test and the
    // saved one put back in the destructor. Otherwise a reader left by another test could supply a
    // scope.
    client::set_request_scope_reader({});
    // The scope resolver checks the projects it is about to use.
    projects->add_workspace("Plans", kPlanWorkspace);
    projects->add_project("plans-app", std::string(kPlanWorkspace), std::nullopt, kPlanProject);
    projects->add_project("plans-other", std::string(kPlanWorkspace), std::nullopt,
                          kPlanOtherProject);
  }
  ~PlanToolTest() override { client::set_request_scope_reader(saved_reader_); }

  // The sleeper returns at once, so waits that go through it cost no time.
  client::McpClient make_client(bool default_workspace, bool default_project = false) {
    types::ClientConfig c;
    c.base_url = fake.base_url();
    c.user_agent = "qx-test/1";
    c.api_key = "test-key";
    if (default_workspace) c.default_workspace_id = kPlanWorkspace;
    if (default_project) c.default_project_id = kPlanOtherProject;
    client::McpClientOptions options;
    options.sleeper = [](std::chrono::milliseconds) {};
    return client::new_mcp_client(std::move(c), std::move(options)).value();
  }

  // Reads client at the time of the call, so a test that assigns a new client must do so before it
  // builds the tool.
  PlanToolHandles handles() const { return PlanToolHandles{client, nullptr, nullptr}; }

  // A stored plan of the default workspace.
  nlohmann::json seed_plan(nlohmann::json fields) {
    if (!fields.contains("workspace_id")) fields["workspace_id"] = kPlanWorkspace;
    return store->seed(qx::testing::StoreKind::plans, fields);
  }

  // What the tool itself sent: the scope's project and workspace checks
  // left out.
  std::vector<qx::testing::RecordedRequest> sent_by_tool() const {
    std::vector<qx::testing::RecordedRequest> out;
    for (auto& r : fake.requests()) {
      const bool scope_check = r.method == "GET" && (r.path.starts_with("/api/v1/projects/") ||
                                                     r.path.starts_with("/api/v1/workspaces/"));
      if (!scope_check) out.push_back(std::move(r));
    }
    return out;
  }

  // Keeps the query string and the order of sending, so a comparison also catches an extra,
  // missing or reordered request.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : sent_by_tool()) out.push_back(r.method + " " + r.target);
    return out;
  }

  qx::testing::FakeService fake;

 private:
  client::RequestScopeReader saved_reader_;

 protected:
  std::shared_ptr<qx::testing::MemoryStore> store;
  std::shared_ptr<qx::testing::ProjectStore> projects = qx::testing::ProjectStore::install(fake);
  client::McpClient client;
};

}  // namespace qx::tools::testing
