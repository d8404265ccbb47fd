// The session-start hook as agents run it: the built executable with a
// documented payload, against the local fake service, checked for exact
// standard output, standard error and status, the requests it sent and the
// prompt state it left.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "mcp-server/executable.hpp"
#include "mcp-server/hook_handlers/prompt_state.hpp"
#include "mcp-server/hook_handlers/session_start.hpp"
#include "mcp-session/temp_dir.hpp"
#include "mcp-types/teaching/teaching.hpp"
#include "support/settings_scope.hpp"

namespace qx::server {
namespace {

using nlohmann::json;
using qx::testing::FakeService;
using qx::testing::TempDir;
using testing::clean_env;
using testing::EnvChanges;
using testing::Outcome;
using testing::run_executable;
using testing::run_holding_input;
namespace replies = qx::testing::replies;
namespace hooks = qx::server::hooks;

// The folder /w becomes the key in the prompt state, and with no index registry in the temporary
// home it leads to the "index not found" wording.
constexpr const char* kClaudePayload =
    R"({"session_id":"s1","transcript_path":"/t.jsonl","cwd":"/w","hook_event_name":"SessionStart","source":"startup"})";

// The answer for a keyless Claude Code start with no index, spelt out once.
std::string keyless_claude_text() {
  // The workflow guidance is taken from the teaching library, so rewording it there does not break
  // these tests; the text around it is literal and must change together with the hook. Runs that
  // have a key but get no sections in time must give this same text.
  return "\u2B21 Quorvelantrix \u2014 Smart Context & Memory\n\n" +
         types::workflow_teaching_text(types::ClientKind::Claude,
                                       types::TeachingDelivery::hook_reminder)
             .rendered_guidance +
         "\n"
         "\n\u2139 Project index not found yet \u2014 use Quorvelantrix search first (not "
         "Explore/Grep) to find code as it builds; fall back to local tools only if search "
         "itself returns nothing.\n"
         "Keep hosted MCP configured, re-establish the intended checkout with "
         "`mcp__quorvelantrix__init(folder_path=\"<folder>\")`, then run "
         "`mcp__quorvelantrix__project(action=\"index\")`; the exact-checkout sync bridge "
         "supplies local bytes. Verify with "
         "`mcp__quorvelantrix__project(action=\"index_status\")`.\n"
         "\nNo saved context found yet. Follow the versioned workflow above: initialize once, "
         "then ground this turn with `mcp__quorvelantrix__context(user_message=\"starting new "
         "session\")`."
         "\n\n\U0001F4DC Past sessions are indexed (transcripts + snapshots at turning points). "
         "Continuing prior work?\n"
         "1. `mcp__quorvelantrix__session(action=\"recall\", query=\"...\")` \u2014 ranked "
         "fusion across transcripts/snapshots/docs/decisions.\n"
         "2. If `recall` is thin: `mcp__quorvelantrix__memory(action=\"search_transcripts\", "
         "query=\"...\")` for full-text, or `mcp__quorvelantrix__memory(action=\"list_events\", "
         "event_type=\"session_snapshot\")` for turning-point bookmarks.\n"
         "3. End of this session: save a snapshot so the next one picks up \u2014 "
         "`mcp__quorvelantrix__session(action=\"capture\", event_type=\"session_snapshot\", "
         "title=\"...\", content=\"...\")`."
         "\n\n\U0001F9E0 Not every answer lives in code. When you need decisions, docs, lessons, "
         "preferences, plans, tasks, or skills, use the matching Quorvelantrix tool:\n"
         "- decisions \u2192 `mcp__quorvelantrix__memory(action=\"decisions\", query=\"...\", "
         "workspace_id=\"<current_workspace_id>\", project_id=\"<current_project_id>\")` when "
         "ids are available\n"
         "- docs/specs \u2192 `mcp__quorvelantrix__memory(action=\"list_docs\")` + "
         "`get_doc(doc_id=\"...\")`\n"
         "- lessons \u2192 `mcp__quorvelantrix__session(action=\"get_lessons\", "
         "query=\"...\")`\n"
         "- tasks/todos/plans \u2192 `memory(action=\"list_tasks\"|\"list_todos\")`, "
         "`session(action=\"list_plans\")`\n"
         "- skills \u2192 `mcp__quorvelantrix__skill(action=\"list\")` + `skill(action=\"run\", "
         "name=\"...\")`\n"
         "- unsure \u2192 `mcp__quorvelantrix__memory(action=\"search\", query=\"...\")` (hybrid "
         "memory + docs).";
}

// The outer object is written by hand because hookEventName must come before additionalContext,
// and nlohmann's sorted keys would swap them. Only the text goes through dump(), which adds the
// quotes and escapes the newlines and inner quotes. The closing newline is part of the expected
// output.
std::string claude_answer(const std::string& text) {
  return R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":)" +
         json(text).dump() + "}}\n";
}

// GoogleTest builds a new fixture for each test, so every test starts with an empty home folder,
// while several runs inside one test share it and see the files left by earlier runs.
class SessionStartHook : public ::testing::Test {
 protected:
  // Points HOME at the temporary folder, which keeps the executable's registry, prompt state and
  // drain stamp away from the home of whoever runs the tests.
  EnvChanges env(EnvChanges extra = {}) const {
    extra.emplace("HOME", home_.path().string());
    return clean_env(std::move(extra));
  }
  // Runs the executable as a separate process with the payload as its input, so settings reach it
  // only through the environment passed here, not through changes in the test process.
  Outcome run(const std::string& name, const std::string& payload, EnvChanges extra = {}) const {
    return run_executable({"hook", name}, env(std::move(extra)), payload);
  }
  std::filesystem::path prompt_state() const {
    return home_.path() / ".quorvelantrix" / "prompt-state.json";
  }
  // This read happens in the test process, whose HOME is not the one given to the executable.
  // load_prompt_state() takes no path, so HOME is switched for the length of the call and put back
  // when the scope ends.
  hooks::PromptStateFile load_state() const {
    const qx::testing::ScopedSettings settings({{"HOME", home_.path().string()}});
    return hooks::load_prompt_state();
  }

  TempDir home_;
};

// Without a key there is nothing to fetch, yet the hook must still exit with 0, print the full
// guidance and leave its two marks on disk: the prompt state entry and the drain stamp.
TEST_F(SessionStartHook, KeylessStartStillTeachesAndMarksTheFolder) {
  const Outcome o = run("session-start", kClaudePayload);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  // Claude Code's payload has the Cursor shape, but Claude Code keeps the
  // prefixed tool names and the nested answer.
  EXPECT_EQ(o.out, claude_answer(keyless_claude_text()));

  // The folder now requires init but not context, and no context call is on record. The update
  // time comes from the real clock, so it is checked only for being a readable timestamp.
  const auto state = load_state();
  // Must be fatal, because at() below throws when the folder is absent.
  ASSERT_EQ(state.workspaces.count("/w"), 1u);
  const auto& entry = state.workspaces.at("/w");
  EXPECT_TRUE(entry.require_init);
  EXPECT_FALSE(entry.require_context);
  EXPECT_FALSE(entry.last_context_at);
  EXPECT_TRUE(types::Timestamp::parse_rfc3339(entry.updated_at)) << entry.updated_at;

  // The dirty-file queue had its drain, stamped for the other hooks.
  const std::string stamp = TempDir::read(home_.path() / ".quorvelantrix" / "dirty-drain.last");
  EXPECT_TRUE(types::Timestamp::parse_rfc3339(stamp)) << stamp;
}

// The comparison is exact: "FALSE", "0", "false" with a trailing space and an empty value all
// leave the hook on.
TEST_F(SessionStartHook, OnlyTheExactWordFalseSwitchesItOff) {
  // Off: nothing is read, so an input that never ends does not hold it.
  const Outcome off = run_holding_input({"hook", "session-start"},
                                        env({{"QUORVELANTRIX_SESSION_INIT_ENABLED", "false"}}),
                                        kClaudePayload, "never printed");
  EXPECT_EQ(off.status, 0);
  // Switched off, the hook still prints an empty JSON object, so an agent that parses the output
  // gets valid JSON.
  EXPECT_EQ(off.out, "{}\n");
  EXPECT_EQ(off.err, "");
  // Being off also means no side effects: neither the prompt state nor the drain stamp may appear.
  // This has to be checked before the loop below, whose runs create both files.
  EXPECT_FALSE(std::filesystem::exists(prompt_state()));
  EXPECT_FALSE(std::filesystem::exists(home_.path() / ".quorvelantrix" / "dirty-drain.last"));

  // These runs share one home, so from the second value on the prompt state already has an entry
  // for /w. The answer must stay the same regardless.
  for (const char* value : {"FALSE", "0", "false ", ""}) {
    const Outcome on =
        run("session-start", kClaudePayload, {{"QUORVELANTRIX_SESSION_INIT_ENABLED", value}});
    EXPECT_EQ(on.out, claude_answer(keyless_claude_text())) << value;
  }
}

// Two choices are tested together: the shape of the answer and whether tool names carry the
// mcp__quorvelantrix__ prefix. The Cursor payload gets a flat additional_context with bare names,
// session-init a flat additionalContext with prefixed names, and the remaining rows the nested
// form with prefixed names, even when the payload is an array.
TEST_F(SessionStartHook, EachAgentGetsItsFormAndItsToolNames) {
  struct Case {
    const char* label;
    std::string hook;
    std::string payload;
    std::string out;
  };
  // The first argument asks for bare tool names. The two absent optionals stand for the restore
  // block and the context sections, which a run without a key cannot have.
  const std::string bare_text =
      hooks::session_start_text(true, hooks::IndexStatus::NotFound, std::nullopt, std::nullopt);
  const std::string prefixed_text =
      hooks::session_start_text(false, hooks::IndexStatus::NotFound, std::nullopt, std::nullopt);
  const Case cases[] = {
      {"cursor", "session-start",
       R"({"conversation_id":"c","generation_id":"g","hook_event_name":"sessionStart","session_id":"c","workspace_roots":["/w"],"is_background_agent":false,"composer_mode":"agent"})",
       json{{"additional_context", bare_text}}.dump() + "\n"},
      // Run as session-init the event is no nesting one.
      {"session-init", "session-init", R"({"session_id":"s","cwd":"/w"})",
       json{{"additionalContext", prefixed_text}}.dump() + "\n"},
      {"a tool name keeps the prefixes", "session-start",
       R"({"hook_event_name":"X","tool_name":"t","cwd":"/w"})", claude_answer(prefixed_text)},
      {"not an object", "session-start", "[1,2]", claude_answer(prefixed_text)},
  };
  for (const auto& c : cases) {
    const Outcome o = run(c.hook, c.payload);
    EXPECT_EQ(o.status, 0) << c.label;
    EXPECT_EQ(o.out, c.out) << c.label;
    EXPECT_EQ(o.err, "") << c.label;
  }
  // The table compares the hook with session_start_text itself, so a prefix left in by that
  // function would go unnoticed there. These two checks look at the bare text directly.
  EXPECT_EQ(bare_text.find("mcp__quorvelantrix__"), std::string::npos);
  EXPECT_NE(bare_text.find("`init(folder_path=\"<folder>\")`"), std::string::npos);
}

TEST_F(SessionStartHook, AnEmptyFolderLeavesThePromptStateAlone) {
  // An entry for "/" covers any absolute folder, so if the empty folder were treated as the root
  // the answer would be Ready. The time is now() because the executable measures age by the real
  // clock.
  const std::string registry = home_.path() / ".quorvelantrix" / "indexed-projects.json";
  TempDir::write(registry, R"({"projects":{"/":{"indexed_at":")" +
                               types::Timestamp::now().to_rfc3339() + R"("}}})");
  const Outcome o = run("session-start", R"({"hook_event_name":"SessionStart","cwd":""})");
  EXPECT_EQ(o.out, claude_answer(hooks::session_start_text(false, hooks::IndexStatus::NotFound,
                                                           std::nullopt, std::nullopt)));
  // There is no folder to use as a key, so no entry is made and the file is not even created. The
  // check has to come before the second run, which has a real folder.
  EXPECT_FALSE(std::filesystem::exists(prompt_state()));

  // The same registry answers for a real folder below it.
  const Outcome ready = run("session-start", R"({"hook_event_name":"SessionStart","cwd":"/w"})");
  EXPECT_EQ(ready.out, claude_answer(hooks::session_start_text(false, hooks::IndexStatus::Ready,
                                                               std::nullopt, std::nullopt)));
}

// Entries are kept for six hours, which is 360 minutes. One is placed a minute past that limit and
// one a minute short of it, so the second survives only if the run finishes within that minute.
TEST_F(SessionStartHook, OldPromptStateEntriesArePrunedAndTheFolderMarked) {
  const auto old = types::Timestamp{types::Timestamp::now().seconds - 361 * 60, 0}.to_rfc3339();
  const auto recent = types::Timestamp{types::Timestamp::now().seconds - 359 * 60, 0}.to_rfc3339();
  TempDir::write(
      prompt_state(),
      R"({"workspaces":{"/old":{"require_context":true,"require_init":false,"updated_at":")" + old +
          R"("},"/recent":{"require_context":true,"require_init":false,"updated_at":")" + recent +
          R"("}}})");
  (void)run("session-start", R"({"hook_event_name":"SessionStart","cwd":"/recent/sub"})");
  // Loading after the run shows what the hook wrote back: /old is gone and /recent is kept.
  const auto state = load_state();
  EXPECT_EQ(state.workspaces.count("/old"), 0u);
  ASSERT_EQ(state.workspaces.count("/recent"), 1u);
  // Marking a subfolder must not reset its parent: /recent was stored with require_init false and
  // has to stay that way.
  EXPECT_FALSE(state.workspaces.at("/recent").require_init);
  // The entry is keyed by the folder as given, not by the related one.
  ASSERT_EQ(state.workspaces.count("/recent/sub"), 1u);
  EXPECT_TRUE(state.workspaces.at("/recent/sub").require_init);
}

// Follows one run from settings to answer: the key, address and ids come from the environment, the
// session id and folder from the payload, and both replies must end up in the printed text. A
// second run then checks that failing replies take nothing away from the basic answer.
TEST_F(SessionStartHook, WithAKeyTheServiceSectionsJoinTheAnswer) {
  FakeService fake;
  fake.route(
      "POST", "/api/v1/session/restore",
      replies::json(R"({"restored":true,"source":"snapshot","summary":"Fixing the parser"})"));
  fake.route("GET", "/api/v1/context",
             replies::json(R"({"pending_tasks":[{"title":"Write the tests"}]})"));
  // The space in the workspace id shows the two encodings: ws%201 in the context query and a plain
  // space in the restore body. The project id is sent only with the restore request.
  const EnvChanges keyed = {{"QUORVELANTRIX_API_KEY", "key-1"},
                            {"QUORVELANTRIX_API_URL", fake.base_url()},
                            {"QUORVELANTRIX_WORKSPACE_ID", "ws 1"},
                            {"QUORVELANTRIX_PROJECT_ID", "p1"}};
  // A resumed session after compaction still sends the default trigger.
  const Outcome o =
      run("session-start",
          R"({"session_id":"s1","cwd":"/w","hook_event_name":"SessionStart","source":"compact"})",
          keyed);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  // Spelt out in full so that the join is visible: the section ends with a blank line and the
  // reminder begins with a newline of its own, which makes three newlines before the dashes.
  const std::string sections =
      "## \u2705 Pending Tasks\n- Write the tests\n\n\n---\nOn the first message in a new session "
      "call `mcp__quorvelantrix__init(...)` then "
      "`mcp__quorvelantrix__context(user_message=\"...\")`. After that, call "
      "`mcp__quorvelantrix__context(user_message=\"...\")` on every message.";
  EXPECT_EQ(o.out, claude_answer(hooks::session_start_text(
                       false, hooks::IndexStatus::NotFound,
                       "## Recent Session Restore (snapshot)\nFixing the parser\n", sections)));

  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The two requests are sent at the same time and may arrive in either order. Sorting by method
  // puts GET before POST, so the indexes below are stable.
  std::sort(requests.begin(), requests.end(),
            [](const auto& a, const auto& b) { return a.method < b.method; });
  EXPECT_EQ(requests[0].target,
            "/api/v1/context?include_rules=true&include_lessons=true&include_decisions=true"
            "&include_plans=true&limit=5&workspace_id=ws%201");
  EXPECT_EQ(requests[0].header("X-API-Key"), "key-1");
  EXPECT_EQ(requests[1].target, "/api/v1/session/restore");
  EXPECT_EQ(requests[1].body,
            R"({"include_durable_context":true,"project_id":"p1","session_id":"s1",)"
            R"("trigger":"startup","workspace_id":"ws 1"})");

  // The payload's trigger is sent as it is; failures leave the sections out.
  fake.clear_requests();
  // From here on both paths answer 503, so neither the restore block nor the sections can be
  // built, and the answer must equal the one without them.
  fake.route("*", "*", replies::error(503, "down"));
  const Outcome failed =
      run("session-start", R"({"trigger":"resume","hook_event_name":"SessionStart","cwd":"/w"})",
          keyed);
  EXPECT_EQ(failed.out, claude_answer(hooks::session_start_text(false, hooks::IndexStatus::NotFound,
                                                                std::nullopt, std::nullopt)));
  requests = fake.requests();
  // Still exactly two, so a 503 is not tried again.
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    if (r.method == "POST") {
      // This payload has no session id, and the key is sent with an empty string instead of being
      // left out. The loop picks the request by method because the arrival order is not fixed.
      EXPECT_EQ(r.body, R"({"include_durable_context":true,"project_id":"p1","session_id":"",)"
                        R"("trigger":"resume","workspace_id":"ws 1"})");
    }
  }
}

// If the requests ran in sequence, the hook could hold up a session start for twice the limit of
// one request. Replies that take thirty seconds keep both open long enough to see whether they
// overlap.
TEST_F(SessionStartHook, TheTwoRequestsWaitSideBySide) {
  FakeService fake;
  fake.route("*", "*",
             replies::slow(replies::json(R"({"restored":true})"), std::chrono::seconds(30)));
  // The run goes to another thread so that this one can watch requests arrive. The future is
  // declared after the service and is therefore destroyed first, and its destructor waits for the
  // run, so the service outlives the executable even when a check below returns early.
  auto running = std::async(std::launch::async, [&] {
    return run("session-start", kClaudePayload,
               {{"QUORVELANTRIX_API_KEY", "k"}, {"QUORVELANTRIX_API_URL", fake.base_url()}});
  });
  // One after the other, the second would come only after the first's five
  // seconds ran out. Counted from the first, so a slow start-up under load
  // does not count against it.
  ASSERT_TRUE(fake.wait_for_requests(1, std::chrono::seconds(60)));
  // Four seconds is less than the five-second limit of the first request, so a second request seen
  // in this window was sent while the first was still waiting.
  EXPECT_TRUE(fake.wait_for_requests(2, std::chrono::milliseconds(4000)));
  const Outcome o = running.get();
  // Both cut at their own limit: the answer goes out without them.
  EXPECT_EQ(o.out, claude_answer(keyless_claude_text()));
  // A request that ran out of time is not sent again, so the count stays at two after the
  // executable has ended.
  EXPECT_EQ(fake.request_count(), 2u);
}

}  // namespace
}  // namespace qx::server
