// What the entity tool's service tests share: the fake service with its
// entity store, the tool on a client of its own, and a session manager on
// another client, so the session's scope and the client's configured
// defaults can be told apart.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake-service/entity_store.hpp"
#include "mcp-client/client_fixture.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/entity/tool.hpp"
#include "mcp-tools/product_layer.hpp"

namespace qx::tools::testing {

inline constexpr const char* kEntityWs = "11111111-1111-4111-8111-111111111111";
inline constexpr const char* kEntityPj = "33333333-3333-4333-8333-333333333333";
inline constexpr const char* kEntityDefaultWs = "55555555-5555-4555-8555-555555555555";
inline constexpr const char* kEntityDefaultPj = "66666666-6666-4666-8666-666666666666";
inline constexpr const char* kEntityRecord = "e0000000-0000-4000-8000-00000000beef";

inline std::string entity_text(const types::ToolResult& result) {
  return std::get<types::ContentItem::Text>(result.content.at(0).item).text;
}

inline std::string entity_refusal(const ToolOutcome& outcome) {
  if (outcome) return "succeeded: " + entity_text(*outcome);
  const auto* v = outcome.error().get<types::ClientError::Validation>();
  return v ? v->text : types::to_string(outcome.error());
}

class EntityFixture : public qx::testing::ClientFixture {
 protected:
  EntityFixture()
      : entities(qx::testing::EntityStore::install(fake)),
        sessions(std::make_shared<session::SessionManager>(make_client(), config())) {}

  // The tool on a client whose configuration has the given defaults.
  ToolOutcome call(nlohmann::json arguments, std::optional<std::string> default_ws = {},
                   std::optional<std::string> default_pj = {}) {
    types::ClientConfig c = config();
    c.default_workspace_id = std::move(default_ws);
    c.default_project_id = std::move(default_pj);
    auto tool = make_entity_tool({make_client(std::move(c)), sessions, product_layer});
    ToolContext context{.name = "entity"};
    return tool->run(std::move(arguments), context);
  }

  void bind_session(std::optional<std::string> ws, std::optional<std::string> pj) {
    sessions->replace_scope(std::nullopt, types::Uuid::parse_optional(ws),
                            types::Uuid::parse_optional(pj));
  }

  std::vector<qx::testing::RecordedRequest> sent() const { return fake.requests(); }

  nlohmann::json sent_body(std::size_t index = 0) const {
    return nlohmann::json::parse(fake.requests().at(index).body);
  }

  std::shared_ptr<qx::testing::EntityStore> entities;
  std::shared_ptr<session::SessionManager> sessions;
  std::shared_ptr<ProductLayer> product_layer;
};

}  // namespace qx::tools::testing
