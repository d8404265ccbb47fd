// The fake service and a client pointed at it, for the memory tools' node
// and decision work: the scope services they resolve with and a MemoryCall
// built from a few input members.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "fake-service/project_store.hpp"
#include "mcp-client/client.hpp"
#include "mcp-client/response_cache.hpp"
#include "mcp-tools/domains/memory/dispatch.hpp"
#include "mcp-tools/domains/scope/scope_resolution.hpp"

namespace qx::testing::memory_nodes {

inline constexpr std::string_view kWs = "3c8d2e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
inline constexpr std::string_view kProject = "0b5f3c1e-2a4d-4f6b-8c9e-1d2f3a4b5c6d";
inline constexpr std::string_view kIdA = "aaaaaaaa-1111-4222-8333-444444444444";
inline constexpr std::string_view kIdB = "bbbbbbbb-1111-4222-8333-444444444444";
inline constexpr std::string_view kIdC = "cccccccc-1111-4222-8333-444444444444";

inline std::string text_of(const types::ToolResult& result) {
  if (result.content.size() != 1) return "<" + std::to_string(result.content.size()) + " items>";
  const auto* text = std::get_if<types::ContentItem::Text>(&result.content[0].item);
  return text ? text->text : "<not text>";
}

inline nlohmann::json structured_of(const types::ToolResult& result) {
  return result.structured_content ? result.structured_content->get() : nlohmann::json();
}

class NodeToolsTest : public ::testing::Test {
 protected:
  NodeToolsTest() : saved_reader_(client::request_scope_reader()) {
    client::set_request_scope_reader({});
    // The scope resolver checks the project it is about to use.
    projects->add_workspace("Nodes", std::string(kWs));
    projects->add_project("nodes-app", std::string(kWs), std::nullopt, std::string(kProject));
  }
  ~NodeToolsTest() override { client::set_request_scope_reader(saved_reader_); }

  // The configured workspace stands in for a session binding.
  client::McpClient make_client(bool default_workspace = true) {
    types::ClientConfig c;
    c.base_url = fake.base_url();
    c.user_agent = "qx-test/1";
    c.api_key = "test-key";
    if (default_workspace) c.default_workspace_id = std::string(kWs);
    client::McpClientOptions options;
    options.sleeper = [](std::chrono::milliseconds) {};
    return client::new_mcp_client(std::move(c), std::move(options)).value();
  }

  tools::ScopeServices services(bool default_workspace = true) {
    return tools::ScopeServices{make_client(default_workspace), nullptr};
  }

  tools::MemoryCall call_of(tools::MemoryInput input, const client::McpClient& client) {
    const std::string action = input.action;
    return tools::MemoryCall{.input = std::move(input),
                             .action_key = action,
                             .explicit_workspace = std::nullopt,
                             .explicit_project = std::nullopt,
                             .effective_workspace = types::Uuid::parse(kWs).value(),
                             .effective_project = std::nullopt,
                             .is_personal = false,
                             .session = {},
                             .client = client,
                             .sessions = nullptr,
                             .product = nullptr,
                             .acceleration = nullptr,
                             .state = nullptr,
                             .context = context};
  }

  // Every request so far but the scope's project checks.
  std::vector<RecordedRequest> tool_requests() const {
    std::vector<RecordedRequest> out;
    for (auto& r : fake.requests()) {
      if (!(r.method == "GET" && r.path.starts_with("/api/v1/projects/")))
        out.push_back(std::move(r));
    }
    return out;
  }
  // "METHOD target" of those requests.
  std::vector<std::string> traffic() const {
    std::vector<std::string> out;
    for (const auto& r : tool_requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  nlohmann::json body_of(std::size_t index) const {
    return nlohmann::json::parse(tool_requests().at(index).body);
  }

  // A memory-search answer cached for some caller, to see whether a write
  // swept it.
  static std::string seed_memory_search(const client::McpClient& c) {
    const std::string key =
        client::response_cache_key(client::cache_kind::MEMORY_SEARCH, "someone", {});
    c.cache().insert(key, nlohmann::json(1), std::chrono::seconds(300));
    return key;
  }

  FakeService fake;
  std::shared_ptr<ProjectStore> projects = ProjectStore::install(fake);
  tools::ToolContext context{};

 private:
  client::RequestScopeReader saved_reader_;
};

// A decisions listing whose items carry these titles and ids.
inline std::string decisions_listing(
    std::initializer_list<std::pair<std::string_view, std::string_view>> items) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [title, id] : items) list.push_back({{"id", id}, {"title", title}});
  return nlohmann::json{{"items", list}, {"schema_version", "decisions.v1"}}.dump();
}

}  // namespace qx::testing::memory_nodes
