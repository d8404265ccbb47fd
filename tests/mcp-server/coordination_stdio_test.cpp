// The coordination tool through the built executable over stdio: the real
// definition listed, an item shared and read back, a notice read, answered
// and acknowledged, the inbox of the session's bound scope, and a refusal
// reaching the agent as an error result.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "executable.hpp"
#include "fake-service/coordination_store.hpp"
#include "fake-service/fake_service.hpp"
#include "support/temp_folder.hpp"
#include "tool_calls.hpp"

namespace qx::server::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kCoordStdioWs = "11111111-1111-4111-8111-111111111111";
constexpr const char* kCoordStdioPj = "33333333-3333-4333-8333-333333333333";
// The seeded notice's id, fixed so that the calls can name it before the process starts.
constexpr const char* kCoordStdioNotice = "abcdef01-2345-4678-89ab-cdef01234567";

// Runs the executable against a store that keeps coordination items and notices behind the fake
// service, so tests can check both the replies and what was stored.
class CoordinationStdioTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, not in the order written here. The fake has to
  // stay declared above the store, because install() is handed the fake.
  CoordinationStdioTest() : store(qx::testing::CoordinationStore::install(fake)) {
    // The session binds itself before the first call, as the service answers.
    fake.route("POST", "/api/v1/session/init",
               qx::testing::replies::json(
                   json{{"workspace_id", kCoordStdioWs}, {"project_id", kCoordStdioPj}}.dump()));
    // The sender "other" is a different session from "me", which reads the inbox later. The
    // reply's text names this sender.
    store->seed_notice({{"id", kCoordStdioNotice}, {"reason", "Schema freeze"}, {"from_session_id", "other"}});
  }

  EnvChanges env() { return service_env(home.path().string(), fake.base_url()); }

  qx::testing::FakeService fake;
  std::shared_ptr<qx::testing::CoordinationStore> store;
  qx::testing::TempFolder home{"qx-coordination-stdio"};
};

TEST_F(CoordinationStdioTest, ShareReadAnswerAndAcknowledge) {
  // The calls depend on their order within one process: the get needs the shared item, the reply
  // and the acknowledgement act on the seeded notice, and the inbox is read after both. The list
  // is built before anything runs, so the item's id is written out as the one the store gives its
  // first item.
  const auto results = call_tools(
      {{"coordination", {{"action", "share"}, {"title", "Use v2"}, {"kind", "Decision"}}},
       {"coordination", {{"action", "get"}, {"id", "c0000000-0000-4000-8000-000000000001"}}},
       {"coordination", {{"action", "get"}, {"id", kCoordStdioNotice}}},
       {"coordination", {{"action", "reply"}, {"notice_id", kCoordStdioNotice}, {"message", " seen "}}},
       {"coordination", {{"action", "ack"}, {"notice_id", kCoordStdioNotice}}},
       {"coordination", {{"action", "inbox"}, {"session_id", "me"}}},
       {"coordination", {{"action", "share"}, {"title", "x"}, {"kind", "handoff"}}}},
      env());
  ASSERT_EQ(results.size(), 7u);
  // Covers results 0 to 5 and leaves out the last, which is meant to fail. Writing i + 1 < size
  // avoids the unsigned wrap that size - 1 would have on an empty list.
  for (std::size_t i = 0; i + 1 < results.size(); ++i) {
    EXPECT_EQ(results[i].value("isError", false), false) << results[i].dump();
  }
  EXPECT_EQ(first_text(results[0]),
            "Shared coordination item c0000000-0000-4000-8000-000000000001 (Use v2). This is not a "
            "handoff.");
  // The kind was sent as "Decision" and reads back in lower case, so it is normalised on the way.
  EXPECT_EQ(first_text(results[1]),
            "Coordination item c0000000-0000-4000-8000-000000000001 (decision): Use v2");
  EXPECT_THAT(first_text(results[2]), StartsWith("[COORDINATION] Schema freeze \u2014 ack via"));
  // "other" is the from_session_id of the seeded notice, so the reply is reported as going back to
  // its sender.
  EXPECT_THAT(first_text(results[3]), HasSubstr("; other sees it on its next turn."));
  EXPECT_EQ(first_text(results[4]), std::string("Acked coordination notice ") + kCoordStdioNotice);
  // The acknowledged notice has left the inbox; the shared item is there.
  EXPECT_EQ(first_text(results[5]), "Coordination inbox: 0 notice(s), 1 item(s).");
  // A handoff is not an accepted kind. The refusal comes back as a normal tool result with isError
  // set.
  EXPECT_EQ(results[6].value("isError", false), true);
  EXPECT_THAT(first_text(results[6]), HasSubstr("Invalid coordination kind 'handoff'"));

  // The share named no scope and sent none; the inbox took the bound one.
  ASSERT_EQ(store->items().size(), 1u);
  EXPECT_EQ(store->items()[0]["workspace_id"], nullptr);
  // Keeps the query of the last inbox request. It stays empty if none was sent, and the comparison
  // below then fails.
  std::string inbox_query;
  for (const auto& r : fake.requests()) {
    if (r.path == "/api/v1/coordination/inbox") inbox_query = r.query;
  }
  // The call passed only session_id; workspace and project come from the binding made at session
  // init. The text is compared whole, so the order of the parameters matters too.
  EXPECT_EQ(inbox_query, std::string("workspace_id=") + kCoordStdioWs + "&project_id=" + kCoordStdioPj +
                             "&session_id=me");
  // Checks the store itself, since the reply text alone would not prove that the acknowledgement
  // was recorded.
  EXPECT_EQ(store->notice(kCoordStdioNotice)->at("status"), "acked");
}

TEST_F(CoordinationStdioTest, ListedWithItsOwnSchema) {
  // Sends a raw tools/list request in place of a tool call. Messages on stdio are separated by
  // newlines, so the one-line dump needs the "\n" at its end.
  const Outcome o = run_executable(
      {}, env(),
      json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}, {"params", json::object()}}.dump() + "\n");
  ASSERT_EQ(o.status, 0) << o.err;
  // Parses the first output line only. Without a newline, find() gives npos and substr() takes the
  // whole output.
  const json reply = json::parse(o.out.substr(0, o.out.find('\n')));
  const json* found = nullptr;
  // Has to come before the lookup below: operator[] on a const JSON object must not be used with a
  // missing key.
  ASSERT_TRUE(reply.contains("result")) << o.out.substr(0, 400);
  // A named copy, because found points into this array and has to stay valid after the loop.
  const json tools = reply["result"].value("tools", json::array());
  for (const json& tool : tools) {
    if (tool.value("name", "") == "coordination") found = &tool;
  }
  ASSERT_NE(found, nullptr) << o.out.substr(0, 400);
  EXPECT_THAT((*found)["description"].get<std::string>(), StartsWith("Ongoing shared awareness"));
  // The defaults turn a missing schema into a failed comparison instead of an exception. Adding or
  // removing a tool argument means changing this count.
  EXPECT_EQ(found->value("/inputSchema/properties"_json_pointer, json::object()).size(), 16u);
  EXPECT_EQ(found->value("/inputSchema/required"_json_pointer, json()), json::array({"action"}));
}

}  // namespace
}  // namespace qx::server::testing
