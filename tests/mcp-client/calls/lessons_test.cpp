// Lessons against the fake: the listing's query string and scope, the
// search that falls back to lesson events, and a lesson captured as a
// memory event being found again by that search.
#include "mcp-client/calls/lessons.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake-service/memory_store.hpp"
#include "fake-service/session_calls_service.hpp"
#include "mcp-client/client_fixture.hpp"
#include "mcp-client/request_context.hpp"

namespace qx::testing::calls_lessons {
namespace {

using client::LessonCaptureRequest;
using client::LessonListQuery;
using nlohmann::json;
using types::Uuid;

// Four different ids, so that an expected path or body shows whether a value came from the call or
// from the configured defaults.
constexpr std::string_view kLsWs = "1e55a000-0000-4000-8000-000000000001";
constexpr std::string_view kLsProject = "1e55a000-0000-4000-8000-000000000002";
constexpr std::string_view kLsDefaultWs = "1e55a000-0000-4000-8000-000000000003";
constexpr std::string_view kLsDefaultProject = "1e55a000-0000-4000-8000-000000000004";

Uuid ls_uuid(std::string_view text) { return Uuid::parse(text).value(); }

// Takes the config by value and returns the changed copy, so a test can add the defaults to the
// fixture's config without altering it.
types::ClientConfig with_defaults(types::ClientConfig c) {
  c.default_workspace_id = std::string(kLsDefaultWs);
  c.default_project_id = std::string(kLsDefaultProject);
  return c;
}

TEST(LessonsListPath, QueryParametersInOrder) {
  const types::ClientConfig none;
  LessonListQuery q;
  EXPECT_EQ(client::lessons_list_path(q, none), "/lessons?format=envelope");

  // Blank keywords are dropped: of "a b", " " and "c" two parameters remain. The name is repeated
  // for each keyword, and its brackets are not escaped.
  q.keywords = std::vector<std::string>{"a b", " ", "c"};
  EXPECT_EQ(client::lessons_list_path(q, none),
            "/lessons?keywords[]=a%20b&keywords[]=c&format=envelope");

  LessonListQuery all;
  all.workspace_id = ls_uuid(kLsWs);
  all.project_id = ls_uuid(kLsProject);
  all.query = " flaky test ";
  all.severity = std::vector<std::string>{"high", "critical"};
  all.min_severity = "low";
  all.category = "testing";
  all.keywords = std::vector<std::string>{"ci"};
  all.scope = "project";
  all.include_superseded = false;
  all.since = "2026-01-01T00:00:00+01:00";
  all.sort = "recent";
  all.limit = 5;
  all.offset = -1;
  // The parameters have a fixed order whatever order the members were set in, with format last.
  // The query loses its outer spaces, and the offset of -1 is passed on unchanged, so judging it
  // is left to the service.
  EXPECT_EQ(client::lessons_list_path(all, none),
            "/lessons?workspace_id=" + std::string(kLsWs) + "&project_id=" +
                std::string(kLsProject) +
                "&query=flaky%20test&severity[]=high&severity[]=critical&min_severity=low"
                "&category=testing&keywords[]=ci&scope=project&include_superseded=false"
                "&since=2026-01-01T00%3A00%3A00%2B01%3A00&sort=recent&limit=5&offset=-1"
                "&format=envelope");
}

// The default project goes with the default workspace. Beside another workspace it would name a
// project that need not exist there and could empty the listing, so it is left out as soon as the
// caller gives a workspace.
TEST(LessonsListPath, ExplicitWorkspaceNeverTakesTheDefaultProject) {
  const auto config = with_defaults({});
  LessonListQuery q;
  q.workspace_id = ls_uuid(kLsWs);
  EXPECT_EQ(client::lessons_list_path(q, config),
            "/lessons?workspace_id=" + std::string(kLsWs) + "&format=envelope");
  EXPECT_EQ(client::lessons_list_path({}, config),
            "/lessons?workspace_id=" + std::string(kLsDefaultWs) +
                "&project_id=" + std::string(kLsDefaultProject) + "&format=envelope");
}

TEST(LessonSearchLimit, DoubledAndCapped) {
  // Unset means 10 and anything below 1 counts as 1; the value is then doubled and held to 100. So
  // 7 gives 14, -3 gives 2, and 60 gives 100 instead of 120. The largest 64-bit value is listed
  // because doubling it before the cap would overflow.
  const std::pair<std::optional<std::int64_t>, std::int64_t> cases[] = {
      {std::nullopt, 20}, {0, 2},   {1, 2},     {7, 14},  {-3, 2},
      {49, 98},           {50, 100}, {60, 100}, {std::numeric_limits<std::int64_t>::max(), 100}};
  for (const auto& [given, wanted] : cases) {
    // The -999 is only a label for the unset case in a failure message.
    EXPECT_EQ(client::lesson_search_limit(given), wanted) << given.value_or(-999);
  }
}

class LessonCallsTest : public ClientFixture {
 protected:
  // The store comes first because the session calls are installed on top of it. Both serve the
  // same fake, so an event captured through one call can be found by another.
  void SetUp() override {
    store = MemoryStore::install(fake);
    calls = SessionCallsService::install(fake, store);
  }
  // Copies the recorded requests whose method and path both match exactly. The query is not part
  // of the path, so tests compare it separately.
  std::vector<RecordedRequest> sent(std::string_view method, std::string_view path) {
    std::vector<RecordedRequest> out;
    for (auto& r : fake.requests()) {
      if (r.method == method && r.path == path) out.push_back(r);
    }
    return out;
  }
  std::shared_ptr<MemoryStore> store;
  std::shared_ptr<SessionCallsService> calls;
};

TEST_F(LessonCallsTest, ListingReadsTheEffectiveScopeAndPassesErrorsThrough) {
  calls->seed_lesson({{"title", "Flaky CI runs"}, {"category", "testing"}});
  calls->seed_lesson({{"title", "Slow builds"}, {"category", "build"}});
  auto c = make_client(with_defaults(config()));
  LessonListQuery q;
  q.query = "flaky";
  auto listed = client::list_lessons(c, q);
  ASSERT_TRUE(listed.ok()) << types::to_string(listed.error());
  ASSERT_EQ(listed->get()["items"].size(), 1u);
  EXPECT_EQ(listed->get()["items"][0]["title"], "Flaky CI runs");
  EXPECT_EQ(sent("GET", "/api/v1/lessons").at(0).query,
            "workspace_id=" + std::string(kLsDefaultWs) + "&project_id=" +
                std::string(kLsDefaultProject) + "&query=flaky&format=envelope");

  // With the lessons route switched off the service answers 404. list_lessons must hand that on as
  // it is; only search_lessons_with_fallback has a second way to find lessons.
  calls->set_lessons_offered(false);
  auto missing = client::list_lessons(c, {});
  ASSERT_FALSE(missing.ok());
  ASSERT_NE(missing.error().get<types::ClientError::Http>(), nullptr);
  EXPECT_EQ(missing.error().get<types::ClientError::Http>()->status, 404);
}

TEST_F(LessonCallsTest, EmptySearchFallsBackToLessonEvents) {
  store->seed(StoreKind::events, {{"title", "Pin the toolchain"},
                                  {"event_type", "lesson"},
                                  {"workspace_id", std::string(kLsWs)}});
  // A decision in the same workspace that must not appear in the result. It shows that the
  // fallback asks for lesson events and not for everything the workspace holds.
  store->seed(StoreKind::events, {{"title", "Chose Postgres"},
                                  {"event_type", "decision"},
                                  {"workspace_id", std::string(kLsWs)}});
  auto c = make_client(with_defaults(config()));
  // Neither event matches the text, so the search comes back empty and the listing follows. The
  // limit of 5 is doubled to 10 for both requests, and the query is trimmed before it is sent.
  auto found = client::search_lessons_with_fallback(c, std::string("  nothing like it  "), 5,
                                                    ls_uuid(kLsWs), std::nullopt);
  ASSERT_TRUE(found.ok()) << types::to_string(found.error());
  ASSERT_EQ(found->get()["items"].size(), 1u);
  EXPECT_EQ(found->get()["items"][0]["title"], "Pin the toolchain");

  const auto search = sent("POST", "/api/v1/memory/search");
  ASSERT_EQ(search.size(), 1u);
  // The project is null although the client has a default one, because the call names its own
  // workspace.
  EXPECT_EQ(search[0].body,
            R"({"event_types":["lesson"],"limit":10,"node_types":["lesson"],"project_id":null,)"
            R"("query":"nothing like it","workspace_id":")" + std::string(kLsWs) + R"("})");
  const auto listing = sent("GET", "/api/v1/memory/events/workspace/" + std::string(kLsWs));
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0].query, "event_type=lesson&limit=10") << "no default project beside it";
}

TEST_F(LessonCallsTest, SearchHitsAreReturnedWithoutAListing) {
  store->seed(StoreKind::events,
              {{"title", "Pin the toolchain"},
               {"content", "rustup drift"},
               {"event_type", "lesson"},
               {"workspace_id", std::string(kLsDefaultWs)}});
  auto c = make_client(with_defaults(config()));
  // No limit and no scope are given, so the search asks for 20 and covers the default workspace,
  // where the event was seeded.
  auto found = client::search_lessons_with_fallback(c, std::string("drift"), std::nullopt,
                                                    std::nullopt, std::nullopt);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->get()["items"].at(0)["title"], "Pin the toolchain");
  EXPECT_EQ(json::parse(sent("POST", "/api/v1/memory/search").at(0).body)["limit"], 20);
  // A search with hits must be the only request; a listing here would be a wasted call.
  EXPECT_TRUE(sent("GET", "/api/v1/memory/events/workspace/" + std::string(kLsDefaultWs)).empty());
}

TEST_F(LessonCallsTest, FailedSearchFallsBackAndListingErrorsSurface) {
  fake.route("POST", "/api/v1/memory/search", replies::error(500, "boom"));
  auto c = make_client();
  // Without this the client might repeat the failing search and wait between attempts.
  c.set_retry_policy(client::RetryPolicy{.max_retries = 0});
  // The 500 is not returned. It only starts the fallback, and that listing needs a workspace,
  // which neither the call nor the config supplies. The error of the listing, the last step tried,
  // is the one the caller gets.
  auto failed = client::search_lessons_with_fallback(c, std::string("x"), 1, std::nullopt,
                                                     std::nullopt);
  ASSERT_FALSE(failed.ok());
  const auto* validation = failed.error().get<types::ClientError::Validation>();
  ASSERT_NE(validation, nullptr) << types::to_string(failed.error());
  EXPECT_EQ(validation->text, "workspace_id is required for listing memory events");

  // Without a query no search is made at all.
  fake.clear_requests();
  // The limit of 3 becomes 6, as in a search. The project is sent this time because the caller
  // gave it together with the workspace.
  auto listed = client::search_lessons_with_fallback(c, std::nullopt, 3, ls_uuid(kLsWs),
                                                     ls_uuid(kLsProject));
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].query,
            "project_id=" + std::string(kLsProject) + "&event_type=lesson&limit=6");
}

TEST(LessonEventBody, ContentTagsAndMetadata) {
  LessonCaptureRequest lesson;
  lesson.title = "T";
  lesson.trigger = "tr";
  lesson.impact = "im";
  lesson.prevention = "pr";
  // Repeated and empty keywords stay in the tags as given, unlike in the listing's query, where
  // blank ones are dropped.
  lesson.keywords = std::vector<std::string>{"k", "k", ""};
  const auto config = with_defaults({});
  lesson.workspace_id = ls_uuid(kLsWs);
  // No severity was set, so "medium" is used in the content, the metadata and the tag alike. The
  // two fixed tags come first, then the severity, then the keywords. The workspace was given
  // explicitly, so the default project is not added.
  EXPECT_EQ(client::lesson_event_body(lesson, config).text,
            R"({"content":"## T\n**Severity:** medium\n### Trigger\ntr\n### Impact\nim\n)"
            R"(### Prevention\npr","event_type":"lesson","metadata":{"category":null,)"
            R"("original_type":"lesson","severity":"medium","source":"lesson_capture",)"
            R"("tags":["lesson","lesson_system","severity:medium","k","k",""]},)"
            R"("project_id":null,"title":"T","workspace_id":")" +
                std::string(kLsWs) + R"("})");

  // An empty severity is a given value and does not fall back to "medium": the heading line ends
  // after its space, and the tag becomes "severity:".
  lesson.severity = "";
  lesson.category = "ops";
  // With no keywords the category is the last tag. Once the lesson's own workspace is removed, the
  // default workspace and the default project both return.
  lesson.keywords.reset();
  lesson.workspace_id.reset();
  const json body = client::lesson_event_body(lesson, config).value.get();
  EXPECT_EQ(body["content"], "## T\n**Severity:** \n### Trigger\ntr\n### Impact\nim\n### Prevention\npr");
  EXPECT_EQ(body["metadata"]["tags"], json::parse(R"(["lesson","lesson_system","severity:","ops"])"));
  EXPECT_EQ(body["metadata"]["category"], "ops");
  EXPECT_EQ(body["workspace_id"], kLsDefaultWs);
  EXPECT_EQ(body["project_id"], kLsDefaultProject);
}

// Covers the whole round: a search that finds nothing, a capture, and the same search again with a
// different result.
TEST_F(LessonCallsTest, CapturedLessonIsFoundByTheNextSearch) {
  auto c = make_client(with_defaults(config()));
  LessonCaptureRequest lesson;
  lesson.workspace_id = ls_uuid(kLsDefaultWs);
  lesson.title = "Never force-push main";
  lesson.trigger = "force push";
  lesson.impact = "lost commits";
  lesson.prevention = "protect the branch";
  // All three calls run under one user scope, so the capture acts on the same cached answers that
  // the first search left.
  client::with_request_user_scope("qxuc:v2:lesson-user", [&] {
    auto before = client::search_lessons_with_fallback(c, std::string("force-push"), 5,
                                                       std::nullopt, std::nullopt);
    ASSERT_TRUE(before.ok());
    // Both the search and the fallback listing find nothing here, as the store is still empty.
    EXPECT_TRUE(before->get()["items"].empty());

    auto stored = client::capture_lesson_event(c, lesson);
    ASSERT_TRUE(stored.ok()) << types::to_string(stored.error());
    ASSERT_EQ(store->items(StoreKind::events).size(), 1u);
    EXPECT_EQ(store->items(StoreKind::events)[0]["event_type"], "lesson");

    // The capture swept the cached empty answer, so the service is asked again.
    auto after = client::search_lessons_with_fallback(c, std::string("force-push"), 5,
                                                      std::nullopt, std::nullopt);
    ASSERT_TRUE(after.ok());
    ASSERT_EQ(after->get()["items"].size(), 1u);
    EXPECT_EQ(after->get()["items"][0]["title"], "Never force-push main");
  });
  // Two searches must have reached the service. If the capture had left the first answer in the
  // cache, the second search would have repeated the empty result and the count would be 1.
  EXPECT_EQ(sent("POST", "/api/v1/memory/search").size(), 2u);
}

TEST_F(LessonCallsTest, FailedCaptureSweepsNothing) {
  fake.route("POST", "/api/v1/memory/events", replies::error(422, "bad lesson"));
  auto c = make_client();
  // Planted by hand as a witness: its key begins with "memory_search", the kind of entry a
  // successful capture sweeps. The refused capture stored nothing, so cached answers still hold
  // and this one must survive.
  c.cache().insert("memory_search:v2:kept", json(1));
  LessonCaptureRequest lesson;
  lesson.title = "t";
  auto failed = client::with_request_user_scope(
      "qxuc:v2:u", [&] { return client::capture_lesson_event(c, lesson); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().get<types::ClientError::Http>()->status, 422);
  EXPECT_TRUE(c.cache().get("memory_search:v2:kept"));
}

}  // namespace
}  // namespace qx::testing::calls_lessons
