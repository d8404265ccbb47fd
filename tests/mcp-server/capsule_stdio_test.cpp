// The capsule tool through the built executable over stdio: refusals reach
// the agent with the tool's own texts and send nothing; an id travels to the
// service as one path segment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "executable.hpp"
#include "fake-service/fake_service.hpp"
#include "fake-service/search_service.hpp"
#include "support/temp_folder.hpp"
#include "tool_calls.hpp"

namespace qx::server::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

class CapsuleStdioTest : public ::testing::Test {
 protected:
  EnvChanges env() {
    return service_env(home.path().string(), fake.base_url());
  }

  // Requests are picked by path but reported by target, which keeps the percent-encoding that the
  // last test checks. Other traffic of the server, such as session calls, is left out.
  std::vector<std::string> capsule_targets() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) {
      if (r.path.find("/capsules") != std::string::npos) out.push_back(r.method + " " + r.target);
    }
    return out;
  }

  // This must stay declared before search, whose initialiser installs its routes on it; members
  // are initialised in declaration order.
  qx::testing::FakeService fake;
  std::shared_ptr<qx::testing::SearchService> search = qx::testing::SearchService::install(fake);
  qx::testing::TempFolder home{"qx-capsule-stdio"};
};

TEST_F(CapsuleStdioTest, RefusalsCarryTheToolsTexts) {
  // Six ways to be refused: an action with a leading space, no action, an array in place of an
  // object, a dot-dot id, a blank id and a malformed project id.
  const auto results = call_tools({{"capsule", {{"action", " open"}}},
                                   {"capsule", json::object()},
                                   {"capsule", json::array({"get"})},
                                   {"capsule", {{"action", "GET"}, {"capsule_id", ".."}}},
                                   {"capsule", {{"action", "delete"}, {"capsule_id", "  "}}},
                                   {"capsule", {{"action", "list"}, {"project_id", "abc"}}}},
                                  env());
  ASSERT_EQ(results.size(), 6u);
  for (const auto& r : results) EXPECT_EQ(r.value("isError", false), true) << r.dump();
  // The two spaces after "Unknown action:" are the separator and the space of " open" echoed back,
  // so the action is not trimmed before it is matched.
  EXPECT_THAT(first_text(results[0]),
              HasSubstr("Validation error: Unknown action:  open. Available actions: open, get, "
                        "delete, list, create, share, chunk, stream, context_doc, "
                        "bootstrap_prompt, graph, audit, list_shares, revoke_share, ack, primer, "
                        "diff, schedule, schedule_list, schedule_delete, explain"));
  EXPECT_THAT(first_text(results[1]), HasSubstr("missing field `action`"));
  // An array is read as the struct's fields by position, so one element falls short of 48.
  EXPECT_THAT(first_text(results[2]),
              HasSubstr("invalid length 1, expected struct CapsuleInput with 48 elements"));
  // Upper-case GET gets as far as the id check, so the case of the action is ignored. An id of
  // ".." would otherwise step up one level in the request path.
  EXPECT_THAT(first_text(results[3]), HasSubstr("Invalid capsule_id"));
  // An id of spaces counts as absent, hence "required" and not "Invalid".
  EXPECT_THAT(first_text(results[4]), HasSubstr("capsule_id is required"));
  EXPECT_THAT(first_text(results[5]), HasSubstr("Invalid project_id"));
  EXPECT_TRUE(capsule_targets().empty());
}

TEST_F(CapsuleStdioTest, GetAndDeleteReachTheService) {
  const auto results = call_tools({{"capsule", {{"action", "Get"}, {"capsule_id", "cap a/b"}}},
                                   {"capsule", {{"action", "delete"}, {"capsule_id", "cap_7"}}}},
                                  env());
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].value("isError", false), false) << results[0].dump();
  EXPECT_THAT(first_text(results[0]), HasSubstr("\u2713 opened"));
  EXPECT_EQ(first_text(results[1]), "Sablecrate cap_7 deleted.");
  // The space becomes %20 and the slash %2F; a bare slash would split the id "cap a/b" into two
  // path segments. Comparing whole vectors also fixes the order and rules out a repeated request.
  EXPECT_EQ(capsule_targets(), (std::vector<std::string>{"GET /api/v1/capsules/cap%20a%2Fb",
                                                         "DELETE /api/v1/capsules/cap_7"}));
}

}  // namespace
}  // namespace qx::server::testing
