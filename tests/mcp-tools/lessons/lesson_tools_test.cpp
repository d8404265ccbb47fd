/*
 * Runs the tools that list and capture lessons against a fake HTTP service, and checks the text
 * shown, the structured value and the requests sent. A test first sets the routes, then calls the
 * tool and reads the recorded requests. Both tools prefer the lessons endpoint and turn to memory
 * events when it answers 404, adding a notice that says so. Capturing also remembers recent
 * lessons by a clock the tests move by hand, and it can recover once from a stale project scope.
 */
#include "mcp-tools/domains/lessons/lesson_tools.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mcp-client/request_scope.hpp"
#include "mcp-tools/domains/memory/scoped_write.hpp"
#include "mcp-tools/memory/node_fixture.hpp"

namespace qx::testing::memory_nodes {
namespace {

using nlohmann::json;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Closes the text of a listing made from memory events, also when nothing was found.
constexpr std::string_view kListNotice =
    "[PARTIAL] /lessons endpoint unavailable (404); listed lessons from memory events.";

class GetLessonsToolTest : public NodeToolsTest {
 protected:
  // With false the client has no workspace to offer, which leads to the refusal tested below.
  tools::ToolHandle tool(bool workspace = true) {
    return tools::make_session_get_lessons_tool({{make_client(workspace), nullptr}, nullptr});
  }
  // The lessons endpoint is missing; the memory store answers `events`.
  void lessons_from_memory(json events) {
    fake.route("GET", "/api/v1/lessons", replies::error(404, "not found"));
    fake.route("GET", "/api/v1/memory/events/workspace/:ws", replies::json(events.dump()));
  }
};

TEST_F(GetLessonsToolTest, LessonsEndpointListing) {
  // Longer than the 1000 characters shown per lesson, so the listing must cut it and add three
  // dots.
  const std::string long_prevention = std::string(1500, 'p');
  // The entries cover the gaps in a lesson. A numeric id is shown as unknown, and a missing
  // severity as MEDIUM. Content stands in for a missing prevention, and a summary for a missing
  // title. The third has no text at all and keeps an indented blank line.
  const json reply = {
      {"items",
       {{{"id", 5}, {"title", "Numbered"}, {"severity", "high"}, {"prevention", "a\nb"}},
        {{"id", "l2"},
         {"title", "Active"},
         {"status", "active"},
         {"category", "workflow"},
         {"content", long_prevention},
         {"superseded_by", "l9"}},
        {{"id", "l3"}, {"summary", "Plain"}}}},
      {"total", 12},
      {"next_offset", 20}};
  fake.route("GET", "/api/v1/lessons", replies::json(reply.dump()));
  auto done = tool()->call(json::object());
  ASSERT_TRUE(done.ok()) << types::to_string(done.error());
  EXPECT_EQ(text_of(*done),
            "Found 3 of 12 lesson(s).\n\n"
            "1. [HIGH] Numbered id=unknown\n   a b\n\n"
            "2. [MEDIUM] Active id=l2 status=active category=workflow\n   " +
                std::string(1000, 'p') +
                "...\n   superseded_by=l9\n\n"
                "3. [MEDIUM] Plain id=l3\n   \n\n"
                "Next offset: 20 (pass offset=20 to continue).\n");
  ASSERT_EQ(fake.request_count(), 1u);
  const auto sent = fake.requests()[0];
  // Without arguments the limit is 10 and no severity filter is sent, so the service decides what
  // to return.
  EXPECT_THAT(sent.query, HasSubstr("limit=10"));
  EXPECT_THAT(sent.query, ::testing::Not(HasSubstr("min_severity")));
  const json value = structured_of(*done);
  EXPECT_EQ(value["lessons_count"], 3);
  EXPECT_EQ(value["source"], "lessons_api");
}

TEST_F(GetLessonsToolTest, TotalsOffsetsAndOddReplies) {
  struct Case {
    json reply;
    std::string text_start;
    bool paging;
  };
  // Without a total, the number of items is used for it. A next offset that is negative or given
  // as text is ignored, since the user could not continue from it. A degraded entry becomes a
  // notice of the form "source: detail".
  const Case cases[] = {
      {json{{"items", {{{"title", "A"}}}}}, "Found 1 of 1 lesson(s).", false},
      {json{{"items", {{{"title", "A"}}}}, {"next_offset", -1}}, "Found 1 of 1", false},
      {json{{"items", {{{"title", "A"}}}}, {"next_offset", "20"}}, "Found 1 of 1", false},
      {json{{"items", json::array()}}, "No lessons found matching your criteria.", false},
      {json{{"items", json::array()},
            {"degraded", {{{"source", "ranker"}, {"detail", "slow"}}}}},
       "No lessons found matching your criteria.\n[PARTIAL] ranker: slow", false},
  };
  const auto t = tool();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.dump());
    // Setting the route again replaces the last reply, so one tool can serve all the cases.
    fake.route("GET", "/api/v1/lessons", replies::json(c.reply.dump()));
    auto done = t->call(json::object());
    ASSERT_TRUE(done.ok());
    EXPECT_THAT(text_of(*done), StartsWith(c.text_start));
    EXPECT_EQ(text_of(*done).find("Next offset") != std::string::npos, c.paging);
  }
  fake.route("GET", "/api/v1/lessons", replies::json(R"([{"title":"A"}])"));
  auto listed = t->call(json::object());
  ASSERT_TRUE(listed.ok());
  // A bare array is wrapped under items, because a structured value has to be an object; no count
  // or source is added to it.
  EXPECT_EQ(structured_of(*listed), json::parse(R"({"items":[{"title":"A"}]})"));
}

TEST_F(GetLessonsToolTest, RefusalsAndFailures) {
  // The refusal comes before any request, as the count of 0 confirms.
  auto refused = tool(false)->call(json::object());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(types::to_string(refused.error()),
            "Validation error: workspace_id is required for session_get_lessons because no "
            "active Quorvelantrix scope is set. Run init(folder_path=\"...\") or pass "
            "workspace_id explicitly.");
  EXPECT_EQ(fake.request_count(), 0u);

  // Only a missing endpoint leads to the memory events; a rejected request is reported as it is.
  // Severity and limit go out as the user gave them, even an unknown word and a negative number.
  fake.route("GET", "/api/v1/lessons", replies::error(422, "boom"));
  auto failed = tool()->call(json{{"severity", "urgent"}, {"limit", -5}});
  ASSERT_FALSE(failed.ok());
  ASSERT_EQ(fake.request_count(), 1u);  // no fallback after a 422
  EXPECT_THAT(fake.requests()[0].query, HasSubstr("min_severity=urgent"));
  EXPECT_THAT(fake.requests()[0].query, HasSubstr("limit=-5"));
}

TEST_F(GetLessonsToolTest, FallbackFiltersDeduplicatesAndCaps) {
  // Seven events leave three lessons. The second repeats the first title in another case, so the
  // first one stays, with its severity high and not critical. An event type alone does not make a
  // lesson, and neither does a note. The low one fails the severity filter.
  lessons_from_memory(json{
      {"items",
       {{{"type", "lesson"}, {"title", "Use UTC"}, {"severity", "high"}},
        {{"type", "Lesson"}, {"title", "use utc"}, {"severity", "critical"}},
        {{"event_type", "lesson"}, {"title", "Only the event type"}},
        {{"node_type", "note"}, {"title", "Not a lesson"}, {"severity", "high"}},
        {{"node_type", "Lesson"}, {"title", "Low one"}, {"severity", "low"}},
        {{"tags", {"lesson"}}, {"content", "### Trigger\nx\n### Prevention\nDo B"}},
        {{"tags", {"lesson"}}, {"summary", "Second untitled?"}, {"severity", "high"}}}}});
  const auto t = tool();
  auto done = t->call(json{{"severity", "urgent"}});  // unknown word: medium and above
  ASSERT_TRUE(done.ok()) << types::to_string(done.error());
  // The memory events here carry no ids, so none are shown. The first lesson has an indented blank
  // line for its missing text; the last one does not, as its text is trimmed before the notice is
  // added.
  EXPECT_EQ(text_of(*done), "Found 3 lessons.\n\n"
                            "1. [HIGH] Use UTC\n   \n\n"
                            "2. [MEDIUM] Untitled lesson\n   Do B\n\n"
                            "3. [HIGH] Second untitled?\n\n" +
                                std::string(kListNotice));
  const json value = structured_of(*done);
  EXPECT_EQ(value["lessons_count"], 3);
  EXPECT_EQ(value["source"], "memory_events");
  // The structured value names the failed source too, so a program need not read the notice.
  EXPECT_EQ(value["degraded"][0]["source"], "lessons_list");

  // A limit of 0 is raised to 1, so one lesson is still listed.
  auto capped = t->call(json{{"limit", 0}});
  ASSERT_TRUE(capped.ok());
  EXPECT_THAT(text_of(*capped), StartsWith("Found 1 lessons.\n\n1. [HIGH] Use UTC\n"));
  // A limit of 0 asks the store for twice the least limit.
  EXPECT_THAT(fake.requests().back().query, HasSubstr("limit=2"));
}

TEST_F(GetLessonsToolTest, FallbackWithoutLessons) {
  // Without a query there is nothing to search for, so the answer ends here and no related
  // knowledge is offered.
  lessons_from_memory(json{{"items", json::array()}});
  auto none = tool()->call(json::object());
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(text_of(*none),
            "No lessons found matching your criteria.\n\n" + std::string(kListNotice));

  // With a query the lesson search finds nothing, the related search two
  // memory items.
  fake.route("POST", "/api/v1/memory/search", [](const RecordedRequest& r) {
    const json body = json::parse(r.body);
    // Both searches use the same path, and the node types in the body tell them apart: the lesson
    // search sends them, the related one does not.
    if (body.contains("node_types") && !body["node_types"].is_null()) {
      return replies::json(R"({"results":[]})");
    }
    // The first title is just the placeholder "untitled", so the first line of the content takes
    // its place. The second item has no type and is shown as MEMORY, with its text taken from the
    // preview in the metadata.
    return replies::json(
        R"({"results":[{"node_type":"code_quality","title":"untitled","content":"line1\nline2"},)"
        R"({"title":"Retry budget","metadata":{"preview":"keep it"}}]})");
  });
  // Forgets the earlier requests, so the last one recorded belongs to this call.
  fake.clear_requests();
  auto related = tool()->call(json{{"query", "  retry  "}});
  ASSERT_TRUE(related.ok());
  EXPECT_EQ(text_of(*related),
            "No lessons found, but found related knowledge:\n\n"
            "1. [CODE_QUALITY] line1\n   line1 line2\n\n"
            "2. [MEMORY] Retry budget\n   keep it\n\n" +
                std::string(kListNotice));
  const auto sent = fake.requests();
  ASSERT_FALSE(sent.empty());
  // The query is trimmed before it is sent.
  EXPECT_EQ(json::parse(sent.back().body)["query"], "retry");
  EXPECT_EQ(structured_of(*related)["related_knowledge_count"], 2);

  // A bare array has no object to add fields to, so it is kept under raw and the count, source and
  // degraded fields go beside it.
  fake.route("GET", "/api/v1/memory/events/workspace/:ws", replies::json(R"([{"x":1}])"));
  auto raw = tool()->call(json::object());
  ASSERT_TRUE(raw.ok());
  const json value = structured_of(*raw);
  EXPECT_EQ(value["raw"], json::parse(R"([{"x":1}])"));
  EXPECT_EQ(value["lessons_count"], 0);
  EXPECT_EQ(value["source"], "memory_events");
  EXPECT_TRUE(value.contains("degraded"));
}

// Tests capturing with a clock of their own. The list of recent captures reads the member now at
// each use, so a test lets time pass by adding to it and does not have to wait.
class CaptureLessonToolTest : public NodeToolsTest {
 protected:
  CaptureLessonToolTest() : recent([this] { return now; }) {}
  // Tools made within one test share the same list of recent captures, so a second tool knows what
  // the first one stored. The tool keeps a pointer to ops, which must live as long as the tool is
  // used.
  tools::ToolHandle tool(const tools::ScopeRecoveryOps* ops = nullptr) {
    return tools::make_session_capture_lesson_tool({{make_client(), nullptr}, &recent, ops});
  }
  // Gives a complete set of arguments; a key in extra replaces the one of the same name, so a case
  // states just what differs.
  static json lesson(json extra = json::object()) {
    json out{{"title", "Retry loop"}, {"trigger", "t"}, {"impact", "i"}, {"prevention", "p"}};
    out.update(extra);
    return out;
  }
  // Declared before recent, so it has its value by the time recent is built with a clock that
  // reads it.
  tools::RecentLessonCaptures::Clock::time_point now{};
  tools::RecentLessonCaptures recent;
};

TEST_F(CaptureLessonToolTest, RefusalsComeInOrder) {
  struct Case {
    json arguments;
    std::string message;
  };
  // The first two rows have two blank fields, and the message names the earlier one: title, then
  // trigger, then prevention. Impact has to be present but may be empty, as the next test shows.
  // Keywords given as text are refused for their type.
  const Case cases[] = {
      {lesson({{"title", "  "}, {"trigger", ""}}), "title is required"},
      {lesson({{"trigger", "\n"}, {"prevention", ""}}), "trigger is required"},
      {lesson({{"prevention", " "}}), "prevention is required"},
      {json{{"title", "T"}, {"trigger", "t"}, {"prevention", "p"}}, "missing field `impact`"},
      {lesson({{"keywords", "x"}}), "invalid type"},
  };
  const auto t = tool();
  for (const auto& c : cases) {
    auto done = t->call(c.arguments);
    ASSERT_FALSE(done.ok());
    EXPECT_THAT(types::to_string(done.error()), HasSubstr(c.message)) << c.arguments.dump();
  }
  // No refused call reached the service.
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(CaptureLessonToolTest, StoredLessonAndRepeats) {
  fake.route("POST", "/api/v1/lessons", replies::json(R"({"id":"l1"})"));
  const auto t = tool();
  // An empty impact is accepted, and the severity "urgent" is passed on unchanged.
  auto done = t->call(lesson({{"impact", ""}, {"severity", "urgent"}}));
  ASSERT_TRUE(done.ok()) << types::to_string(done.error());
  EXPECT_EQ(text_of(*done), "Lesson captured: Retry loop (ID: l1).\nProgress: completed.");
  const json value = structured_of(*done);
  EXPECT_EQ(value["operation_status"]["operation"], "session_capture_lesson");
  EXPECT_EQ(value["user_visibility_hint"]["announce_now"], "Lesson saved.");
  EXPECT_EQ(body_of(0)["severity"], "urgent");

  // Case, spacing, severity and keywords do not make another lesson.
  now += std::chrono::seconds(100);
  // 100 s have passed, which is within the 120 s for which a lesson is remembered. The title is
  // compared without regard to case and extra spaces.
  auto repeat = t->call(lesson({{"title", "  RETRY   loop "},
                                {"impact", ""},
                                {"severity", "low"},
                                {"keywords", {"k"}}}));
  ASSERT_TRUE(repeat.ok());
  EXPECT_EQ(text_of(*repeat), "Lesson already captured recently");
  EXPECT_EQ(structured_of(*repeat),
            (json{{"deduplicated", true}, {"message", "Lesson already captured recently"}}));
  // Each repeat refreshes the entry.
  now += std::chrono::seconds(100);
  // The first capture is now 200 s old. This is still a repeat only because the call 100 s ago
  // renewed the entry.
  EXPECT_EQ(text_of(*t->call(lesson({{"impact", ""}}))), "Lesson already captured recently");
  EXPECT_EQ(fake.request_count(), 1u);

  // Another category is another lesson; 120 s later the same one is stored again.
  EXPECT_TRUE(t->call(lesson({{"impact", ""}, {"category", "workflow"}})).ok());
  now += std::chrono::seconds(120);
  // The last repeat was exactly 120 s ago, so the entry no longer counts: the limit itself lies
  // outside the window.
  EXPECT_EQ(text_of(*t->call(lesson({{"impact", ""}}))),
            "Lesson captured: Retry loop (ID: l1).\nProgress: completed.");
  // The three requests are the first capture, the one in another category and the one after the
  // window had passed.
  EXPECT_EQ(fake.request_count(), 3u);
}

// One caller's capture is no repeat of another's: not for another
// credential, nor for the same one from the other side of the gateway.
TEST_F(CaptureLessonToolTest, RepeatsAreEachCallersOwn) {
  fake.route("POST", "/api/v1/lessons", replies::json(R"({"id":"l1"})"));
  const auto t = tool();
  // Tool, arguments and time stay the same between the calls, so the user scope alone decides
  // whether a capture is a repeat.
  const auto capture_as = [&](const std::string& scope) {
    return client::with_request_user_scope(scope, [&] { return text_of(*t->call(lesson())); });
  };
  const std::string stored = "Lesson captured: Retry loop (ID: l1).\nProgress: completed.";
  EXPECT_EQ(capture_as("qxuc:v2:k:one"), stored);
  EXPECT_EQ(capture_as("remote:qxuc:v2:k:one"), stored);
  EXPECT_EQ(capture_as("qxuc:v2:k:two"), stored);
  // The captures in between did not replace this caller's entry.
  EXPECT_EQ(capture_as("remote:qxuc:v2:k:one"), "Lesson already captured recently");
  EXPECT_EQ(capture_as("qxuc:v2:k:one"), "Lesson already captured recently");
  // Five captures, of which the first from each of the three scopes was stored.
  EXPECT_EQ(fake.request_count(), 3u);
}

TEST_F(CaptureLessonToolTest, MissingEndpointFallsBackToAMemoryEvent) {
  fake.route("POST", "/api/v1/lessons", replies::error(404, "no such route"));
  fake.route("POST", "/api/v1/memory/events", replies::json(R"({"id":"e1"})"));
  auto done = tool()->call(lesson());
  ASSERT_TRUE(done.ok()) << types::to_string(done.error());
  // The lesson counts as captured even though another endpoint took it, and the notice tells the
  // user where it went.
  EXPECT_EQ(text_of(*done),
            "Lesson captured: Retry loop (ID: e1).\nProgress: completed.\n[PARTIAL] /lessons "
            "endpoint unavailable (404); stored the lesson as a memory event via /memory/events.");
  const json value = structured_of(*done);
  EXPECT_EQ(value["fallback"], "memory_events");
  EXPECT_EQ(value["degraded"],
            json::parse(R"([{"source":"lessons_create","detail":"POST /lessons returned 404; )"
                        R"(lesson stored as a memory event"}])"));
  ASSERT_EQ(fake.request_count(), 2u);
  // The event type marks the stored event as a lesson; request 0 was the one that got the 404.
  EXPECT_EQ(body_of(1)["event_type"], "lesson");
}

TEST_F(CaptureLessonToolTest, AFailedStoreDoesNotBlockItsRetry) {
  // The replies in the vector are served in turn: the first call fails, the second succeeds with
  // an empty reply.
  fake.route("POST", "/api/v1/lessons", std::vector{replies::error(500, "down"),
                                                    replies::json(R"(null)")});
  const auto t = tool();
  EXPECT_FALSE(t->call(lesson()).ok());
  // Had the failed call stayed in the list of recent captures, this one would be answered as a
  // repeat and the lesson would be lost.
  auto retried = t->call(lesson());
  ASSERT_TRUE(retried.ok()) << types::to_string(retried.error());
  // A null reply carries no id, so the text says unknown, and the structured value is an empty
  // object rather than null.
  EXPECT_EQ(text_of(*retried), "Lesson captured: Retry loop (ID: unknown).\nProgress: completed.");
  EXPECT_EQ(structured_of(*retried), json::object());
}

TEST_F(CaptureLessonToolTest, RecoveryRetriesTheRoadItFailedOn) {
  const auto ws = types::Uuid::parse(kWs).value();
  const auto stale = types::Uuid::parse(kProject).value();
  // The two functions below refer to ws and stale, so these locals must stay alive for as long as
  // the tool can call them.
  tools::ScopeRecoveryOps ops;
  // Always hands out the stale project, so the first attempt fails and the recovery has to step
  // in.
  ops.resolve = [&](const tools::ScopeServices&, const std::optional<std::string>&,
                    const std::optional<std::string>&)
      -> Result<tools::ValidatedScope, types::ClientError> {
    tools::ValidatedScope scope;
    scope.workspace_id = ws;
    scope.project_id = stale;
    return scope;
  };
  // Gives the workspace without a project and reports the one it dropped. The note ends up in
  // front of the text of the reply.
  ops.recover = [&](types::ClientError, const tools::ScopeServices&,
                    const std::optional<std::string>&, const std::optional<std::string>&)
      -> Result<tools::ValidatedScope, types::ClientError> {
    tools::ValidatedScope scope;
    scope.workspace_id = ws;
    scope.stale_project_id = stale;
    scope.note = "Recovered.";
    return scope;
  };
  // The memory event fails once in the stale project, then is stored.
  fake.route("POST", "/api/v1/lessons", replies::error(404, "no such route"));
  // The 409 starts the recovery, and the same request is then made again with the new scope.
  fake.route("POST", "/api/v1/memory/events",
             std::vector{replies::error(409, "project gone"), replies::json(R"({"id":"e2"})")});
  auto done = tool(&ops)->call(lesson());
  ASSERT_TRUE(done.ok()) << types::to_string(done.error());
  EXPECT_THAT(text_of(*done), StartsWith("Recovered.\nLesson captured: Retry loop (ID: e2)."));
  EXPECT_THAT(text_of(*done), EndsWith("via /memory/events."));
  EXPECT_EQ(structured_of(*done)["stale_project_id"], kProject);
  const auto sent = fake.requests();
  // One request to the lessons endpoint and two to the memory events: the retry goes straight back
  // to the road in use and does not ask for lessons again.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].path, "/api/v1/memory/events");
  // Holds when the retry has no project id and also when it has a different one; just the stale id
  // is ruled out.
  EXPECT_FALSE(json::parse(sent[2].body).contains("project_id") &&
               json::parse(sent[2].body)["project_id"] == kProject);

  // After a recovery the lessons endpoint is asked again; a 404 then is final.
  fake.clear_requests();
  // 200 s is more than the 120 s window, so the same arguments are sent again and not answered as
  // a repeat.
  now += std::chrono::seconds(200);
  // This time the 409 comes from the lessons endpoint, so the recovery repeats that request. The
  // 404 then ends the call, although the route for memory events is still set.
  fake.route("POST", "/api/v1/lessons",
             std::vector{replies::error(409, "stale"), replies::error(404, "gone")});
  auto failed = tool(&ops)->call(lesson());
  ASSERT_FALSE(failed.ok());
  // Two requests, both to the lessons endpoint; a third would mean that the fallback had been
  // tried after all.
  EXPECT_EQ(fake.request_count(), 2u);
}

}  // namespace
}  // namespace qx::testing::memory_nodes
