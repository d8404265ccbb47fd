// What the coordination tool tests share: the fake service with its
// coordination store, the tool on a client pointed at it, and readers of an
// outcome and of the requests it sent.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake-service/coordination_store.hpp"
#include "mcp-client/client_fixture.hpp"
#include "mcp-tools/domains/coordination/tool.hpp"

namespace qx::tools::testing {

// The argument ids and the default ids all differ, so an id found in a request shows whether it
// came from the call's arguments or from the stored configuration.
inline constexpr const char* kCoordWs = "11111111-1111-4111-8111-111111111111";
inline constexpr const char* kCoordPj = "33333333-3333-4333-8333-333333333333";
inline constexpr const char* kCoordDefaultWs = "22222222-2222-4222-8222-222222222222";
inline constexpr const char* kCoordDefaultPj = "44444444-4444-4444-8444-444444444444";
inline constexpr const char* kCoordNotice = "abcdef01-2345-4678-89ab-cdef01234567";

class CoordinationToolFixture : public qx::testing::ClientFixture {
 protected:
  // The store is installed in the fake service before the client and tool are built. A test that
  // needs another configuration calls use_client again, which replaces the tool and leaves the
  // store in place.
  CoordinationToolFixture() : store(qx::testing::CoordinationStore::install(fake)) {
    use_client(config());
  }

  void use_client(types::ClientConfig c) { tool = make_coordination_tool(make_client(std::move(c))); }

  // The configuration with stored default ids, as a bound stdio session has.
  types::ClientConfig config_with_defaults() const {
    types::ClientConfig c = config();
    c.default_workspace_id = kCoordDefaultWs;
    c.default_project_id = kCoordDefaultPj;
    return c;
  }

  struct CoordinationSent {
    ToolOutcome outcome;
    std::vector<qx::testing::RecordedRequest> requests;
  };
  CoordinationSent send(nlohmann::json arguments) {
    // Requests recorded earlier are dropped first, so the returned list holds this call's requests
    // only, even when a test calls send several times.
    fake.clear_requests();
    ToolContext context{.name = "coordination"};
    ToolOutcome outcome = tool->run(std::move(arguments), context);
    return {std::move(outcome), fake.requests()};
  }

  static std::string text_of(const ToolOutcome& outcome) {
    if (!outcome) return "failed: " + types::to_string(outcome.error());
    // A success without content makes at(0) throw, which fails the test; content of another kind
    // gives the placeholder text instead.
    const auto* text = std::get_if<types::ContentItem::Text>(&outcome->content.at(0).item);
    return text != nullptr ? text->text : std::string("(no text)");
  }
  // Each outcome yields a string, so a comparison with the expected refusal also shows an
  // unexpected success or an error of another kind.
  static std::string refusal_of(const ToolOutcome& outcome) {
    if (outcome) return "succeeded";
    const auto* v = outcome.error().get<types::ClientError::Validation>();
    return v != nullptr ? v->text : "not a refusal: " + types::to_string(outcome.error());
  }
  static nlohmann::json body_of(const qx::testing::RecordedRequest& request) {
    // With exceptions turned off, a body that is not JSON parses to a discarded value, which
    // equals no expected object, so the comparison fails rather than the parse throwing.
    return nlohmann::json::parse(request.body, nullptr, false);
  }

  std::shared_ptr<qx::testing::CoordinationStore> store;
  std::shared_ptr<BoundTool> tool;
};

}  // namespace qx::tools::testing
