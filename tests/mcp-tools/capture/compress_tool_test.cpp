// `session_compress` on the fake service: its published form, the reply text
// byte for byte, the events stored, its refusals, and the `session` tool's
// compress action reaching it.
#include "mcp-tools/domains/capture/compress_tool.hpp"

#include <gtest/gtest.h>

#include "fake-service/memory_store.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/session/session_tool.hpp"
#include "mcp-tools/memory/node_fixture.hpp"
#include "mcp-tools/product_layer.hpp"
#include "support/test_client.hpp"

namespace qx::testing::memory_nodes {
namespace {

using nlohmann::json;

// Returns the bare validation text so that tests can compare it exactly. Success and other kinds
// of error come back as distinct strings, so a failed comparison prints what happened instead of
// dereferencing a null pointer.
std::string refusal_of(const tools::ToolOutcome& outcome) {
  if (outcome.ok()) return "succeeded";
  const auto* refusal = outcome.error().get<types::ClientError::Validation>();
  return refusal ? refusal->text : "other error: " + types::to_string(outcome.error());
}

class CompressToolTest : public NodeToolsTest {
 protected:
  tools::ToolHandle tool() { return tools::make_session_compress_tool(make_client()); }
};

TEST_F(CompressToolTest, PublishedForm) {
  const auto compress = tool();
  const tools::ToolDefinition& definition = compress->definition();
  EXPECT_EQ(definition.name, "session_compress");
  EXPECT_EQ(definition.title, "Compress Chat");
  EXPECT_EQ(definition.description,
            "Extract and store key information from chat history as memory events. Extracts "
            "decisions, preferences, insights, tasks, and code patterns.");
  EXPECT_FALSE(definition.read_only);
  EXPECT_FALSE(definition.destructive);
  EXPECT_TRUE(definition.requires_confirmation);
  EXPECT_FALSE(definition.idempotent);
  EXPECT_TRUE(definition.open_world);
  // Compared as parsed JSON, so the order of object keys does not matter, but the order inside
  // `required` and `enum` does.
  EXPECT_EQ(compress->input_schema(), json::parse(R"js({
    "type": "object",
    "description": "Compress chat history to memory",
    "required": ["content"],
    "properties": {
      "content": {"type": "string", "description": "The chat history to compress and extract from"},
      "extract_types": {"type": "array", "description": "Types of information to extract (default: all)",
        "items": {"type": "string",
                  "enum": ["decisions", "preferences", "insights", "tasks", "code_patterns"]}},
      "workspace_id": {"type": "string", "format": "uuid", "description": "Workspace ID"},
      "project_id": {"type": "string", "format": "uuid", "description": "Project ID"}
    }})js"));
}

TEST_F(CompressToolTest, StoresTheEventsAndCountsThem) {
  auto store = MemoryStore::install(fake);
  // Mixes a CRLF ending, a blank line and twelve tasks. The carriage return must not end up in the
  // stored title, and the blank line must not count as an entry.
  std::string content = "We decided to keep the old schema\r\n\nI prefer tabs\n";
  for (int i = 1; i <= 12; ++i) content += "todo: item " + std::to_string(i) + "\n";
  auto done = tool()->call(json{{"content", content}, {"tags", "ignored"}});
  ASSERT_TRUE(done.ok()) << types::to_string(done.error());
  // Found and stored are separate numbers: all 12 tasks are counted, but just the first five are
  // stored, so 1 decision + 1 preference + 5 tasks give 7 events. The unknown `tags` member is
  // ignored even though it is a string.
  EXPECT_EQ(text_of(*done),
            "Compression complete. 7 memory events created.\n\nExtracted:\n"
            "- Decisions: 1\n- Preferences: 1\n- Insights: 0\n- Tasks: 12\n"
            "- Code patterns: 0\n");
  EXPECT_EQ(structured_of(*done), json::parse(R"({"status":"compressed","events_created":7,
      "extracted":{"decisions":1,"preferences":1,"insights":0,"tasks":12,"code_patterns":0}})"));
  const auto events = store->items(StoreKind::events);
  ASSERT_EQ(events.size(), 7u);
  EXPECT_EQ(events[0]["title"], "We decided to keep the old schema");
  EXPECT_EQ(events[0]["event_type"], "decision");
  EXPECT_EQ(events[0]["workspace_id"], kWs);
  // The last stored event is task 5, which shows that the limit keeps the earliest tasks in their
  // order.
  EXPECT_EQ(events[6]["content"], "todo: item 5");
}

TEST_F(CompressToolTest, RefusedEventsStillGiveTheFullReply) {
  // Both events are refused by the service, yet the call succeeds: the extracted counts say what
  // was found and the event count what was accepted.
  fake.route("POST", "/api/v1/memory/events", replies::error(422, "refused"));
  auto done = tool()->call(json{{"content", "decision: a\nnote: b"}});
  ASSERT_TRUE(done.ok()) << types::to_string(done.error());
  EXPECT_EQ(text_of(*done),
            "Compression complete. 0 memory events created.\n\nExtracted:\n"
            "- Decisions: 1\n- Preferences: 0\n- Insights: 1\n- Tasks: 0\n"
            "- Code patterns: 0\n");
  // One refusal does not stop the rest: the second event is still sent after the first has failed.
  EXPECT_EQ(fake.request_count(), 2u);
}

TEST_F(CompressToolTest, IdsThatAreNoUuidsFallBackToTheDefaults) {
  fake.route("POST", "/api/v1/memory/events", replies::json("{}"));
  // Braces and the urn:uuid: prefix are accepted and removed, so the plain id is sent. A leading
  // space, an empty string or other text does not raise an error; the client's default workspace
  // is used instead.
  const std::string braced = "{" + std::string(kIdA) + "}";
  const struct {
    json workspace;
    std::string want;
  } cases[] = {
      {"not-a-uuid", std::string(kWs)},
      {" " + std::string(kIdA), std::string(kWs)},
      {"", std::string(kWs)},
      {braced, std::string(kIdA)},
      {"urn:uuid:" + std::string(kIdB), std::string(kIdB)},
  };
  for (const auto& c : cases) {
    // Clears the log so that the count and body_of(0) below belong to this row. The content holds
    // a single decision line, which gives exactly one request.
    fake.clear_requests();
    auto done = tool()->call(json{{"content", "going with it"}, {"workspace_id", c.workspace}});
    ASSERT_TRUE(done.ok()) << c.workspace;
    ASSERT_EQ(fake.request_count(), 1u) << c.workspace;
    EXPECT_EQ(body_of(0)["workspace_id"], c.want) << c.workspace;
  }
}

TEST_F(CompressToolTest, RefusalsSendNothing) {
  // Blank content gets its own message, apart from a missing member and from null. The array form
  // wants exactly four elements, and the two wrong lengths fail differently: 3 elements name the
  // expected struct, 5 elements are reported as too many.
  const struct {
    json arguments;
    std::string text;
  } cases[] = {
      {{{"content", "  \n \n"}}, "content is required"},
      {json::object(), "missing field `content`"},
      {{{"content", nullptr}}, "invalid type: null, expected a string"},
      {{{"content", "decided to x"}, {"extract_types", "decisions"}},
       "invalid type: string \"decisions\", expected a sequence"},
      {{{"content", "decided to x"}, {"extract_types", {"tasks", 3}}},
       "invalid type: integer `3`, expected a string"},
      {json::array({"decided to x", nullptr, nullptr}),
       "invalid length 3, expected struct SessionCompressInput with 4 elements"},
      {json::array({"decided to x", nullptr, nullptr, nullptr, nullptr}),
       "invalid length 5, expected fewer elements in array"},
      {json("text"), "invalid type: string \"text\", expected struct SessionCompressInput"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal_of(tool()->call(c.arguments)), c.text) << c.arguments;
  }
  // Checked once after the loop, so it covers every row together.
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(CompressToolTest, SelectionByExtractTypes) {
  fake.route("POST", "/api/v1/memory/events", replies::json("{}"));
  const std::string content = "Decided to a\ntodo: b";
  // An empty list selects nothing; a capitalised name matches nothing.
  for (const json& selection : {json::array(), json::array({"Decisions"})}) {
    auto done = tool()->call(json{{"content", content}, {"extract_types", selection}});
    ASSERT_TRUE(done.ok());
    EXPECT_EQ(structured_of(*done)["events_created"], 0) << selection;
  }
  // Neither selection is an error: both calls succeed and send nothing. This has to be checked
  // before the next call, which does send an event.
  EXPECT_EQ(fake.request_count(), 0u);
  // The array form, ids null, then the selection.
  auto decisions = tool()->call(json::array({content, nullptr, nullptr, {"decisions"}}));
  ASSERT_TRUE(decisions.ok()) << types::to_string(decisions.error());
  EXPECT_EQ(structured_of(*decisions)["extracted"]["tasks"], 0);
  ASSERT_EQ(fake.request_count(), 1u);
  EXPECT_EQ(body_of(0)["content"], "Decided to a");
}

TEST(CompressionReportText, CountsReadFromTheReport) {
  // The report reader is lenient and does not throw on odd types. A count given as a string reads
  // as 0, and without an `extracted` member the list under the heading stays empty.
  EXPECT_EQ(tools::compression_report_text(json::parse(R"({"events_created":"3"})")),
            "Compression complete. 0 memory events created.\n\nExtracted:\n");
  // A kind may be given as a list, counted by its length, or as an integer taken as it is: [1,2]
  // gives 2 and 4 gives 4. The fraction 1.5 gives 0, and so does a missing kind. The negative
  // event count is printed unchanged.
  EXPECT_EQ(tools::compression_report_text(json::parse(
                R"({"events_created":-2,"extracted":{"decisions":[1,2],"tasks":1.5,
                    "insights":4}})")),
            "Compression complete. -2 memory events created.\n\nExtracted:\n"
            "- Decisions: 2\n- Preferences: 0\n- Insights: 4\n- Tasks: 0\n"
            "- Code patterns: 0\n");
  // If `extracted` is present but is no object, the five lines still appear with zeros, unlike the
  // case where it is missing.
  EXPECT_EQ(tools::compression_report_text(json::parse(R"({"extracted":[1]})")),
            "Compression complete. 0 memory events created.\n\nExtracted:\n"
            "- Decisions: 0\n- Preferences: 0\n- Insights: 0\n- Tasks: 0\n"
            "- Code patterns: 0\n");
}

TEST_F(CompressToolTest, TheSessionCompressActionReachesTheTool) {
  fake.route("POST", "/api/v1/memory/events", replies::json("{}"));
  const auto client = make_client();
  auto sessions = std::make_shared<session::SessionManager>(
      client, qx::testing::fake_client_config(fake.base_url()));
  const auto session_tool = tools::make_session_tool(
      tools::SessionToolHandles{client, sessions, std::make_shared<tools::NoopProductLayer>()});
  auto done = session_tool->call(
      json{{"action", "compress"},
           {"content", "going with plan B\ntodo: later"},
           {"extract_types", {"decisions"}}});
  ASSERT_TRUE(done.ok()) << types::to_string(done.error());
  EXPECT_EQ(text_of(*done),
            "Compression complete. 1 memory events created.\n\nExtracted:\n"
            "- Decisions: 1\n- Preferences: 0\n- Insights: 0\n- Tasks: 0\n"
            "- Code patterns: 0\n");
  // Exactly one request also shows that the session tool sends nothing of its own around the
  // compress action.
  ASSERT_EQ(fake.request_count(), 1u);
  EXPECT_EQ(body_of(0)["title"], "going with plan B");
}

}  // namespace
}  // namespace qx::testing::memory_nodes
