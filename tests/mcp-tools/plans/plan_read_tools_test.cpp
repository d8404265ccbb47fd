// `get_plan` and `list_plans` on the fake's plan store: how a plan is
// found, the exact reply texts and structured content, and the failures
// that end a call or are passed over.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "mcp-tools/domains/plans/plan_tools.hpp"
#include "plan_fixture.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;
using qx::testing::Reply;
using qx::testing::StoreKind;
namespace replies = qx::testing::replies;

std::string plan_item_id_of(const json& item) { return item.at("id").get<std::string>(); }

class GetPlanTest : public PlanToolTest {
 protected:
  // Builds a new tool for each call, so an assignment to client earlier in the test takes effect
  // here.
  ToolOutcome get(json arguments) { return make_get_plan_tool(handles())->call(std::move(arguments)); }
};

// With a project named and no plan_id or query, the tool picks a plan by itself. The completed
// plan is passed over, the active one is opened, and the draft is offered as the alternative.
TEST_F(GetPlanTest, LatestActionableInANamedProject) {
  seed_plan({{"title", "Done"}, {"status", "completed"}, {"project_id", kPlanProject},
             {"updated_at", "2026-05-01T00:00:00Z"}});
  const json live = seed_plan({{"title", "Live"}, {"status", "active"}, {"progress", 40},
                               {"project_id", kPlanProject}});
  const json idle = seed_plan({{"title", "Idle"}, {"project_id", kPlanProject}});
  seed_plan({{"title", "Elsewhere"}, {"project_id", kPlanOtherProject}});
  // The task is tied to the chosen plan by plan_id, and its plan_step_id comes back as the "step:
  // s1" suffix in the text.
  const json task = store->seed(StoreKind::tasks, {{"title", "Write code"},
                                                   {"plan_id", plan_item_id_of(live)},
                                                   {"plan_step_id", "s1"}});

  const ToolOutcome outcome = get({{"project_id", kPlanProject}});
  EXPECT_EQ(plan_outcome_text(outcome),
            "Resolved latest actionable plan automatically.\nNo manual plan_id was required.\n\n"
            "Plan: Live [active] (40.0% complete)\nID: " + plan_item_id_of(live) + "\n\n"
            "Tasks (1 total):\n1. [pending] Write code \u2014 id: " + plan_item_id_of(task) +
            " \u2014 step: s1\n"
            "\nOther actionable plans in scope (pass plan_id to switch):\n"
            "1. Idle [draft] (0.0%) \u2014 id: " + plan_item_id_of(idle) + "\n");
  // A named project: one listing only, and the plan with its tasks.
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           std::string("GET /api/v1/plans?workspace_id=") + kPlanWorkspace +
                               "&project_id=" + kPlanProject,
                           "GET /api/v1/plans/" + plan_item_id_of(live) + "?include_tasks=true"}));
  // Three plans are considered because the completed one still counts: Done, Live and Idle.
  // Elsewhere belongs to another project and is not counted. Only Idle is left as an alternative,
  // since Done is not actionable and Live is the plan opened.
  const json resolution = outcome_structured(outcome).at("plan_resolution");
  EXPECT_EQ(resolution.at("mode"), "latest_actionable");
  EXPECT_EQ(resolution.at("plans_considered"), 3);
  EXPECT_EQ(resolution.at("include_tasks"), true);
  EXPECT_EQ(resolution.at("resolved_plan_empty"), false);
  EXPECT_EQ(resolution.at("query"), nullptr);
  EXPECT_EQ(resolution.at("alternatives"),
            json::array({json{{"id", plan_item_id_of(idle)}, {"progress", 0.0}, {"status", "draft"},
                              {"title", "Idle"}}}));
}

// A plan_id settles the choice, so the query beside it is only echoed in the resolution and never
// used to search.
TEST_F(GetPlanTest, ExplicitIdSkipsTheListings) {
  // The steps cover the fallbacks of the text: order 2 prints as "2.", the fractional order 1.5
  // prints as "0.", and a step without a title prints as "Untitled". The blanks around the plan's
  // title are trimmed.
  const json plan = seed_plan({{"title", " Steps "},
                               {"steps", json::array({json{{"order", 2}, {"title", "Second"}},
                                                      json{{"order", 1.5}}})}});
  std::string upper = plan_item_id_of(plan);
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The id is given in upper case, in braces and with blanks around it; the request expected below
  // carries the stored form, so the tool normalises it before sending.
  const ToolOutcome outcome = get({{"plan_id", " {" + upper + "} "}, {"query", "other words"}});
  EXPECT_EQ(plan_outcome_text(outcome), "Plan: Steps [draft] (0.0% complete)\nID: " + plan_item_id_of(plan) +
                                       "\n\nSteps:\n2. Second\n0. Untitled\n\n");
  EXPECT_EQ(targets(), std::vector<std::string>{"GET /api/v1/plans/" + plan_item_id_of(plan)});
  const json resolution = outcome_structured(outcome).at("plan_resolution");
  // The plan counts as empty although it has two steps: with no progress and no tasks, steps alone
  // do not change that. Unlike the automatic choice above, an explicit id leaves include_tasks
  // false when the argument is absent, and the text carries no warning about an empty plan.
  EXPECT_EQ(resolution, (json{{"mode", "explicit_id"},
                              {"resolved_plan_id", plan_item_id_of(plan)},
                              {"query", "other words"},
                              {"include_tasks", false},
                              {"resolved_plan_empty", true},
                              {"alternatives", json::array()},
                              {"plans_considered", 1}}));
}

TEST_F(GetPlanTest, NamedQueryOnAnEmptyPlanWarns) {
  const json plan = seed_plan({{"title", "Fix login"}});
  // A blank plan_id is absent; a present query hides the title.
  const ToolOutcome outcome =
      get({{"plan_id", "  "}, {"query", " fix login "}, {"title", "ignored"}});
  EXPECT_EQ(plan_outcome_text(outcome),
            "Resolved plan matching 'fix login'.\nNo manual plan_id was required.\n\n"
            "Plan: Fix login [draft] (0.0% complete)\nID: " + plan_item_id_of(plan) + "\n\n"
            "Tasks: none found for this plan.\n"
            "\nHeads up: the resolved plan has no recorded progress or tasks yet \u2014 pass "
            "plan_id or query if you meant a different plan.\n");
  // The query is trimmed before it is percent-encoded, and a limit of 100 is sent although the
  // caller gave none.
  const std::string listing = std::string("GET /api/v1/plans?workspace_id=") + kPlanWorkspace +
                              "&query=fix%20login&limit=100";
  // Without a project the scoped and the workspace listing are the same request, and both are
  // still sent before the plan is fetched.
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           listing, listing,
                           "GET /api/v1/plans/" + plan_item_id_of(plan) + "?include_tasks=true"}));
  const json resolution = outcome_structured(outcome).at("plan_resolution");
  // The one plan is counted once per listing, 1 + 1 = 2, yet it does not turn up as its own
  // alternative.
  EXPECT_EQ(resolution.at("plans_considered"), 2);
  EXPECT_EQ(resolution.at("alternatives"), json::array());
  EXPECT_EQ(resolution.at("resolved_plan_empty"), true);
}

// The route gives the same 20 plans whatever the query says, so it is the tool that finds no match
// for 'zebra'. Their ids are no UUIDs, which does not matter here because the candidates are only
// listed and none is opened.
TEST_F(GetPlanTest, NothingResolvedListsTheCandidates) {
  json many = json::array();
  for (int i = 0; i < 20; ++i) many.push_back({{"id", "p" + std::to_string(i)}, {"title", "Plan"}});
  fake.route("GET", "/api/v1/plans", replies::data_wrapped(many.dump()));
  const ToolOutcome outcome = get({{"query", "zebra"}});
  const std::string text = plan_outcome_text(outcome);
  EXPECT_TRUE(text.starts_with("No plan title or description matched 'zebra'. 20 plan(s) in "
                               "scope \u2014 open one by id:\n1. Plan [draft] (0.0%) \u2014 id: "
                               "p0\n"))
      << text;
  // The text stops after 15 candidates and states the rest, 20 - 15 = 5.
  EXPECT_TRUE(text.ends_with("15. Plan [draft] (0.0%) \u2014 id: p14\n... 5 more not shown.\n"
                             "Then call session(action=\"get_plan\", plan_id=\"<id>\", "
                             "include_tasks=true).\n"))
      << text;
  // The structured content is not cut like the text: it holds all 20 candidates.
  const json resolution = outcome_structured(outcome).at("plan_resolution");
  EXPECT_EQ(resolution.at("mode"), "no_match_candidates");
  EXPECT_EQ(resolution.at("candidate_count"), 20);
  EXPECT_EQ(resolution.at("candidates").size(), 20u);
}

// An empty scope is a successful reply with advice, not an error. The wording depends on whether
// the caller named a plan.
TEST_F(GetPlanTest, NoPlansInScope) {
  EXPECT_EQ(plan_outcome_text(get(json::object())),
            "No plans found in the current workspace/project scope.\nCapture one with "
            "session(action=\"capture_plan\", title=\"...\", steps=[...]).\n");
  // With no query present the title takes its place, and the structured content reports it under
  // "query".
  const ToolOutcome named = get({{"title", "Ghost"}});
  EXPECT_EQ(plan_outcome_text(named),
            "No plan matched 'Ghost', and no plans exist in this scope yet.\nCapture one with "
            "session(action=\"capture_plan\", title=\"...\", steps=[...]), or pass an explicit "
            "plan_id.\n");
  EXPECT_EQ(outcome_structured(named),
            (json{{"plan_resolution", {{"mode", "no_match_no_plans"},
                                       {"query", "Ghost"},
                                       {"candidate_count", 0},
                                       {"candidates", json::array()}}}}));
}

// The first four calls must be refused before anything is sent. The request count after them
// covers the scope checks too, since it reads the fake directly and not through sent_by_tool.
TEST_F(GetPlanTest, FailuresAndPassedOverListing) {
  EXPECT_EQ(refusal_text(get({{"plan_id", "not-a-uuid"}})), "Invalid plan_id");
  // find() == 0 tests only the start of the message, so the rest of its wording is left open.
  EXPECT_EQ(refusal_text(get({{"limit", 2.5}})).find("invalid type"), 0u);
  // Arguments given as an array are read by position, so a wrong length is refused with the
  // expected number of fields.
  EXPECT_EQ(refusal_text(get(json::array({nullptr, "q"}))),
            "invalid length 2, expected struct GetPlanInput with 8 elements");
  EXPECT_EQ(refusal_text(make_get_plan_tool({make_client(false), nullptr, nullptr})->call(
                json::object())),
            "workspace_id is required to resolve plans. Run init(folder_path=\"...\") or pass "
            "workspace_id.");
  EXPECT_EQ(fake.request_count(), 0u);

  // A chosen plan whose id is no UUID, and a workspace listing that fails.
  client = make_client(true, true);
  // The two listings are told apart by the project filter: the scoped one succeeds with a plan,
  // the one for the whole workspace is refused with 403.
  fake.route("GET", "/api/v1/plans", [](const qx::testing::RecordedRequest& request) {
    if (request.query.find("project_id=") == std::string::npos) {
      return replies::error(403, "no access");
    }
    // This body is a bare array, while the candidates test wraps its list in a data object; the
    // tool reads both forms.
    return replies::json(R"([{"id":"plan-1","title":"Odd"}])");
  });
  // The message concerns the plan id and not the 403, which shows that the failed workspace
  // listing did not end the call.
  EXPECT_EQ(refusal_text(get(json::object())), "Latest plan has an invalid id");
  // The two requests are the listings. The bad id is refused before a plan fetch is made.
  EXPECT_EQ(sent_by_tool().size(), 2u);
}

class ListPlansTest : public PlanToolTest {
 protected:
  ToolOutcome list(json arguments) {
    return make_list_plans_tool(handles())->call(std::move(arguments));
  }
};

// Two listings overlap, and the merged result must hold each plan once and keep the order of the
// listings. The seeded plans also serve the later fetch by id, because only the listing route is
// replaced.
TEST_F(ListPlansTest, MergedListingWithPreviewAndTasks) {
  const json first = seed_plan({{"title", "Ship it"}, {"status", "active"}, {"progress", 12.345},
                                {"project_id", kPlanProject}});
  // The odd plans test the display: a plan without a title shows as "Untitled", a status keeps its
  // blanks, and the title marked "(no title)" below shows as "Untitled plan".
  const json odd = seed_plan({{"status", " paused "}, {"project_id", kPlanProject}});
  const json other = seed_plan({{"title", "Old notes (no title)"}, {"status", "archived"}});
  // The line break in the description must become a blank, so that the text shows "Do it" on one
  // line.
  const json task = store->seed(StoreKind::tasks, {{"title", "Task A"}, {"plan_id", plan_item_id_of(first)},
                                                   {"description", "Do\nit"}});
  client = make_client(true, true);
  // The configured project narrows the scoped listing; the workspace
  // listing adds the rest once.
  fake.route("GET", "/api/v1/plans", [&](const qx::testing::RecordedRequest& request) {
    // The reply depends only on whether a project filter is present. That is why plans seeded
    // under kPlanProject can appear in a listing for the configured kPlanOtherProject.
    if (request.query.find("project_id=") != std::string::npos) {
      return replies::json(json::array({first, odd}).dump());
    }
    return replies::json(json::array({first, odd, other}).dump());
  });
  // No include_tasks is given, and the tasks are fetched all the same. Progress 12.345 is printed
  // with one decimal, as 12.3%.
  const ToolOutcome outcome = list(json::object());
  EXPECT_EQ(plan_outcome_text(outcome),
            "Found 3 plans.\n\nLatest actionable plan:\n- Ship it [active] (12.3%) \u2014 id: " +
                plan_item_id_of(first) +
                "\nUse `session(action=\"get_plan\", query=\"...\", include_tasks=true)` to open "
                "a named plan, or omit `query` to open this plan automatically.\n\n"
                "Tasks (1 total):\n1. [pending] Task A \u2014 id: " + plan_item_id_of(task) +
                "\n   Do it\n\nPlans:\n"
                "1. Ship it [active] (12.3%) \u2014 id: " + plan_item_id_of(first) + "\n"
                "2. Untitled [ paused ] (0.0%) \u2014 id: " + plan_item_id_of(odd) + "\n"
                "3. Untitled plan [archived] (0.0%) \u2014 id: " + plan_item_id_of(other) + "\n");
  const json value = outcome_structured(outcome);
  // The sizes show the merge: 2 scoped plans and 3 workspace plans share two, so 2 + 3 - 2 = 3
  // remain.
  EXPECT_EQ(value.at("plans").size(), 3u);
  EXPECT_EQ(value.at("scoped_plans").size(), 2u);
  EXPECT_EQ(value.at("workspace_plans").size(), 3u);
  EXPECT_EQ(value.at("workspace_plan_fallback_used"), true);
  EXPECT_EQ(value.at("latest_plan_id"), plan_item_id_of(first));
  EXPECT_EQ(value.at("latest_plan").at("tasks").size(), 1u);
  EXPECT_EQ(value.at("resolved_scope"),
            (json{{"note", nullptr}, {"project_id", kPlanOtherProject},
                  {"workspace_id", kPlanWorkspace}}));
  // The hint is left out here, where a latest plan was found; the empty scope test below expects
  // it.
  EXPECT_FALSE(value.contains("resolution_hint"));
  EXPECT_EQ(value.at("query"), nullptr);
  EXPECT_EQ(value.at("limit"), nullptr);
}

// A named project limits the call to one listing, and with include_tasks false the preview needs
// no plan fetch. The blank status is treated as absent.
TEST_F(ListPlansTest, NamedProjectQueryAndNoTasks) {
  // Twelve plans are two more than the text lists: the heading still counts 12, while the numbered
  // lines end at 10.
  for (int i = 0; i < 12; ++i) {
    seed_plan({{"title", "Item " + std::to_string(i)}, {"project_id", kPlanProject}});
  }
  const ToolOutcome outcome = list({{"project_id", kPlanProject},
                                    {"query", "  item  "},
                                    {"status", "  "},
                                    {"limit", 0},
                                    {"include_tasks", false}});
  const std::string text = plan_outcome_text(outcome);
  EXPECT_TRUE(text.starts_with("Found 12 plans matching 'item'.\n\nLatest actionable plan:\n- "
                               "Item 0 [draft]"))
      << text;
  // Index 9 is the tenth seeded plan, "Item 9", because the numbering in the text starts at 1 and
  // the titles start at 0.
  EXPECT_TRUE(text.ends_with("10. Item 9 [draft] (0.0%) \u2014 id: " +
                             plan_item_id_of(store->items(StoreKind::plans)[9]) + "\n"))
      << text;
  EXPECT_EQ(text.find("Tasks"), std::string::npos);
  // One scoped listing (no limit sent for 0) and no plan fetch.
  EXPECT_EQ(targets(), std::vector<std::string>{std::string("GET /api/v1/plans?workspace_id=") +
                                                kPlanWorkspace + "&project_id=" + kPlanProject +
                                                "&query=item"});
  const json value = outcome_structured(outcome);
  EXPECT_EQ(value.at("workspace_plan_fallback_used"), false);
  // The workspace listing was not made, so its field is null and not an empty array.
  EXPECT_EQ(value.at("workspace_plans"), nullptr);
  EXPECT_EQ(value.at("query"), "item");
  EXPECT_EQ(value.at("status"), nullptr);
  // The limit of 0 is left out of the request but echoed as the caller gave it.
  EXPECT_EQ(value.at("limit"), 0);
}

// Finding no plans is a success with an empty list; a missing workspace and a refused scoped
// listing are failures.
TEST_F(ListPlansTest, EmptyScopeAndFailures) {
  const ToolOutcome outcome = list(json::object());
  EXPECT_EQ(plan_outcome_text(outcome), "Found 0 plans.\n\nPlans:\n");
  const json value = outcome_structured(outcome);
  EXPECT_EQ(value.at("latest_plan"), nullptr);
  EXPECT_EQ(value.at("resolution_hint"),
            "Call session(action=\"get_plan\", query=\"Fix Daily Recap On Dashboard\", "
            "include_tasks=true) to open a named plan.");

  // The successful call above left requests in the record, so it is cleared to let the zero count
  // below speak for the refused call alone.
  fake.clear_requests();
  EXPECT_EQ(refusal_text(make_list_plans_tool({make_client(false), nullptr, nullptr})->call(
                json::object())),
            "workspace_id is required to list plans. Run init(folder_path=\"...\") or pass "
            "workspace_id.");
  EXPECT_EQ(fake.request_count(), 0u);

  // A failing plan fetch leaves the preview from the listing.
  const json plan = seed_plan({{"title", "Only"}});
  // Only the fetch by id fails. The listing still comes from the store, and the plan line built
  // from it must survive the 500.
  fake.route("GET", "/api/v1/plans/:id", replies::error(500, "down"));
  const std::string text = plan_outcome_text(list(json::object()));
  EXPECT_NE(text.find("- Only [draft] (0.0%) \u2014 id: " + plan_item_id_of(plan) + "\n"), std::string::npos)
      << text;
  // The scoped listing's failure ends the call.
  fake.route("GET", "/api/v1/plans", replies::error(403, "no access"));
  const ToolOutcome refused = list(json::object());
  ASSERT_FALSE(refused.ok());
  // The service's refusal is passed on as an HTTP error and not turned into a validation text, so
  // refusal_text would not give a bare message for it.
  EXPECT_NE(refused.error().get<types::ClientError::Http>(), nullptr);
}

}  // namespace
}  // namespace qx::tools::testing
