// The instruct tool through the built executable over stdio: entries
// pushed, read back and acknowledged in the fake's store, and a refusal
// reaching the agent as a tool error with nothing sent for it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "executable.hpp"
#include "fake-service/fake_service.hpp"
#include "fake-service/flash_store.hpp"
#include "fake-service/tool_domain_routes.hpp"
#include "support/temp_folder.hpp"
#include "tool_calls.hpp"

namespace qx::server::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

constexpr const char* kInstructStdioWorkspace = "66666666-6666-4666-8666-666666666666";

// Each test gets its own fake service, store and home folder, so entries pushed by one test cannot
// show up in another's counts.
class InstructStdioTest : public ::testing::Test {
 protected:
  InstructStdioTest() {
    qx::testing::install_tool_domain_routes(fake);
    flash = qx::testing::FlashStore::install(fake);
  }

  // Points the executable at this fixture's home folder and at the address of its fake service.
  EnvChanges env() { return service_env(home.path().string(), fake.base_url()); }

  qx::testing::FakeService fake;
  std::shared_ptr<qx::testing::FlashStore> flash;
  qx::testing::TempFolder home{"qx-instruct-stdio"};
};

// The calls build on each other: get finds the two pushed entries, ack names the id "r1" given in
// the push, and stats still counts two instructions, so acknowledging an entry does not remove it.
TEST_F(InstructStdioTest, PushGetAckAndARefusal) {
  const json scope = {{"workspace_id", kInstructStdioWorkspace}, {"session_id", "agent-1"}};
  auto args = [&](json extra) {
    // Works on a copy, so the keys of one call do not leak into the next through `scope`.
    json out = scope;
    out.update(extra);
    return out;
  };
  const auto results = call_tools(
      {{"instruct", args({{"action", "push"},
                          {"entries", {{{"text", "prefer small commits"}, {"id", "r1"}},
                                       {{"text", "never force-push"}, {"critical", true}}}}})},
       {"instruct", args({{"action", "get"}})},
       {"instruct", args({{"action", "ack"}, {"ids", {"r1"}}})},
       {"instruct", args({{"action", "stats"}})},
       {"instruct", {{"action", "get"}, {"workspace_id", kInstructStdioWorkspace}, {"session_id", " "}}}},
      env());
  ASSERT_EQ(results.size(), 5u);
  // Stops before index 4, the call with a blank session_id, which is refused as if the id were
  // missing. A result without isError counts as a success.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(results[i].value("isError", false), false) << results[i].dump();
  }
  EXPECT_EQ(first_text(results[0]), "Pushed instruction entries (accepted 2, suppressed 0).");
  EXPECT_EQ(first_text(results[1]),
            "Loaded 2 workspace/global instruction entries. Project-scoped entries were "
            "intentionally withheld because project_id was omitted.");
  EXPECT_EQ(first_text(results[2]), "Acknowledged 1 instruction entries.");
  EXPECT_EQ(first_text(results[3]), "Session stats loaded (version 2, instructions 2).");
  EXPECT_EQ(results[4].value("isError", false), true);
  EXPECT_THAT(first_text(results[4]), HasSubstr("session_id is required"));

  // The refused call sent nothing: one get reached the store.
  EXPECT_EQ(flash->bodies("get").size(), 1u);
  const std::vector<json> pushed = flash->bodies("push");
  ASSERT_EQ(pushed.size(), 1u);
  // Comparing the whole object shows that the entry keeps its critical flag and that no key, such
  // as an id, is added to it on the way.
  EXPECT_EQ(pushed[0]["entries"][1], (json{{"text", "never force-push"}, {"critical", true}}));
}

}  // namespace
}  // namespace qx::server::testing
