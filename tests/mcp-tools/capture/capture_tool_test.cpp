/*
 * Drives the session capture tool against the fixture's fake service and checks what is sent, what
 * is refused and how replies are turned into text and structured output. Refusals are paired with
 * a request count of zero, which proves that they happen before any traffic. Successful calls go
 * to the events endpoint, and the recorded body shows how the input was decoded. Routes are
 * registered inside the tests, so a test that expects traffic sets its reply first.
 */
#include "mcp-tools/domains/capture/capture_tool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mcp-tools/memory/node_fixture.hpp"

namespace qx::testing::memory_nodes {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class SessionCaptureToolTest : public NodeToolsTest {
 protected:
  tools::ToolHandle tool() { return tools::make_session_capture_tool({make_client(), nullptr}); }
  // Starts from the two required members and lets `extra` overwrite them or add to them. `extra`
  // has to be an object, since update() throws for other types.
  static json args(json extra = json::object()) {
    json out{{"title", "T"}, {"content", "C"}};
    out.update(extra);
    return out;
  }
};

TEST_F(SessionCaptureToolTest, PlansAreRefusedBeforeAnythingIsSent) {
  const auto t = tool();
  // The event type is compared whole, after trimming and without regard to case. Longer words that
  // merely start with "plan" pass, as the second loop shows.
  for (const char* word : {"plan", "Plan", " PLAN\n"}) {
    auto done = t->call(args({{"event_type", word}}));
    ASSERT_FALSE(done.ok()) << word;
    EXPECT_EQ(types::to_string(done.error()),
              "Validation error: " + std::string(tools::CAPTURE_PLAN_REFUSAL));
  }
  // Fixes the length of the refusal, so an edit to its wording has to be made here as well.
  EXPECT_EQ(tools::CAPTURE_PLAN_REFUSAL.size(), 180u);
  EXPECT_EQ(fake.request_count(), 0u);

  fake.route("POST", "/api/v1/memory/events", replies::json(R"({"id":"e1"})"));
  for (const char* word : {"plans", "planning"}) {
    auto done = t->call(args({{"event_type", word}}));
    ASSERT_TRUE(done.ok()) << types::to_string(done.error());
  }
  // Two accepted calls make two requests; the three refused ones before them added none.
  EXPECT_EQ(fake.request_count(), 2u);
}

TEST_F(SessionCaptureToolTest, DecodingFailuresAndForms) {
  const auto t = tool();
  struct Case {
    json arguments;
    std::string message;
  };
  // Covers a missing required member, a wrong element type inside a list, an array one short of
  // the ten positions, and a value that is neither object nor array. Messages are matched in part
  // because the full error text carries more around them.
  const Case cases[] = {
      {json{{"content", "C"}}, "missing field `title`"},
      {args({{"tags", json::array({1})}}), "invalid type"},
      {json::array({nullptr, nullptr, nullptr, "T", "C", nullptr, nullptr, nullptr, nullptr}),
       "invalid length 9, expected struct SessionCaptureInput with 10 elements"},
      {json(3), "expected struct SessionCaptureInput"},
  };
  for (const auto& c : cases) {
    auto done = t->call(c.arguments);
    ASSERT_FALSE(done.ok()) << c.arguments.dump();
    EXPECT_THAT(types::to_string(done.error()), HasSubstr(c.message));
  }
  EXPECT_EQ(fake.request_count(), 0u);

  fake.route("POST", "/api/v1/memory/events", replies::json(R"({"id":"e1"})"));
  // Positional form, an empty title, an unknown key, and a code ref
  // without file_path all go through.
  auto done = t->call(json::array({nullptr, nullptr, "lesson", "", "body", "high", {"a"}, "s1",
                                   {{"repo", "r"}}, {{{"symbol_name", "f"}}}}));
  ASSERT_TRUE(done.ok()) << types::to_string(done.error());
  // The two spaces after the colon are the empty title: it is accepted and printed as nothing.
  EXPECT_EQ(text_of(*done), "Captured:  (ID: e1).\nProgress: completed.");
  const json body = body_of(0);
  EXPECT_EQ(body["content"], "body");
  EXPECT_EQ(body["session_id"], "s1");
  // The parentheses keep the commas inside the braces from being taken as separators of macro
  // arguments.
  EXPECT_EQ(body["provenance"], (json{{"repo", "r"}}));
  EXPECT_EQ(body["code_refs"], json::parse(R"([{"symbol_name":"f"}])"));
  // The call named no workspace, so this id comes from the client's default.
  EXPECT_EQ(body["workspace_id"], kWs);
  EXPECT_TRUE(t->call(args({{"summary", "ignored"}})).ok());
}

// The client core hands on what a "data" member holds, so replies here
// carry their members at the top.
TEST_F(SessionCaptureToolTest, ReplyTextIdentifierAndConflicts) {
  const std::string conflicts =
      R"({"possible_conflicts":[{"summary":"Use UTC","relation":"contradicts"}]})";
  struct Case {
    std::string reply;
    std::string text_start;
    bool conflict;
  };
  // An id must be a string: 7 reads as unknown, while "" is kept and printed as empty. Conflicts
  // are found under `metadata`. The last row sends its own operation_status and
  // user_visibility_hint, and the loop expects both to be replaced by the tool's values.
  const Case cases[] = {
      {R"({"id":"e1"})", "Captured: T (ID: e1).\nProgress: completed.", false},
      {R"({"id":7})", "Captured: T (ID: unknown).", false},
      {R"({"id":""})", "Captured: T (ID: ).", false},
      {R"({"id":"e1","metadata":)" + conflicts + "}", "Captured: T (ID: e1).\nProgress: completed.\n[DECISION_CONFLICT] ⚠️ possible conflict with", true},
      {R"({"id":"e1","operation_status":"old","user_visibility_hint":1})", "Captured: T (ID: e1).", false},
  };
  const auto t = tool();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    fake.route("POST", "/api/v1/memory/events", replies::json(c.reply));
    auto done = t->call(args());
    ASSERT_TRUE(done.ok()) << types::to_string(done.error());
    const std::string text = text_of(*done);
    EXPECT_THAT(text, StartsWith(c.text_start));
    EXPECT_EQ(text.find("[DECISION_CONFLICT]") != std::string::npos, c.conflict);
    if (c.conflict) {
      EXPECT_THAT(text, HasSubstr(" Confirm with the user which decision stands before relying "
                                  "on either; supersede the loser."));
    }
    const json value = structured_of(*done);
    EXPECT_EQ(value["operation_status"],
              (json{{"operation", "session_capture"}, {"state", "completed"}}));
    const std::string announce = value["user_visibility_hint"]["announce_now"];
    // A conflict extends the announcement as well as the text, so a client that shows just the
    // announcement still gets the warning.
    EXPECT_EQ(announce.starts_with("Session context saved. ⚠️"), c.conflict);
    if (!c.conflict) {
      EXPECT_EQ(announce, "Session context saved.");
    }
    EXPECT_EQ(value["user_visibility_hint"]["note"],
              "Capture is synchronous and complete when this response is returned.");
  }

  // A reply that is a list is wrapped under "items" and gets neither a status nor a hint, yet the
  // text still reports completion.
  fake.route("POST", "/api/v1/memory/events", replies::json(R"(["x"])"));
  auto listed = t->call(args());
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(text_of(*listed), "Captured: T (ID: unknown).\nProgress: completed.");
  EXPECT_EQ(structured_of(*listed), (json{{"items", {"x"}}}));
}

TEST_F(SessionCaptureToolTest, WithoutWorkspaceTheCaptureIsRefused) {
  // The client is built without a default workspace, and with none in the arguments either the
  // call has to stop before sending.
  const auto t = tools::make_session_capture_tool({make_client(false), nullptr});
  auto done = t->call(args());
  ASSERT_FALSE(done.ok());
  EXPECT_THAT(types::to_string(done.error()),
              HasSubstr("workspace_id is required for session capture but was not set. Run init "
                        "first."));
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(SessionCaptureToolTest, Schema) {
  const json schema = tool()->input_schema();
  EXPECT_EQ(schema["description"], "Capture session state");
  EXPECT_EQ(schema["required"], (json{"title", "content"}));
  // Matches the ten positions of the array form; a new input field changes both numbers.
  EXPECT_EQ(schema["properties"].size(), 10u);
  EXPECT_EQ(schema["properties"]["event_type"]["enum"].size(), 20u);
  EXPECT_EQ(schema["properties"]["provenance"],
            json::parse(R"j({"type":"object","additionalProperties":{},"description":"Source )j"
                        R"j(provenance (repo, branch, commit_sha, pr_url, issue_url, slack_thread_url)"})j"));
  // The published schema asks for file_path, while the decoder also takes a reference without it,
  // as the positional call above shows.
  EXPECT_EQ(schema["properties"]["code_refs"]["items"]["required"], (json{"file_path"}));
  EXPECT_EQ(schema["properties"]["workspace_id"]["format"], "uuid");
}

}  // namespace
}  // namespace qx::testing::memory_nodes
