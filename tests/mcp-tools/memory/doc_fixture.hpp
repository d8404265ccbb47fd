// A client on the in-process fake service for the document and diagram
// tests, with request helpers.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "mcp-client/client.hpp"

namespace qx::testing {

// These ids have to be well-formed, since the tests parse them as Uuid and take the value
// unchecked. They all differ, so a mixed-up id shows in a comparison.
inline constexpr std::string_view kDocsWs = "11111111-1111-4111-8111-111111111111";
inline constexpr std::string_view kDocsProj = "22222222-2222-4222-8222-222222222222";
inline constexpr std::string_view kDocsCfgWs = "33333333-3333-4333-8333-333333333333";
inline constexpr std::string_view kDocsCfgProj = "44444444-4444-4444-8444-444444444444";
inline constexpr std::string_view kDocA = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
inline constexpr std::string_view kDocB = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
inline constexpr std::string_view kDocC = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";

// Gives each test its own fake service and clears the client's request scope reader, which lives
// outside the fixture. The reader is saved before it is cleared and put back in the destructor, so
// tests that run later find it as it was.
class DocServiceTest : public ::testing::Test {
 private:
  client::RequestScopeReader saved_reader_;

 protected:
  DocServiceTest() : saved_reader_(client::request_scope_reader()) {
    client::set_request_scope_reader({});
  }
  ~DocServiceTest() override { client::set_request_scope_reader(saved_reader_); }

  types::ClientConfig config(bool defaults = false) const {
    types::ClientConfig c;
    c.base_url = fake.base_url();
    c.user_agent = "qx-test/1";
    c.api_key = "test-key";
    // Left out by default, so that ids in a request cannot come from the configuration.
    if (defaults) {
      c.default_workspace_id = std::string(kDocsCfgWs);
      c.default_project_id = std::string(kDocsCfgProj);
    }
    return c;
  }
  client::McpClient make_client(bool defaults = false) {
    client::McpClientOptions options;
    // Returns at once, so a wait the client asks for costs the tests no time.
    options.sleeper = [](std::chrono::milliseconds) {};
    return client::new_mcp_client(config(defaults), std::move(options)).value();
  }

  // "METHOD path?query" of every request, in order.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) {
      out.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query));
    }
    return out;
  }
  // Throws when fewer than i + 1 requests were recorded.
  std::string body_of(std::size_t i) const { return fake.requests().at(i).body; }

  static nlohmann::json doc(std::string_view id, std::string_view title,
                            std::string_view type = "spec") {
    return {{"id", id}, {"title", title}, {"doc_type", type}, {"content", "body"}};
  }

  // Being in the base class, it is built before a derived fixture's client and destroyed after it.
  FakeService fake;
};

}  // namespace qx::testing
