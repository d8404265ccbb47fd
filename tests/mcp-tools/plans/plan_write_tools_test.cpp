// `update_plan` and `capture_plan` on the fake's plan and task store: how
// the target is found, what goes out, the refusals before anything is
// sent, the linked tasks and the replies.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "mcp-tools/domains/plans/plan_linked_tasks.hpp"
#include "mcp-tools/domains/plans/plan_tools.hpp"
#include "plan_fixture.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;
using qx::testing::StoreKind;
namespace replies = qx::testing::replies;

// This is the lower-case, unbraced form that a UUID target must have in the request path, however
// the caller wrote it.
constexpr const char* kPlanUuid = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

// Gives an empty string when nothing was sent, because back() on an empty list is undefined.
std::string last_body(const qx::testing::FakeService& fake) {
  const auto seen = fake.requests();
  return seen.empty() ? std::string() : seen.back().body;
}

// Each call builds a new tool and goes through its JSON entry point, so reading the arguments is
// tested along with the request. Arguments are taken by value, which lets a test pass a table row
// and still keep it.
class UpdatePlanTest : public PlanToolTest {
 protected:
  ToolOutcome update(json arguments) {
    return make_update_plan_tool(handles())->call(std::move(arguments));
  }
};

// Once plan_id reads as a UUID, after trimming and dropping braces and upper case, no lookup
// happens. The query goes unused and the malformed workspace_id is not rejected.
TEST_F(UpdatePlanTest, UuidTargetIsUsedDirectly) {
  fake.route("PATCH", "/api/v1/plans/:id", replies::json(R"({"id":"x","title":7})"));
  const ToolOutcome outcome = update({{"plan_id", "  {AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE} "},
                                      {"query", "ignored"},
                                      {"workspace_id", "not even a uuid"},
                                      {"limit", 3}});
  // The reply's title is a number, so the text falls back to "Untitled" while the structured value
  // keeps the 7 untouched.
  EXPECT_EQ(plan_outcome_text(outcome),
            "Plan updated: Untitled\nLinked refs: linked_items supports "
            "doc|diagram|runbook|handoff.");
  EXPECT_EQ(targets(), std::vector<std::string>{std::string("PATCH /api/v1/plans/") + kPlanUuid});
  // An update without changes is still sent, with an empty object. Arguments that only serve the
  // lookup, such as query and limit, must not leak into the body.
  EXPECT_EQ(last_body(fake), "{}");
  EXPECT_EQ(outcome_structured(outcome), (json{{"id", "x"}, {"title", 7}}));
}

// A plan_id that is not a UUID serves as lookup text and takes precedence over query. The
// completed plan with the same title is seeded first, so the test fails if the lookup simply takes
// the first title match.
TEST_F(UpdatePlanTest, LookupTextFindsThePlanAndTheBodyCarriesOnlyWhatWasGiven) {
  seed_plan({{"title", "Release checklist"}, {"status", "completed"}});
  const json plan = seed_plan({{"title", "Release checklist"}});
  // The linked items arrive as JSON text here, which is accepted like an array. "Docs" and
  // "document" both become "doc", which makes the first two items the same kind and id; the first
  // one stays, with its extra member x. The blank title_snapshot is dropped. The unknown status
  // passes through unchecked.
  const ToolOutcome outcome = update(
      {{"plan_id", " release checklist "},
       {"query", "not used"},
       {"status", "someday"},
       {"steps", json::array()},
       {"goals", json::array({"g"})},
       {"linked_items", json::array({json{{"kind", " Docs "}, {"id", " d1 "}, {"x", 1}},
                                     json{{"kind", "document"}, {"id", "d1"}},
                                     json{{"kind", "handoff"}, {"id", "h"},
                                          {"title_snapshot", "  "}}})
                            .dump()}});
  EXPECT_EQ(plan_outcome_text(outcome),
            "Resolved plan matching 'release checklist'. No manual plan_id was required.\n"
            "Plan updated: Release checklist\nLinked refs: linked_items supports "
            "doc|diagram|runbook|handoff.");
  const auto seen = targets();
  ASSERT_EQ(seen.size(), 2u);
  // The lookup is trimmed and percent-encoded, and without a limit argument 100 is requested.
  EXPECT_EQ(seen[0], std::string("GET /api/v1/plans?workspace_id=") + kPlanWorkspace +
                         "&query=release%20checklist&limit=100");
  EXPECT_EQ(seen[1], "PATCH /api/v1/plans/" + plan.at("id").get<std::string>());
  const json sent_items = json::array({json{{"id", "d1"}, {"kind", "doc"}, {"x", 1}},
                                       json{{"id", "h"}, {"kind", "handoff"}}});
  // An empty steps array is sent as given, since empty means "set to nothing" and differs from an
  // absent member. The title is left out because it was only used to find the plan.
  EXPECT_EQ(json::parse(last_body(fake)), (json{{"goals", json::array({"g"})},
                                               {"linked_items", sent_items},
                                               {"status", "someday"},
                                               {"steps", json::array()}}));
  EXPECT_EQ(outcome_structured(outcome).at("linked_items"), sent_items);
}

// An empty linked_items in the reply is replaced by the items just sent, so the caller sees what
// was linked even when the service does not echo it.
TEST_F(UpdatePlanTest, SentLinkedItemsFillAnEmptyReply) {
  fake.route("PATCH", "/api/v1/plans/:id", replies::json(R"({"title":"T","linked_items":[]})"));
  const ToolOutcome outcome =
      update({{"plan_id", kPlanUuid},
              {"steps", json::array({json{{"id", "s"}, {"title", "S"}, {"order", 1}}})},
              {"linked_items", json::array({json{{"kind", "runbook"}, {"id", "r"}}})}});
  EXPECT_EQ(outcome_structured(outcome).at("linked_items"),
            json::array({json{{"id", "r"}, {"kind", "runbook"}}}));
  // A step without a description goes out as it is, with no null member added. capture_plan is
  // stricter and refuses a step whose description is blank.
  EXPECT_EQ(json::parse(last_body(fake)).at("steps"),
            json::array({json{{"id", "s"}, {"order", 1}, {"title", "S"}}}));
}

// The raw body is compared, not parsed JSON, so this also fixes that the order stays an integer,
// the accented letter goes out as UTF-8 and an empty description is sent instead of dropped.
TEST_F(UpdatePlanTest, EveryGivenMemberIsSentByName) {
  fake.route("PATCH", "/api/v1/plans/:id", replies::json(R"({"title":"T"})"));
  ASSERT_TRUE(update({{"plan_id", kPlanUuid},
                      {"title", "T \u00e9"},
                      {"description", ""},
                      {"status", "active"},
                      {"goals", json::array({"g1", "g2"})},
                      {"steps", json::array({json{{"title", "S"}, {"id", "s"}, {"order", 2}}})},
                      {"linked_items", json::array({json{{"kind", "diagram"}, {"id", "d"}}})}})
                  .ok());
  EXPECT_EQ(last_body(fake),
            R"({"description":"","goals":["g1","g2"],"linked_items":[{"id":"d","kind":"diagram"}],)"
            R"("status":"active","steps":[{"id":"s","order":2,"title":"S"}],"title":"T )"
            "\u00e9\"}");
}

// A plan titled "Alpha" exists, yet the first row is refused: a query that is present but blank
// ends the search for a target, so title_query is not tried. The last row shows title_query
// working when it stands alone.
TEST_F(UpdatePlanTest, RefusalsBeforeAnyChange) {
  seed_plan({{"title", "Alpha"}});
  struct Case {
    const char* name;
    json arguments;
    std::string message;
  };
  // Steps must be a real array here; text such as "[]" is refused, unlike linked_items, which may
  // be JSON text. The index in a linked item message starts at 0.
  const Case cases[] = {
      {"no target", {{"query", "  "}, {"title_query", "Alpha"}},
       "plan_id, query, or title is required for update_plan"},
      {"steps as a string", {{"plan_id", kPlanUuid}, {"steps", "[]"}},
       "invalid type: string \"[]\", expected a sequence"},
      {"kind not for plans",
       {{"plan_id", kPlanUuid}, {"linked_items", json::array({json{{"kind", "plan"}, {"id", "p"}}})}},
       "linked_items[0].kind 'plan' is invalid; use one of: doc, diagram, runbook, handoff"},
      {"no match", {{"title_query", "zzz"}},
       "No plan found matching 'zzz'. Try session(action=\"list_plans\", query=\"zzz\") to "
       "inspect candidates."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal_text(update(c.arguments)), c.message) << c.name;
  }
  EXPECT_EQ(refusal_text(update({{"plan_id", kPlanUuid}, {"goals", "[\"a\"]"}})).find("invalid type"),
            0u);
  // The limit is type-checked even though a UUID target never uses it, while a malformed
  // workspace_id passes in the same situation.
  EXPECT_EQ(refusal_text(update({{"plan_id", kPlanUuid}, {"limit", 2.5}})).find("invalid type"), 0u);
  // A lookup may read from the service before the refusal, so GET is allowed; any other method
  // would mean that a refused call had changed something.
  for (const auto& request : fake.requests()) EXPECT_EQ(request.method, "GET") << request.target;
}

// ---- capture_plan ----

json capture_step(const char* id, const char* title, int order, std::string description) {
  // The braces become a JSON object because each element is a pair that starts with a string.
  return {{"id", id}, {"title", title}, {"order", order}, {"description", std::move(description)}};
}

// Long enough to raise no warning about a thin description, so a test using it sees only the
// warnings it provokes elsewhere.
const std::string kRichText =
    "Touch the session module and its tests; verify with the unit suite and a manual run.";

// Plays the same part as the update fixture: raw JSON goes in, and the tests look at the outcome,
// the requests and the store.
class CapturePlanTest : public PlanToolTest {
 protected:
  ToolOutcome capture(json arguments) {
    return make_capture_plan_tool(handles())->call(std::move(arguments));
  }
};

// The plan is posted first because its id is needed by every task, then one task follows per step.
// Three things are deliberately poor: the short plan description, the missing goals and the thin
// text of s2. They give the three warnings and do not stop the save.
TEST_F(CapturePlanTest, SavesThePlanAndOneTaskPerStep) {
  const ToolOutcome outcome = capture(
      {{"title", " Ship the plan tools "},
       {"description", "short"},
       {"steps", json::array({capture_step("s1", "Records", 1, kRichText),
                              capture_step("s2", "Selection", 2, "  thin  "),
                              capture_step("s3", "Tools", 3, kRichText)})
                     .dump()},
       {"tags", json::array({"plans"})},
       {"project_id", kPlanProject}});
  const auto plans = store->items(StoreKind::plans);
  ASSERT_EQ(plans.size(), 1u);
  // The store assigns the id, so the expected text is built from it. The title is printed with its
  // surrounding blanks, since blanks matter only to the check for an empty title.
  const std::string plan_id = plans[0].at("id");
  EXPECT_EQ(plan_outcome_text(outcome),
            "Plan created:  Ship the plan tools  (ID: " + plan_id +
                ")\nLinked tasks created: 3. Task errors: 0. Plan quality warnings: 3.\n"
                "Linked refs: use linked_items with kinds doc|diagram|runbook|handoff (indexed "
                "kind+id refs).\nProgress: completed.");
  // The whole body, every member present.
  const auto seen = sent_by_tool();
  // One request for the plan and three for the tasks; the plan's body is therefore the first.
  ASSERT_EQ(seen.size(), 4u);
  json sent = json::parse(seen[0].body);
  EXPECT_EQ(sent.at("workspace_id"), kPlanWorkspace);
  EXPECT_EQ(sent.at("project_id"), kPlanProject);
  // Members that were not given go out as explicit nulls, unlike update_plan, which leaves them
  // out. at() throws on a missing key, so these lines also prove that the member is there.
  EXPECT_EQ(sent.at("goals"), nullptr);
  EXPECT_EQ(sent.at("linked_items"), nullptr);
  EXPECT_EQ(sent.at("is_personal"), false);
  // The plan keeps the step's description untrimmed; only the task text built from it below is
  // trimmed to "thin".
  EXPECT_EQ(sent.at("steps").at(1), capture_step("s2", "Selection", 2, "  thin  "));

  const auto tasks = store->items(StoreKind::tasks);
  ASSERT_EQ(tasks.size(), 3u);
  // Each task inherits the plan's tags and project and takes its step's id and order, with
  // "medium" as the default priority. is_personal is absent from a task when the caller did not
  // give it, although the plan body carries false.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(tasks[i].at("plan_id"), plan_id);
    EXPECT_EQ(tasks[i].at("plan_step_id"), "s" + std::to_string(i + 1));
    EXPECT_EQ(tasks[i].at("order"), i + 1);
    EXPECT_EQ(tasks[i].at("priority"), "medium");
    EXPECT_EQ(tasks[i].at("tags"), json::array({"plans"}));
    EXPECT_EQ(tasks[i].at("project_id"), kPlanProject);
    EXPECT_FALSE(tasks[i].contains("is_personal"));
  }
  // Without explicit tasks, the description is composed from the step: a heading with its id and
  // title, the trimmed step text, then fixed acceptance criteria.
  EXPECT_EQ(tasks[1].at("description"),
            "Plan step `s2`: Selection\n\nScope and work:\nthin\n\nAcceptance criteria:\n- "
            "Complete the concrete work described for this step.\n- Record verification results "
            "before marking the task complete.\n- Update this task status as work moves from "
            "pending to in_progress to completed.");

  const json value = outcome_structured(outcome);
  // The order is fixed: warnings about the plan itself first, then those about steps.
  EXPECT_EQ(value.at("plan_quality_warnings"),
            json::array({"Plan description is thin; include scope, constraints, affected areas, "
                         "and verification.",
                         "Plan goals are missing; include success criteria as goals.",
                         "Step 's2' description is thin; include files/modules, acceptance "
                         "criteria, and test expectations."}));
  const json creation = value.at("linked_task_creation");
  EXPECT_EQ(creation.at("requested"), true);
  EXPECT_EQ(creation.at("created_count"), 3);
  // The reply lists a short form of each task, not the stored record with its description, tags
  // and priority.
  EXPECT_EQ(creation.at("created_tasks").at(0),
            (json{{"id", tasks[0].at("id")}, {"plan_step_id", "s1"}, {"status", "pending"},
                  {"title", "Records"}}));
  EXPECT_EQ(value.at("operation_status").at("operation"), "capture_plan");
  EXPECT_EQ(value.at("user_visibility_hint").at("announce_now"), "Plan saved successfully.");
}

// All checks run before the first request, so a refused call cannot leave a plan without its
// tasks. The count at the end covers every row together.
TEST_F(CapturePlanTest, RefusalsSendNothing) {
  // A valid step for the rows that are meant to fail at a later check; without it they would stop
  // at the refusal for missing steps.
  const json good = capture_step("s1", "Records", 1, kRichText);
  const std::string long_title(201, 'x');
  struct Case {
    const char* name;
    json arguments;
    std::string message;
  };
  // The first fault found is the one reported. The blank title row has no steps either, yet only
  // the title is named, and the step without an order also lacks a description. An absent title
  // fails while the arguments are read and so gets a different message from a blank one. Explicit
  // tasks are checked even when create_tasks is false.
  const Case cases[] = {
      {"blank title", {{"title", "   "}}, "title is required"},
      {"no steps", {{"title", "T"}, {"steps", json::array()}},
       "capture_plan requires at least one structured step with id, title, order, and "
       "description. Do not save plans as generic memory events."},
      {"blank step id, later faults unreported",
       {{"title", "T"},
        {"steps", json::array({capture_step("  ", "A", 1, "x"), capture_step("s2", "", 2, "")})}},
       "each plan step requires a non-empty id"},
      {"step title is a path",
       {{"title", "T"}, {"steps", json::array({capture_step("s1", "src/a/b.cpp", 1, "x")})}},
       "plan step 's1' has an unusable title: title \"src/a/b.cpp\" is a bare file path \u2014 "
       "describe the work (e.g. \"Update b.cpp\") and reference the path in the description"},
      {"step without description",
       {{"title", "T"}, {"steps", json::array({capture_step("s1", "A", 1, "  ")})}},
       "plan step 's1' requires a description that captures scope, concrete work, and "
       "verification"},
      {"explicit task title checked even without task creation",
       {{"title", "T"},
        {"steps", json::array({good})},
        {"create_tasks", false},
        {"tasks", json::array({json{{"title", "--"}}})}},
       "linked plan task has an unusable title: title has no letters or digits (e.g. \"--\") "
       "\u2014 use a descriptive title"},
      {"missing title", {{"steps", json::array({good})}}, "missing field `title`"},
      {"step without order",
       {{"title", "T"}, {"steps", json::array({json{{"id", "s"}, {"title", "S"}}})}},
       "missing field `order`"},
      {"steps as a number", {{"title", "T"}, {"steps", 5}}, "expected array or JSON string, got 5"},
      {"bad linked item",
       {{"title", "T"}, {"steps", json::array({good})}, {"linked_items", json::array({5})}},
       "linked_items[0] must be an object"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal_text(capture(c.arguments)), c.message) << c.name;
  }
  EXPECT_EQ(fake.request_count(), 0u);
}

// std::string's fill constructor repeats a single char, while the accented letter used below takes
// two bytes in UTF-8.
std::string repeated(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// An empty result means the title is usable. The limit of 200 counts characters, not bytes: 200
// accented letters are 400 bytes and still pass, and 201 fail.
TEST(PlanItemTitles, Problems) {
  struct Case {
    std::string title;
    std::optional<std::string> problem;
  };
  // One slash alone does not make a path, so "feature/auth" passes, but an extension, a leading
  // "./" or two separators do, with backslashes counted too. A path among other words is fine. The
  // dot that starts ".env" is not taken as an extension. The suggested wording uses the last path
  // component, "setup.md" from "docs/setup.md".
  const Case cases[] = {
      {"  ", "title is empty"},
      {"one\ntwo",
       "title spans multiple lines \u2014 use a short single-line title and put detail in the "
       "description"},
      {repeated("\u00e9", 200), std::nullopt},
      {repeated("\u00e9", 201),
       "title is 201 chars \u2014 that's a description, not a title; use a short title and move "
       "the detail into the description"},
      {"\u00e9t\u00e9", std::nullopt},
      {"feature/auth", std::nullopt},
      {"Update docs/setup.md", std::nullopt},
      {"docs/setup.md",
       "title \"docs/setup.md\" is a bare file path \u2014 describe the work (e.g. \"Update "
       "setup.md\") and reference the path in the description"},
      {"./tools", "title \"./tools\" is a bare file path \u2014 describe the work (e.g. \"Update "
                  "tools\") and reference the path in the description"},
      {"a\\b\\c", "title \"a\\b\\c\" is a bare file path \u2014 describe the work (e.g. \"Update "
                  "c\") and reference the path in the description"},
      {"src/.env", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plan_item_title_problem(c.title), c.problem) << c.title;
  }
}

// Calls the preparation step directly with typed input, so nothing is sent. Five tasks meet three
// steps, which leaves the last two without a step at their own position.
TEST(PlanLinkedTasks, ExplicitTasksFindTheirSteps) {
  CapturePlanInput input;
  input.title = " Plan ";
  input.tags.items = std::vector<std::string>{"t"};
  input.steps.items = std::vector<PlanStep>{{"s1", "One", 1, "first", std::nullopt},
                                            {"s2", "Two", 2, "second", std::nullopt},
                                            {"s3", "Three", 3, "third", std::nullopt}};
  // Sets only the title, so each task below shows just the fields its case depends on.
  auto task = [](std::string title) {
    CapturePlanTaskInput t;
    t.title = std::move(title);
    return t;
  };
  std::vector<CapturePlanTaskInput> tasks(5);
  tasks[0] = task("A");
  tasks[0].plan_step_id = " s2 ";
  tasks[1] = task("B");
  tasks[2] = task(" C ");
  tasks[2].order = 3;
  // A list that is given but empty means no tags; only an unset list inherits the plan's "t".
  tasks[2].tags.items = std::vector<std::string>{};
  tasks[2].priority = " high ";
  tasks[3] = task("D");
  tasks[3].plan_step_id = "nowhere";
  tasks[3].description = "  ";
  tasks[4] = task("E");
  tasks[4].description = " own words ";
  tasks[4].task_status = "in_progress";
  input.tasks.items = tasks;

  const auto prepared = prepare_linked_tasks(input);
  ASSERT_EQ(prepared.size(), 5u);
  // The step is found by the trimmed id, but the task keeps the id as it was written.
  EXPECT_EQ(prepared[0].plan_step_id, " s2 ");
  EXPECT_TRUE(prepared[0].description.starts_with("Plan step `s2`: Two"));
  // The order comes from the matched step, not from the task's place in the list: this first task
  // belongs to s2 and gets 2.
  EXPECT_EQ(prepared[0].order, 2);
  EXPECT_EQ(prepared[1].plan_step_id, "s2");  // position 1
  EXPECT_EQ(prepared[2].title, "C");
  EXPECT_EQ(prepared[2].plan_step_id, "s3");
  EXPECT_EQ(prepared[2].order, 3);
  EXPECT_EQ(prepared[2].priority, "high");
  EXPECT_EQ(prepared[2].tags, std::vector<std::string>{});
  EXPECT_EQ(prepared[1].tags, std::vector<std::string>{"t"});
  // No step at its position either: the plan's words, the named step kept.
  EXPECT_EQ(prepared[3].plan_step_id, "nowhere");
  // The blank description counts as not given, and with no step to draw on the text names the
  // trimmed plan title.
  EXPECT_EQ(prepared[3].description,
            "Linked task for plan 'Plan'. Add concrete acceptance criteria and verification "
            "before marking complete.");
  EXPECT_EQ(prepared[3].order, std::nullopt);
  EXPECT_EQ(prepared[4].description, "own words");
  EXPECT_EQ(prepared[4].status, "in_progress");
  // With no step named and none at index 4, both the step id and the order stay unset; a given
  // description and status are kept.
  EXPECT_EQ(prepared[4].plan_step_id, std::nullopt);
  EXPECT_EQ(prepared[4].order, std::nullopt);
  EXPECT_EQ(prepared[4].priority, "medium");
}

// The queued replies answer the three task requests in turn. The refused second one does not stop
// the loop, so the third is still sent: 2 created and 1 error. A successful reply without an id
// also counts as created, with "unknown" in its place.
TEST_F(CapturePlanTest, TaskFailuresAreReportedNotRaised) {
  fake.route("POST", "/api/v1/tasks",
             std::vector<qx::testing::Reply>{replies::json(R"({"id":"t1"})", 201),
                                             replies::error(422, "bad task"),
                                             replies::json(R"({"other":1})", 201)});
  const json steps = json::array({capture_step("s1", "One", 1, kRichText),
                                  capture_step("s2", "Two", 2, kRichText),
                                  capture_step("s3", "Three", 3, kRichText)});
  const ToolOutcome outcome = capture({{"title", "T"}, {"steps", steps}, {"is_personal", true}});
  const json creation = outcome_structured(outcome).at("linked_task_creation");
  EXPECT_EQ(creation.at("created_count"), 2);
  ASSERT_EQ(creation.at("errors").size(), 1u);
  // The error starts with the title of the step concerned, which is how a caller can tell which
  // task to create again.
  EXPECT_TRUE(creation.at("errors")[0].get<std::string>().starts_with("Two: ")) << creation;
  EXPECT_EQ(creation.at("created_tasks")[1].at("id"), "unknown");
  EXPECT_NE(plan_outcome_text(outcome).find("Linked tasks created: 2. Task errors: 1."),
            std::string::npos);
  // The flag reaches the plan and the tasks alike, so every recorded body is checked.
  for (const auto& request : fake.requests()) {
    EXPECT_EQ(json::parse(request.body).at("is_personal"), true) << request.target;
  }

  // A reply without a string id: no task goes out.
  fake.clear_requests();
  fake.route("POST", "/api/v1/plans", replies::json(R"({"id":12})", 201));
  const ToolOutcome no_id = capture({{"title", "T"}, {"steps", steps}, {"create_tasks", false}});
  // The one request is the plan itself; the earlier ones were cleared above so that they do not
  // count.
  EXPECT_EQ(fake.request_count(), 1u);
  const json value = outcome_structured(no_id);
  EXPECT_EQ(value.at("linked_task_creation").at("requested"), false);
  // This warning is added after those about the plan and its steps, so it is the last element.
  EXPECT_EQ(value.at("plan_quality_warnings").back(),
            "create_tasks=false leaves the plan without linked tasks; create tasks with plan_id "
            "and plan_step_id before starting work.");
  EXPECT_TRUE(plan_outcome_text(no_id).starts_with("Plan created: T (ID: unknown)\n"));

  // Task creation is on by default here, so the id is what stops it: a string that is not a UUID
  // is reported under the errors, and the call still succeeds because the plan was already saved.
  fake.route("POST", "/api/v1/plans", replies::json(R"({"id":"not-a-uuid"})", 201));
  EXPECT_EQ(outcome_structured(capture({{"title", "T"}, {"steps", steps}}))
                .at("linked_task_creation")
                .at("errors"),
            json::array({"Plan response did not include a valid UUID, so linked tasks were not "
                         "created."}));
}

// Pins what a client sees before calling. Changing a flag or the schema alters how the tool is
// presented, even if the call behaves as before.
TEST_F(CapturePlanTest, DeclarationFlagsAndSchema) {
  const ToolDefinition definition = definition_of(CAPTURE_PLAN_TOOL);
  EXPECT_FALSE(definition.read_only);
  EXPECT_FALSE(definition.destructive);
  EXPECT_TRUE(definition.requires_confirmation);
  EXPECT_FALSE(definition.idempotent);
  EXPECT_TRUE(definition.open_world);
  EXPECT_FALSE(definition.long_running);
  const json schema = make_capture_plan_tool(handles())->input_schema();
  // Only the title is required by the schema, although a call without steps is refused; that rule
  // is enforced during the call.
  EXPECT_EQ(schema.at("required"), json::array({"title"}));
  EXPECT_EQ(schema.at("description"),
            "Capture a comprehensive implementation plan and create linked tasks by default");
  // The argument is accepted, as the test above shows, but it is not declared.
  EXPECT_FALSE(schema.at("properties").contains("is_personal"));
  // The count catches a property that is added or lost without being named in this test.
  EXPECT_EQ(schema.at("properties").size(), 10u);
  EXPECT_EQ(schema.at("properties").at("steps").at("items").at("required"),
            json::array({"id", "title", "order", "description"}));
  EXPECT_EQ(schema.at("properties").at("workspace_id"),
            (json{{"type", "string"}, {"format", "uuid"}, {"description", "Workspace ID"}}));
  EXPECT_EQ(schema.at("properties").at("goals"),
            (json{{"type", "array"},
                  {"description", "Plan goals / success criteria"},
                  {"items", {{"type", "string"}}}}));
}

}  // namespace
}  // namespace qx::tools::testing
