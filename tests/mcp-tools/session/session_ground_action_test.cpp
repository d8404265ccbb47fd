// The `ground` action on the local fake service: its anchor text, the six
// lookups side by side (shown by replies that wait for one another), every
// source failing on its own into an empty part, the lesson warnings with
// their memory fallback, the feed's own deadline and the bound folder.
#include "mcp-tools/domains/session/session_ground_action.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake-service/project_store.hpp"
#include "mcp-session/git_fixture.hpp"
#include "mcp-session/grounding_state.hpp"
#include "mcp-tools/session_fixture.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "session_actions_fixture.hpp"
#include "support/captured_log.hpp"
#include "support/settings_scope.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
using qx::testing::RecordedRequest;
using qx::testing::Reply;
using testing::outcome_text;
namespace replies = qx::testing::replies;

// The fixture registers this workspace and project in its store under the same ids, so calls in
// scope pass the resolver's check.
constexpr const char* kGroundWs = "11111111-1111-4111-8111-111111111111";
constexpr const char* kGroundProject = "22222222-2222-4222-8222-222222222222";

// The fixed texts are spelled out here and not taken from the code under test, so a change of
// wording there shows up as a failure.
constexpr std::string_view kGroundHeader =
    "[GROUNDING_BUNDLE] One-shot prior-work pack for this message.\n\n";
// Follows the header when recall fails, so an empty bundle is not read as proof that there was no
// earlier work.
constexpr std::string_view kGroundUnavailable =
    "[GROUNDING_UNAVAILABLE] Prior-work retrieval was unavailable; do not interpret this as no "
    "prior work.\n\n";
constexpr std::string_view kGroundFields =
    "\nStructured fields: `lessons`, `skills`, `recent_media`, `recall`, `grounding_hits`, "
    "`feed_items`.\n";
// The team block when the account context cannot be loaded.
constexpr std::string_view kGroundFallbackAccount =
    "\n[ACCOUNT_CONTEXT]\nactive_mode=personal preference=auto\naccount_type=individual "
    "team_membership=false\ntranscript_content=owner_only";
// The same sentence, without its "[PARTIAL]" label and source name, is expected again as the
// `detail` of the structured `degraded` entry.
constexpr std::string_view kGroundLessonsFallbackNote =
    "[PARTIAL] lessons_warnings: GET /lessons/warnings returned 404; lessons listed from memory "
    "events\n";

// The session tool on the fake with a runtime installed, every source of
// the bundle answering empty, and no account context to show.
struct GroundFixture : testing::SessionActionsFixture {
  // A member, so it is destroyed after the destructor body has cleared the current pointer;
  // nothing is left pointing at a dead runtime.
  types::Runtime runtime{4};

  GroundFixture() {
    // The destructor resets this pointer to null and not to its earlier value. Keep one fixture
    // alive at a time: if two overlapped, the first to go would leave the other without a runtime.
    types::Runtime::set_current(&runtime);
    // The scope resolver checks the project it is about to use; the routes
    // below come later and answer before the store's.
    projects = qx::testing::ProjectStore::install(fake);
    projects->add_workspace("Ground", kGroundWs);
    projects->add_project("ground-app", std::string(kGroundWs), std::nullopt, kGroundProject);
    // A test replaces one of these empty answers by registering the same route again, since the
    // later route answers first.
    fake.route("POST", "/api/v1/session/recall", replies::json(R"({"results":[]})"));
    fake.route("GET", "/api/v1/memory/decisions", replies::json(R"({"results":[]})"));
    fake.route("GET", "/api/v1/docs", replies::json(R"({"items":[]})"));
    fake.route("GET", "/api/v1/lessons/warnings", replies::json(R"({"items":[]})"));
    fake.route("GET", "/api/v1/coordination/inbox", replies::json(R"({"notices":[]})"));
    // The account context and the auth lookup both fail on purpose, which leaves the fixed
    // fallback account block in the text and makes the full output predictable.
    fake.route("GET", "/api/v1/account/context", replies::error(500, "down"));
    fake.route("GET", "/api/v1/auth/me", replies::error(500, "down"));
  }
  ~GroundFixture() { types::Runtime::set_current(nullptr); }

  std::shared_ptr<qx::testing::ProjectStore> projects;

  ToolOutcome ground(json arguments) {
    arguments["action"] = "ground";
    return call(std::move(arguments));
  }
  // Adds the known workspace and project over whatever the caller passed. Tests of a missing or
  // malformed scope use `ground` directly.
  ToolOutcome ground_in_scope(json arguments) {
    arguments["workspace_id"] = kGroundWs;
    arguments["project_id"] = kGroundProject;
    return ground(std::move(arguments));
  }
};

// Gives a JSON null for a failed outcome or one without structured content, so the empty optional
// is never read. Callers assert success before they index into the result.
json structured_of(const ToolOutcome& outcome) {
  if (!outcome.ok() || !outcome.value().structured_content) return nullptr;
  return outcome.value().structured_content->get();
}

// Matches the start of a line because the rest is the error text, which varies with the failure.
bool log_has_line_starting(const qx::testing::CapturedLog& log, std::string_view prefix) {
  for (const std::string& line : log.lines()) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

TEST(SessionGround, AnchorTextIsTheTrimmedMessageElseTheQuery) {
  // Created before any fixture, so the settings scope is in place while a fixture is built and
  // until after it is gone.
  const qx::testing::ScopedSettings settings;
  struct Case {
    const char* label;
    json arguments;
    std::string anchor;  // empty: refused
  };
  const Case cases[] = {
      {"neither field", json::object(), ""},
      {"blank message does not fall back", {{"user_message", " \t"}, {"query", "deps"}}, ""},
      {"blank query", {{"query", "   "}}, ""},
      {"query trimmed", {{"query", "  pin deps \n"}}, "pin deps"},
      {"message wins", {{"user_message", " pin deps"}, {"query", "other"}}, "pin deps"},
  };
  // The choice of field depends on presence: a blank message is still chosen over the query
  // "deps", then refused once trimming leaves it empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GroundFixture f;
    const ToolOutcome outcome = f.ground_in_scope(c.arguments);
    if (c.anchor.empty()) {
      EXPECT_EQ(outcome_text(outcome), "refused: " + std::string(kGroundAnchorRequired));
      // The refusal comes before any lookup, so a call without an anchor costs no requests.
      EXPECT_EQ(f.fake.request_count(), 0u);
      continue;
    }
    ASSERT_TRUE(outcome.ok()) << outcome_text(outcome);
    const auto recalls = f.sent("POST", "/api/v1/session/recall");
    ASSERT_EQ(recalls.size(), 1u);
    // The body carries the trimmed anchor, whichever field it came from, and asks for both
    // decisions and related items when no flags are given.
    EXPECT_EQ(json::parse(recalls[0].body), json({{"include_decisions", true},
                                                  {"include_related", true},
                                                  {"project_id", kGroundProject},
                                                  {"query", c.anchor},
                                                  {"workspace_id", kGroundWs}}));
    const auto warnings = f.sent("GET", "/api/v1/lessons/warnings");
    ASSERT_EQ(warnings.size(), 1u);
    // The lesson lookup sends the anchor as `user_message` even when it came from `query`, with
    // the space written as %20. Both accepted cases trim to "pin deps", so one expected string
    // serves them.
    EXPECT_EQ(warnings[0].query, "user_message=pin%20deps&workspace_id=" + std::string(kGroundWs) +
                                     "&project_id=" + kGroundProject + "&limit=5");
  }

  GroundFixture f;
  // The message is valid here, so the refusal is due to the workspace id alone, and it too comes
  // before any request.
  EXPECT_EQ(outcome_text(f.ground({{"user_message", "x"}, {"workspace_id", "nope"}})),
            "refused: Invalid workspace_id UUID: nope");
  EXPECT_EQ(f.fake.request_count(), 0u);
}

TEST(SessionGround, LookupsAreInFlightTogether) {
  const qx::testing::ScopedSettings settings;
  GroundFixture f;
  // Each lookup's reply waits until all six requests have arrived; lookups
  // made one after another would leave the first waiting out its bound.
  constexpr int kLookups = 6;
  // Shared pointers, because the reply callbacks hold copies of the counters and may be run by the
  // fake service outside this function's own flow.
  auto arrived = std::make_shared<std::atomic<int>>(0);
  auto released_together = std::make_shared<std::atomic<int>>(0);
  const auto held = [arrived, released_together](std::string body) {
    return [arrived, released_together, body](const RecordedRequest&) {
      // Counts the request as it arrives, before its reply is held back. Counting on release would
      // deadlock the wait until the bound ran out.
      arrived->fetch_add(1);
      Reply reply = replies::json(body);
      // The longest a reply is held if its condition is not met. When the lookups overlap, the
      // condition lets it go much earlier.
      reply.delay = std::chrono::milliseconds(3000);
      // The condition can be asked more than once for one reply. This flag, made anew for each
      // reply, keeps that reply from being counted twice.
      auto counted = std::make_shared<bool>(false);
      reply.release_when = [arrived, released_together, counted] {
        // If the six ran one after another, the first five would see 1 to 5 arrivals and time out.
        // The sixth alone would see 6, so `released_together` would end at 1 and not 6.
        if (arrived->load() < kLookups) return false;
        if (!*counted) released_together->fetch_add(1);
        *counted = true;
        return true;
      };
      return reply;
    };
  };
  // Replaces the fixture's empty answers with held ones. Some bodies have one item, so the checks
  // below also show that results gathered in parallel land in the right parts.
  f.fake.route("POST", "/api/v1/session/recall", held(R"({"results":[]})"));
  f.fake.route("GET", "/api/v1/memory/decisions", held(R"({"results":[]})"));
  f.fake.route("GET", "/api/v1/docs", held(R"({"items":[]})"));
  f.fake.route("GET", "/api/v1/lessons/warnings", held(R"({"items":[{"lesson":{"title":"L"}}]})"));
  f.fake.route("GET", "/api/v1/skills", held(R"({"items":[{"name":"s"}]})"));
  f.fake.route("GET", "/api/v1/workspaces/:ws/content", held(R"({"items":[{"id":"m"}]})"));

  const ToolOutcome outcome = f.ground_in_scope({{"user_message", "deploy"}});
  ASSERT_TRUE(outcome.ok()) << outcome_text(outcome);
  EXPECT_EQ(released_together->load(), kLookups);
  const json structured = structured_of(outcome);
  // The parts differ in shape: `skills` keeps the reply object with its "items", while
  // `recent_media` is the bare list.
  EXPECT_EQ(structured["skills"]["items"], json::parse(R"([{"name":"s"}])"));
  EXPECT_EQ(structured["recent_media"], json::parse(R"([{"id":"m"}])"));
  EXPECT_EQ(structured["lessons"]["source"], "lessons_warnings");

  // The coordination and feed requests follow the fan-out, in that order.
  std::vector<std::string> later;
  // Walks the requests in arrival order. Once the inbox or feed has been asked, any other path is
  // an error, except the two account lookups, which are allowed at any point.
  for (const RecordedRequest& request : f.fake.requests()) {
    if (request.path == "/api/v1/coordination/inbox" || request.path == "/api/v1/feeds/ground") {
      later.push_back(request.path);
    } else if (!later.empty() && request.path != "/api/v1/account/context" &&
               request.path != "/api/v1/auth/me") {
      ADD_FAILURE() << request.path << " after the sequential steps began";
    }
  }
  // An exact match also shows that each of the two was asked once, since a repeat would lengthen
  // the list.
  EXPECT_EQ(later,
            (std::vector<std::string>{"/api/v1/coordination/inbox", "/api/v1/feeds/ground"}));
}

TEST(SessionGround, FailedRecallStillGivesTheBundle) {
  const qx::testing::ScopedSettings settings;
  GroundFixture f;
  f.fake.route("POST", "/api/v1/session/recall", replies::error(500, "recall down"));
  // In place before the call, so the lines logged while the bundle is built are caught.
  const qx::testing::CapturedLog log;
  const ToolOutcome outcome = f.ground_in_scope({{"user_message", "deploy"}});
  ASSERT_TRUE(outcome.ok()) << outcome_text(outcome);
  // A failed recall is reported inside the bundle, so the tool result itself must not be marked as
  // an error.
  EXPECT_FALSE(outcome.value().is_error);
  const std::string text = outcome_text(outcome);
  // The whole text is compared, so this also shows that empty sources add no headings: after the
  // notice come only the field list and the account block.
  EXPECT_EQ(text, std::string(kGroundHeader) + std::string(kGroundUnavailable) +
                      std::string(kGroundFields) + std::string(kGroundFallbackAccount));
  // The parts add up to 396 bytes. Their lengths are fixed separately so that a slip in the
  // constants above does not go unnoticed.
  EXPECT_EQ(text.size(), 63u + 103u + 99u + 131u);
  EXPECT_TRUE(log_has_line_starting(log, "session ground: recall failed: "));

  const json structured = structured_of(outcome);
  EXPECT_EQ(structured["grounding_retrieval"]["status"], "unavailable");
  // The results key is absent, not an empty list, which keeps "could not be asked" apart from
  // "nothing found".
  EXPECT_FALSE(structured["recall"].contains("results"));
  // The lesson lookup did answer here, with nothing, so its part still names its source. In the
  // next test a failed lookup leaves a bare empty object.
  EXPECT_EQ(structured["lessons"], json::parse(R"({"items":[],"source":"lessons_warnings"})"));
}

TEST(SessionGround, EachFailingSourceOnlyEmptiesItsOwnPart) {
  const qx::testing::ScopedSettings settings;
  struct Case {
    const char* label;
    const char* method;
    const char* route;
    const char* log_line;  // the one debug line
    const char* emptied;   // structured key left empty
  };
  // Decisions and docs have no part of their own to empty, hence the null. Their failure shows in
  // the status of the recall part.
  const Case cases[] = {
      {"lessons", "GET", "/api/v1/lessons/warnings", "session ground: lessons failed: ", "lessons"},
      {"skills", "GET", "/api/v1/skills", "session ground: skills list failed: ", "skills"},
      {"media", "GET", "/api/v1/workspaces/:ws/content",
       "session ground: recent media fetch failed: ", "recent_media"},
      {"decisions", "GET", "/api/v1/memory/decisions",
       "session ground: decision augmentation failed: ", nullptr},
      {"docs", "GET", "/api/v1/docs", "session ground: doc augmentation failed: ", nullptr},
  };
  // Every case is checked against the full list, so a failing source must log its own line and
  // none of the others. The recall line is expected in no case.
  const std::vector<std::string> all_lines = {"session ground: recall failed: ",
                                              "session ground: lessons failed: ",
                                              "session ground: skills list failed: ",
                                              "session ground: recent media fetch failed: ",
                                              "session ground: decision augmentation failed: ",
                                              "session ground: doc augmentation failed: "};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GroundFixture f;
    // Skills and media answer with one item each, so a part emptied by a failure can be told from
    // one left alone. Media comes as a bare array here and under "items" elsewhere; both are read.
    f.fake.route("GET", "/api/v1/skills", replies::json(R"({"items":[{"name":"s"}]})"));
    f.fake.route("GET", "/api/v1/workspaces/:ws/content", replies::json(R"([{"id":"m"}])"));
    // Registered last, so the error wins over the working answer given to the same route above.
    f.fake.route(c.method, c.route, replies::error(500, "down"));
    const qx::testing::CapturedLog log;
    const ToolOutcome outcome = f.ground_in_scope({{"user_message", "deploy"}});
    ASSERT_TRUE(outcome.ok()) << outcome_text(outcome);
    for (const std::string& line : all_lines) {
      EXPECT_EQ(log_has_line_starting(log, line), line == c.log_line) << line;
    }
    const json structured = structured_of(outcome);
    // A failed skills lookup leaves an empty object, while failed media leaves an empty list,
    // matching the shape each part has when it works.
    const json empty_skills = std::string_view(c.label) == "skills"
                                  ? json::object()
                                  : json::parse(R"({"items":[{"name":"s"}]})");
    EXPECT_EQ(structured["skills"], empty_skills);
    EXPECT_EQ(structured["recent_media"].size(), std::string_view(c.label) == "media" ? 0u : 1u);
    if (c.emptied != nullptr && std::string_view(c.emptied) == "lessons") {
      EXPECT_EQ(structured["lessons"], json::object());
    }
    // Only a failed augmentation search leaves the supplements missing.
    EXPECT_EQ(structured["recall"]["supplemental_status"],
              c.emptied == nullptr ? "unavailable" : "available");
  }
}

TEST(SessionGround, AugmentationSearchesFollowTheIncludeFlags) {
  const qx::testing::ScopedSettings settings;
  struct Case {
    json flags;
    std::size_t decision_requests;
    std::size_t doc_requests;
  };
  // Both flags count as true when absent. `include_decisions` controls the decision search and
  // `include_related` the document search, independently of each other.
  const Case cases[] = {
      {json::object(), 1, 1},
      {{{"include_related", false}}, 1, 0},
      {{{"include_decisions", false}}, 0, 1},
      {{{"include_decisions", false}, {"include_related", false}}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags.dump());
    GroundFixture f;
    // Works on a copy because the table is constant; the message is added so that the call passes
    // the anchor check.
    json arguments = c.flags;
    arguments["user_message"] = "deploy";
    ASSERT_TRUE(f.ground_in_scope(arguments).ok());
    EXPECT_EQ(f.sent("GET", "/api/v1/memory/decisions").size(), c.decision_requests);
    EXPECT_EQ(f.sent("GET", "/api/v1/docs").size(), c.doc_requests);
    // The recall asks for both whatever the flags say.
    const auto recalls = f.sent("POST", "/api/v1/session/recall");
    ASSERT_EQ(recalls.size(), 1u);
    EXPECT_EQ(json::parse(recalls[0].body)["include_related"], true);
  }
}

TEST(SessionGround, MissingWarningsEndpointFallsBackToLessonEvents) {
  const qx::testing::ScopedSettings settings;
  GroundFixture f;
  // A 404 is taken to mean that the endpoint does not exist, which starts the fallback. The 500 in
  // the test above leaves the lessons empty instead.
  f.fake.route("GET", "/api/v1/lessons/warnings", replies::error(404, "Not Found"));
  const ToolOutcome outcome = f.ground_in_scope({{"user_message", "deploy"}});
  ASSERT_TRUE(outcome.ok()) << outcome_text(outcome);
  const std::string text = outcome_text(outcome);
  EXPECT_NE(text.find(kGroundLessonsFallbackNote), std::string::npos) << text;
  EXPECT_EQ(kGroundLessonsFallbackNote.size(), 98u);
  const json lessons = structured_of(outcome)["lessons"];
  // The source names where the lessons came from after the fallback, while `degraded` keeps the
  // one that failed, so a reader can see both.
  EXPECT_EQ(lessons["source"], "memory_events");
  EXPECT_EQ(lessons["degraded"],
            json::parse(R"([{"detail":"GET /lessons/warnings returned 404; lessons listed from )"
                        R"(memory events","source":"lessons_warnings"}])"));
  // Shows that the fallback did query memory. The number of searches is left open.
  EXPECT_FALSE(f.sent("POST", "/api/v1/memory/search").empty());
}

TEST(SessionGround, FeedAndMediaListsTakeOnlyTheirShapes) {
  const qx::testing::ScopedSettings settings;
  struct Case {
    const char* label;
    std::string feed_reply;
    json feed_items;
  };
  // The list is looked for under "data" first: an array there has no "items", so the "items"
  // beside it is not used and the result is empty. An "items" that is no array gives an empty
  // list, not an error.
  const Case cases[] = {
      {"first five kept", R"({"items":[1,2,3,4,5,6,7]})", json::parse("[1,2,3,4,5]")},
      {"data array beside items", R"({"data":[1],"items":[2]})", json::array()},
      {"items no array", R"({"items":{"a":1}})", json::array()},
      {"under data", R"({"data":{"items":[3]}})", json::parse("[3]")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GroundFixture f;
    f.fake.route("GET", "/api/v1/feeds/ground", replies::json(c.feed_reply));
    f.fake.route("GET", "/api/v1/workspaces/:ws/content",
                 replies::json(R"({"items":[{"id":"a"},{"id":"b"}]})"));
    const ToolOutcome outcome = f.ground_in_scope({{"user_message", "deploy"}});
    ASSERT_TRUE(outcome.ok()) << outcome_text(outcome);
    EXPECT_EQ(structured_of(outcome)["feed_items"], c.feed_items);
    const auto feeds = f.sent("GET", "/api/v1/feeds/ground");
    ASSERT_EQ(feeds.size(), 1u);
    // The limit is sent to the service and also applied to the reply: seven items come back in the
    // first case and five are kept.
    EXPECT_NE(feeds[0].query.find("limit=5"), std::string::npos) << feeds[0].query;
    const std::string text = outcome_text(outcome);
    // The number comes from the two listed assets. Searching for this text joined to the field
    // list also fixes their order, with nothing in between.
    const std::string media_line =
        "\n[RECENT_MEDIA] 2 recent media asset(s) available in this scope. Use "
        "media(action=\"status\", content_id=\"...\") for processing items, then "
        "media(action=\"search\", query=\"...\") once indexed.\n";
    EXPECT_NE(text.find(media_line + std::string(kGroundFields)), std::string::npos) << text;
  }

  // Without a workspace there is no feed request, and the media listing
  // fails on its own.
  GroundFixture f;
  const qx::testing::CapturedLog log;
  // A call without a workspace still succeeds, so a scope is optional for the bundle as a whole
  // even though some sources need one.
  const ToolOutcome outcome = f.ground({{"user_message", "deploy"}});
  ASSERT_TRUE(outcome.ok()) << outcome_text(outcome);
  EXPECT_TRUE(f.sent("GET", "/api/v1/feeds/ground").empty());
  EXPECT_EQ(structured_of(outcome)["recent_media"], json::array());
  // The message is a validation error, not an HTTP one: the media listing is refused for want of a
  // workspace and handled like any other failed source.
  EXPECT_TRUE(log_has_line_starting(
      log,
      "session ground: recent media fetch failed: Validation error: workspace_id is required "
      "for media operations"));
}

TEST(SessionGround, LateFeedIsDroppedAndTheRestKept) {
  const qx::testing::ScopedSettings settings;
  GroundFixture f;
  Reply late = replies::json(R"({"items":[1]})");
  late.delay = std::chrono::milliseconds(3000);
  // Never true, so the reply is held for the full 3000 ms. The test relies on the feed's deadline
  // being shorter than that.
  late.release_when = [] { return false; };
  f.fake.route("GET", "/api/v1/feeds/ground", late);
  f.fake.route("GET", "/api/v1/skills", replies::json(R"({"items":[{"name":"s"}]})"));
  const ToolOutcome outcome = f.ground_in_scope({{"user_message", "deploy"}});
  ASSERT_TRUE(outcome.ok()) << outcome_text(outcome);
  const json structured = structured_of(outcome);
  // A feed that misses its deadline looks like an empty one in the structured result, and the
  // skills gathered earlier are unaffected.
  EXPECT_EQ(structured["feed_items"], json::array());
  EXPECT_EQ(structured["skills"]["items"].size(), 1u);
}

TEST(SessionGround, SessionIdAndBoundFolderReachTheLaterSteps) {
  // Declared before the settings and the fixture, so the directory with the state file and the
  // repository is removed only after both are gone.
  testing::TempTree tree;
  const std::string state_file = (tree.root() / "grounding.json").string();
  // Points the grounding state at a file in the temporary tree, so the pending summary recorded
  // below starts from nothing.
  const qx::testing::ScopedSettings settings({{"QUORVELANTRIX_GROUNDING_STATE_FILE", state_file}});
  const std::string repo = tree.dir("repo").string();
  const std::string home = tree.dir("home").string();
  qx::testing::run_git(repo, home, {"init", "-q"});
  // An empty commit gives the log an entry without any files; its subject is looked for in the
  // bundle text below.
  qx::testing::run_git(repo, home, {"commit", "-q", "--allow-empty", "-m", "first change"});
  session::GroundingSummary summary;
  summary.hit_count = 2;
  // Recorded under the repository's path, the same string the session is bound to further down.
  // The two must match for the bundle to find the pending hits.
  session::record_grounding_summary(repo, summary);

  GroundFixture f;
  f.fake.route("GET", "/api/v1/coordination/inbox",
               replies::json(R"({"notices":[{"title":"db migration","urgency":"high"}]})"));
  // Binds the folder alone. The workspace and project come from the arguments, so the later steps
  // get the folder from the session and the scope from the call.
  f.sessions->update_scope(repo, std::nullopt, std::nullopt);
  const ToolOutcome outcome =
      f.ground_in_scope({{"user_message", "deploy"}, {"session_id", "  s-1 "}});
  ASSERT_TRUE(outcome.ok()) << outcome_text(outcome);
  const std::string text = outcome_text(outcome);
  EXPECT_NE(text.find("[RECENT_CHANGES]"), std::string::npos) << text;
  // The blank before and the bracket after the subject show that it stands inside a formatted log
  // line.
  EXPECT_NE(text.find(" first change ("), std::string::npos) << text;
  EXPECT_NE(text.find("db migration"), std::string::npos) << text;
  EXPECT_FALSE(session::peek_grounding_summary(repo)) << "the bundle showed the pending hits";
  const auto inbox = f.sent("GET", "/api/v1/coordination/inbox");
  ASSERT_EQ(inbox.size(), 1u);
  // The session id was passed as "  s-1 ", so the query shows that it is trimmed before it is
  // sent.
  EXPECT_NE(inbox[0].query.find("session_id=s-1&limit=5"), std::string::npos) << inbox[0].query;

  // A refused call leaves the reminder alone.
  session::record_grounding_summary(repo, summary);
  // The blank message is refused before the step that clears pending hits, so a failed call does
  // not lose them.
  EXPECT_FALSE(f.ground({{"user_message", " "}}).ok());
  EXPECT_TRUE(session::peek_grounding_summary(repo));
}

}  // namespace
}  // namespace qx::tools
