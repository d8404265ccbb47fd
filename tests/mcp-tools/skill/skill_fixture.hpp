// What the skill tool's service tests share: the fake service with its
// skill store, the tool on a client of its own (with its own configured
// defaults), and a session manager on another client, so the session's
// scope and the client's defaults can be told apart.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fake-service/skill_store.hpp"
#include "mcp-client/client_fixture.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/skill/tool.hpp"
#include "mcp-tools/product_layer.hpp"

namespace qx::tools::testing {

inline constexpr const char* kSkillWs = "11111111-1111-4111-8111-111111111111";
inline constexpr const char* kSkillPj = "33333333-3333-4333-8333-333333333333";
inline constexpr const char* kSkillDefaultWs = "55555555-5555-4555-8555-555555555555";
inline constexpr const char* kSkillDefaultPj = "66666666-6666-4666-8666-666666666666";
inline constexpr const char* kSkillA = "5c000000-0000-4000-8000-00000000000a";
inline constexpr const char* kSkillB = "5c000000-0000-4000-8000-00000000000b";

inline std::string skill_text(const types::ToolResult& result) {
  return std::get<types::ContentItem::Text>(result.content.at(0).item).text;
}

// The Validation text of a refusal, else the error's display text.
inline std::string skill_refusal_text(const ToolOutcome& outcome) {
  if (outcome) return "succeeded: " + skill_text(*outcome);
  const auto* v = outcome.error().get<types::ClientError::Validation>();
  return v ? v->text : types::to_string(outcome.error());
}

class SkillFixture : public qx::testing::ClientFixture {
 protected:
  SkillFixture()
      : skills(qx::testing::SkillStore::install(fake)),
        sessions(std::make_shared<session::SessionManager>(make_client(), config())) {}

  ToolOutcome call(nlohmann::json arguments) {
    types::ClientConfig c = config();
    c.default_workspace_id = default_ws;
    c.default_project_id = default_pj;
    c.gateway_mode = gateway_mode;
    auto tool = make_skill_tool({make_client(std::move(c)), sessions, product_layer});
    ToolContext context{.name = "skill"};
    return tool->run(std::move(arguments), context);
  }

  void bind_session(std::optional<std::string> ws, std::optional<std::string> pj,
                    std::optional<std::string> folder = {}) {
    sessions->replace_scope(std::move(folder), types::Uuid::parse_optional(ws),
                            types::Uuid::parse_optional(pj));
  }

  std::vector<qx::testing::RecordedRequest> sent() const { return fake.requests(); }

  nlohmann::json sent_body(std::size_t index) const {
    return nlohmann::json::parse(fake.requests().at(index).body);
  }

  // "METHOD target" of every request, in order.
  std::vector<std::string> sent_lines() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  std::shared_ptr<qx::testing::SkillStore> skills;
  std::shared_ptr<session::SessionManager> sessions;
  std::shared_ptr<ProductLayer> product_layer;
  std::optional<std::string> default_ws;
  std::optional<std::string> default_pj;
  bool gateway_mode = false;
};

}  // namespace qx::tools::testing
