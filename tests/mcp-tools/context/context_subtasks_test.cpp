/*
 * Checks the background subtasks of a context turn: when each is started, how long its join waits
 * and what the join hands back. The fixture supplies gates that hold a task at a chosen point and
 * a runtime that runs it, while a fake service records requests and answers from set routes. A
 * typical test starts tasks, joins them one by one, then looks at the result, the handle, the log
 * or the recorded requests. A join also empties its handle, so validity has to be read before it.
 * Tasks may outlive their handles, so gates, logs and shared state must live until the tasks that
 * use them have ended.
 */
#include "mcp-tools/domains/context/context_subtasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "mcp-client/records/context_response.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-session/session_fixture.hpp"
#include "support/captured_log.hpp"
#include "support/gate.hpp"
#include "support/settings_scope.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;
using qx::testing::Gate;
using qx::testing::RecordedRequest;
using std::chrono::milliseconds;
namespace replies = qx::testing::replies;

constexpr std::string_view kSubWs = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kSubProj = "33333333-3333-4333-8333-333333333333";
// Differs from the project of the session, so that a notice carrying it is labelled as coming from
// another project.
constexpr std::string_view kSubOtherProj = "55555555-5555-4555-8555-555555555555";

// Waits on a condition with a deadline instead of sleeping a fixed time.
template <class P>
bool subtask_eventually(P predicate, milliseconds limit = std::chrono::seconds(10)) {
  // The predicate is tried before the clock is compared, so even a zero limit checks once. A
  // steady clock keeps the wait right when the system time is changed.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

// Matches only the start of a line, because what follows the prefix can be error text that the
// tests do not want to fix word for word.
bool logged(const qx::testing::CapturedLog& log, const std::string& prefix) {
  for (const auto& line : log.lines()) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

class ContextSubtasksTest : public qx::testing::SessionFixture {
 protected:
  // Gates open first: a task still held at one could otherwise use up the ten seconds of the
  // shutdown. This destructor runs before that of the base fixture, so the inherited service and
  // client still exist while the last tasks finish.
  ~ContextSubtasksTest() override {
    for (Gate& gate : gates) gate.open();
    runtime.shutdown(types::Deadline::after(std::chrono::seconds(10)));
  }

  // Opened at the latest when the test ends, so no task is left waiting.
  Gate& new_gate() { return gates.emplace_back(); }

  // A task in the frame whose body waits for `gate`, then gives `value`.
  template <class T>
  types::Task<T> held_task(Gate& gate, T value) {
    // The scope is captured here, on the calling thread, before the body runs elsewhere. The value
    // moves into the closure, but the gate is held by reference and must outlive the task; gates
    // from new_gate do.
    return spawn_context_subtask(runtime, client::capture_request_scope(),
                                 [&gate, value = std::move(value)] {
                                   gate.wait_for();
                                   return value;
                                 });
  }

  // The plain first turn: workspace, session and message, but no folder and no project. Tests
  // change single fields of it, so a new default here shifts what several of them expect to be
  // started.
  ContextSubtaskStart start_in_workspace() const {
    ContextSubtaskStart start;
    start.workspace_id = uuid(kSubWs);
    start.session_id = "sess 1";
    start.user_message = "what changed";
    return start;
  }

  qx::testing::ScopedSettings settings;
  // A deque keeps references to its elements valid when it grows at the end. Held tasks keep such
  // references, which a growing vector would break.
  std::deque<Gate> gates;
  // Declared after the gates and so destroyed before them, which leaves the gates in place for as
  // long as the runtime exists.
  types::Runtime runtime{2};
};

TEST_F(ContextSubtasksTest, AwaitGivesFinishedFailedOrTimedOut) {
  auto done = spawn_context_subtask(runtime, {}, [] { return 7; });
  // Waiting until the task has ended makes the zero limit below a sure success instead of a race.
  ASSERT_TRUE(subtask_eventually([&] { return done.ready(); }));
  // A task that already ended is used even when its limit is zero.
  auto finished = await_context_subtask(done, milliseconds(0));
  EXPECT_EQ(finished.kind, SubtaskOutcomeKind::Finished);
  EXPECT_EQ(finished.output, std::optional<int>(7));
  // Awaiting takes the task out of the handle. The same holds after a timeout, as the late task
  // below shows.
  EXPECT_FALSE(done.valid());

  auto throws = spawn_context_subtask(runtime, {}, []() -> int { throw std::runtime_error("boom"); });
  // An exception leaves the task body as a Failed outcome carrying its message; it is not thrown
  // again in the waiting thread. The output stays empty.
  auto failed = await_context_subtask(throws, milliseconds(5000));
  EXPECT_EQ(failed.kind, SubtaskOutcomeKind::Failed);
  EXPECT_EQ(failed.failure, "boom");
  EXPECT_FALSE(failed.output);

  // A late task is released, not cancelled: it still runs to its end.
  Gate& hold = new_gate();
  // The task writes to this local by reference. The wait at the end of the block therefore also
  // keeps the variable alive until the task has written to it.
  std::atomic<bool> ran_to_end{false};
  auto late = spawn_context_subtask(runtime, {}, [&] {
    hold.wait_for();
    ran_to_end = true;
    return 1;
  });
  // The gate is still shut, so these 20 ms must run out however fast the machine is.
  auto timed_out = await_context_subtask(late, milliseconds(20));
  EXPECT_EQ(timed_out.kind, SubtaskOutcomeKind::TimedOut);
  EXPECT_FALSE(late.valid());
  hold.open();
  EXPECT_TRUE(subtask_eventually([&] { return ran_to_end.load(); }));

  // A handle that never had a task reports TimedOut, not Failed, so a caller can await it without
  // asking first whether anything was started.
  types::Task<int> empty;
  EXPECT_EQ(await_context_subtask(empty, milliseconds(0)).kind, SubtaskOutcomeKind::TimedOut);
}

TEST_F(ContextSubtasksTest, EachWaitTakesItsOwnDeadline) {
  // Grounding never finishes in time; the inbox answers only after the
  // grounding wait has run out, and is still used within its own wait.
  Gate& grounding_gate = new_gate();
  Gate& inbox_gate = new_gate();
  ContextSubtasks tasks;
  // Both tasks are running before the first join, as in a real turn, and each is held by its own
  // gate so that the test decides the order in which they end.
  tasks.grounding = held_task(grounding_gate, grounding_selection_disabled());
  tasks.coordination_inbox =
      held_task(inbox_gate, ClientJsonResult(types::JsonValue(json{{"notices", json::array()}})));

  const milliseconds wait(300);
  // Uses up its full 300 ms, since the grounding gate is not opened in this test. The inbox gate
  // opens only afterwards, so the inbox reply cannot have been ready during this wait.
  const GroundingSelection grounding = join_grounding_task(tasks, wait);
  // A timeout still yields a selection, one whose status says so; callers get no empty value to
  // handle.
  EXPECT_EQ(grounding.status, "unavailable");
  EXPECT_FALSE(tasks.grounding.valid());
  inbox_gate.open();
  const CoordinationInboxJoin inbox = join_coordination_inbox_task(tasks, milliseconds(5000), {});
  ASSERT_TRUE(inbox.reply);
  EXPECT_EQ(inbox.reply->get(), (json{{"notices", json::array()}}));
  // An empty notice list is a valid reply but adds no text, so reply and notices have to be judged
  // separately.
  EXPECT_EQ(inbox.notices, "");
}

TEST_F(ContextSubtasksTest, WaitLimits) {
  settings.set("QUORVELANTRIX_GROUNDING_TIMEOUT_MS", "200");
  // With true the limit is 75 ms whatever the setting says. With false the setting is kept within
  // bounds: 200 is raised to 500 and 60000 is lowered to 10000.
  EXPECT_EQ(context_subtask_wait(true), milliseconds(75));
  EXPECT_EQ(context_subtask_wait(false), milliseconds(500));
  settings.set("QUORVELANTRIX_GROUNDING_TIMEOUT_MS", "60000");
  EXPECT_EQ(context_subtask_wait(true), milliseconds(75));
  EXPECT_EQ(context_subtask_wait(false), milliseconds(10000));
}

// Runs a table of turns and compares which handles hold a task afterwards. In these cases the git
// probe and the version-control fan-out never start together: a folder on a first, non-concise
// turn brings the probe, otherwise the fan-out may run.
TEST_F(ContextSubtasksTest, StartConditions) {
  fake.route("GET", "/api/v1/coordination/inbox", replies::json("{}"));
  fake.route("POST", "/api/v1/session/restore", replies::json("{}"));
  using Started = std::vector<std::string>;
  struct Case {
    const char* name;
    std::function<void(ContextSubtaskStart&)> edit;
    // Null means the variable is unset for that case, which leaves grounding switched on.
    const char* grounding_setting;
    // The names must stand in the order in which the loop below collects them: vcs, git,
    // grounding, restore, inbox. The lists are compared element by element.
    Started started;
  };
  const Case cases[] = {
      {"first turn in a workspace", [](auto&) {}, nullptr, {"vcs", "grounding", "inbox"}},
      {"folder, compaction and a project",
       [](auto& s) {
         s.folder = "/tmp";
         s.post_compaction = true;
         s.project_id = uuid(kSubProj);
       },
       nullptr,
       {"git", "grounding", "restore", "inbox"}},
      {"no workspace: only the git probe",
       [](auto& s) {
         // Without a workspace the restore is not started either, although post_compaction is set;
         // only the probe of the local folder is left.
         s.workspace_id.reset();
         s.folder = "/tmp";
         s.post_compaction = true;
       },
       nullptr,
       {"git"}},
      {"third call: fan-out yes, git probe no",
       [](auto& s) {
         // Three calls still allow the fan-out and the next case, with four, does not, so the
         // limit lies between them. The folder shows that the git probe is already off by the
         // third call.
         s.context_calls = 3;
         s.folder = "/tmp";
       },
       nullptr,
       {"vcs", "grounding", "inbox"}},
      {"fourth call: no fan-out", [](auto& s) { s.context_calls = 4; }, nullptr,
       {"grounding", "inbox"}},
      {"concise text: no git probe",
       [](auto& s) {
         s.concise_text = true;
         s.folder = "/tmp";
       },
       nullptr,
       {"vcs", "grounding", "inbox"}},
      {"grounding switched off", [](auto&) {}, " Off ", {"vcs", "inbox"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    if (k.grounding_setting) {
      // The value in the table has blanks and a capital letter, so this also checks that the
      // setting is read without regard to either.
      settings.set("QUORVELANTRIX_GROUNDING_ENABLED", k.grounding_setting);
    } else {
      // The setting lasts beyond one round of the loop, so it must be cleared for cases that rely
      // on the default.
      settings.unset("QUORVELANTRIX_GROUNDING_ENABLED");
    }
    ContextSubtaskStart start = start_in_workspace();
    k.edit(start);
    ContextSubtasks tasks = start_context_subtasks(runtime, api, nullptr, start);
    Started started;
    // A handle stays valid after its task has ended and until it is joined, so a quick task cannot
    // slip out of the list.
    if (tasks.vcs_context.valid()) started.push_back("vcs");
    if (tasks.git_recent_changes.valid()) started.push_back("git");
    if (tasks.grounding.valid()) started.push_back("grounding");
    if (tasks.post_compaction_restore.valid()) started.push_back("restore");
    if (tasks.coordination_inbox.valid()) started.push_back("inbox");
    EXPECT_EQ(started, k.started);
    // Joined whatever was started, so no request outlives its case.
    join_grounding_task(tasks, milliseconds(5000));
    join_coordination_inbox_task(tasks, milliseconds(5000), {});
    join_post_compaction_restore_task(tasks, *sessions);
    join_git_recent_changes_task(tasks, milliseconds(5000));
    join_vcs_context_task(tasks, milliseconds(5000), true);
  }
}

TEST_F(ContextSubtasksTest, CoordinationInboxOutcomes) {
  // The notice names another project than the one the turn is in, which is what brings the "[other
  // project]" label into the expected text.
  const std::string notice = R"({"id":"n1","reason":"API freeze","project_id":")" +
                             std::string(kSubOtherProj) + R"("})";
  const std::string reply = R"({"notices":[)" + notice + "]}";
  fake.route("GET", "/api/v1/coordination/inbox", replies::json(reply));
  // The grounding worker's recall would be counted among the requests.
  settings.set("QUORVELANTRIX_GROUNDING_ENABLED", "off");

  ContextSubtaskStart start = start_in_workspace();
  start.project_id = uuid(kSubProj);
  {
    ContextSubtasks tasks = start_context_subtasks(runtime, api, nullptr, start);
    const auto joined = join_coordination_inbox_task(tasks, milliseconds(5000), start.project_id);
    ASSERT_TRUE(joined.reply);
    // The reply is handed on whole, beside the text made from it for the pack.
    EXPECT_EQ(joined.reply->get(), json::parse(reply));
    EXPECT_EQ(joined.notices,
              "[COORDINATION] [other project] API freeze \xE2\x80\x94 ack via "
              "coordination(action=\"ack\", notice_id=\"n1\")\n");
    release_context_subtasks(tasks);
  }
  const auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/v1/coordination/inbox");
  // Comparing the whole query fixes the order of its parts as well as their values. The blank in
  // "sess 1" must arrive as %20.
  EXPECT_EQ(seen[0].query, "workspace_id=" + std::string(kSubWs) +
                              "&project_id=" + std::string(kSubProj) +
                              "&session_id=sess%201&limit=6");

  // A service error is one debug line; nothing reaches the pack.
  fake.route("GET", "/api/v1/coordination/inbox", replies::error(503, "inbox down"));
  start.session_id.reset();
  start.project_id.reset();
  {
    // The log is captured before the tasks start, so a failure that comes in quickly is not
    // missed.
    qx::testing::CapturedLog log;
    ContextSubtasks tasks = start_context_subtasks(runtime, api, nullptr, start);
    const auto joined = join_coordination_inbox_task(tasks, milliseconds(5000), {});
    EXPECT_FALSE(joined.reply);
    EXPECT_EQ(joined.notices, "");
    EXPECT_TRUE(logged(log, "coordination inbox unavailable: ")) << ::testing::PrintToString(log.lines());
    release_context_subtasks(tasks);
  }
}

TEST_F(ContextSubtasksTest, LateInboxIsDroppedSilentlyWhileRestoreWaitsItsOwnFourSeconds) {
  // Both replies take 300 ms: more than the 75 ms of a cached turn, well
  // inside the restore's fixed wait.
  fake.route("GET", "/api/v1/coordination/inbox",
             replies::slow(replies::json(R"({"notices":[{"id":"x"}]})"), milliseconds(300)));
  fake.route("POST", "/api/v1/session/restore",
             replies::slow(replies::json(R"({"data":{"restored":true}})"), milliseconds(300)));
  qx::testing::CapturedLog log;
  ContextSubtaskStart start = start_in_workspace();
  start.post_compaction = true;
  ContextSubtasks tasks = start_context_subtasks(runtime, api, nullptr, start);
  // 75 ms against a reply that takes 300 ms: the inbox join gives up well before its answer can
  // arrive.
  const milliseconds cached_wait = context_subtask_wait(true);
  const auto inbox = join_coordination_inbox_task(tasks, cached_wait, {});
  EXPECT_FALSE(inbox.reply);
  EXPECT_FALSE(tasks.coordination_inbox.valid());
  // This join takes no limit from its caller. About 75 of the 300 ms are gone by now, so it still
  // has to wait for the rest, which the short limit of the cached turn would not allow.
  const auto restore = join_post_compaction_restore_task(tasks, *sessions);
  ASSERT_TRUE(restore);
  EXPECT_EQ(restore->get(), (json{{"restored", true}}));
  // The joined restore also marks the session as initialised. That happens only for a reply whose
  // restored member is a boolean true.
  EXPECT_TRUE(sessions->snapshot_state().init_complete);
  // A late inbox is dropped without a word (the client's own lines aside).
  EXPECT_FALSE(logged(log, "coordination inbox")) << ::testing::PrintToString(log.lines());
  EXPECT_FALSE(logged(log, "post-compaction")) << ::testing::PrintToString(log.lines());
  // The dropped inbox request still completes in the background; the
  // runtime waits for it before the captured log goes away.
  EXPECT_TRUE(fake.wait_for_requests(2, std::chrono::seconds(5)));
  // The log is a local and goes before the fixture's destructor runs, so the shutdown cannot be
  // left to that. The destructor then calls shutdown again, which must stay allowed.
  runtime.shutdown(types::Deadline::after(std::chrono::seconds(10)));
}

TEST_F(ContextSubtasksTest, RestoreRequestAndMarking) {
  fake.route("GET", "/api/v1/coordination/inbox", replies::json("{}"));

  struct Case {
    const char* name;
    bool token_drop;
    // Nested braces whose pairs begin with text become JSON objects. In the third case data is
    // unwrapped first, so the restored beside it is no longer seen and the session stays unmarked.
    json reply;
    // Whether the join should mark the session as initialised. The reply itself is returned in
    // each case, marked or not.
    bool marks;
  };
  // The core unwraps a top-level "data" member before the join sees the reply.
  const Case cases[] = {
      {"restored inside data", true, {{"data", {{"restored", true}}}}, true},
      {"restored at the top without data", false, {{"restored", true}, {"summary", "s"}}, true},
      {"data without restored", false, {{"data", {{"x", 1}}}, {"restored", true}}, false},
      {"restored as text", false, {{"restored", "true"}}, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fake.clear_requests();
    // Each case needs its own manager: the mark set by the first case would otherwise still be
    // there when a later one expects none.
    auto manager = make_manager(api);
    fake.route("POST", "/api/v1/session/restore", replies::json(k.reply.dump()));
    ContextSubtaskStart start = start_in_workspace();
    start.post_compaction = true;
    start.token_drop = k.token_drop;
    ContextSubtasks tasks = start_context_subtasks(runtime, api, nullptr, start);
    const auto restore = join_post_compaction_restore_task(tasks, *manager);
    ASSERT_TRUE(restore);
    EXPECT_EQ(manager->snapshot_state().init_complete, k.marks);
    // The inbox is joined too, so that its request does not run on into the next case.
    join_coordination_inbox_task(tasks, milliseconds(5000), {});

    const RecordedRequest* sent = nullptr;
    const auto seen = fake.requests();
    for (const auto& r : seen) {
      // Other subtasks of the turn use the same service, so the restore request is found by its
      // path. The pointer leads into the copy held by seen, which has to stay in scope while it is
      // used.
      if (r.path == "/api/v1/session/restore") sent = &r;
    }
    ASSERT_NE(sent, nullptr);
    const std::string trigger = k.token_drop ? "token_drop_post_compact" : "manual_post_compact";
    // The body is compared as text, which fixes the member order and shows that an unset project
    // or snapshot is sent as null. Only the trigger depends on token_drop.
    EXPECT_EQ(sent->body, R"({"include_durable_context":true,"max_snapshots":3,"project_id":null,)"
                          R"("session_id":"sess 1","snapshot_id":null,"trigger":")" +
                              trigger + R"(","workspace_id":")" + std::string(kSubWs) + R"("})");
  }
}

TEST_F(ContextSubtasksTest, RestoreFailuresAreLoggedAndGiveNothing) {
  {
    fake.route("POST", "/api/v1/session/restore", replies::error(400, "bad restore"));
    qx::testing::CapturedLog log;
    ContextSubtasks tasks;
    // Spawned directly and not through the start function, so no other subtask runs here or writes
    // to the log.
    tasks.post_compaction_restore = spawn_post_compaction_restore_task(
        runtime, api, SessionRestoreTaskArgs{std::nullopt, uuid(kSubWs), {}, "manual_post_compact"},
        {});
    EXPECT_FALSE(join_post_compaction_restore_task(tasks, *sessions));
    EXPECT_TRUE(logged(log, "post-compaction restore lookup failed: "))
        << ::testing::PrintToString(log.lines());
  }
  {
    qx::testing::CapturedLog log;
    ContextSubtasks tasks;
    tasks.post_compaction_restore =
        spawn_context_subtask(runtime, {}, []() -> ClientJsonResult { throw std::runtime_error("boom"); });
    // The body throws instead of returning an error result, and the log line tells the two apart:
    // "task failed" here, "lookup failed" for the service error above.
    EXPECT_FALSE(join_post_compaction_restore_task(tasks, *sessions));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"post-compaction restore task failed: boom"});
  }
  {
    // Waited its fixed 4 s, then given up.
    Gate& never = new_gate();
    qx::testing::CapturedLog log;
    ContextSubtasks tasks;
    tasks.post_compaction_restore =
        held_task(never, ClientJsonResult(types::JsonValue(json{{"restored", true}})));
    EXPECT_FALSE(join_post_compaction_restore_task(tasks, *sessions));
    // The whole log is compared, so a timeout must write this one line and no other.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"post-compaction restore lookup timed out"});
    // The three blocks share one session manager, so this also shows that neither of the earlier
    // failures marked it.
    EXPECT_FALSE(sessions->snapshot_state().init_complete);
  }
}

// What the request core saw on the task that sent, at the moment it sent.
struct SeenOnSend {
  std::optional<std::string> user_scope;
  std::optional<client::RequestAuth> credential;
  std::optional<client::RequestContext> context;
  std::optional<types::ClientConfigOverrides> overrides;
  // Model and session id are recorded only to prove their absence: the caller sets both, but a
  // task must not see them.
  std::optional<std::string> model;
  std::optional<std::string> session_id;
};

TEST_F(ContextSubtasksTest, ReleasedTaskStillReachesTheServiceWithTheCallersValues) {
  fake.route("GET", "/api/v1/coordination/inbox", replies::json("{}"));
  // The request core asks for the context just before it sends: hold the
  // task there until its handle was released and the caller's call ended.
  Gate& send = new_gate();
  struct Seen {
    // The record is written on a task's thread and read on the test's, so both sides take this
    // lock.
    std::mutex mu;
    std::optional<SeenOnSend> values;
  };
  // Shared with the reader, which the released task may call after this
  // test's own locals are gone.
  auto seen = std::make_shared<Seen>();
  client::RequestScopeReader reader;
  // The gate is taken by reference because the fixture owns it, whereas the record is shared. The
  // reader can then still be called once this test body has returned.
  reader.context = [&send, seen]() -> std::optional<client::CallContext> {
    send.wait_for();
    std::lock_guard lock(seen->mu);
    // Read after the gate opens, so the values are those the task holds at that late moment, when
    // the caller's own scopes are long gone.
    seen->values = SeenOnSend{client::current_request_user_scope(), client::current_request_auth(),
                              client::current_request_context(),
                              client::current_request_config_overrides(),
                              client::current_request_model(), client::current_request_session_id()};
    return client::current_request_context();
  };
  reader.config_overrides = [] { return client::current_request_config_overrides(); };
  // Installed before the tasks start, so that the first send already meets the gate.
  client::set_request_scope_reader(reader);

  client::RequestContext caller;
  caller.api_key_override = "caller-key";
  caller.workspace_id = uuid(kSubWs);
  types::ClientConfigOverrides overrides;
  overrides.search_limit = 4;
  settings.set("QUORVELANTRIX_GROUNDING_ENABLED", "off");  // only the inbox is watched
  ContextSubtasks tasks;
  // Six nested scopes set one value each, and they have ended by the time the handles are
  // examined. What a task sees later can only come from the capture made when it was started.
  client::with_request_model("model-x", [&] {
    client::with_request_session_id("sess-x", [&] {
      client::with_request_user_scope("scope-x", [&] {
        as_caller(types::CredentialKind::Jwt, "tok-x", [&] {
          client::with_request_context(caller, [&] {
            client::with_request_config_overrides(overrides, [&] {
              tasks = start_context_subtasks(runtime, api, nullptr, start_in_workspace());
            });
          });
        });
      });
    });
  });
  ASSERT_TRUE(tasks.coordination_inbox.valid());
  // Cannot succeed, because the send is held at the gate. It stands for a turn that stops waiting
  // and goes on without the inbox.
  EXPECT_FALSE(join_coordination_inbox_task(tasks, milliseconds(20), {}).reply);
  release_context_subtasks(tasks);
  // Proves that the reader is asked before anything is sent. Were a request already out, the test
  // would not show what a released task does.
  EXPECT_EQ(fake.request_count(), 0u);

  send.open();
  // The version-control fan-out of the same turn goes out beside it.
  std::optional<RecordedRequest> inbox;
  ASSERT_TRUE(subtask_eventually([&] {
    for (const auto& r : fake.requests()) {
      if (r.path == "/api/v1/coordination/inbox") inbox = r;
    }
    return inbox.has_value();
  }));
  const RecordedRequest& request = *inbox;
  // The key is the override from the caller's context, so the context reached the outgoing request
  // itself and not just the reader.
  EXPECT_EQ(request.header("X-API-Key"), std::optional<std::string>("caller-key"));
  EXPECT_EQ(request.header("X-Workspace-Id"), std::optional<std::string>(kSubWs));

  // The inbox request has arrived by now, so the reader has already filled the record; the lock
  // covers the case that another task is still writing to it.
  std::lock_guard lock(seen->mu);
  ASSERT_TRUE(seen->values);
  const SeenOnSend& on_send = *seen->values;
  EXPECT_EQ(on_send.user_scope, std::optional<std::string>("scope-x"));
  ASSERT_TRUE(on_send.credential && on_send.credential->credential);
  EXPECT_EQ(on_send.credential->credential->text, "tok-x");
  ASSERT_TRUE(on_send.context);
  EXPECT_EQ(on_send.context->api_key_override, std::optional<std::string>("caller-key"));
  ASSERT_TRUE(on_send.overrides);
  EXPECT_EQ(on_send.overrides->search_limit, std::optional<std::uint64_t>(4));
  // Only the four values travel.
  EXPECT_FALSE(on_send.model);
  EXPECT_FALSE(on_send.session_id);
}

TEST_F(ContextSubtasksTest, VcsFanOutJoin) {
  client::VcsContext filled;
  // One entry in a single list is enough for the whole to count as filled.
  filled.notifications.emplace_back(json{{"title", "t"}});
  struct Case {
    const char* name;
    std::optional<client::VcsContext> output;
    bool wanted;
    bool used;
  };
  const Case cases[] = {
      {"a list with an entry", filled, true, true},
      {"all lists empty", client::VcsContext{}, true, false},
      {"nothing to show", std::nullopt, true, false},
      {"no longer wanted", filled, false, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ContextSubtasks tasks;
    // The output is copied into the closure, so the task does not depend on the table or the loop
    // variable.
    tasks.vcs_context = spawn_context_subtask(runtime, {}, [out = k.output] { return out; });
    const auto got = join_vcs_context_task(tasks, milliseconds(5000), k.wanted);
    EXPECT_EQ(got.has_value(), k.used);
    if (k.used) {
      EXPECT_EQ(*got, filled);
    }
    // The handle is emptied in each case, also when the result is no longer wanted and is thrown
    // away.
    EXPECT_FALSE(tasks.vcs_context.valid());
  }

  client::ContextResponse reply;
  const auto ws = std::optional<types::Uuid>(uuid(kSubWs));
  const auto proj = std::optional<types::Uuid>(uuid(kSubProj));
  // The fan-out needs a workspace and must have no project: the same reply gives true here and
  // false once a project is added or the workspace is missing.
  EXPECT_TRUE(vcs_fan_out_wanted(reply, ws, std::nullopt));
  EXPECT_FALSE(vcs_fan_out_wanted(reply, ws, proj));
  EXPECT_FALSE(vcs_fan_out_wanted(reply, std::nullopt, std::nullopt));
  // Items pile up in the same reply. This first one changes nothing, while the "VC" item added
  // next to it turns the answer to false.
  reply.items.push_back(client::SmartContextItem{"TN", "snapshot", 0.5F, {}, {}});
  EXPECT_TRUE(vcs_fan_out_wanted(reply, ws, std::nullopt));
  reply.items.push_back(client::SmartContextItem{"VC", "repo", 0.5F, {}, {}});
  EXPECT_FALSE(vcs_fan_out_wanted(reply, ws, std::nullopt));
}

TEST(CoordinationNoticesInPack, StartOnTheirOwnLine) {
  struct Case {
    std::string pack;
    std::string notices;
    std::string result;
  };
  // The line break is added unless the pack already ends in one, so "pack" and "pack\n" give the
  // same text. An empty pack also gets a leading break, but empty notices leave the pack
  // untouched.
  const Case cases[] = {
      {"", "[COORDINATION] a\n", "\n[COORDINATION] a\n"},
      {"pack", "[COORDINATION] a\n", "pack\n[COORDINATION] a\n"},
      {"pack\n", "[COORDINATION] a\n", "pack\n[COORDINATION] a\n"},
      {"pack", "", "pack"},
      {"", "", ""},
  };
  for (const auto& k : cases) {
    // The function appends in place, so it works on a copy and the failure message can still show
    // the original pack.
    std::string pack = k.pack;
    append_coordination_notices(pack, k.notices);
    EXPECT_EQ(pack, k.result) << '"' << k.pack << "\" + \"" << k.notices << '"';
  }
}

}  // namespace
}  // namespace qx::tools::testing
