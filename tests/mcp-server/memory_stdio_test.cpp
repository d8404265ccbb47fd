// The memory tools through the built executable over stdio, against the
// fake service's memory store: a task made, listed, found by its title and
// deleted again; refusals that send nothing; an alias tool and
// `memory_search` reaching the same code. HOME is an empty folder of the
// test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "executable.hpp"
#include "fake-service/fake_service.hpp"
#include "fake-service/memory_store.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "support/keys_in_texts.hpp"
#include "tool_calls.hpp"

namespace qx::server::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using qx::testing::MemoryStore;
using qx::testing::StoreKind;
namespace canned = qx::testing::replies;

constexpr const char* kMemWs = "21111111-1111-4111-8111-111111111111";

// Each test hands its calls to the built executable and then judges two sides: the result texts,
// and what the fake service recorded or its store still holds. Every test gets its own service,
// store and home folder, so counts start from zero.
class MemoryStdioTest : public ::testing::Test {
 protected:
  MemoryStdioTest() : store(MemoryStore::install(fake)) {
    // mkdtemp writes the chosen name over the six X characters, so the pattern has to be a mutable
    // string and not a literal.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "qx-memory-stdio-XXXXXX").string();
    home = std::filesystem::path(::mkdtemp(pattern.data()));
  }
  ~MemoryStdioTest() override {
    // With an error_code, remove_all reports a failed removal there; the throwing overload could
    // end the whole test run from inside a destructor.
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }

  EnvChanges env(EnvChanges extra = {}) {
    EnvChanges e = service_env(home.string(), fake.base_url());
    e["QUORVELANTRIX_INCLUDE_STRUCTURED_CONTENT"] = std::nullopt;
    // Every tool listed on its own, `memory_search` among them.
    e["QUORVELANTRIX_TOOLSET"] = "full";
    e["QUORVELANTRIX_CONSOLIDATED"] = "0";
    // Applied last, so an entry in `extra` replaces the setting of the same name made above.
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }

  // One executable serving the calls in order; the results, in order.
  std::vector<json> calls(const std::vector<ToolCall>& list, EnvChanges extra = {}) {
    return call_tools(list, env(std::move(extra)));
  }
  static std::string text_of(const json& result) { return first_text(result); }
  // Counts by prefix and whatever the method: "/api/v1/tasks" takes in the list and create path as
  // well as any path that continues after it, such as one ending in a task's id.
  std::size_t requests_to(std::string_view prefix) const {
    std::size_t n = 0;
    for (auto& r : fake.requests()) {
      if (r.path.starts_with(prefix)) ++n;
    }
    return n;
  }

  // Declared before `store`, because members are initialised in declaration order and the store is
  // installed on this service.
  qx::testing::FakeService fake;
  std::shared_ptr<MemoryStore> store;
  std::filesystem::path home;
};

TEST_F(MemoryStdioTest, ATaskIsCreatedListedFoundByTitleAndDeleted) {
  const json ws = {{"workspace_id", kMemWs}};
  // Copies the workspace argument for each call and lays the call's own fields over it, so `ws`
  // itself stays unchanged.
  auto with = [&](json extra) {
    json a = ws;
    for (auto& [k, v] : extra.items()) a[k] = v;
    return a;
  };
  // The order matters: the later calls find the task by the title the first one gave it, and the
  // delete comes last.
  auto results = calls({
      {"memory", with({{"action", "create_task"}, {"title", "Ship the parser"}})},
      {"memory", with({{"action", "list_tasks"}})},
      {"memory", with({{"action", "get_task"}, {"task_id", "the parser"}})},
      {"memory", with({{"action", "delete_task"}, {"task_id", "Ship the parser"}})},
  });
  ASSERT_EQ(results.size(), 4u);
  // The default is true, so a result without an isError flag fails here instead of passing as a
  // success.
  for (const auto& r : results) EXPECT_EQ(r.value("isError", true), false) << r.dump();

  // The store is read after all four calls have run, so zero tasks here is the effect of the
  // delete; the create is proved by its reply below.
  ASSERT_EQ(store->items(StoreKind::tasks).size(), 0u);
  // The id the service gave, read back from the create reply's text.
  const std::string created = text_of(results[0]);
  const std::string head = "Task created: Ship the parser (ID: ";
  // Must hold before the substr below, which throws when the reply is shorter than `head`.
  ASSERT_THAT(created, StartsWith(head));
  // A UUID's text is 32 hex digits and 4 hyphens, 36 characters; `head` is 35 long, so the id is
  // characters 35 to 70 of the reply.
  const std::string id = created.substr(head.size(), 36);
  ASSERT_TRUE(qx::types::Uuid::parse(id).ok()) << created;
  EXPECT_EQ(created, head + id + ").\nProgress: completed.");

  EXPECT_THAT(text_of(results[1]), StartsWith("Found 1 tasks:"));
  EXPECT_THAT(text_of(results[1]), HasSubstr("**Ship the parser** (id: " + id + ")"));

  // Part of a title resolves with a note in front of the card; the whole
  // title in any case needs none.
  EXPECT_EQ(text_of(results[2]).substr(0, text_of(results[2]).find('\n')),
            "Resolved \"the parser\" to Ship the parser (id: " + id + ").");
  EXPECT_THAT(text_of(results[2]), HasSubstr("\n\n**Ship the parser**\nID: " + id));
  EXPECT_EQ(text_of(results[3]), "Task deleted successfully.");
}

// A note the agent wrote with a key it had read: the service keeps the
// note, the key's mark in the key's place.
TEST_F(MemoryStdioTest, AKeyInANoteLeavesAsItsMark) {
  const auto forms = qx::testing::keys_in_texts();
  std::vector<ToolCall> list;
  for (const auto& form : forms) {
    list.push_back({"memory", {{"workspace_id", kMemWs},
                               {"action", "create_node"},
                               {"node_type", "note"},
                               {"title", std::string("Deploy key, ") + form.form},
                               {"content", qx::testing::text_repeating(form)}}});
  }
  const auto results = calls(list);
  ASSERT_EQ(results.size(), forms.size());
  std::vector<qx::testing::RecordedRequest> posts;
  // Keeps only the node posts, in the order they arrived, so that posts[i] belongs to forms[i] and
  // results[i].
  for (const auto& r : fake.requests()) {
    if (r.method == "POST" && r.path == "/api/v1/memory/nodes") posts.push_back(r);
  }
  ASSERT_EQ(posts.size(), forms.size());
  for (std::size_t i = 0; i < forms.size(); ++i) {
    SCOPED_TRACE(forms[i].form);
    EXPECT_EQ(results[i].value("isError", true), false) << results[i].dump();
    // Searches the raw body, so the key is caught in any field and not in the note's text alone.
    EXPECT_EQ(posts[i].body.find(forms[i].telltale), std::string::npos);
    const json body = json::parse(posts[i].body);
    // The tool's `title` travels as `summary` and its `content` as `details`; the title names the
    // form but holds no key, so it must arrive unchanged.
    EXPECT_EQ(body.at("summary"), std::string("Deploy key, ") + forms[i].form);
    EXPECT_TRUE(qx::testing::marked_in_place(body.at("details").get<std::string>(), forms[i]));
  }
}

TEST_F(MemoryStdioTest, RefusalsSendNothing) {
  auto results = calls({
      {"memory", {{"action", "fly"}}},
      {"memory", {{"action", "list_tasks"}}},
      {"memory", {{"action", "create_task"}, {"workspace_id", kMemWs}}},
      {"memory", {{"title", "no action"}}},
  });
  ASSERT_EQ(results.size(), 4u);
  // Here the default is false, so a result that lacks the flag fails the test, the reverse of the
  // success checks.
  for (const auto& r : results) EXPECT_EQ(r.value("isError", false), true) << r.dump();
  EXPECT_THAT(text_of(results[0]), HasSubstr("Unknown action: fly. Available actions: search, "));
  EXPECT_THAT(text_of(results[1]), HasSubstr("workspace_id is required for every memory task"));
  EXPECT_THAT(text_of(results[2]), HasSubstr("title is required"));
  EXPECT_THAT(text_of(results[3]), HasSubstr("missing field `action`"));
  EXPECT_EQ(requests_to("/api/v1/tasks"), 0u);
}

TEST_F(MemoryStdioTest, AnAliasToolRunsTheMemoryAction) {
  // No `action` is passed: the tool's name alone selects it, and the reply has the same wording as
  // create_task through `memory`.
  auto results = calls({{"memory_create_task", {{"title", "Via alias"}, {"workspace_id", kMemWs}}}});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].value("isError", true), false) << results[0].dump();
  EXPECT_THAT(text_of(results[0]), StartsWith("Task created: Via alias (ID: "));
  // An assertion and not an expectation, as the next line indexes the first task.
  ASSERT_EQ(store->items(StoreKind::tasks).size(), 1u);
  EXPECT_EQ(store->items(StoreKind::tasks)[0]["title"], "Via alias");
}

TEST_F(MemoryStdioTest, MemorySearchJoinsNodesAndDocsAndRepeatsFromTheCache) {
  // The reply has to be in place before `calls`, which is when the executable sends its requests.
  fake.route("POST", "/api/v1/memory/search",
             canned::json(R"({"results":[{"id":"31111111-1111-4111-8111-111111111111",)"
                          R"("title":"Parser notes","content":"Streaming parser decisions",)"
                          R"("node_type":"fact","score":0.9}],"total":1})"));
  const json args = {{"query", "parser"}, {"workspace_id", kMemWs}};
  // Both searches carry identical arguments and go to one process, so the second can be answered
  // from what the first one left.
  auto results = calls({{"memory_search", args}, {"memory_search", args}});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].value("isError", true), false) << results[0].dump();
  EXPECT_THAT(text_of(results[0]), HasSubstr("Parser notes"));
  EXPECT_THAT(text_of(results[1]), StartsWith("[MEMORY_CACHED]"));
  // Two answers but one request: the repeat never reached the service.
  EXPECT_EQ(requests_to("/api/v1/memory/search"), 1u);
}

}  // namespace
}  // namespace qx::server::testing
