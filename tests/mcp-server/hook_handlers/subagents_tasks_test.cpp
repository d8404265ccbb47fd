// task-created, task-completed, teammate-idle, notification and
// permission-request as the agent runs them: exact answers and statuses,
// and the requests the fake service received.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "mcp-server/executable.hpp"
#include "mcp-server/hook_handlers/subagent_start.hpp"
#include "mcp-server/hook_handlers/task_hooks.hpp"
#include "mcp-session/temp_dir.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::server::hooks {
namespace {

using qx::testing::FakeService;
using qx::testing::RecordedRequest;
using qx::testing::TempDir;
using testing::EnvChanges;
using testing::Outcome;
namespace replies = qx::testing::replies;

// Runs the real executable as `hook <name>` and checks it from outside. A test sets the fake
// service's routes, calls run(), then compares the returned status, out and err and looks through
// the recorded requests with sent() or events(). GoogleTest builds a new fixture object for each
// test, so home_ and fake_ are not shared between tests. Within one test the requests pile up over
// several runs, which is why the tests call clear_requests() before counting again.
class TaskHookProcess : public ::testing::Test {
 protected:
  // With with_key false the four service variables are left out, so the child gets neither a key
  // nor the fake's address from here. Cases that expect zero requests use this.
  Outcome run(const std::string& hook, const nlohmann::json& payload, bool with_key = true,
              const EnvChanges& more = {}) const {
    // HOME points into the temporary directory, so the child does not get the developer's own home
    // directory from this variable.
    EnvChanges extra{{"HOME", home_.path().string()}};
    if (with_key) {
      extra["QUORVELANTRIX_API_KEY"] = "key-2";
      extra["QUORVELANTRIX_API_URL"] = fake_.base_url();
      // The space here and the slash in the project id are deliberate: they show up as w%20s and
      // p%2F1 in the query that the teammate-idle test compares.
      extra["QUORVELANTRIX_WORKSPACE_ID"] = "w s";
      extra["QUORVELANTRIX_PROJECT_ID"] = "p/1";
    }
    // Applied last, so an entry in `more` replaces a default of the same name.
    for (const auto& [k, v] : more) extra[k] = v;
    return testing::run_executable({"hook", hook}, testing::clean_env(extra), payload.dump());
  }
  // Keeps the order of arrival and matches the path exactly, without the query. The path is
  // compared in its percent-encoded form: an id of `a/b c?` is looked up as a%2Fb%20c%3F.
  std::vector<RecordedRequest> sent(const std::string& method, const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : fake_.requests()) {
      if (r.method == method && r.path == path) out.push_back(r);
    }
    return out;
  }
  // The events' titles, tags and contents, the time member checked fresh and
  // dropped.
  std::vector<nlohmann::json> events(const std::string& time_key) const {
    // The checks in this loop are EXPECTs, so a wrong member fails the test but the remaining
    // events are still collected. Because `body` is not const, reading an absent member gives
    // null, which then fails its comparison.
    std::vector<nlohmann::json> out;
    for (const auto& r : sent("POST", "/api/v1/memory/events")) {
      auto body = nlohmann::json::parse(r.body);
      EXPECT_EQ(r.header("X-API-Key"), "key-2");
      EXPECT_EQ(body["event_type"], "operation");
      EXPECT_EQ(body["importance"], "low");
      EXPECT_EQ(body["source_type"], "hook");
      EXPECT_EQ(body["workspace_id"], "w s");
      EXPECT_EQ(body["project_id"], "p/1");
      // The content member is itself a string holding JSON, so it needs a second parse.
      auto content = nlohmann::json::parse(body["content"].get<std::string>());
      // An event without the member is passed on as it is, so one key can be used for a list of
      // mixed events.
      if (content.contains(time_key)) {
        // The clock moves between runs, so the time is held to a range: 59 seconds off passes, 60
        // fails. `at` is tested first because a failed parse leaves nothing to dereference.
        const auto at = types::Timestamp::parse_rfc3339(content[time_key].get<std::string>());
        EXPECT_TRUE(at && std::abs(at->seconds - types::Timestamp::now().seconds) < 60)
            << content[time_key];
        // With the changing member gone, callers can compare the whole content with fixed JSON.
        content.erase(time_key);
      }
      out.push_back({{"title", body["title"]}, {"tags", body["tags"]}, {"content", content}});
    }
    return out;
  }

  TempDir home_;
  FakeService fake_;
};

// Builds the members shared by these payloads, then lays `extra` over them. An `extra` of {} is a
// null JSON value with no items, so the plain payload comes back, with no task subject in it.
nlohmann::json task_payload(const char* event, const nlohmann::json& extra) {
  nlohmann::json p = {{"session_id", "s1"},
                      {"transcript_path", "/t/main.jsonl"},
                      {"cwd", "/w/app"},
                      {"permission_mode", "default"},
                      {"hook_event_name", event}};
  for (auto& [k, v] : extra.items()) p[k] = v;
  return p;
}

// A subject counts as missing when it is only white space or when it sits empty inside `task`.
// Blocking means status 2, the reason on err and nothing on out; otherwise the answer is an empty
// object.
TEST_F(TaskHookProcess, RequiredSubjectsBlockBeforeAnyRequest) {
  const struct {
    const char* hook;
    const char* event;
    nlohmann::json fields;
    std::string require;
    int status;
    std::string err;
  } cases[] = {
      {"task-created",
       "TaskCreated",
       {{"task_subject", "  \t"}},
       "true",
       2,
       "TaskCreated requires a non-empty task subject\n"},
      {"task-completed",
       "TaskCompleted",
       {{"task", {{"title", ""}}}},
       "true",
       2,
       "TaskCompleted requires a non-empty task subject\n"},
      // Only the exact word switches the requirement on.
      {"task-created", "TaskCreated", {{"task_subject", " "}}, "TRUE", 0, ""},
      {"task-created", "TaskCreated", {{"task_subject", " "}}, " true", 0, ""},
  };
  for (const auto& c : cases) {
    // The event is a C string, so it is wrapped in std::string to compare its text and not its
    // address.
    const std::string name = std::string(c.event) == "TaskCreated"
                                 ? "QUORVELANTRIX_TASK_CREATED_REQUIRE_SUBJECT"
                                 : "QUORVELANTRIX_TASK_COMPLETED_REQUIRE_SUBJECT";
    // No key is given, which shows that the requirement holds without a configured service.
    const Outcome o = run(c.hook, task_payload(c.event, c.fields), false, {{name, c.require}});
    EXPECT_EQ(o.status, c.status) << c.hook << " " << c.require;
    EXPECT_EQ(o.err, c.err) << c.hook << " " << c.require;
    EXPECT_EQ(o.out, c.status == 2 ? "" : "{}\n") << c.hook << " " << c.require;
  }
  // Now the service is configured and would answer a POST, so the count of zero below comes from
  // the block and not from a missing key.
  fake_.route("POST", "*", replies::json("{}"));
  const Outcome blocked = run("task-created", task_payload("TaskCreated", {{"task_subject", ""}}),
                              true, {{"QUORVELANTRIX_TASK_CREATED_REQUIRE_SUBJECT", "true"}});
  EXPECT_EQ(blocked.status, 2);
  EXPECT_EQ(fake_.request_count(), 0u);
}

TEST_F(TaskHookProcess, CreatedTaskIsMirroredAndRecorded) {
  fake_.route("POST", "/api/v1/tasks", replies::json(R"({"id":"t-1"})", 201));
  fake_.route("POST", "/api/v1/memory/events", replies::json("{}"));
  // The padded texts and the blank plan_id show the clean-up: subject and description arrive
  // trimmed, and the blank id becomes null in the event.
  const Outcome o = run("task-created",
                        task_payload("TaskCreated", {{"task_id", "task-001"},
                                                     {"task_subject", "  Implement login "},
                                                     {"task_description", " Add the form "},
                                                     {"plan_id", "  "},
                                                     {"teammate_name", "implementer"},
                                                     {"team_name", "my-project"}}),
                        true, {{"QUORVELANTRIX_TASK_CREATED_REQUIRE_SUBJECT", "true"}});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "{}\n");
  EXPECT_EQ(o.err, "");
  const auto tasks = sent("POST", "/api/v1/tasks");
  ASSERT_EQ(tasks.size(), 1u);
  // Compared as text, so member order counts. nlohmann's default object sorts its keys, which
  // gives description, project_id, status and so on.
  EXPECT_EQ(tasks[0].body, R"({"description":"Add the form","project_id":"p/1","status":"pending",)"
                           R"("tags":["hook"],"title":"Implement login","workspace_id":"w s"})");
  const auto recorded = events("created_at");
  // ASSERT stops the test here, so the index below cannot run past an empty list.
  ASSERT_EQ(recorded.size(), 1u);
  // Compared as parsed values, so here member order does not matter.
  EXPECT_EQ(recorded[0], nlohmann::json::parse(R"({
    "title": "Task created", "tags": ["hook", "task", "created"],
    "content": {"task_id": "task-001", "title": "Implement login", "description": "Add the form",
                "plan_id": null, "teammate_name": "implementer", "team_name": "my-project",
                "source": "task_created_hook"}})"));

  // No subject anywhere: the default title; a subject only inside `task`.
  fake_.clear_requests();
  // The require variable is not passed to these two runs, so a missing subject falls back to the
  // default title where it would otherwise block.
  run("task-created", task_payload("TaskCreated", {}));
  run("task-created",
      task_payload("TaskCreated", {{"task", {{"title", "Nested"}, {"taskId", "n"}}}}));
  const auto more = sent("POST", "/api/v1/tasks");
  ASSERT_EQ(more.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(more[0].body)["title"], "New task");
  EXPECT_EQ(nlohmann::json::parse(more[1].body)["title"], "Nested");
  const auto nested = events("created_at");
  ASSERT_EQ(nested.size(), 2u);
  // A missing id is expected as a null member, and the nested spelling taskId is accepted as well.
  EXPECT_EQ(nested[0]["content"]["task_id"], nullptr);
  EXPECT_EQ(nested[1]["content"]["task_id"], "n");
}

// The 404 on the update drives the first half: the hook tries PUT, then falls back to creating the
// task, and still ends with status 0 and an empty err.
TEST_F(TaskHookProcess, CompletedTaskUpdatesByIdElseCreatesACompletedOne) {
  fake_.route("PUT", "/api/v1/tasks/:id", replies::error(404, "no such task"));
  fake_.route("POST", "/api/v1/tasks", replies::json(R"({"id":"t-2"})", 201));
  fake_.route("POST", "/api/v1/memory/events", replies::json("{}"));
  // The id holds a slash, a space and a question mark. Unencoded, the slash would add a path
  // segment and the question mark would start a query.
  const Outcome o =
      run("task-completed", task_payload("TaskCompleted", {{"task_id", "a/b c?"},
                                                           {"task_subject", "Fix crash"},
                                                           {"task_description", "FIXED the parser"},
                                                           {"agent_id", "ag-1"}}));
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "{}\n");
  EXPECT_EQ(o.err, "");
  const auto updates = sent("PUT", "/api/v1/tasks/a%2Fb%20c%3F");
  ASSERT_EQ(updates.size(), 1u) << fake_.requests().front().target;
  EXPECT_EQ(updates[0].header("X-API-Key"), "key-2");
  EXPECT_EQ(updates[0].header("Content-Type"), "application/json");
  // The update carries only what changes; workspace, project and tags appear only in the body that
  // creates a task.
  EXPECT_EQ(updates[0].body,
            R"({"description":"FIXED the parser","status":"completed","title":"Fix crash"})");
  const auto created = sent("POST", "/api/v1/tasks");
  ASSERT_EQ(created.size(), 1u);
  // The fallback creates the task already completed, unlike task-created, which sends pending.
  EXPECT_EQ(created[0].body,
            R"({"description":"FIXED the parser","project_id":"p/1","status":"completed",)"
            R"("tags":["hook"],"title":"Fix crash","workspace_id":"w s"})");
  const auto recorded = events("completed_at");
  // Two events in a fixed order: the completion first, then the lesson that this task's wording
  // brings.
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0], nlohmann::json::parse(R"({
    "title": "Task completed", "tags": ["hook", "task", "completed"],
    "content": {"task_id": "a/b c?", "title": "Fix crash", "description": "FIXED the parser",
                "plan_id": null, "teammate_name": null, "team_name": null, "agent_id": "ag-1",
                "source": "task_completed_hook"}})"));
  EXPECT_EQ(recorded[1], nlohmann::json::parse(R"({
    "title": "Lesson from task completion", "tags": ["hook", "lesson", "task_completed"],
    "content": {"task": "Fix crash", "description": "FIXED the parser",
                "lesson": "Recovered from an execution issue; consider codifying this into tests/guards."}})"));

  // The service knew the task: nothing is created, and a quiet description
  // brings no lesson.
  fake_.clear_requests();
  // Setting the same route again replaces the 404 reply, so the update now succeeds.
  fake_.route("PUT", "/api/v1/tasks/:id", replies::json("{}"));
  // The subject comes from a top-level `title` this time, and there is no description.
  run("task-completed", task_payload("TaskCompleted", {{"task_id", "t-9"}, {"title", "Done"}}));
  EXPECT_EQ(sent("PUT", "/api/v1/tasks/t-9").size(), 1u);
  EXPECT_TRUE(sent("POST", "/api/v1/tasks").empty());
  EXPECT_EQ(events("completed_at").size(), 1u);
}

// The fake returns six tasks although the hook asks for five. The first one has a null title
// beside a usable subject, so the message names it "pending task".
TEST_F(TaskHookProcess, IdleTeammateIsSentBackToAPendingTask) {
  fake_.route("GET", "/api/v1/tasks",
              replies::json(R"({"data":{"items":[{"title":null,"subject":"S"},{"title":"2"},)"
                            R"({"title":"3"},{"title":"4"},{"title":"5"},{"title":"6"}]}})"));
  fake_.route("POST", "/api/v1/memory/events", replies::json("{}"));
  // A team_name that is not a string is recorded as "team".
  const auto payload =
      task_payload("TeammateIdle", {{"teammate_name", "researcher"}, {"team_name", 5}});
  const Outcome o = run("teammate-idle", payload);
  // Status 2 with the text on err and an empty out is the same shape as a blocked task-created.
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err,
            "Pending Quorvelantrix task available: pending task. Continue and complete this task "
            "before idling.\n");
  const auto listing = sent("GET", "/api/v1/tasks");
  ASSERT_EQ(listing.size(), 1u);
  // The query is compared whole, so the order of its parameters is fixed too.
  EXPECT_EQ(listing[0].query, "status=pending&limit=5&workspace_id=w%20s&project_id=p%2F1");
  EXPECT_EQ(listing[0].header("X-API-Key"), "key-2");
  const auto recorded = events("timestamp");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0]["title"], "Teammate idle");
  EXPECT_EQ(recorded[0]["tags"], nlohmann::json::parse(R"(["hook","teammate","idle"])"));
  EXPECT_EQ(recorded[0]["content"]["teammate_name"], "researcher");
  EXPECT_EQ(recorded[0]["content"]["team_name"], "team");
  // The hook cuts the list itself: six were served and five are recorded.
  EXPECT_EQ(recorded[0]["content"]["pending_tasks"].size(), 5u);

  // The pending tasks are still being served; only the setting turns the redirect off.
  const Outcome off =
      run("teammate-idle", payload, true, {{"QUORVELANTRIX_TEAMMATE_IDLE_REDIRECT", "false"}});
  EXPECT_EQ(off.status, 0);
  EXPECT_EQ(off.out, "{}\n");
  EXPECT_EQ(off.err, "");

  // A listing that fails or is empty keeps nobody working.
  for (auto reply : {replies::error(500, "x"), replies::json("[]")}) {
    // The empty reply is a bare array, while the earlier listing kept its tasks under data.items;
    // both shapes are covered.
    fake_.route("GET", "/api/v1/tasks", reply);
    const Outcome none = run("teammate-idle", payload);
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "{}\n");
  }
}

TEST_F(TaskHookProcess, NotificationsAndPermissionRequestsGetShortGuidance) {
  fake_.route("POST", "/api/v1/memory/events", replies::json("{}"));
  // Joins the text in without JSON escaping, so it matches the hook's output only while the fixed
  // texts hold no quotes, backslashes or control characters.
  const auto context = [](const std::string& event, std::string_view text) {
    return R"({"hookSpecificOutput":{"hookEventName":")" + event + R"(","additionalContext":")" +
           std::string(text) + "\"}}\n";
  };
  // The event title follows the payload's title when that key is present: 42 is not a string, so
  // the plain "Notification event" is expected although a message exists. Without the key the
  // message is used, as in "Notification: Done". A risky command is found inside tool_input or at
  // the top level, and in upper case as well.
  const struct {
    std::string hook;
    nlohmann::json payload;
    std::string out;
    std::string title;
  } cases[] = {
      {"notification",
       task_payload("Notification", {{"message", "Claude is waiting"},
                                     {"title", "Heads up"},
                                     {"notification_type", "idle_prompt"}}),
       context("Notification", kIdlePromptText), "Notification: Heads up"},
      {"notification",
       task_payload("Notification", {{"message", "Needs permission"},
                                     {"title", 42},
                                     {"notification_type", "permission_prompt"}}),
       context("Notification", kPermissionPromptText), "Notification event"},
      {"notification",
       task_payload("Notification", {{"message", "Done"}, {"notification_type", "auth_success"}}),
       "{}\n", "Notification: Done"},
      {"permission-request",
       task_payload("PermissionRequest",
                    {{"tool_name", "Bash"}, {"tool_input", {{"command", "sudo RM -RF /tmp/x"}}}}),
       R"({"systemMessage":")" + std::string(kHighRiskCommandText) + "\"}\n", "Permission request"},
      {"permission-request", task_payload("PermissionRequest", {{"command", "dd if=/dev/zero"}}),
       R"({"systemMessage":")" + std::string(kHighRiskCommandText) + "\"}\n", "Permission request"},
      {"permission-request", task_payload("PermissionRequest", {{"cmd", "rm -r -f dir"}}), "{}\n",
       "Permission request"},
  };
  for (const auto& c : cases) {
    // Each case runs with and without a key, and the answer must be the same: guidance does not
    // depend on the service, only the recording does.
    for (const bool with_key : {true, false}) {
      // Needed before each run, or requests from the previous one would spoil both the zero count
      // and the single-event check.
      fake_.clear_requests();
      const Outcome o = run(c.hook, c.payload, with_key);
      EXPECT_EQ(o.status, 0) << c.payload;
      EXPECT_EQ(o.out, c.out) << c.payload;
      EXPECT_EQ(o.err, "") << c.payload;
      if (!with_key) {
        EXPECT_EQ(fake_.request_count(), 0u);
        continue;
      }
      const auto recorded = events("captured_at");
      ASSERT_EQ(recorded.size(), 1u);
      EXPECT_EQ(recorded[0]["title"], c.title);
      if (c.hook == "notification") {
        EXPECT_EQ(recorded[0]["tags"], nlohmann::json::parse(R"(["hook","notification"])"));
        // The payload is recorded whole, including members the hook does not understand, such as
        // the numeric title.
        EXPECT_EQ(recorded[0]["content"], nlohmann::json({{"notification", c.payload}}));
      } else {
        EXPECT_EQ(recorded[0]["tags"], nlohmann::json::parse(R"(["hook","permission_request"])"));
        EXPECT_EQ(recorded[0]["content"], nlohmann::json({{"request", c.payload}}));
      }
    }
  }
}

// size() counts bytes, so a character outside ASCII adds more than one. An intended change of
// wording has to change its number here as well.
TEST(HookFixedTexts, KeepTheirByteLengths) {
  // Agents read these word for word; a stray edit shows up here first.
  EXPECT_EQ(kIdlePromptText.size(), 124u);
  EXPECT_EQ(kPermissionPromptText.size(), 125u);
  EXPECT_EQ(kHighRiskCommandText.size(), 79u);
  EXPECT_EQ(kExploreProtocol.size(), 764u);
  EXPECT_EQ(kPlanModeProtocol.size(), 1046u);
  EXPECT_EQ(kPlanCaptureHint.size(), 293u);
  EXPECT_EQ(kCustomAgentHint.size(), 112u);
}

// The order is title, subject, name, and the first key present ends the search even when its value
// is unusable. For {"title":null,"subject":"S"} the title is present but not a string, so the
// answer is "pending task" and not "S". Values that are not objects get the same default.
TEST(PendingTaskTitle, FirstPresentKeyDecides) {
  const struct {
    const char* task;
    const char* title;
  } cases[] = {
      {R"({"title":"T","subject":"S"})", "T"},
      {R"({"subject":"S","name":"N"})", "S"},
      {R"({"name":"N"})", "N"},
      {R"({"title":null,"subject":"S"})", "pending task"},
      {R"({"title":3})", "pending task"},
      {R"("a string")", "pending task"},
      {R"({})", "pending task"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pending_task_title(nlohmann::json::parse(c.task)), c.title) << c.task;
  }
}

}  // namespace
}  // namespace qx::server::hooks
