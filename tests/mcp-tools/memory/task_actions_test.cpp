// The task and todo actions against the fake service and its item store:
// refusals before any request, lookups by title, the unchanged-status no-op,
// reply texts and markers, request bodies, and the access-drift answer.
#include "mcp-tools/domains/memory/task_actions.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "fake-service/memory_store.hpp"
#include "mcp-client/client.hpp"
#include "mcp-tools/domains/memory/dispatch.hpp"
#include "mcp-tools/domains/memory/records.hpp"
#include "mcp-tools/tool.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
using qx::testing::FakeService;
using qx::testing::MemoryStore;
using qx::testing::RecordedRequest;
using qx::testing::StoreKind;

constexpr std::string_view kTaskArmWs = "7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
const std::string kTaskWorkspaceMessage =
    "Validation error: workspace_id is required for every memory task action. Reuse the exact "
    "workspace_id returned by init/context and pass it explicitly; do not rely on implicit "
    "session scope.";

std::string result_text(const types::ToolResult& result) {
  if (result.content.empty()) return {};
  const auto* text = std::get_if<types::ContentItem::Text>(&result.content.front().item);
  return text != nullptr ? text->text : std::string();
}

json structured_of(const types::ToolResult& result) {
  return result.structured_content ? result.structured_content->get() : json();
}

class ItemArmTest : public ::testing::Test {
 protected:
  ItemArmTest()
      : saved_reader_(client::request_scope_reader()),
        store_(MemoryStore::install(fake_)),
        client_(make_arm_client()) {
    client::set_request_scope_reader({});
  }
  ~ItemArmTest() override { client::set_request_scope_reader(saved_reader_); }

  client::McpClient make_arm_client() {
    types::ClientConfig c;
    c.base_url = fake_.base_url();
    c.user_agent = "qx-test/1";
    c.api_key = "test-key";
    client::McpClientOptions options;
    options.sleeper = [](std::chrono::milliseconds) {};
    return client::new_mcp_client(std::move(c), std::move(options)).value();
  }

  MemoryCall call(std::string action, MemoryInput input) {
    input.action = action;
    MemoryCall c{.input = std::move(input),
                 .action_key = std::move(action),
                 .explicit_workspace = {},
                 .explicit_project = {},
                 .effective_workspace = {},
                 .effective_project = {},
                 .is_personal = false,
                 .session = {},
                 .client = client_,
                 .sessions = nullptr,
                 .product = nullptr,
                 .acceleration = nullptr,
                 .state = nullptr,
                 .context = context_};
    c.explicit_workspace = types::Uuid::parse_optional(c.input.workspace_id);
    c.effective_workspace = c.explicit_workspace;
    return c;
  }

  Result<types::ToolResult, types::ClientError> run(const std::string& action, MemoryInput input) {
    const MemoryCall c = call(action, std::move(input));
    return action.find("todo") != std::string::npos ? run_memory_todo_action(c)
                                                    : run_memory_task_action(c);
  }

  static MemoryInput with_workspace() {
    MemoryInput in;
    in.workspace_id = std::string(kTaskArmWs);
    return in;
  }

  std::vector<RecordedRequest> requests_of(std::string_view method) {
    std::vector<RecordedRequest> out;
    for (auto& r : fake_.requests())
      if (r.method == method) out.push_back(r);
    return out;
  }

  client::RequestScopeReader saved_reader_;
  FakeService fake_;
  std::shared_ptr<MemoryStore> store_;
  client::McpClient client_;
  ToolContext context_{};
};

TEST_F(ItemArmTest, RefusalsComeBeforeAnyRequest) {
  MemoryInput blank_ws;
  blank_ws.workspace_id = "  ";
  blank_ws.task_id = "Ship";
  MemoryInput no_ws_bad_ids;
  no_ws_bad_ids.task_ids.items = std::vector<std::string>{"nope", "also-nope"};
  MemoryInput titled;
  titled.title = "T";
  MemoryInput task_ref_only;
  task_ref_only.task_id = "Ship";
  struct Case {
    const char* action;
    MemoryInput input;
    std::string message;
  };
  const Case cases[] = {
      {"get_task", {}, "Validation error: task_id is required"},
      {"update_task", blank_ws, kTaskWorkspaceMessage},
      {"delete_task", task_ref_only, kTaskWorkspaceMessage},
      {"list_tasks", {}, kTaskWorkspaceMessage},
      {"list_tasks", blank_ws, kTaskWorkspaceMessage},
      {"create_task", {}, "Validation error: title is required"},
      {"create_task", titled, kTaskWorkspaceMessage},
      {"reorder_tasks", with_workspace(), "Validation error: task_ids array is required"},
      {"reorder_tasks", no_ws_bad_ids, "Validation error: No valid UUIDs in task_ids"},
      {"get_todo", {}, "Validation error: todo_id is required"},
      {"complete_todo", with_workspace(), "Validation error: todo_id is required"},
      {"create_todo", {}, "Validation error: title is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    auto result = run(c.action, c.input);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(types::to_string(result.error()), c.message);
  }
  EXPECT_EQ(fake_.request_count(), 0u);
}

TEST_F(ItemArmTest, TaskLifecycleByTitle) {
  MemoryInput create = with_workspace();
  create.title = "Ship the release";
  create.plan_id = "not a uuid";
  auto created = run("create_task", create);
  ASSERT_TRUE(created.ok()) << types::to_string(created.error());
  ASSERT_EQ(store_->items(StoreKind::tasks).size(), 1u);
  const std::string id = store_->items(StoreKind::tasks)[0]["id"];
  EXPECT_EQ(result_text(*created),
            "Task created: Ship the release (ID: " + id + ").\nProgress: completed.");
  const json structured = structured_of(*created);
  EXPECT_EQ(structured["operation_status"],
            json({{"operation", "create_task"}, {"state", "completed"}}));
  EXPECT_EQ(structured["user_visibility_hint"]["announce_now"], "Task saved successfully.");
  // Nulls are stripped; the invalid plan id went nowhere.
  EXPECT_EQ(requests_of("POST")[0].body, R"({"is_personal":false,"title":"Ship the release",)"
                                         R"("workspace_id":")" + std::string(kTaskArmWs) + R"("})");

  auto listed = run("list_tasks", with_workspace());
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(result_text(*listed).rfind("Found 1 tasks:\n\n1. **", 0), 0u) << result_text(*listed);

  MemoryInput get = with_workspace();
  get.task_id = "  ship  ";
  auto got = run("get_task", get);
  ASSERT_TRUE(got.ok()) << types::to_string(got.error());
  const json stored = store_->find(StoreKind::tasks, id);
  EXPECT_EQ(result_text(*got), "Resolved \"ship\" to Ship the release (id: " + id + ").\n\n" +
                                   render_task(stored));
  EXPECT_EQ(structured_of(*got), stored);

  MemoryInput del = with_workspace();
  del.task_id = "Ship the release";
  del.task_status = "blocked";  // a filter: no blocked task has this title
  auto refused = run("delete_task", del);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(types::to_string(refused.error()).find("No tasks found matching"), std::string::npos);
  del.task_status = "pending";
  auto deleted = run("delete_task", del);
  ASSERT_TRUE(deleted.ok()) << types::to_string(deleted.error());
  EXPECT_EQ(result_text(*deleted), "Task deleted successfully.");  // exact title: no note
  EXPECT_TRUE(store_->items(StoreKind::tasks).empty());
  for (const auto& r : requests_of("GET")) {
    if (r.path == "/api/v1/tasks" && r.query.find("status=") != std::string::npos) {
      EXPECT_NE(r.query.find("limit=100"), std::string::npos) << r.query;
    }
  }
}

TEST_F(ItemArmTest, StatusOnlyUpdate) {
  struct Case {
    const char* name;
    json stored;  // extra members of the stored task
    std::optional<std::string> priority;
    bool writes;
    bool pre_read;
  };
  const Case cases[] = {
      {"same status, other case: no write", {{"status", "Completed"}}, {}, false, true},
      {"different status writes", {{"status", "pending"}}, {}, true, true},
      {"status and priority: no pre-read", {{"status", "completed"}}, "high", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json fields = {{"title", "Ship"}, {"workspace_id", kTaskArmWs}};
    fields.update(c.stored);
    const std::string id = store_->seed(StoreKind::tasks, fields)["id"];
    fake_.clear_requests();
    MemoryInput in = with_workspace();
    in.task_id = id;
    in.task_status = "completed";
    in.priority = c.priority;
    auto result = run("update_task", in);
    ASSERT_TRUE(result.ok()) << types::to_string(result.error());
    const auto patches = requests_of("PATCH");
    std::size_t reads = 0;
    for (const auto& r : requests_of("GET")) reads += r.path == "/api/v1/tasks/" + id ? 1 : 0;
    EXPECT_EQ(reads, c.pre_read ? 1u : 0u);
    ASSERT_EQ(patches.size(), c.writes ? 1u : 0u);
    const json structured = structured_of(*result);
    if (c.writes) {
      EXPECT_EQ(result_text(*result), "Task updated: " + id + ".\nProgress: completed.");
      EXPECT_EQ(structured["operation_status"]["operation"], "update_task");
      EXPECT_FALSE(structured["operation_status"].contains("changed"));
    } else {
      EXPECT_EQ(result_text(*result),
                "Task already has status 'completed'; no changes were needed.\nProgress: "
                "completed.");
      EXPECT_EQ(structured["operation_status"],
                json({{"operation", "update_task"},
                      {"state", "completed"},
                      {"changed", false},
                      {"reason", "already_in_target_status"},
                      {"status", "completed"}}));
      EXPECT_EQ(structured["user_visibility_hint"]["announce_now"],
                "Task is already completed. No changes were needed.");
    }
  }
}

TEST_F(ItemArmTest, FailedPreReadWritesNothing) {
  const std::string id = store_->seed(StoreKind::tasks, {{"title", "Ship"}})["id"];
  fake_.route("GET", "/api/v1/tasks/:id", qx::testing::replies::error(404, "gone"));
  MemoryInput in = with_workspace();
  in.task_id = id;
  in.task_status = "completed";
  auto result = run("update_task", in);
  ASSERT_FALSE(result.ok());
  ASSERT_NE(result.error().get<types::ClientError::Http>(), nullptr);
  EXPECT_TRUE(requests_of("PATCH").empty());
}

TEST_F(ItemArmTest, ReorderKeepsOnlyTheValidIds) {
  fake_.route("POST", "/api/v1/tasks/reorder", qx::testing::replies::json(R"({"ok":true})"));
  const std::string a = "11111111-1111-4111-8111-111111111111";
  const std::string b = "22222222-2222-4222-8222-222222222222";
  MemoryInput in = with_workspace();
  in.task_ids.items = std::vector<std::string>{"nope", b, " " + a, a};
  auto result = run("reorder_tasks", in);
  ASSERT_TRUE(result.ok()) << types::to_string(result.error());
  EXPECT_EQ(result_text(*result), "Tasks reordered successfully.");
  // Not trimmed: " a" is no UUID.
  EXPECT_EQ(requests_of("POST")[0].body, R"({"task_ids":[")" + b + R"(",")" + a + R"("]})");
}

TEST_F(ItemArmTest, RefusedListingsAnswerWithTheDriftNotice) {
  fake_.route("GET", "/api/v1/tasks", qx::testing::replies::error(403, "forbidden"));
  fake_.route("GET", "/api/v1/todos", qx::testing::replies::error(401, "unauthorized"));
  for (const char* action : {"list_tasks", "list_todos"}) {
    SCOPED_TRACE(action);
    auto result = run(action, with_workspace());
    ASSERT_TRUE(result.ok()) << types::to_string(result.error());
    const std::string label = std::string(action).substr(5);
    EXPECT_EQ(result_text(*result).rfind("Loaded 0 " + label + " (workspace access drift). ", 0),
              0u);
  }
  fake_.route("GET", "/api/v1/todos", qx::testing::replies::error(404, "nope"));
  EXPECT_FALSE(run("list_todos", with_workspace()).ok());
}

TEST_F(ItemArmTest, TodoLifecycle) {
  MemoryInput create;
  create.title = "Call the bank";
  create.content = "about the card";
  create.description = "ignored";
  create.priority = "ignored";
  create.todo_priority = "urgent";
  auto created = run("create_todo", create);
  ASSERT_TRUE(created.ok()) << types::to_string(created.error());
  const json stored = store_->items(StoreKind::todos).at(0);
  const std::string id = stored["id"];
  EXPECT_EQ(result_text(*created),
            "Todo created: Call the bank (ID: " + id + ").\nProgress: completed.");
  // Every key, nulls included; no workspace anywhere is left to the service.
  EXPECT_EQ(requests_of("POST")[0].body,
            R"({"description":"about the card","due_at":null,"is_personal":false,)"
            R"("priority":"urgent","project_id":null,"title":"Call the bank","workspace_id":null})");

  fake_.clear_requests();
  MemoryInput get;
  get.todo_id = "bank call";
  get.todo_status = "pending";
  auto got = run("get_todo", get);
  // Lookup is a search on the service: "bank call" is no substring of the title.
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(requests_of("GET")[0].query,
            "status=pending&is_personal=false&query=bank%20call&per_page=100");

  get.todo_id = "the bank";
  got = run("get_todo", get);
  ASSERT_TRUE(got.ok()) << types::to_string(got.error());
  EXPECT_EQ(result_text(*got), "Resolved \"the bank\" to Call the bank (id: " + id + ").\n\n" +
                                   render_todo(store_->find(StoreKind::todos, id)));

  fake_.clear_requests();
  MemoryInput update;
  update.todo_id = "Call the bank";
  update.todo_status = "completed";
  update.clear_due_at = false;
  auto updated = run("update_todo", update);
  ASSERT_TRUE(updated.ok()) << types::to_string(updated.error());
  EXPECT_EQ(result_text(*updated), "Todo updated: " + id + ".\nProgress: completed.");
  // The new status is no lookup filter.
  EXPECT_EQ(requests_of("GET")[0].query, "is_personal=false&query=Call%20the%20bank&per_page=100");
  EXPECT_EQ(requests_of("PATCH")[0].body, R"({"clear_due_at":false,"status":"completed"})");
  EXPECT_EQ(structured_of(*updated)["operation_status"]["operation"], "update_todo");

  MemoryInput complete;
  complete.todo_id = "Call the bank";
  complete.todo_status = "pending";  // a filter: the todo is completed now
  EXPECT_FALSE(run("complete_todo", complete).ok());
  complete.todo_status.reset();
  auto completed = run("complete_todo", complete);
  ASSERT_TRUE(completed.ok()) << types::to_string(completed.error());
  EXPECT_EQ(result_text(*completed), "Todo completed successfully.");

  auto deleted = run("delete_todo", complete);
  ASSERT_TRUE(deleted.ok()) << types::to_string(deleted.error());
  EXPECT_EQ(result_text(*deleted), "Todo deleted successfully.");
  EXPECT_TRUE(store_->items(StoreKind::todos).empty());
}

TEST_F(ItemArmTest, TodoListingQueryAndText) {
  store_->seed(StoreKind::todos, {{"title", "a b"}, {"workspace_id", kTaskArmWs},
                                  {"is_personal", false}, {"priority", "low"}});
  MemoryInput in = with_workspace();
  in.query = "a b";
  in.limit = 20;
  in.due_before = "2025-01-31T10:00:00Z";
  in.scope = "team&x=1";
  auto result = run("list_todos", in);
  ASSERT_TRUE(result.ok()) << types::to_string(result.error());
  EXPECT_EQ(requests_of("GET")[0].query,
            "workspace_id=" + std::string(kTaskArmWs) +
                "&is_personal=false&scope=team%26x%3D1&query=a%20b&due_before=2025-01-31T10%3A00%"
                "3A00Z&per_page=20");
  EXPECT_EQ(result_text(*result).rfind("Found 1 todos:\n\n1. **", 0), 0u);
  EXPECT_NE(result_text(*result).find("[low] \xE2\x80\x94 pending\n"), std::string::npos);
}

}  // namespace
}  // namespace qx::tools
