#include "mcp-tools/domains/session/session_lesson_actions.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "mcp-session/grounding_state.hpp"
#include "mcp-tools/session_fixture.hpp"
#include "session_actions_fixture.hpp"
#include "support/settings_scope.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
using testing::outcome_text;
using testing::SessionActionsFixture;

constexpr const char* kLessonWs = "11111111-1111-4111-8111-111111111111";
// The leading newline belongs to the text, because the note is appended directly after the "Lesson
// updated" line.
constexpr std::string_view kContentNote =
    "\nnote: `content` was applied to the lesson's prevention field (typed lessons have no "
    "free-form body).";

// Bodies are parsed before they are compared. Dumping the parsed value again sorts its keys, so
// the expected strings below do not depend on the order in which the fields were sent.
json body_of(const qx::testing::RecordedRequest& request) { return json::parse(request.body); }

// A lesson event as a lesson capture stores it.
json lesson_event(const char* title) {
  // The event type and the original type both say lesson, and the content carries the Trigger and
  // Prevention headings as one text. That is why an event can take a new title or content but has
  // no separate place for a trigger or a severity.
  return {{"event_type", "lesson"},
          {"title", title},
          {"workspace_id", kLessonWs},
          {"metadata", {{"original_type", "lesson"}}},
          {"content", std::string("## ") + title + "\n### Trigger\nt\n### Prevention\np"}};
}

// The first row lacks all three required fields and is refused for the title, so that check comes
// first. Each of the other rows lacks just one field.
TEST(SessionLessonActions, CaptureChecksThenForwardsTheWholeRecord) {
  struct Case {
    json arguments;
    std::string refusal;
  };
  const Case refused[] = {
      {{{"action", "capture_lesson"}}, "title is required"},
      {{{"action", "capture_lesson"}, {"title", "t"}, {"prevention", "p"}}, "trigger is required"},
      {{{"action", "capture_lesson"}, {"title", "t"}, {"trigger", "x"}}, "prevention is required"},
  };
  for (const Case& c : refused) {
    // A new fixture for each row, so an empty `forwarded` list speaks for this call alone.
    SessionActionsFixture f;
    EXPECT_EQ(outcome_text(f.call(c.arguments)), "refused: " + c.refusal);
    EXPECT_TRUE(f.forwarded.empty());
  }
  SessionActionsFixture f;
  // The empty trigger is given, not absent, and so passes the required check. The keywords arrive
  // as JSON text and must be forwarded as a real array.
  const ToolOutcome outcome = f.call({{"action", "capture_lesson"},
                                      {"title", "Pin versions"},
                                      {"trigger", ""},
                                      {"prevention", "pin"},
                                      {"keywords", R"(["deps"])"},
                                      {"workspace_id", kLessonWs}});
  EXPECT_EQ(outcome_text(outcome), "forwarded");
  ASSERT_EQ(f.forwarded.size(), 1u);
  EXPECT_EQ(f.forwarded[0].first, ForwardTarget::session_capture_lesson);
  // Absent fields are forwarded as null rather than left out, with one exception: a missing impact
  // becomes empty text.
  EXPECT_EQ(f.forwarded[0].second.dump(),
            R"({"category":null,"impact":"","keywords":["deps"],"prevention":"pin",)"
            R"("project_id":null,"severity":null,"title":"Pin versions","trigger":"",)"
            R"("workspace_id":")" + std::string(kLessonWs) + R"("})");
  EXPECT_EQ(f.fake.request_count(), 0u);
}

TEST(SessionLessonActions, GetLessonsClearsTheReminderOnlyAfterASuccess) {
  testing::TempTree tree;
  const std::string state_file = (tree.root() / "grounding.json").string();
  // The state file setting has to be in place before the summary is recorded, so that recording
  // and the later peeks work on the file in the temporary tree.
  qx::testing::ScopedSettings settings({{"QUORVELANTRIX_GROUNDING_STATE_FILE", state_file}});
  const std::string folder = tree.dir("repo").string();
  session::GroundingSummary summary;
  summary.hit_count = 3;
  session::record_grounding_summary(folder, summary);

  SessionActionsFixture f;
  // The session is given the same folder the summary was recorded under; that shared folder links
  // the call to the reminder it has to clear.
  f.sessions->update_scope(folder, std::nullopt, std::nullopt);
  // Makes the forwarded call fail with a 403. The action turns this into an ordinary reply about
  // zero lessons, so the reminder must depend on the real result and not on whether a reply was
  // produced.
  f.answer = [](ForwardTarget) -> ToolOutcome {
    return err(types::ClientError(
        types::ClientError::Http{403, "no", types::ApiErrorCode::Forbidden, std::nullopt}));
  };
  const ToolOutcome drifted = f.call({{"action", "get_lessons"}});
  EXPECT_TRUE(outcome_text(drifted).starts_with("Loaded 0 lessons (workspace access drift)."));
  EXPECT_TRUE(session::peek_grounding_summary(folder)) << "a drift answer clears nothing";

  // Without an answer function the fixture replies with its plain "forwarded" success, and this
  // time the reminder is gone.
  f.answer = nullptr;
  EXPECT_EQ(outcome_text(f.call({{"action", "get_lessons"}})), "forwarded");
  EXPECT_FALSE(session::peek_grounding_summary(folder));
}

TEST(SessionLessonActions, TypedUpdateSendsTheWholePatch) {
  SessionActionsFixture f;
  const json lesson = f.calls->seed_lesson({{"title", "Run migrations first"}});
  const std::string id = lesson["id"];

  // A UUID with blanks around it: no lookup, PATCH straight away.
  const ToolOutcome from_content = f.call(
      {{"action", "update_lesson"}, {"lesson_id", "  " + id + " "}, {"content", "check twice"}});
  // The id in the reply and in the request path has lost the blanks around it. The note tells the
  // caller that `content` went into the prevention field.
  EXPECT_EQ(outcome_text(from_content), "Lesson updated: " + id + "." + std::string(kContentNote));
  EXPECT_EQ(kContentNote.size(), 101u);
  EXPECT_TRUE(f.sent("GET", "/api/v1/lessons").empty());
  auto patches = f.sent("PATCH", "/api/v1/lessons/" + id);
  ASSERT_EQ(patches.size(), 1u);
  // The patch names each of the seven fields, with null for those not given. The text sent as
  // `content` appears under prevention.
  EXPECT_EQ(body_of(patches[0]).dump(),
            R"({"category":null,"impact":null,"keywords":null,"prevention":"check twice",)"
            R"("severity":null,"title":null,"trigger":null})");

  // `prevention` wins over `content`, and no note is added.
  f.fake.clear_requests();
  // The recorded requests were cleared just before, so the single PATCH counted below belongs to
  // this call.
  const ToolOutcome both = f.call({{"action", "update_lesson"},
                                   {"lesson_id", id},
                                   {"prevention", "pin it"},
                                   {"content", "ignored"},
                                   {"keywords", json::array({"db"})}});
  EXPECT_EQ(outcome_text(both), "Lesson updated: " + id + ".");
  patches = f.sent("PATCH", "/api/v1/lessons/" + id);
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(body_of(patches[0])["prevention"], "pin it");
  EXPECT_EQ(body_of(patches[0])["keywords"], json::array({"db"}));
  EXPECT_EQ(f.calls->lessons().front()["prevention"], "pin it");
}

// The reference is resolved before the patch is looked at: words cost one GET, and only then is
// the empty patch refused, with no PATCH sent. A missing lesson_id is refused for its own reason.
TEST(SessionLessonActions, EmptyPatchIsRefusedAfterTheLookup) {
  constexpr std::string_view kEmpty =
      "update_lesson needs at least one of: title, trigger, impact, prevention (or content), "
      "severity, category, keywords";
  EXPECT_EQ(kEmpty.size(), 114u);
  SessionActionsFixture f;
  f.calls->seed_lesson({{"title", "Run migrations first"}});
  EXPECT_EQ(outcome_text(f.call({{"action", "update_lesson"}, {"lesson_id", "migrations"}})),
            "refused: " + std::string(kEmpty));
  EXPECT_EQ(f.sent("GET", "/api/v1/lessons").size(), 1u);
  EXPECT_TRUE(f.sent("PATCH", "/api/v1/lessons").empty());
  // A failed lookup is reported before the empty patch.
  EXPECT_EQ(outcome_text(f.call({{"action", "update_lesson"}, {"lesson_id", "deploys"}})),
            "refused: No lessons found matching \"deploys\". Use session(action=\"get_lessons\", "
            "query=\"deploys\") to inspect candidates.");
  EXPECT_EQ(outcome_text(f.call({{"action", "update_lesson"}})), "refused: lesson_id is required");
}

TEST(SessionLessonActions, UpdateFallsBackToTheLessonEvent) {
  SessionActionsFixture f;
  // With the lessons endpoint off, typed requests answer 404, which is the one status that leads
  // to the event fallback.
  f.calls->set_lessons_offered(false);
  const json event = f.store->seed(qx::testing::StoreKind::events, lesson_event("Retry flaky uploads"));
  const std::string id = event["id"];

  // The typed PATCH answers 404: the event gets title and content only.
  const ToolOutcome patched = f.call({{"action", "update_lesson"},
                                      {"lesson_id", id},
                                      {"content", "new body"},
                                      {"trigger", "uploads time out"},
                                      {"severity", "high"}});
  // The reply owns up to the partial result: it names the fallback route and lists trigger and
  // severity as not applied. The note about prevention is missing because the event does have a
  // content body to change.
  EXPECT_EQ(outcome_text(patched),
            "Lesson updated: " + id +
                ".\n[PARTIAL] /lessons endpoint unavailable (404); updated the lesson event via "
                "PUT /memory/events/" + id +
                ".\n[PARTIAL] not applied to the lesson event: trigger, severity");
  auto puts = f.sent("PUT", "/api/v1/memory/events/" + id);
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(body_of(puts[0]), json({{"content", "new body"}}));
  EXPECT_EQ(f.sent("PATCH", "/api/v1/lessons").size(), 1u);

  // Nothing the event can hold: nothing is sent.
  f.fake.clear_requests();
  // Impact has no place in an event, so after the failed PATCH there would be nothing to PUT, and
  // the call is refused rather than reported as updated.
  EXPECT_TRUE(outcome_text(f.call({{"action", "update_lesson"}, {"lesson_id", id}, {"impact", "x"}}))
                  .starts_with("refused: update_lesson cannot change the lesson event"));
  EXPECT_TRUE(f.sent("PUT", "/api/v1/memory/events").empty());

  // Found only among the events: no PATCH is tried, and the note leads.
  f.fake.clear_requests();
  const ToolOutcome by_words = f.call({{"action", "update_lesson"},
                                       {"lesson_id", "flaky"},
                                       {"title", "Retry flaky uploads twice"},
                                       {"workspace_id", kLessonWs}});
  EXPECT_EQ(outcome_text(by_words),
            "Resolved lesson \"flaky\" to **Retry flaky uploads** (id: " + id +
                ").\nLesson updated: " + id +
                ".\n[PARTIAL] /lessons endpoint unavailable (404); updated the lesson event via "
                "PUT /memory/events/" + id + ".");
  EXPECT_TRUE(f.sent("PATCH", "/api/v1/lessons").empty());
  EXPECT_EQ(f.store->find(qx::testing::StoreKind::events, id)["title"], "Retry flaky uploads twice");
}

// The search answers with an item of the right title but of type note, which must not be taken for
// a lesson. The lookup then lists the workspace's events, asking for type lesson and at most 50,
// and finds the seeded one there.
TEST(SessionLessonActions, LookupListsLessonEventsWhenTheSearchFindsNoLesson) {
  SessionActionsFixture f;
  f.calls->set_lessons_offered(false);
  const json event = f.store->seed(qx::testing::StoreKind::events, lesson_event("Cache keys per user"));
  f.fake.route("POST", "/api/v1/memory/search",
               qx::testing::replies::json(
                   R"({"data":{"items":[{"id":"22222222-2222-4222-8222-222222222222",)"
                   R"("title":"Cache keys per user","event_type":"note"}]}})"));
  const ToolOutcome deleted = f.call(
      {{"action", "delete_lesson"}, {"lesson_id", "cache keys"}, {"workspace_id", kLessonWs}});
  const std::string id = event["id"];
  // Only the end of the reply is compared, so text placed before the deletion line does not matter
  // to this test.
  EXPECT_TRUE(outcome_text(deleted).ends_with(
      "Lesson deleted: " + id +
      ".\n[PARTIAL] /lessons endpoint unavailable (404); deleted the lesson event via DELETE "
      "/memory/events/" + id + "."))
      << outcome_text(deleted);
  auto listed = f.sent("GET", "/api/v1/memory/events/workspace/");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_NE(listed[0].query.find("event_type=lesson"), std::string::npos);
  EXPECT_NE(listed[0].query.find("limit=50"), std::string::npos);
  EXPECT_TRUE(f.store->items(qx::testing::StoreKind::events).empty());
}

TEST(SessionLessonActions, DeleteRefusesAnAmbiguousReferenceAndSendsOnlyWhenClear) {
  SessionActionsFixture f;
  f.calls->seed_lesson({{"title", "flaky test in ci"}});
  f.calls->seed_lesson({{"title", "flaky test locally"}});
  EXPECT_TRUE(outcome_text(f.call({{"action", "delete_lesson"}, {"lesson_id", "flaky test"}}))
                  .starts_with("refused: Multiple lessons match \"flaky test\"."));
  // Paths are matched by their beginning, so "/" covers them all: no DELETE of any kind was sent.
  EXPECT_TRUE(f.sent("DELETE", "/").empty());
  EXPECT_EQ(f.calls->lessons().size(), 2u);

  // Both titles contain "flaky test", but the full title fits just one lesson, so the reference is
  // now clear.
  const ToolOutcome deleted =
      f.call({{"action", "delete_lesson"}, {"lesson_id", "flaky test locally"}, {"limit", 3}});
  // The id of the lesson seeded second, so the test also shows that the right one of the two was
  // deleted.
  const std::string id = "00000000-0000-4000-9000-000000000002";
  EXPECT_EQ(outcome_text(deleted), "Lesson deleted: " + id + ".");
  // The caller's limit of 3 still goes out as limit=10 in the lookup. back() picks the latest GET,
  // since the refused call above made a lookup too.
  EXPECT_NE(f.sent("GET", "/api/v1/lessons").back().query.find("limit=10"), std::string::npos);
  EXPECT_EQ(f.calls->lessons().size(), 1u);
}

TEST(SessionLessonActions, Supersede) {
  constexpr std::string_view kNeedsSuccessor =
      "supersede_lesson needs successor_id (an existing lesson) or the replacement lesson fields "
      "(title, trigger, impact, prevention)";
  EXPECT_EQ(kNeedsSuccessor.size(), 126u);
  SessionActionsFixture f;
  const std::string old_id = f.calls->seed_lesson({{"title", "Use tabs"}})["id"];
  const std::string new_id = f.calls->seed_lesson({{"title", "Use spaces everywhere"}})["id"];

  // A successor made of blanks counts as not given, and a trigger alone is not enough to describe
  // a replacement. A title alone is, as the calls further down show.
  EXPECT_EQ(outcome_text(f.call({{"action", "supersede_lesson"},
                                 {"lesson_id", old_id},
                                 {"successor_id", "   "},
                                 {"trigger", "t"}})),
            "refused: " + std::string(kNeedsSuccessor));
  EXPECT_TRUE(f.sent("POST", "/api/v1/lessons").empty());

  // The successor named by words: its note is dropped, the label is its id.
  const ToolOutcome with_successor = f.call(
      {{"action", "supersede_lesson"}, {"lesson_id", "tabs"}, {"successor_id", "spaces"}});
  EXPECT_EQ(outcome_text(with_successor),
            "Resolved lesson \"tabs\" to **Use tabs** (id: " + old_id +
                ").\nLesson superseded: " + old_id + " \u2192 " + new_id + ".");
  auto posts = f.sent("POST", "/api/v1/lessons/" + old_id + "/supersede");
  ASSERT_EQ(posts.size(), 1u);
  // With an existing successor the body carries its id, and the replacement fields are all sent as
  // null.
  EXPECT_EQ(body_of(posts[0]).dump(),
            R"({"category":null,"impact":null,"keywords":null,"prevention":null,"severity":null,)"
            R"("successor_id":")" + new_id + R"(","title":null,"trigger":null})");

  // No successor: the reply's label, else "new lesson".
  struct Label {
    const char* reply;
    std::string label;
  };
  // The label is taken from successor_id or from the id inside successor, and only when it is
  // text. The last row has the number 7 and a null, so neither can be used.
  const Label labels[] = {
      {R"({"successor_id":"s-1"})", "s-1"},
      {R"({"successor":{"id":"s-2"}})", "s-2"},
      {R"({"successor":{"id":7},"successor_id":null})", "new lesson"},
  };
  for (const Label& l : labels) {
    // The route is set again for each row, so each call gets that row's reply.
    f.fake.route("POST", "/api/v1/lessons/:id/supersede", qx::testing::replies::json(l.reply));
    EXPECT_EQ(outcome_text(f.call({{"action", "supersede_lesson"},
                                   {"lesson_id", old_id},
                                   {"title", "Use the formatter"}})),
              "Lesson superseded: " + old_id + " \u2192 " + l.label + ".");
  }

  f.fake.route("POST", "/api/v1/lessons/:id/supersede", qx::testing::replies::error(404, "no"));
  f.fake.clear_requests();
  EXPECT_EQ(outcome_text(f.call(
                {{"action", "supersede_lesson"}, {"lesson_id", old_id}, {"title", "Use fmt"}})),
            "refused: supersede_lesson needs POST /lessons/" + old_id +
                "/supersede, which this server does not expose (404). No events-based fallback "
                "exists; use update_lesson or delete_lesson instead.");
  // One request in total: the id is already a UUID, so no lookup is made, and after the 404
  // nothing is tried on the events.
  EXPECT_EQ(f.fake.request_count(), 1u);
}

// A 403 during the lookup must come back as the original HTTP error. Falling back here would hide
// a refused access behind a search of the events.
TEST(SessionLessonActions, OnlyA404FallsBack) {
  SessionActionsFixture f;
  f.fake.route("GET", "/api/v1/lessons", qx::testing::replies::error(403, "forbidden"));
  const ToolOutcome outcome = f.call({{"action", "delete_lesson"}, {"lesson_id", "anything"}});
  // Ends the test if the call succeeded, because error() below may be read only on a failed
  // outcome.
  ASSERT_FALSE(outcome.ok());
  const auto* http = outcome.error().get<types::ClientError::Http>();
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->status, 403);
  EXPECT_TRUE(f.sent("POST", "/api/v1/memory/search").empty());
}

}  // namespace
}  // namespace qx::tools
