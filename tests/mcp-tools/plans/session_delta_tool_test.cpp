// `session_delta` on the fake's event listing: the scope it asks for, the
// counts, events before `since` left out, and its refusals; and the plan
// and delta tools reached through the `session` tool.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/plans/plan_tools.hpp"
#include "mcp-tools/domains/session/session_tool.hpp"
#include "mcp-tools/product_layer.hpp"
#include "plan_fixture.hpp"
#include "support/test_client.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;
using qx::testing::StoreKind;
namespace replies = qx::testing::replies;

class SessionDeltaTest : public PlanToolTest {
 protected:
  // The tool is built anew for each call, so a test that replaces `client` is served by the new
  // one from then on.
  ToolOutcome delta(json arguments) {
    return make_session_delta_tool(client)->call(std::move(arguments));
  }
};

TEST_F(SessionDeltaTest, CountsAndDropsEarlierEvents) {
  // One entry for each way a time can be read: plain UTC, an offset, a moment too early, an
  // unreadable word, and an entry that is no object. Only event 4 is certain to be older, so it
  // alone is dropped.
  const json events = json::array({
      json{{"id", "1"}, {"event_type", "decision"}, {"created_at", "2026-03-02T00:00:00Z"}},
      json{{"id", "2"}, {"event_type", "Decision "}, {"created_at", "2026-03-01T10:00:00+02:00"}},
      json{{"id", "3"}, {"created_at", "2026-03-01T09:00:00Z"}},
      json{{"id", "4"}, {"event_type", "decision"}, {"created_at", "2026-02-28T23:59:59Z"}},
      json{{"id", "5"}, {"event_type", "note"}, {"created_at", "yesterday"}},
      "not an event",
  });
  fake.route("GET", "/api/v1/memory/events/workspace/:ws",
             replies::json(json{{"items", events}}.dump()));
  // The leading space does not stop the time from being read, and it is echoed untouched, which
  // explains the two spaces in the expected text.
  const ToolOutcome outcome = delta({{"since", " 2026-03-01T00:00:00Z"}});
  // Event 2 is 08:00Z, event 4 precedes `since`; unreadable times stay.
  EXPECT_EQ(plan_outcome_text(outcome), "5 changes since  2026-03-01T00:00:00Z");
  const json value = outcome_structured(outcome);
  // `Decision ` with its capital and trailing space is not counted as a decision. The two counts
  // add up to 3 of the 5 kept entries, so they need not cover the whole list.
  EXPECT_EQ(value.at("new_decisions"), 1);
  EXPECT_EQ(value.at("new_memory"), 2);
  EXPECT_EQ(value.at("since"), " 2026-03-01T00:00:00Z");
  ASSERT_EQ(value.at("items").size(), 5u);
  // Index 3 holds id 5 because event 4 was removed and the order of the rest is kept.
  EXPECT_EQ(value.at("items")[3].at("id"), "5");
  EXPECT_EQ(targets(), std::vector<std::string>{std::string("GET /api/v1/memory/events/workspace/") +
                                                kPlanWorkspace + "?limit=20"});

  // A `since` that is no time stamp keeps every event.
  const ToolOutcome loose = delta({{"since", "last week"}, {"limit", 5}});
  EXPECT_EQ(plan_outcome_text(loose), "6 changes since last week");
  // Event 4 is back in the list and brings the decisions from 1 to 2.
  EXPECT_EQ(outcome_structured(loose).at("new_decisions"), 2);
  // The limit is only passed on to the service: six entries come back here and none is trimmed.
  EXPECT_TRUE(fake.requests().back().target.ends_with("?limit=5"));
}

TEST_F(SessionDeltaTest, ScopeAndUnexpectedReplies) {
  // A reply that is a bare array holds no `items`, and the tool reports zero changes instead of an
  // error.
  fake.route("GET", "/api/v1/memory/events/workspace/:ws", replies::json("[1,2]"));
  // This client has a project configured as well as a workspace; the last case below shows that
  // project being used as the default.
  client = make_client(true, true);
  struct Case {
    const char* name;
    json arguments;
    std::string query;
    std::string workspace;
  };
  const std::string other_project(kPlanOtherProject);
  // The first case borrows a project's id as its workspace, so the path proves the argument was
  // used, and the missing `project_id` proves that the configured project was left behind with the
  // configured workspace.
  const Case cases[] = {
      {"explicit workspace: no configured project",
       {{"since", "s"}, {"workspace_id", kPlanProject}}, "limit=20", kPlanProject},
      {"explicit project joins the configured workspace",
       {{"since", "s"}, {"project_id", kPlanProject}},
       std::string("project_id=") + kPlanProject + "&limit=20", kPlanWorkspace},
      {"unparsable ids count as not given",
       {{"since", "s"}, {"workspace_id", "nope"}, {"project_id", "nope"}},
       "project_id=" + other_project + "&limit=20", kPlanWorkspace},
  };
  for (const Case& c : cases) {
    // Needed because `targets()` is compared whole: requests of the previous case would otherwise
    // be found too.
    fake.clear_requests();
    const ToolOutcome outcome = delta(c.arguments);
    EXPECT_EQ(plan_outcome_text(outcome), "0 changes since s") << c.name;
    EXPECT_EQ(outcome_structured(outcome).at("items"), json::array()) << c.name;
    EXPECT_EQ(targets(), std::vector<std::string>{"GET /api/v1/memory/events/workspace/" +
                                                  c.workspace + "?" + c.query})
        << c.name;
  }
}

TEST_F(SessionDeltaTest, Refusals) {
  // A blank `since` passes the decoding and is refused by the tool's own check, while an absent
  // one fails earlier with a different text.
  EXPECT_EQ(refusal_text(delta({{"since", " \t "}})), "since timestamp is required");
  EXPECT_EQ(refusal_text(delta(json::object())), "missing field `since`");
  // With no default workspace, an unparsable id leaves nothing to fall back on, so the call is
  // refused before any request.
  client = make_client(false);
  EXPECT_EQ(refusal_text(delta({{"since", "s"}, {"workspace_id", "nope"}})),
            "workspace_id is required for listing memory events");
  EXPECT_EQ(fake.request_count(), 0u);
  const json schema = make_session_delta_tool(client)->input_schema();
  EXPECT_EQ(schema.at("required"), json::array({"since"}));
  // The limit is accepted, as the first test shows, but not advertised.
  EXPECT_FALSE(schema.at("properties").contains("limit"));
}

// Through `session`: the real targets, built per call.
class SessionForwardTest : public PlanToolTest {
 protected:
  // Each call gets a fresh session manager, so whatever one action leaves for the next has to live
  // in the fake's store.
  ToolOutcome session_call(json arguments) {
    auto sessions = std::make_shared<session::SessionManager>(
        client, qx::testing::fake_client_config(fake.base_url()));
    return make_session_tool(SessionToolHandles{client, sessions,
                                                std::make_shared<NoopProductLayer>()})
        ->call(std::move(arguments));
  }
};

TEST_F(SessionForwardTest, PlanAndDeltaActionsReachTheirTools) {
  // The event has no creation time and `t0` is no time stamp, so nothing can be filtered out.
  fake.route("GET", "/api/v1/memory/events/workspace/:ws",
             replies::json(R"({"items":[{"event_type":"decision"}]})"));
  EXPECT_EQ(plan_outcome_text(session_call({{"action", "delta"}, {"since", "t0"}})),
            "1 changes since t0");

  const json steps = json::array({json{{"id", "s1"},
                                       {"title", "Do it"},
                                       {"order", 1},
                                       {"description", "All of it"}}});
  const std::string captured =
      plan_outcome_text(session_call({{"action", "capture_plan"}, {"title", "Fwd"}, {"steps", steps}}));
  ASSERT_EQ(store->items(StoreKind::plans).size(), 1u) << captured;
  // The id comes from the store and not from the reply text, and the later steps reuse it, so
  // capturing has to come first.
  const std::string id = store->items(StoreKind::plans)[0].at("id");
  EXPECT_TRUE(captured.starts_with("Plan created: Fwd (ID: " + id + ")\nLinked tasks created: 1."))
      << captured;

  const std::string listed = plan_outcome_text(session_call({{"action", "list_plans"}}));
  EXPECT_TRUE(listed.starts_with("Found 1 plans.\n\nLatest actionable plan:\n- Fwd [draft]"))
      << listed;

  const std::string opened =
      plan_outcome_text(session_call({{"action", "get_plan"}, {"plan_id", id}, {"include_tasks", true}}));
  // The single captured step is found again as a pending task, which shows that capturing created
  // the linked task as well as the plan.
  EXPECT_NE(opened.find("Tasks (1 total):\n1. [pending] Do it"), std::string::npos) << opened;

  EXPECT_EQ(plan_outcome_text(session_call({{"action", "update_plan"}, {"plan_id", id},
                                       {"status", "active"}})),
            "Plan updated: Fwd\nLinked refs: linked_items supports doc|diagram|runbook|handoff.");
  // The reply text does not mention the status, so the store is read to prove that the update
  // arrived.
  EXPECT_EQ(store->items(StoreKind::plans)[0].at("status"), "active");
}

}  // namespace
}  // namespace qx::tools::testing
