// What the single-purpose graph tool tests share: a client on the fake
// service (search side and tool-domain routes), the two warm-cache layers
// as fakes, a runtime for the write-backs, and a call under a caller's
// user scope unless a test says otherwise.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "fake-service/search_service.hpp"
#include "fake-service/tool_domain_routes.hpp"
#include "mcp-client/client_fixture.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/graph/checks.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "support/fake_layers.hpp"

namespace qx::tools::testing {

// Kept in lower case on purpose of comparison: a test sends the same UUID with upper-case digits
// and expects this form in the body.
inline constexpr const char* kGraphWorkspace = "6f1c1f2e-3a4b-4c5d-8e9f-0a1b2c3d4e5f";
inline constexpr const char* kGraphProject = "11111111-2222-4333-8444-555555555555";
inline constexpr const char* kGraphNode = "a1b2c3d4-e5f6-4789-8abc-def012345678";
inline constexpr const char* kGraphUserScope = "qxuc:v2:k:graph";

class GraphToolFixture : public qx::testing::ClientFixture {
 protected:
  // The base class is built first, so `fake` exists when the search routes are installed on it.
  // The runtime member is complete before the body makes it the current one.
  GraphToolFixture() : search(qx::testing::SearchService::install(fake)) {
    qx::testing::install_tool_domain_routes(fake);
    types::Runtime::set_current(&runtime);
  }
  // The body runs before the members are destroyed, so the current runtime is cleared while
  // `runtime` is still alive and no pointer to a dead object stays behind. The product layer is
  // released before that.
  ~GraphToolFixture() override {
    product->release();
    types::Runtime::set_current(nullptr);
  }

  // Makes a new client on each call but passes on the same product layer. The layers are read at
  // the moment of the call, so a test has to set them up first.
  GraphToolHandles handles() { return {make_client(), nullptr, product, acceleration}; }

  ToolOutcome run(const std::shared_ptr<BoundTool>& tool, nlohmann::json arguments,
                  bool with_user_scope = true) {
    ToolContext context{.name = tool->definition().name};
    // The arguments are moved into the tool, so this lambda is good for one run; the line below
    // takes just one of its two branches.
    auto call = [&] { return tool->run(std::move(arguments), context); };
    return with_user_scope ? client::with_request_user_scope(kGraphUserScope, call) : call();
  }

  // The requests that reached one path, in order.
  std::vector<qx::testing::RecordedRequest> requests_to(std::string_view path) const {
    std::vector<qx::testing::RecordedRequest> out;
    for (auto& request : fake.requests()) {
      if (request.path == path) out.push_back(request);
    }
    return out;
  }
  // The one body sent to a path, parsed.
  nlohmann::json sent_body(std::string_view path) const {
    const auto sent = requests_to(path);
    EXPECT_EQ(sent.size(), 1u) << path;
    // With no request the expectation above has already failed, and a null value is returned
    // instead of reading an empty list. With several, the first body is returned.
    return sent.empty() ? nlohmann::json() : nlohmann::json::parse(sent.front().body);
  }

  // Reads the first content item only; no content, or a first item that is not text, gives an
  // empty string.
  static std::string text_of(const types::ToolResult& result) {
    if (result.content.empty()) return {};
    const auto* text = std::get_if<types::ContentItem::Text>(&result.content.front().item);
    return text ? text->text : std::string();
  }
  static nlohmann::json structured_of(const types::ToolResult& result) {
    return result.structured_content ? result.structured_content->get() : nlohmann::json();
  }
  // Puts success, another kind of error and a validation message into one string, so a failed
  // comparison shows which of them happened.
  static std::string refusal_of(const ToolOutcome& outcome) {
    if (outcome) return "accepted";
    if (outcome.error().get<types::ClientError::Validation>() == nullptr) {
      return "not a validation error: " + types::to_string(outcome.error());
    }
    return std::string(types::client_error_message(outcome.error()).value_or(""));
  }

  // Declared before the layers and the service, so it is destroyed after them.
  types::Runtime runtime{2};
  std::shared_ptr<qx::testing::FakeProductLayer> product =
      std::make_shared<qx::testing::FakeProductLayer>();
  // Null unless a test assigns it, which has to happen before handles() copies the pointer.
  std::shared_ptr<qx::testing::FakeAccelerationLayer> acceleration;
  std::shared_ptr<qx::testing::SearchService> search;
};

}  // namespace qx::tools::testing
