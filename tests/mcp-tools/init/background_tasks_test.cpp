/*
 * Checks the work that a session start leaves to background tasks: a coordination check-in, an
 * agent-map warm-up and an index-status warm-up. The calls behind them are replaced through the
 * calls member of SessionBackground, so a test can hold them at a gate, let them fail or record
 * what they see. Values bound to the spawning request must travel with a task, because the
 * request's scopes may have closed before it runs. The check-in and the agent-map warm-up give
 * nothing to join and are watched through counters or the log, while the index-status warm-up
 * returns a task that is joined or handed to await_index_status.
 */
#include "mcp-tools/domains/init/background_tasks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-client/request_scope.hpp"
#include "support/captured_log.hpp"
#include "support/gate.hpp"

namespace qx::tools::testing {
namespace {

using std::chrono::milliseconds;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

types::Uuid make_uuid(int n) {
  // A UUID text has 36 characters, plus one for the terminating null. The number fills the last
  // twelve places with leading zeros, so 77 ends in 000000000077. It must not be negative, because
  // the minus sign is no hex digit.
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return types::Uuid::parse(text).value();
}

// Waits on a condition with a deadline instead of sleeping a fixed time.
template <class P>
bool eventually(P predicate, milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so one that already holds succeeds even with a limit
  // of zero. It runs many times on the calling thread while tasks are working, so what it reads
  // must be atomic or locked.
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::yield();
  }
  return true;
}

// What a background call saw of the request values at the time it ran.
struct SeenScope {
  std::optional<std::string> user_scope;
  std::optional<client::RequestAuth> credential;
  std::optional<client::RequestContext> context;
  std::optional<types::ClientConfigOverrides> overrides;
  std::optional<std::string> model;
  std::optional<std::string> session_id;
  std::optional<types::Uuid> installation_id;

  // Must be called inside the background call, since it reads the values current at that point.
  // The getters stand in the order of the fields; user scope, model and session id have the same
  // type, so swapping them would compile and mix up the results.
  static SeenScope now() {
    return {client::current_request_user_scope(),    client::current_request_auth(),
            client::current_request_context(),       client::current_request_config_overrides(),
            client::current_request_model(),         client::current_request_session_id(),
            client::current_request_installation_id()};
  }
};

types::RequestCredential api_key(std::string text) {
  return {types::CredentialKind::ApiKey, std::move(text)};
}

// Runs `work` inside every one of the seven request values.
template <class F>
void in_full_request(F&& work) {
  client::RequestContext context;
  // The ids, the limit and the texts are distinct marks, which lets a test recognise where a value
  // seen in a task came from.
  context.workspace_id = make_uuid(77);
  types::ClientConfigOverrides overrides;
  overrides.search_limit = 9;
  // The scopes are nested, so the work at the innermost level runs with the seven values set
  // together. They end when the work returns, which is why a task that runs later can't read them
  // directly.
  client::with_request_model("model-x", [&] {
    client::with_request_session_id("session-x", [&] {
      client::with_request_installation_id(make_uuid(55), [&] {
        client::with_request_user_scope("scope-x", [&] {
          client::with_request_credential(client::RequestAuth::of(api_key("key-x")), [&] {
            client::with_request_context(context, [&] {
              client::with_request_config_overrides(overrides, work);
            });
          });
        });
      });
    });
  });
}

class BackgroundTest : public ::testing::Test {
 protected:
  client::McpClient make_client() {
    types::ClientConfig config;
    config.base_url = fake.base_url();
    config.user_agent = "qx-test/1";
    config.api_key = "test-key";
    client::McpClientOptions options;
    // Returns at once, so waits that the client makes through it cost the tests no time.
    options.sleeper = [](milliseconds) {};
    return client::new_mcp_client(std::move(config), std::move(options)).value();
  }

  // Declared before the runtime and therefore destroyed after it, so the service is still there
  // while the runtime shuts down.
  qx::testing::FakeService fake;
  types::Runtime runtime{2};
  // Guards seen, which background calls fill while the test thread may want to read it.
  std::mutex mu;
  std::vector<SeenScope> seen;
};

TEST_F(BackgroundTest, TasksCarryTheFourCapturedValuesAndNotTheRest) {
  qx::testing::Gate hold;
  std::atomic<int> finished{0};
  SessionBackground background{&runtime, {}};
  // Waits at the gate before locking, so a held call does not keep the mutex from the others.
  auto record = [&] {
    hold.wait_for();
    std::lock_guard lock(mu);
    seen.push_back(SeenScope::now());
  };
  background.calls.check_in = [&](const client::McpClient&, const CheckInRequest&) {
    record();
    // Counted after the entry is recorded, so a count of two means that both entries are in the
    // list. The index-status call is not counted because its task is joined.
    ++finished;
    return Result<types::JsonValue, types::ClientError>(types::JsonValue());
  };
  background.calls.warm_agent_map = [&](const client::McpClient&, const types::Uuid&) {
    record();
    ++finished;
    // The result is an optional error, so an empty one means success.
    return std::optional<types::ClientError>();
  };
  background.calls.index_status = [&](const client::McpClient&, const types::Uuid&,
                                      const std::optional<std::string>&) -> IndexStatusResult {
    record();
    return types::JsonValue(nlohmann::json::object());
  };

  const auto client = make_client();
  // Declared outside the request so that the task can be joined after the scopes have closed.
  types::Task<IndexStatusResult> index_task;
  in_full_request([&] {
    spawn_coordination_check_in(background, client, {"s", make_uuid(1), std::nullopt, "t"});
    spawn_agent_map_warmup(background, client, make_uuid(2));
    index_task = spawn_index_status_warmup(background, client, make_uuid(2), "/tmp/x");
  });
  // The calls run only after the spawning call has left every scope.
  hold.open();
  ASSERT_TRUE(index_task.join().ok());
  ASSERT_TRUE(eventually([&] { return finished.load() == 2; }));

  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 3u);
  int with_installation = 0;
  for (const SeenScope& s : seen) {
    EXPECT_EQ(s.user_scope, "scope-x");
    // There are two optionals to pass, the captured authentication and the credential inside it.
    // The test stops if either is empty, because the next line reads through both.
    ASSERT_TRUE(s.credential && s.credential->credential);
    EXPECT_EQ(s.credential->credential->text, "key-x");
    ASSERT_TRUE(s.context);
    EXPECT_EQ(s.context->workspace_id, make_uuid(77));
    ASSERT_TRUE(s.overrides);
    EXPECT_EQ(s.overrides->search_limit, 9u);
    // The model and the session id were set when the tasks were spawned, but are not among the
    // values that a task receives.
    EXPECT_EQ(s.model, std::nullopt);
    EXPECT_EQ(s.session_id, std::nullopt);
    // The three calls finish in no fixed order, so the entry with an installation id is counted
    // rather than looked up by position.
    if (s.installation_id) {
      EXPECT_EQ(*s.installation_id, make_uuid(55));
      ++with_installation;
    }
  }
  // Only the index-status warm-up carries the installation id.
  EXPECT_EQ(with_installation, 1);
}

TEST_F(BackgroundTest, OutsideARequestTheTaskRunsWithNothingSet) {
  SessionBackground background{&runtime, {}};
  background.calls.index_status = [&](const client::McpClient&, const types::Uuid&,
                                      const std::optional<std::string>& folder)
      -> IndexStatusResult {
    std::lock_guard lock(mu);
    seen.push_back(SeenScope::now());
    // A missing folder reaches the call as missing, not as an empty text.
    EXPECT_EQ(folder, std::nullopt);
    return types::JsonValue(nlohmann::json::object());
  };
  auto task = spawn_index_status_warmup(background, make_client(), make_uuid(3), std::nullopt);
  // Joined before the lock is taken. The call needs the same mutex, so holding it during the join
  // would leave both sides waiting for each other.
  ASSERT_TRUE(task.join().ok());
  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 1u);
  const SeenScope& s = seen[0];
  EXPECT_FALSE(s.user_scope || s.credential || s.context || s.overrides || s.model ||
               s.session_id || s.installation_id);
}

TEST(RequestScope, CaptureIsASnapshotAndRunRestoresThePreviousValues) {
  client::CapturedRequestScope scope;
  // The captured values are read after the scope has closed, which shows that the capture holds
  // its own copy.
  client::with_request_user_scope("first", [&] { scope = client::capture_request_scope(); });
  EXPECT_EQ(scope.user_scope, "first");
  EXPECT_FALSE(scope.credential || scope.context || scope.config_overrides || scope.caller_key);

  // The caller's key goes along, so that its work reaches the caller's own
  // session.
  const client::CallerKey caller{client::CallerKey::Kind::ApiKey, "k", "s-1",
                                 client::CallerKey::Side::Remote};
  // The caller key must be set around the capture, because the capture takes what is current at
  // that moment.
  client::with_request_caller_key(caller, [&] {
    client::with_request_user_scope("first", [&] { scope = client::capture_request_scope(); });
  });
  EXPECT_EQ(scope.caller_key, caller);

  // Running in the captured scope replaces "outer" by "first" for the length of the call, and
  // afterwards "outer" has to be back.
  client::with_request_user_scope("outer", [&] {
    client::run_in_request_scope(scope, [&] {
      EXPECT_EQ(client::current_request_user_scope(), "first");
      EXPECT_EQ(client::CallerKey::current(), caller);
    });
    EXPECT_EQ(client::current_request_user_scope(), "outer");
  });
  // The exception must reach the caller, and the values must be restored on that way out too. The
  // next check finds no user scope, just as before the call.
  EXPECT_THROW(client::run_in_request_scope(scope, [] { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(client::current_request_user_scope(), std::nullopt);
}

// A cached index-status read in the shape of the client's own: one entry per
// user scope and project, filled from the service on a miss.
IndexStatusResult scoped_cached_status(const client::McpClient& c, const types::Uuid& project,
                                       const std::optional<std::string>&) {
  const auto scope = client::request_user_scope_key();
  const std::string key = client::ResponseCache::key(
      "project_index_status", scope.value_or("") + ":" + project.to_string());
  // Without a user scope the cache is neither read here nor filled below. The key would then have
  // an empty scope part, and callers without a scope would share one entry per project.
  if (scope) {
    if (auto hit = c.cache().get(key)) return types::JsonValue(*hit);
  }
  auto reply = c.get<types::JsonValue>("/projects/" + project.to_string() + "/index/status");
  // A failed reply is not stored, so the next call asks the service again.
  if (reply && scope) c.cache().insert(key, reply->get(), std::chrono::seconds(15));
  return reply;
}

TEST_F(BackgroundTest, TwoCredentialsFillTwoCacheEntries) {
  fake.route("GET", "/api/v1/projects/:id/index/status",
             qx::testing::replies::json(R"({"indexed":true,"indexed_file_count":4})"));
  SessionBackground background{&runtime, {}};
  // This function takes its cache key and its request headers from the current request values, so
  // a value lost on the way to the task shows up in the cache or in the requests.
  background.calls.index_status = scoped_cached_status;
  const auto client = make_client();
  const types::Uuid project = make_uuid(9);

  // Two callers of one process, as on the HTTP gateway: each with its own key
  // and workspace header, spawning from its own thread at the same time.
  auto caller = [&](const std::string& key, int workspace) {
    client::RequestContext context;
    context.workspace_id = make_uuid(workspace);
    context.api_key_override = key;
    types::Task<IndexStatusResult> task;
    client::with_request_credential(client::RequestAuth::of(api_key(key)), [&] {
      client::with_request_context(context, [&] {
        task = spawn_index_status_warmup(background, client, project, "/work/repo");
      });
    });
    // Joined after both scopes have closed, but still on the caller's own thread.
    return task.join();
  };
  // Each thread writes its own variable and both threads are joined before the values are read, so
  // no lock is needed.
  std::optional<IndexStatusResult> a, b;
  std::thread ta([&] { a = caller("key-a", 101); });
  std::thread tb([&] { b = caller("key-b", 102); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a && a->ok());
  ASSERT_TRUE(b && b->ok());

  // Both callers ask for the same project, so two entries prove that the user scope is part of the
  // key. With a single entry one caller would be answered from the other's data.
  EXPECT_EQ(client.cache().size(), 2u);
  // Sets are used because the two requests arrive in either order. A request without the header
  // would add "-" and make the comparison fail.
  std::set<std::string> workspaces, keys;
  for (const auto& r : fake.requests()) {
    workspaces.insert(r.header("X-Workspace-Id").value_or("-"));
    keys.insert(r.header("X-API-Key").value_or("-"));
  }
  EXPECT_EQ(workspaces, (std::set<std::string>{make_uuid(101).to_string(),
                                                make_uuid(102).to_string()}));
  EXPECT_EQ(keys, (std::set<std::string>{"key-a", "key-b"}));

  // Each caller now finds its own entry: no further request.
  const auto before = fake.request_count();
  EXPECT_TRUE(caller("key-a", 101).ok());
  EXPECT_TRUE(caller("key-b", 102).ok());
  EXPECT_EQ(fake.request_count(), before);
}

TEST_F(BackgroundTest, SlowIndexStatusIsWarmingAtTheBudgetAndStillFillsTheCache) {
  // The call can't end before the gate opens, so the wait runs into its budget however fast the
  // machine is.
  qx::testing::Gate release;
  std::atomic<bool> stored{false};
  SessionBackground background{&runtime, {}};
  background.calls.index_status = [&](const client::McpClient&, const types::Uuid&,
                                      const std::optional<std::string>&) -> IndexStatusResult {
    release.wait_for();
    stored = true;  // where the real call writes its cache entry
    return types::JsonValue(nlohmann::json::object());
  };
  qx::testing::CapturedLog log;
  // Taken before the deadline is created, so the measured time can't be shorter than the budget.
  // The upper limit of five seconds leaves room for a slow machine.
  const auto started = std::chrono::steady_clock::now();
  auto task = spawn_index_status_warmup(background, make_client(), make_uuid(4), "/r");
  const IndexStatusWait wait = await_index_status(
      std::move(task), make_uuid(4), types::Deadline::after(kIndexStatusBudget));
  const auto waited = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(wait.kind, IndexStatusWaitKind::Warming);
  EXPECT_GE(waited, kIndexStatusBudget);
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_THAT(log.lines(), Contains("init returned before project index-status warmup completed "
                                    "project_id=" + make_uuid(4).to_string() + " budget_ms=200"));
  // Still held at the gate, so nothing was stored during the wait. The task was moved into the
  // wait and is gone from here, yet the call must run to its end once released: giving up the wait
  // does not cancel the work.
  EXPECT_FALSE(stored.load());
  release.open();
  EXPECT_TRUE(eventually([&] { return stored.load(); }));
}

TEST_F(BackgroundTest, WaitOutcomesAndTheirEvents) {
  // Each row has an answer for the replaced call, the outcome expected from the wait, and the
  // exact log lines.
  struct Case {
    std::string name;
    std::function<IndexStatusResult()> answer;
    IndexStatusWaitKind kind;
    std::vector<std::string> events;
  };
  const std::string pid = make_uuid(5).to_string();
  // A 404 is an outcome of its own and logs nothing, while a 500 counts as failed and logs the
  // client error. An exception thrown by the call also ends as failed, but with a different line
  // that says the task failed and carries the exception's text.
  const std::vector<Case> cases = {
      {"status", [] { return IndexStatusResult(types::JsonValue(nlohmann::json{{"a", 1}})); },
       IndexStatusWaitKind::Status, {}},
      {"not found",
       [] {
         return IndexStatusResult(qx::err(types::ClientError(types::ClientError::Http{
             404, "gone", types::ApiErrorCode::NotFound, std::nullopt})));
       },
       IndexStatusWaitKind::NotFound, {}},
      {"server error",
       [] {
         return IndexStatusResult(qx::err(types::ClientError(types::ClientError::Http{
             500, "boom", types::ApiErrorCode::InternalError, std::nullopt})));
       },
       IndexStatusWaitKind::Failed,
       {"init project index-status warmup failed project_id=" + pid + " error=" +
        types::to_string(types::ClientError(types::ClientError::Http{
            500, "boom", types::ApiErrorCode::InternalError, std::nullopt}))}},
      {"task failed", []() -> IndexStatusResult { throw std::runtime_error("broke"); },
       IndexStatusWaitKind::Failed,
       {"init project index-status warmup task failed project_id=" + pid + " error=broke"}},
  };
  for (const Case& c : cases) {
    SessionBackground background{&runtime, {}};
    background.calls.index_status = [&](const client::McpClient&, const types::Uuid&,
                                        const std::optional<std::string>&) { return c.answer(); };
    qx::testing::CapturedLog log;
    auto task = spawn_index_status_warmup(background, make_client(), make_uuid(5), std::nullopt);
    // A result that is ready when the wait starts is used even at a passed deadline.
    while (!task.ready()) std::this_thread::yield();
    // The deadline has already been reached, so a pending task would be reported as warming. The
    // loop above makes sure that the outcome comes from the finished call instead.
    const IndexStatusWait wait =
        await_index_status(std::move(task), make_uuid(5), types::Deadline::after(milliseconds(0)));
    EXPECT_EQ(wait.kind, c.kind) << c.name;
    // A status is present for the one outcome that has it; the not-found and failed outcomes leave
    // it empty.
    EXPECT_EQ(wait.status.has_value(), c.kind == IndexStatusWaitKind::Status) << c.name;
    EXPECT_EQ(log.lines(), c.events) << c.name;
  }
}

TEST_F(BackgroundTest, FailedDetachedTasksLeaveOneDebugEventEach) {
  SessionBackground background{&runtime, {}};
  const types::ClientError not_found(
      types::ClientError::Http{404, "no such workspace", types::ApiErrorCode::NotFound, {}});
  std::vector<CheckInRequest> check_ins;
  background.calls.check_in = [&](const client::McpClient&, const CheckInRequest& r) {
    std::lock_guard lock(mu);
    // The request is copied so that its fields can be checked after the call has returned.
    check_ins.push_back(r);
    return Result<types::JsonValue, types::ClientError>(qx::err(not_found));
  };
  background.calls.warm_agent_map = [&](const client::McpClient&, const types::Uuid&) {
    return std::optional<types::ClientError>(not_found);
  };
  qx::testing::CapturedLog log;
  const auto client = make_client();
  spawn_coordination_check_in(background, client,
                              {"sess", make_uuid(6), make_uuid(7), std::nullopt});
  spawn_agent_map_warmup(background, client, make_uuid(7));
  // Nothing is returned to join, so the two log lines are the sign that both tasks are done. The
  // lock below is taken after this wait, because the check-in call needs it to finish.
  ASSERT_TRUE(eventually([&] { return log.lines().size() == 2; }));
  const std::string error = types::to_string(not_found);
  // The tasks run side by side, so the order of the lines is open. The check-in logs the bare
  // error text, while the warm-up puts its own message and the project id in front.
  EXPECT_THAT(log.lines(), ::testing::UnorderedElementsAre(
                               error, "project agent-map warmup failed project_id=" +
                                          make_uuid(7).to_string() + " error=" + error));
  std::lock_guard lock(mu);
  ASSERT_EQ(check_ins.size(), 1u);
  EXPECT_EQ(check_ins[0].session_id, "sess");
  EXPECT_EQ(check_ins[0].workspace_id, make_uuid(6));
  EXPECT_EQ(check_ins[0].project_id, make_uuid(7));
  EXPECT_EQ(check_ins[0].task_summary, std::nullopt);
}

TEST(SessionBackgroundWithout, ARuntimeOrCallsStartsNothing) {
  // Has a call for the index status but is given no runtime, so the spawn must stop before using
  // it. If the call ran after all, it would report a failure itself.
  SessionBackground none;
  none.calls.index_status = [](const client::McpClient&, const types::Uuid&,
                               const std::optional<std::string>&) -> IndexStatusResult {
    ADD_FAILURE() << "must not run";
    return types::JsonValue();
  };
  types::ClientConfig config;
  config.base_url = "http://127.0.0.1:9";
  const auto client = client::new_mcp_client(std::move(config)).value();
  auto task = spawn_index_status_warmup(none, client, make_uuid(1), std::nullopt);
  EXPECT_FALSE(task.valid());
  // The empty task has to be recognised before any waiting starts: with a deadline that never
  // comes, waiting for it would not end. The outcome is failed, so a caller needs no separate
  // check for a task that was not started.
  EXPECT_EQ(await_index_status(std::move(task), make_uuid(1), types::Deadline::never()).kind,
            IndexStatusWaitKind::Failed);
}

}  // namespace
}  // namespace qx::tools::testing
