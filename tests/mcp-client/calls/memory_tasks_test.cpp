// Task and todo calls against the fake: verbs, paths, query order and
// encoding, body members and their order, the configured scope defaults,
// and nothing sent after a refusal.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-client/calls/memory_tasks.hpp"
#include "mcp-client/calls/memory_todos.hpp"
#include "mcp-client/client_fixture.hpp"

namespace qx::testing {
namespace {

using nlohmann::json;
using types::Uuid;

// Each id repeats one digit, which makes a wrong id easy to spot in a failed comparison of bodies
// or targets.
constexpr std::string_view kItemWs = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kItemProj = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view kItemDefaultWs = "33333333-3333-4333-8333-333333333333";
constexpr std::string_view kItemDefaultProj = "44444444-4444-4444-8444-444444444444";
constexpr std::string_view kItemPlan = "55555555-5555-4555-8555-555555555555";
constexpr std::string_view kItemId = "66666666-6666-4666-8666-666666666666";
// Hostile in every way a query value can be.
const std::string kItemHostile = "a b&c=d/../é?#%";
// A space becomes %20 rather than a plus, dots stay, the slash and the percent sign are encoded,
// and é becomes its two UTF-8 bytes, %C3%A9.
const std::string kItemHostileEncoded = "a%20b%26c%3Dd%2F..%2F%C3%A9%3F%23%25";

Uuid item_uuid(std::string_view text) { return Uuid::parse(text).value(); }

class MemoryItemCallsTest : public ClientFixture {
 protected:
  // Changes a local config before building the client, so each case starts from the fixture's
  // settings with just the requested defaults added.
  client::McpClient client_with_defaults(bool workspace, bool project) {
    auto c = config();
    if (workspace) c.default_workspace_id = std::string(kItemDefaultWs);
    if (project) c.default_project_id = std::string(kItemDefaultProj);
    return make_client(c);
  }
  // EXPECT_EQ records a wrong count but goes on, so the empty case returns a blank request instead
  // of calling front() on nothing. A test that sends several requests has to call clear_requests
  // between them, or the count is off.
  RecordedRequest only_request() {
    auto seen = fake.requests();
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? RecordedRequest{} : seen.front();
  }
};

// A given workspace shuts out the configured project, but a given project still takes the
// configured workspace. An id that ends up unset is left out of the body, not written as null.
TEST_F(MemoryItemCallsTest, CreateTaskBodyAndScope) {
  fake.route("POST", "/api/v1/tasks", replies::data_wrapped(R"({"id":"t"})", 201));
  const std::string ws(kItemWs), proj(kItemProj), dws(kItemDefaultWs), dproj(kItemDefaultProj);
  struct Case {
    const char* name;
    bool default_ws, default_proj;
    // Unset means the request leaves the id empty, and the call then decides whether a configured
    // one takes its place.
    std::optional<std::string_view> ws, proj;
    std::string body;
  };
  const Case cases[] = {
      {"title only, nothing configured", false, false, {}, {}, R"({"title":"T"})"},
      {"workspace given: the configured project is not used", true, true, kItemWs, {},
       R"({"title":"T","workspace_id":")" + ws + R"("})"},
      {"nothing given: both configured ids", true, true, {}, {},
       R"({"project_id":")" + dproj + R"(","title":"T","workspace_id":")" + dws + R"("})"},
      {"project given, no workspace: configured workspace", true, true, {}, kItemProj,
       R"({"project_id":")" + proj + R"(","title":"T","workspace_id":")" + dws + R"("})"},
      {"both given", true, true, kItemWs, kItemProj,
       R"({"project_id":")" + proj + R"(","title":"T","workspace_id":")" + ws + R"("})"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fake.clear_requests();
    auto c = client_with_defaults(k.default_ws, k.default_proj);
    client::CreateTaskRequest request;
    request.title = "T";
    if (k.ws) request.workspace_id = item_uuid(*k.ws);
    if (k.proj) request.project_id = item_uuid(*k.proj);
    auto reply = client::client_create_task(c, request);
    ASSERT_TRUE(reply.ok()) << types::to_string(reply.error());
    // The route wraps its reply in a data envelope; finding id at the top level shows that the
    // envelope was removed, with status 201 treated as success.
    EXPECT_EQ(reply.value()->at("id"), "t");
    const auto seen = only_request();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/api/v1/tasks");
    EXPECT_EQ(seen.body, k.body);
  }
}

// A member is written because it was set, not because it holds something: the empty title, the
// empty description and the false flag all appear. project_id is missing since it is neither given
// nor configured.
TEST_F(MemoryItemCallsTest, CreateTaskEveryMemberInByteOrder) {
  fake.route("POST", "/api/v1/tasks", replies::json("{}"));
  auto c = make_client();
  client::CreateTaskRequest request;
  request.title = "";
  request.description = "";
  request.content = "c";
  request.priority = "high";
  request.status = "pending";
  request.plan_id = item_uuid(kItemPlan);
  request.plan_step_id = "step 1";
  request.tags = std::vector<std::string>{"x"};
  // Negative positions go out unchanged.
  request.order = -3;
  request.is_personal = false;
  request.workspace_id = item_uuid(kItemWs);
  ASSERT_TRUE(client::client_create_task(c, request).ok());
  EXPECT_EQ(only_request().body,
            R"({"content":"c","description":"","is_personal":false,"order":-3,"plan_id":")" +
                std::string(kItemPlan) +
                R"(","plan_step_id":"step 1","priority":"high","status":"pending","tags":["x"],)"
                R"("title":"","workspace_id":")" +
                std::string(kItemWs) + R"("})");
}

TEST_F(MemoryItemCallsTest, ReorderBodyNamesThePlanOnlyWhenGiven) {
  fake.route("POST", "/api/v1/tasks/reorder", replies::json("{}"));
  auto c = make_client();
  // The larger id comes first on purpose of the check: a body that sorted the ids would not match.
  const std::vector<Uuid> ids = {Uuid::parse(kItemId).value(), Uuid::parse(kItemWs).value()};
  ASSERT_TRUE(client::client_reorder_tasks(c, ids, std::nullopt).ok());
  // The braces pass an empty id list, which is still sent, as an empty array.
  ASSERT_TRUE(client::client_reorder_tasks(c, {}, Uuid::parse(kItemPlan).value()).ok());
  const auto seen = fake.requests();
  // ASSERT rather than EXPECT, because the lines below index both requests.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body, R"({"task_ids":[")" + std::string(kItemId) + R"(",")" +
                              std::string(kItemWs) + R"("]})");
  EXPECT_EQ(seen[1].body, R"({"plan_id":")" + std::string(kItemPlan) + R"(","task_ids":[]})");
}

// Here a given workspace does not shut out the configured project, unlike when creating a task.
// The last field of the query decides: true adds the configured project, false leaves it out and
// so lists the whole workspace.
TEST_F(MemoryItemCallsTest, ListTasksQuery) {
  fake.route("GET", "/api/v1/tasks", replies::json(R"({"items":[]})"));
  const std::string ws(kItemWs), proj(kItemProj), dws(kItemDefaultWs), dproj(kItemDefaultProj);
  struct Case {
    const char* name;
    bool default_ws, default_proj;
    // Filled by position: workspace, project, plan, status, limit and the flag for the configured
    // project. Set values are sent even when empty or negative, so an empty status gives "status="
    // and -5 gives "limit=-5".
    client::TaskListQuery query;
    std::string target;
  };
  const Case cases[] = {
      {"workspace given, configured project still added", false, true,
       {item_uuid(kItemWs), {}, {}, {}, {}, true},
       "/api/v1/tasks?workspace_id=" + ws + "&project_id=" + dproj},
      {"a whole workspace: no configured project", false, true,
       {item_uuid(kItemWs), {}, {}, "open", 10, false},
       "/api/v1/tasks?workspace_id=" + ws + "&status=open&limit=10"},
      {"every parameter in order", false, true,
       {item_uuid(kItemWs), {}, item_uuid(kItemPlan), "in_progress", 100, true},
       "/api/v1/tasks?workspace_id=" + ws + "&project_id=" + dproj + "&plan_id=" +
           std::string(kItemPlan) + "&status=in_progress&limit=100"},
      {"configured workspace, given project", true, true, {{}, item_uuid(kItemProj), {}, {}, {}, true},
       "/api/v1/tasks?workspace_id=" + dws + "&project_id=" + proj},
      {"hostile status encoded, negative limit kept", false, false,
       {item_uuid(kItemWs), {}, {}, kItemHostile, -5, true},
       "/api/v1/tasks?workspace_id=" + ws + "&status=" + kItemHostileEncoded + "&limit=-5"},
      {"empty status still sent", false, false, {item_uuid(kItemWs), {}, {}, "", {}, true},
       "/api/v1/tasks?workspace_id=" + ws + "&status="},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fake.clear_requests();
    auto c = client_with_defaults(k.default_ws, k.default_proj);
    auto reply = client::client_list_tasks(c, k.query);
    ASSERT_TRUE(reply.ok()) << types::to_string(reply.error());
    const auto seen = only_request();
    EXPECT_EQ(seen.method, "GET");
    // The whole target is compared as text, so the order of the parameters counts as well as their
    // values.
    EXPECT_EQ(seen.target, k.target);
  }
}

// Neither the configured project nor the given one can stand in for a workspace, so the call is
// refused before anything is sent.
TEST_F(MemoryItemCallsTest, ListTasksWithoutAnyWorkspaceSendsNothing) {
  // The route would answer with success, so the failure below can come only from the client's own
  // check.
  fake.route("GET", "/api/v1/tasks", replies::json("[]"));
  auto c = client_with_defaults(false, true);
  auto reply = client::client_list_tasks(c, {std::nullopt, item_uuid(kItemProj), {}, "x", 3, true});
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(types::to_string(reply.error()),
            "Validation error: workspace_id is required for listing tasks. Reuse the exact "
            "workspace_id returned by init/context and pass it explicitly on memory task calls.");
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(MemoryItemCallsTest, SingleTaskRequests) {
  const std::string path = "/api/v1/tasks/" + std::string(kItemId);
  fake.route("GET", path, replies::data_wrapped(R"({"id":"x","status":"pending"})"));
  fake.route("PATCH", path, replies::json(R"({"ok":true})"));
  fake.route("DELETE", path, replies::no_content());
  fake.route("POST", "/api/v1/tasks/reorder", replies::json(R"({"reordered":2})"));
  auto c = make_client();
  const Uuid id = item_uuid(kItemId);

  auto got = client::client_get_task(c, id);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value()->at("status"), "pending");  // the data envelope is gone

  struct UpdateCase {
    client::UpdateTaskRequest update;
    std::string body;
  };
  // The empty description and the empty tag list must show up in the body, since an update has to
  // tell "set to empty" from "leave alone".
  client::UpdateTaskRequest every;
  every.title = "t";
  every.description = "";
  every.content = "c";
  every.status = "done";
  every.priority = "low";
  every.plan_id = item_uuid(kItemPlan);
  every.order = 2;
  // References pass through as raw JSON: the inner pair builds an object, and the bare 7 shows
  // that elements need not be objects.
  every.code_refs = std::vector<types::JsonValue>{json{{"file_path", "a.cpp"}}, json(7)};
  every.tags = std::vector<std::string>{};
  every.blocked_reason = "why";
  client::UpdateTaskRequest status_only;
  status_only.status = "completed";
  // An update with nothing set is still sent, as an empty object. Members follow a fixed order
  // starting with title and description, not the byte order that creating a task uses.
  const UpdateCase updates[] = {
      {{}, "{}"},
      {status_only, R"({"status":"completed"})"},
      {every, R"({"title":"t","description":"","content":"c","status":"done","priority":"low",)"
              R"("plan_id":")" + std::string(kItemPlan) +
                  R"(","order":2,"code_refs":[{"file_path":"a.cpp"},7],"tags":[],)"
                  R"("blocked_reason":"why"})"},
  };
  for (const auto& u : updates) {
    fake.clear_requests();
    ASSERT_TRUE(client::client_update_task(c, id, u.update).ok());
    const auto seen = only_request();
    EXPECT_EQ(seen.method, "PATCH");
    EXPECT_EQ(seen.target, path);
    EXPECT_EQ(seen.body, u.body);
  }

  // The last update is still in the log, and only_request would otherwise count two requests.
  fake.clear_requests();
  auto deleted = client::client_delete_task(c, id);
  ASSERT_TRUE(deleted.ok());
  EXPECT_EQ(deleted->get(), json::object());  // 204 reads as {}
  EXPECT_EQ(only_request().method, "DELETE");

  struct ReorderCase {
    std::vector<Uuid> ids;
    std::optional<Uuid> plan;
    std::string body;
  };
  // An empty list without a plan still sends task_ids, while plan_id appears only when given.
  const ReorderCase reorders[] = {
      {{}, std::nullopt, R"({"task_ids":[]})"},
      {{item_uuid(kItemId), item_uuid(kItemWs)}, item_uuid(kItemPlan),
       R"({"plan_id":")" + std::string(kItemPlan) + R"(","task_ids":[")" + std::string(kItemId) +
           R"(",")" + std::string(kItemWs) + R"("]})"},
  };
  for (const auto& r : reorders) {
    fake.clear_requests();
    ASSERT_TRUE(client::client_reorder_tasks(c, r.ids, r.plan).ok());
    const auto seen = only_request();
    EXPECT_EQ(seen.target, "/api/v1/tasks/reorder");
    EXPECT_EQ(seen.body, r.body);
  }
}

TEST_F(MemoryItemCallsTest, TaskErrorsPassUnchanged) {
  const std::string path = "/api/v1/tasks/" + std::string(kItemId);
  fake.route("GET", path, replies::error(404, "Task not found"));
  // The temporary client lasts until the end of this statement, which is enough because the call
  // has finished by then.
  auto got = client::client_get_task(make_client(), item_uuid(kItemId));
  ASSERT_FALSE(got.ok());
  // Points into the error held by got, so got has to outlive it. It is null when the error is of
  // another kind, hence the check before it is read.
  const auto* http = got.error().get<types::ClientError::Http>();
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->status, 404);
  // The fake was given just a status and a message, so the code has to be worked out from the 404.
  EXPECT_EQ(http->code, types::ApiErrorCode::NotFound);
}

TEST_F(MemoryItemCallsTest, ListTodosQuery) {
  fake.route("GET", "/api/v1/todos", replies::json(R"({"todos":[]})"));
  const std::string ws(kItemWs), proj(kItemProj), dws(kItemDefaultWs), dproj(kItemDefaultProj);
  // Sets each filter the expected target names, and runs with both defaults configured, which also
  // shows that given ids win over configured ones.
  client::TodoListQuery every;
  every.workspace_id = item_uuid(kItemWs);
  every.project_id = item_uuid(kItemProj);
  every.status = kItemHostile;
  every.priority = kItemHostile;
  every.is_personal = true;
  every.scope = kItemHostile;
  every.query = kItemHostile;
  // A real timestamp among the hostile values shows that the colons are encoded too, as %3A.
  every.created_after = "2025-01-31T10:00:00Z";
  every.created_before = kItemHostile;
  every.updated_after = kItemHostile;
  every.updated_before = kItemHostile;
  every.due_after = kItemHostile;
  every.due_before = kItemHostile;
  every.completed_after = kItemHostile;
  every.completed_before = kItemHostile;
  every.page = 2;
  every.per_page = 50;
  // Built piece by piece in the order the call must send: ids, status and priority, the personal
  // flag, scope and query, the date bounds and then the paging numbers.
  std::string every_target = "/api/v1/todos?workspace_id=" + ws + "&project_id=" + proj;
  for (const char* name : {"status", "priority"}) every_target += "&" + std::string(name) + "=" + kItemHostileEncoded;
  every_target += "&is_personal=true";
  for (const char* name : {"scope", "query"}) every_target += "&" + std::string(name) + "=" + kItemHostileEncoded;
  every_target += "&created_after=2025-01-31T10%3A00%3A00Z";
  for (const char* name : {"created_before", "updated_after", "updated_before", "due_after",
                           "due_before", "completed_after", "completed_before"})
    every_target += "&" + std::string(name) + "=" + kItemHostileEncoded;
  every_target += "&page=2&per_page=50";

  // A false flag and an empty text are values like others: they give "is_personal=false&query=",
  // not an absent parameter.
  client::TodoListQuery personal_false;
  personal_false.is_personal = false;
  personal_false.query = "";
  client::TodoListQuery given_ws;
  given_ws.workspace_id = item_uuid(kItemWs);
  client::TodoListQuery given_proj;
  given_proj.project_id = item_uuid(kItemProj);

  struct Case {
    const char* name;
    bool default_ws, default_proj;
    client::TodoListQuery query;
    std::string target;
  };
  const Case cases[] = {
      {"nothing anywhere: no question mark", false, false, {}, "/api/v1/todos"},
      {"configured ids only", true, true, {},
       "/api/v1/todos?workspace_id=" + dws + "&project_id=" + dproj},
      {"given workspace drops the configured project", true, true, given_ws,
       "/api/v1/todos?workspace_id=" + ws},
      {"given project, configured workspace", true, true, given_proj,
       "/api/v1/todos?workspace_id=" + dws + "&project_id=" + proj},
      {"false flag and empty query", false, false, personal_false,
       "/api/v1/todos?is_personal=false&query="},
      {"every filter, encoded, in order", true, true, every, every_target},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fake.clear_requests();
    auto c = client_with_defaults(k.default_ws, k.default_proj);
    auto reply = client::client_list_todos(c, k.query);
    ASSERT_TRUE(reply.ok()) << types::to_string(reply.error());
    const auto seen = only_request();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, k.target);
  }
}

TEST_F(MemoryItemCallsTest, SingleTodoRequests) {
  const std::string path = "/api/v1/todos/" + std::string(kItemId);
  fake.route("GET", path, replies::json(R"({"id":"x"})"));
  fake.route("PATCH", path, replies::json(R"({"ok":true})"));
  fake.route("DELETE", path, replies::no_content());
  fake.route("POST", path + "/complete", replies::json(R"({"status":"completed"})"));
  auto c = make_client();
  const Uuid id = item_uuid(kItemId);

  // The log starts empty because gtest builds a new fixture for each test, so no clearing is
  // needed before this first check.
  ASSERT_TRUE(client::client_get_todo(c, id).ok());
  EXPECT_EQ(only_request().target, path);

  // Clearing the due date has its own member; due_at itself does not appear in this body.
  client::UpdateTodoRequest clear_only;
  clear_only.clear_due_at = true;
  client::UpdateTodoRequest every;
  every.title = "t";
  every.description = "d";
  every.priority = "urgent";
  every.due_at = "2025-02-01";
  // The flag is written as false because it was set, whereas the untouched update sends no member
  // at all.
  every.clear_due_at = false;
  every.status = "completed";
  const std::pair<client::UpdateTodoRequest, std::string> updates[] = {
      {{}, "{}"},
      {clear_only, R"({"clear_due_at":true})"},
      {every,
       R"({"title":"t","description":"d","priority":"urgent","due_at":"2025-02-01",)"
       R"("clear_due_at":false,"status":"completed"})"},
  };
  for (const auto& [update, body] : updates) {
    fake.clear_requests();
    ASSERT_TRUE(client::client_update_todo(c, id, update).ok());
    const auto seen = only_request();
    EXPECT_EQ(seen.method, "PATCH");
    EXPECT_EQ(seen.body, body);
  }

  fake.clear_requests();
  auto completed = client::client_complete_todo(c, id);
  ASSERT_TRUE(completed.ok());
  auto seen = only_request();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, path + "/complete");
  EXPECT_EQ(seen.body, "{}");

  fake.clear_requests();
  auto deleted = client::client_delete_todo(c, id);
  ASSERT_TRUE(deleted.ok());
  // The 204 reply has no body and is read as an empty object, so callers get JSON either way.
  EXPECT_EQ(deleted->get(), json::object());
  EXPECT_EQ(only_request().method, "DELETE");
}

}  // namespace
}  // namespace qx::testing
