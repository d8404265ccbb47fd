// What the qa tool tests share: the fake service with its Q&A agent and KB
// routes, the tool on a client pointed at it, and readers of an outcome.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "fake-service/qa_kb_store.hpp"
#include "fake-service/tool_domain_routes.hpp"
#include "mcp-client/client_fixture.hpp"
#include "mcp-tools/domains/qa/tool.hpp"

namespace qx::tools::testing {

// Gives each test its own fake service, client and tool. A test runs an action with call, or with
// send when it also wants the request that was caused. The static readers turn an outcome into a
// plain value even when it is of the other kind, so a failed comparison prints the cause.
inline constexpr const char* kQaWs = "11111111-1111-4111-8111-111111111111";
inline constexpr const char* kQaPj = "33333333-3333-4333-8333-333333333333";
inline constexpr const char* kQaUser = "44444444-4444-4444-8444-444444444444";
// Contains letters, unlike the ids above, so changing its case gives a different text.
inline constexpr const char* kQaItem = "5e5e5e5e-5e5e-45e5-85e5-5e5e5e5e5e5e";

class QaToolFixture : public qx::testing::ClientFixture {
 protected:
  QaToolFixture() : tool(make_qa_tool(make_client())) {
    qx::testing::install_tool_domain_routes(fake);
    kb = qx::testing::QaKbStore::install(fake);
  }

  ToolOutcome call(nlohmann::json arguments) {
    ToolContext context{.name = "qa"};
    return tool->run(std::move(arguments), context);
  }

  // A call's outcome and its one request (none after a refusal).
  struct QaSent {
    ToolOutcome outcome;
    std::optional<qx::testing::RecordedRequest> request;
  };
  QaSent send(nlohmann::json arguments) {
    // Drops what earlier calls sent, so the request returned belongs to this call alone.
    fake.clear_requests();
    ToolOutcome outcome = call(std::move(arguments));
    const auto sent = fake.requests();
    EXPECT_LE(sent.size(), 1u);
    if (sent.empty()) return {std::move(outcome), std::nullopt};
    return {std::move(outcome), sent.front()};
  }

  static std::string text_of(const ToolOutcome& outcome) {
    if (!outcome) return "failed: " + types::to_string(outcome.error());
    const auto* text = std::get_if<types::ContentItem::Text>(&outcome->content.at(0).item);
    return text != nullptr ? text->text : std::string("(no text)");
  }
  static std::string refusal_of(const ToolOutcome& outcome) {
    if (outcome) return "succeeded";
    const auto* v = outcome.error().get<types::ClientError::Validation>();
    return v != nullptr ? v->text : types::to_string(outcome.error());
  }
  static nlohmann::json content_of(const ToolOutcome& outcome) {
    // Null stands both for a failed call and for a success without structured content; check the
    // outcome itself to tell them apart.
    if (!outcome || !outcome->structured_content) return nullptr;
    return outcome->structured_content->get();
  }

  // A test may replace this with a tool on another client; call uses whichever one is held.
  std::shared_ptr<BoundTool> tool;
  std::shared_ptr<qx::testing::QaKbStore> kb;
};

}  // namespace qx::tools::testing
