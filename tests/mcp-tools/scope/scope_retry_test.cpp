/*
 * Runs two writing tools against a service that answers the first write with a missing project,
 * and checks the single recovery that follows. The fixture makes the session and the folder
 * mapping disagree, so the project id in each request body shows which of the two it came from.
 * Each test scripts the replies, calls the tool, then reads back the bodies sent and the
 * structured reply.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/domains/memory/create_node_tool.hpp"
#include "mcp-tools/domains/plans/plan_tools.hpp"
#include "scope_fixture.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;
namespace replies = qx::testing::replies;

// A write whose project is deleted between the resolution and the request:
// the tool recovers once, sends once more with the folder's project, and
// tells the agent which ids were replaced.
class ScopeRetry : public ScopeResolverFixture {
 protected:
  // The session holds kPA1 while the folder is mapped to kPA2. With the same project in both, a
  // retry could not be told from a plain repeat. The folder has to be made first, as the session
  // is bound to its path.
  ScopeRetry() {
    folder = mapped_folder("repo", kWsA, kPA2);
    bind_session(folder, kWsA, kPA1);
  }

  // Bodies come back in the order they were sent, so index 0 is the first attempt and index 1 the
  // retry.
  std::vector<json> bodies_sent_to(const std::string& path) const {
    std::vector<json> out;
    for (const auto& r : fake.requests()) {
      if (r.method == "POST" && r.path == path) out.push_back(json::parse(r.body));
    }
    return out;
  }

  // A failed call or one without structured content gives a null json, on which the at() calls of
  // expect_recovered throw and so fail the test.
  static json structured_of(const ToolOutcome& outcome) {
    if (!outcome.ok() || !outcome.value().structured_content) return nullptr;
    return outcome.value().structured_content->get();
  }

  // Stale and requested are the same id here because both tests ask for kPA1 by name.
  void expect_recovered(const json& reply) const {
    EXPECT_EQ(reply.at("scope_recovered"), true);
    EXPECT_EQ(reply.at("stale_project_id"), kPA1);
    EXPECT_EQ(reply.at("requested_project_id"), kPA1);
    EXPECT_EQ(reply.at("resolved_workspace_id"), kWsA);
    EXPECT_EQ(reply.at("resolved_project_id"), kPA2);
    EXPECT_EQ(reply.at("scope_recovery_note"),
              std::string("Reconnected to project_id ") + kPA2 +
                  " from current folder mapping because the prior project scope was stale.");
    // The reconnection is the session's scope from now on.
    EXPECT_EQ(sessions->snapshot_state().project_id, uuid(kPA2));
  }

  // Kept so that a test can bind the session to the same checkout again.
  std::string folder;
};

// A 404 that names the project, the combination StaleProjectErrors expects to be stale.
const qx::testing::Reply kProjectGone =
    replies::json(R"({"error":{"message":"Project not found","code":"not_found"}})", 404);

TEST_F(ScopeRetry, MemoryNodeWrite) {
  struct Case {
    const char* name;
    std::vector<qx::testing::Reply> replies;
    bool ok;
  };
  // The replies are listed in the order of the requests, one for each attempt.
  const Case cases[] = {
      {"one stale answer, then stored",
       {kProjectGone, replies::json(R"({"id":"n1","node_type":"fact","title":"T"})", 201)},
       true},
      // The retry's failure is final: no second recovery, no third write.
      {"stale twice", {kProjectGone, kProjectGone}, false},
  };
  for (const Case& c : cases) {
    // A recovered case leaves the session on kPA2, so the stale binding is put back before each
    // run.
    bind_session(folder, kWsA, kPA1);
    fake.clear_requests();
    fake.route("POST", "/api/v1/memory/nodes", c.replies);
    const auto tool = make_memory_create_node_tool({services().client, sessions});
    const ToolOutcome outcome =
        tool->call(json{{"node_type", "fact"}, {"title", "T"}, {"project_id", kPA1}});
    const auto bodies = bodies_sent_to("/api/v1/memory/nodes");
    // Exactly two writes: fewer means no retry, more means a second recovery. It is an ASSERT
    // because the lines below index both bodies.
    ASSERT_EQ(bodies.size(), 2u) << c.name;
    EXPECT_EQ(bodies[0].at("project_id"), kPA1) << c.name;
    EXPECT_EQ(bodies[1].at("project_id"), kPA2) << c.name;
    EXPECT_EQ(bodies[1].at("workspace_id"), kWsA) << c.name;
    ASSERT_EQ(outcome.ok(), c.ok) << c.name;
    if (c.ok) {
      expect_recovered(structured_of(outcome));
    } else {
      // The caller gets to see the service's message from the failed retry.
      EXPECT_NE(types::to_string(outcome.error()).find("Project not found"), std::string::npos);
    }
  }
}

TEST_F(ScopeRetry, PlanCapture) {
  // The first write meets the missing project, the second is stored.
  fake.route("POST", "/api/v1/plans",
             std::vector<qx::testing::Reply>{
                 kProjectGone, replies::json(R"({"id":"7a000000-0000-4000-8000-000000000001",
                                                "title":"Ship"})",
                                             201)});
  const auto tool = make_capture_plan_tool(PlanToolHandles{services().client, sessions, nullptr});
  // The steps go in as JSON text through dump(), not as an array. The explicit project_id makes
  // the first write carry the stale project.
  const ToolOutcome outcome = tool->call(
      json{{"title", "Ship"},
           {"steps", json::array({{{"id", "s1"},
                                   {"title", "Do it"},
                                   {"order", 1},
                                   {"description",
                                    "Touch the scope module and its tests; verify with the unit "
                                    "suite and a manual run."}}})
                         .dump()},
           {"create_tasks", false},
           {"project_id", kPA1}});
  ASSERT_TRUE(outcome.ok()) << types::to_string(outcome.error());
  const auto bodies = bodies_sent_to("/api/v1/plans");
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0].at("project_id"), kPA1);
  EXPECT_EQ(bodies[1].at("project_id"), kPA2);
  // The plan tool has to report the same recovery fields as the memory tool and move the session
  // to kPA2 as well.
  expect_recovered(structured_of(outcome));
}

}  // namespace
}  // namespace qx::tools::testing
