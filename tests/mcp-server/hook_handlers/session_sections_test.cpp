// What a new session is told about its folder: the local index status, the
// service's restore block and context sections, and the requests behind them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "mcp-server/hook_handlers/session_config.hpp"
#include "mcp-server/hook_handlers/session_sections.hpp"
#include "mcp-session/temp_dir.hpp"
#include "support/returns_in_time.hpp"
#include "support/settings_scope.hpp"

namespace qx::server::hooks {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::FakeService;
using qx::testing::ScopedSettings;
using qx::testing::TempDir;
namespace replies = qx::testing::replies;

// Used for literals in this file; value() insists on a parsed time, so a mistyped literal fails
// loudly instead of giving a wrong age.
types::Timestamp at(std::string_view text) { return types::Timestamp::parse_rfc3339(text).value(); }

// Every age in the table tests is measured from this instant, never from the real clock, so limits
// can be checked to the second and expected texts can hold exact ages.
const types::Timestamp kNow = at("2026-03-10T12:00:00Z");

// Two limits are pinned from both sides. Completion age counts in whole hours: 168 h 59 min is
// still Ready, 169 h is Stale. A start without a readable completion counts as InProgress for
// under seven hours: 05:00:01 is 25199 s before noon and passes, 05:00:00 is 25200 s and gives
// NotFound. Times in the future count as recent in both cases.
TEST(SessionIndexStatus, TheDeepestCoveringEntryThatTellsAnythingDecides) {
  struct Case {
    const char* label;
    std::string projects;  // the "projects" object
    std::string folder;
    IndexStatus expected;
  };
  // Rows vary one thing at a time: first the age limits, then which entry decides, then how paths
  // match. For the folder /a/b/c with entries /a and /a/b, the lookup begins at /a/b and moves up
  // to /a only if the deeper entry holds no usable time.
  const Case cases[] = {
      {"fresh", R"({"/a":{"indexed_at":"2026-03-10T11:00:00Z"}})", "/a/b", IndexStatus::Ready},
      {"168 hours 59 minutes", R"({"/a":{"indexed_at":"2026-03-03T11:01:00Z"}})", "/a",
       IndexStatus::Ready},
      {"169 hours", R"({"/a":{"indexed_at":"2026-03-03T11:00:00Z"}})", "/a", IndexStatus::Stale},
      {"indexed in the future", R"({"/a":{"indexed_at":"2026-04-01T00:00:00+02:00"}})", "/a",
       IndexStatus::Ready},
      {"started 25199 s ago", R"({"/a":{"indexing_started_at":"2026-03-10T05:00:01Z"}})", "/a",
       IndexStatus::InProgress},
      {"started 25200 s ago", R"({"/a":{"indexing_started_at":"2026-03-10T05:00:00Z"}})", "/a",
       IndexStatus::NotFound},
      {"start in the future", R"({"/a":{"indexing_started_at":"2026-03-11T00:00:00Z"}})", "/a",
       IndexStatus::InProgress},
      {"unreadable completion falls to the start",
       R"({"/a":{"indexed_at":"yesterday","indexing_started_at":"2026-03-10T11:00:00Z"}})", "/a",
       IndexStatus::InProgress},
      // The deeper entry wins over a fresher one above it.
      {"deepest decides",
       R"({"/a":{"indexed_at":"2026-03-10T11:00:00Z"},"/a/b":{"indexed_at":"2025-01-01T00:00:00Z"}})",
       "/a/b/c", IndexStatus::Stale},
      {"a deeper entry without times lets the next one decide",
       R"({"/a":{"indexed_at":"2025-01-01T00:00:00Z"},"/a/b":{"file_count":3}})", "/a/b/c",
       IndexStatus::Stale},
      {"whole components only", R"({"/a/b":{"indexed_at":"2026-03-10T11:00:00Z"}})", "/a/bc",
       IndexStatus::NotFound},
      {"a descendant does not cover", R"({"/a/b":{"indexed_at":"2026-03-10T11:00:00Z"}})", "/a",
       IndexStatus::NotFound},
      {"separators do not count", R"({"/a//b/":{"indexed_at":"2026-03-10T11:00:00Z"}})", "/a/b/./c",
       IndexStatus::Ready},
      {"the empty folder", R"({"/":{"indexed_at":"2026-03-10T11:00:00Z"}})", "",
       IndexStatus::NotFound},
      {"entries of the wrong shape", R"({"/a":"x","/a/b":[1]})", "/a/b", IndexStatus::NotFound},
  };
  TempDir home;
  // Built once, before the file exists, and kept for all rows. Each row rewrites the file, so the
  // lookup has to see the new content; an answer held over from an earlier row would fail the next
  // one that expects something else.
  const client::IndexedProjects registry(home.path());
  for (const auto& c : cases) {
    TempDir::write(client::indexed_projects_file(home.path()), R"({"projects":)" + c.projects + "}");
    EXPECT_EQ(local_index_status(c.folder, registry, kNow), c.expected) << c.label;
  }
}

// Nothing here may throw or report an index: no home folder, no file, broken JSON, a root or
// "projects" of the wrong type, and no "projects" at all must end in NotFound.
TEST(SessionIndexStatus, UnusableRegistriesAndFileKeysFindNothing) {
  TempDir dir;
  const fs::path file_of_registry = client::indexed_projects_file(dir.path());
  const client::IndexedProjects registry(dir.path());
  EXPECT_EQ(local_index_status("/a", client::IndexedProjects(std::nullopt), kNow),
            IndexStatus::NotFound);
  // The folder exists but the registry file has not been written yet, which must read the same as
  // an empty registry.
  EXPECT_EQ(local_index_status("/a", registry, kNow), IndexStatus::NotFound);
  for (const char* text : {"not json", "[]", R"({"projects":[]})", R"({"other":{}})"}) {
    TempDir::write(file_of_registry, text);
    EXPECT_EQ(local_index_status("/a", registry, kNow), IndexStatus::NotFound) << text;
  }
  // A key that names an existing regular file is not a project folder.
  const fs::path file = dir.path() / "file";
  // The file has to exist on disk, because the key is turned down for naming a regular file. Keys
  // such as /a in the table above name nothing on disk and still count as folders.
  TempDir::write(file, "x");
  json doc;
  doc["projects"][file.string()] = {{"indexed_at", "2026-03-10T11:00:00Z"}};
  TempDir::write(file_of_registry, doc.dump());
  // By path alone the key covers file/x and its time is one hour old, so only the check for a
  // regular file can turn this into NotFound.
  EXPECT_EQ(local_index_status((file / "x").string(), registry, kNow), IndexStatus::NotFound);
  // With the parent folder added, the same lookup becomes Ready. The file key is therefore passed
  // over and the search goes on upwards; it does not end the search with NotFound.
  doc["projects"][dir.path().string()] = {{"indexed_at", "2026-03-10T11:00:00Z"}};
  TempDir::write(file_of_registry, doc.dump());
  EXPECT_EQ(local_index_status((file / "x").string(), registry, kNow), IndexStatus::Ready);
}

// The overload with one argument finds the home folder and the current time by itself. That is why
// the entry is stamped with now() here: a fixed date would turn Stale as the real clock moves on.
TEST(SessionIndexStatus, ReadsTheRegistryOfTheHomeFolder) {
  TempDir home;
  TempDir::write(
      home.path() / ".quorvelantrix" / "indexed-projects.json",
      R"({"projects":{"/w":{"indexed_at":")" + types::Timestamp::now().to_rfc3339() + R"("}}})");
  {
    // The inner blocks end each scope of settings before the next begins, so HOME and USERPROFILE
    // are tried one at a time and each must be enough alone.
    const ScopedSettings settings({{"HOME", home.path().string()}});
    EXPECT_EQ(local_index_status("/w/x"), IndexStatus::Ready);
  }
  {
    const ScopedSettings settings({{"USERPROFILE", home.path().string()}});
    EXPECT_EQ(local_index_status("/w/x"), IndexStatus::Ready);
  }
  // The registry file is still there, but with neither variable set there is no home to look in,
  // so the same folder is no longer found.
  const ScopedSettings settings;
  EXPECT_EQ(local_index_status("/w/x"), IndexStatus::NotFound);
}

// Two rules are at work. Some phrases, such as "test lesson", "lorem ipsum" or "fixture lessons",
// mark a placeholder at any severity, even critical. A title that merely starts like test data
// counts only when the severity is low, and a severity that is absent, empty or not a string is
// treated as low. Letter case and leading spaces make no difference, while "Contest results" shows
// that a match inside a word is not enough.
TEST(SessionLessons, PlaceholdersAreTestDataByTitleAndSeverity) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"title":"Testing the parser again","severity":"high"})", false},
      {R"({"title":"Testing the parser again","severity":"LoW"})", true},
      {R"({"title":"Testing the parser again"})", true},
      {R"({"title":"Testing the parser again","severity":""})", true},
      {R"({"title":"Testing the parser again","severity":7})", true},
      {R"({"title":"  audit trail lost","severity":"low"})", true},
      {R"({"title":"test","severity":"low"})", false},
      {R"({"title":"Contest results","severity":"low"})", false},
      {R"({"title":"My TEST Lesson here","severity":"critical"})", true},
      {R"({"title":"about lorem ipsum","severity":"high"})", true},
      {R"({"title":"Fixture lessons","severity":"high"})", true},
      {R"({"title":"","severity":"low"})", false},
      {R"({"severity":"low"})", false},
      {R"("test lesson")", false},
  };
  for (const auto& [lesson, expected] : cases) {
    EXPECT_EQ(is_placeholder_lesson(json::parse(lesson)), expected) << lesson;
  }
}

// The flag must be the boolean true at the top level: the string "true", a flag nested under
// "data" and an array all give no block. A source or summary that is absent or not a string does
// not spoil the restore; the heading falls back to "saved state" and the summary line stays empty.
TEST(SessionRestoreBlock, OnlyARealRestoreGivesABlock) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"restored":true})", "## Recent Session Restore (saved state)\n\n"},
      {R"({"restored":true,"source":"snapshot","summary":"Was fixing the parser"})",
       "## Recent Session Restore (snapshot)\nWas fixing the parser\n"},
      {R"({"restored":true,"source":3,"summary":["x"]})",
       "## Recent Session Restore (saved state)\n\n"},
      {R"({"restored":"true","summary":"x"})", std::nullopt},
      {R"({"restored":false,"summary":"x"})", std::nullopt},
      {R"({"data":{"restored":true}})", std::nullopt},
      {R"([true])", std::nullopt},
  };
  for (const auto& [reply, expected] : cases) {
    EXPECT_EQ(render_session_restore_block(json::parse(reply)), expected) << reply;
  }
}

constexpr std::string_view kReminder =
    "\n---\nOn the first message in a new session call `mcp__quorvelantrix__init(...)` then "
    "`mcp__quorvelantrix__context(user_message=\"...\")`. After that, call "
    "`mcp__quorvelantrix__context(user_message=\"...\")` on every message.";

// The limits are three lessons, three plans, five tasks and three decisions, each taken from the
// front of its array. Placeholder lessons are dropped before counting, so "Run migrations first"
// still gets in as the second lesson although it is third in the reply.
TEST(SessionContextSections, EachSectionKeepsItsFirstItemsWithTheirAges) {
  // Odd items are mixed in on purpose. The bare string takes the third lesson slot as "Untitled",
  // which pushes out "Never shown". The plan with a numeric title also becomes "Untitled", yet a
  // task whose title is an empty string keeps it and prints as a bare dash. "rules" is present in
  // the reply but produces no section.
  const json reply = json::parse(R"({
    "rules": ["ignored"],
    "lessons": [
      {"title": "Pin the toolchain", "prevention": "Check the lock file", "severity": "high",
       "captured_at": "2026-03-10T11:30:00Z"},
      {"title": "Sample lesson one", "prevention": "x", "severity": "high"},
      {"title": "Run migrations first", "prevention": ""},
      {"title": "test the thing", "severity": "low"},
      "not an object",
      {"title": "Never shown", "prevention": "fourth real one"}
    ],
    "plans": [{"title": "Fallback plan"}],
    "active_plans": [
      {"title": "Ship search", "status": "in_progress", "captured_at": "2026-03-08T12:00:00Z"},
      {"title": 5},
      {"title": "Third"},
      {"title": "Fourth"}
    ],
    "pending_tasks": [{"title": "t1", "captured_at": "2026-03-10T09:00:00Z"}, {"title": "t2"},
                      {"title": "t3"}, {"title": "t4"}, {"title": ""}, {"title": "t6"}],
    "recent_decisions": [
      {"title": "Use one client", "possible_conflicts": [{"summary": "Two clients", "relation": "contradicts"}]},
      {"title": "d2", "captured_at": "2025-12-01T12:00:00Z"},
      {"title": "d3"},
      {"title": "d4"}
    ]
  })");
  // Ages use one rounded-down unit: 11:30 to 12:00 is 30m, 8 to 10 March is 2d, and 1 December to
  // 10 March is 99 days, shown as 3mo. Items without captured_at get no age, an empty prevention
  // drops the colon, and a plan without a status is shown as active.
  const std::string expected =
      "## \u26A0\uFE0F [LESSONS_WARNING] Lessons from Past Mistakes\n"
      "Treat these lessons as active instructions for the current task.\n"
      "- **Pin the toolchain** (30m old): Check the lock file\n"
      "- **Run migrations first**\n"
      "- **Untitled**\n"
      "\n"
      "## \U0001F4CB Active Plans\n"
      "- Ship search (in_progress) (2d old)\n"
      "- Untitled (active)\n"
      "- Third (active)\n"
      "\n"
      "## \u2705 Pending Tasks\n"
      "- t1 (3h old)\n- t2\n- t3\n- t4\n- \n"
      "\n"
      "## \U0001F4DD Recent Decisions\n"
      "- **Use one client** \u26A0\uFE0F possible conflict with \"Two clients\" (contradicts) from "
      "another session\n"
      "- **d2** (3mo old)\n"
      "- **d3**\n"
      "\n" +
      std::string(kReminder);
  EXPECT_EQ(render_session_context_sections(reply, kNow), expected);
}

// Presence of the preferred key decides, not its content. An empty array, an object or even null
// under "active_plans" or "recent_decisions" blocks the fallback to "plans" or "decisions". The
// reminder comes only after at least one section, so a reply with nothing to show yields no text
// at all.
TEST(SessionContextSections, FallbackArraysOnlyWhenThePreferredOneIsAbsent) {
  struct Case {
    const char* reply;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {R"({"active_plans":[],"plans":[{"title":"p"}]})", std::nullopt},
      {R"({"active_plans":{"title":"p"},"plans":[{"title":"p"}]})", std::nullopt},
      {R"({"plans":[{"title":"p","status":"draft"}]})",
       "## \U0001F4CB Active Plans\n- p (draft)\n\n" + std::string(kReminder)},
      {R"({"recent_decisions":null,"decisions":[{"title":"d"}]})", std::nullopt},
      {R"({"decisions":[{"title":"d"}]})",
       "## \U0001F4DD Recent Decisions\n- **d**\n\n" + std::string(kReminder)},
      // Nothing but placeholders: no lessons section, so nothing at all.
      {R"({"lessons":[{"title":"a test lesson"}],"pending_tasks":[]})", std::nullopt},
      {R"([{"lessons":[{"title":"real"}]}])", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_session_context_sections(json::parse(c.reply), kNow), c.expected) << c.reply;
  }
}

// Workspace and project ids stay unset, so a test that adds them can show how the requests differ
// with and without them.
HookApiConfig sections_config_for(const FakeService& fake) {
  HookApiConfig c;
  c.api_key = "key-1";
  c.api_url = fake.base_url();
  return c;
}

// Three calls, three requests, compared byte for byte. The expected bodies list their keys
// alphabetically because nlohmann's default object type keeps keys sorted. The restore route
// answers 201, so success is not limited to status 200.
TEST(SessionRequests, RestoreAndContextRequestsAsSent) {
  const ScopedSettings settings;
  FakeService fake;
  fake.route("POST", "/api/v1/session/restore",
             replies::json(R"({"restored":true,"source":"snapshot","summary":"s"})", 201));
  fake.route("GET", "/api/v1/context", replies::json(R"({"pending_tasks":[{"title":"t"}]})"));
  HookApiConfig config = sections_config_for(fake);
  EXPECT_EQ(restore_session_block(config, "", "startup"),
            "## Recent Session Restore (snapshot)\ns\n");
  // The characters were picked to need escaping in a URL. In the JSON body the id goes out
  // unchanged, while in the query it must become a%26b%20c%2Fd; a raw ampersand there would cut
  // the value short and begin a new parameter.
  config.workspace_id = "a&b c/d";
  // Set but empty differs from unset: the second restore body carries "project_id":"", while the
  // first has no such key. The context request leaves the project out either way.
  config.project_id = "";
  EXPECT_EQ(restore_session_block(config, "s-1", "resume"),
            "## Recent Session Restore (snapshot)\ns\n");
  EXPECT_EQ(session_context_sections(config),
            "## \u2705 Pending Tasks\n- t\n\n" + std::string(kReminder));

  const auto requests = fake.requests();
  // Fatal on purpose, since the checks below index into the list.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].body,
            R"({"include_durable_context":true,"session_id":"","trigger":"startup"})");
  EXPECT_EQ(requests[0].header("X-API-Key"), "key-1");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].body,
            R"({"include_durable_context":true,"project_id":"","session_id":"s-1",)"
            R"("trigger":"resume","workspace_id":"a&b c/d"})");
  EXPECT_EQ(requests[2].method, "GET");
  EXPECT_EQ(requests[2].target,
            "/api/v1/context?include_rules=true&include_lessons=true&include_decisions=true"
            "&include_plans=true&limit=5&workspace_id=a%26b%20c%2Fd");
  EXPECT_EQ(requests[2].header("X-API-Key"), "key-1");
  EXPECT_EQ(requests[2].body, "");
}

// Covers a server error, a body that is not JSON, a client error, a dropped connection and a
// redirect. The last one carries a valid restore body, so only its status can be the reason it is
// refused.
TEST(SessionRequests, FailedRepliesGiveNothingAndNoKeySendsNothing) {
  const ScopedSettings settings;
  FakeService fake;
  const std::vector<qx::testing::Reply> failures = {
      replies::error(500, "boom"), replies::text("not json"), replies::json("[1]", 404),
      replies::dropped(), replies::json(R"({"restored":true})", 302)};
  fake.route("POST", "/api/v1/session/restore", failures);
  fake.route("GET", "/api/v1/context", failures);
  const HookApiConfig config = sections_config_for(fake);
  for (std::size_t i = 0; i < failures.size(); ++i) {
    EXPECT_EQ(restore_session_block(config, "s", "startup"), std::nullopt) << i;
    EXPECT_EQ(session_context_sections(config), std::nullopt) << i;
  }
  // Forgets the requests of the loop above, so the final count covers just the two calls made
  // without a key.
  fake.clear_requests();
  // A copy that differs only in its key. The address still points at the running service, so a
  // request sent by mistake would be counted.
  HookApiConfig keyless = config;
  keyless.api_key.clear();
  EXPECT_EQ(restore_session_block(keyless, "s", "startup"), std::nullopt);
  EXPECT_EQ(session_context_sections(keyless), std::nullopt);
  EXPECT_EQ(fake.request_count(), 0u);
}

// The reply would make a valid restore block if it were awaited, so an empty result here comes
// from giving up on time and not from the content.
TEST(SessionRequests, EachRequestEndsAtItsOwnLimitOrTheCallersCut) {
  const ScopedSettings settings;
  FakeService fake;
  fake.route("*", "*",
             replies::slow(replies::json(R"({"restored":true})"), std::chrono::seconds(30)));
  const HookApiConfig config = sections_config_for(fake);
  // Starting from a value that is not empty proves that the call itself stored nullopt; a default
  // optional would pass the check even if nothing had been assigned.
  std::optional<std::string> block = "unset";
  std::optional<std::string> sections = "unset";
  // Five seconds each, not the reply's thirty.
  ASSERT_TRUE(qx::testing::returns_in_time(
      [&] { block = restore_session_block(config, "s", "startup"); }, std::chrono::seconds(12)));
  EXPECT_EQ(block, std::nullopt);
  // The cut comes after 200 ms and the call gets four seconds to return. That is less than the
  // request's own five seconds, so the test passes only if the caller's deadline is the one that
  // ends it.
  const HookRequestCut cut{types::Deadline::after(std::chrono::milliseconds(200)), {}};
  ASSERT_TRUE(qx::testing::returns_in_time(
      [&] { sections = session_context_sections(config, cut); }, std::chrono::seconds(4)));
  EXPECT_EQ(sections, std::nullopt);
}

}  // namespace
}  // namespace qx::server::hooks
