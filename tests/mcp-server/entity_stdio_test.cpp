// The entity tool through the built executable over stdio: a handoff made,
// listed, found by its title and removed again, and a refusal, against the
// fake's entity store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "executable.hpp"
#include "fake-service/entity_store.hpp"
#include "fake-service/fake_service.hpp"
#include "fake-service/tool_domain_routes.hpp"
#include "support/temp_folder.hpp"
#include "tool_calls.hpp"

namespace qx::server::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Sends four calls in one batch to a child process that service_env points at the in-process fake,
// then compares the results by index. The calls build on each other: the list counts the record
// the create made, and the delete finds it by title, so their order matters. The store is read
// last, from this process.
constexpr const char* kEntityStdioWs = "5b0c7a0e-2f43-4c1d-9a51-0d6f1e2a3b41";

TEST(EntityStdioTest, AHandoffIsMadeFoundAndRemoved) {
  qx::testing::FakeService fake;
  qx::testing::install_tool_domain_routes(fake);
  auto entities = qx::testing::EntityStore::install(fake);
  qx::testing::TempFolder home{"qx-entity-stdio"};
  const json scope = {{"workspace_id", kEntityStdioWs}};
  // Takes its arguments by value, so each call gets its own copy with the workspace merged in; the
  // epic call goes without one and is still refused for its kind.
  auto with_scope = [&](json arguments) {
    arguments.update(scope);
    return arguments;
  };
  // "Handoff" and "LIST" check that letter case is ignored, and the delete's id is a lower-case
  // fragment of the title, not an id.
  const auto results = call_tools(
      {{"entity", with_scope({{"kind", "handoff"},
                              {"action", "create"},
                              {"body", {{"title", "Parser rewrite handoff"}, {"summary", "s"}}}})},
       {"entity", with_scope({{"kind", "Handoff"}, {"action", "LIST"}})},
       {"entity", with_scope({{"kind", "handoff"}, {"action", "delete"}, {"id", "parser rewrite"}})},
       {"entity", {{"kind", "epic"}, {"action", "list"}}}},
      service_env(home.path().string(), fake.base_url()));
  ASSERT_EQ(results.size(), 4u);
  // An absent isError counts as success.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(results[i].value("isError", false), false) << results[i].dump();
  }
  EXPECT_THAT(first_text(results[0]), HasSubstr("Created handoff: **Parser rewrite handoff** (id: "));
  EXPECT_THAT(first_text(results[1]),
              HasSubstr("Found 1 handoffs:\n\n1. **Parser rewrite handoff** (id: "));
  EXPECT_THAT(first_text(results[2]),
              HasSubstr("Resolved \"parser rewrite\" to handoff **Parser rewrite handoff**"));
  EXPECT_THAT(first_text(results[2]), HasSubstr("\nDeleted handoff "));
  EXPECT_EQ(results[3].value("isError", false), true);
  EXPECT_THAT(first_text(results[3]), HasSubstr("Unknown entity kind: 'epic'. Valid kinds: ticket,"));
  // The delete's text alone would not prove the record gone.
  EXPECT_TRUE(entities->records("handoffs").empty());
}

}  // namespace
}  // namespace qx::server::testing
