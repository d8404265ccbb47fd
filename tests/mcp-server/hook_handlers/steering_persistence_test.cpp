// Steering of plans, memories, documents and hand-off notes (the rules
// between the gates and the own-tool reminder), per editor dialect, and the
// hand-off write guard reading real transcripts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "hook_steering_support.hpp"
#include "mcp-server/hook_handlers/own_tool_hints.hpp"
#include "mcp-session/temp_dir.hpp"

namespace qx::server::hooks {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace steering_test;
using D = EditorHookDialect;
using qx::testing::TempDir;

// Tool names in the claude dialect carry this prefix; the expected texts and observations below
// spell it out in full.
constexpr std::string_view kOwn = "mcp__quorvelantrix__";

// Expected texts borrow the real call text, whose wording the SteeringHints tests pin for claude
// and windsurf. The tests here therefore check where it is placed and for which dialect, not how
// it reads.
std::string plan_call(D d) { return capture_plan_call_text(d); }
std::string task_call(D d) { return create_task_call_text(d); }

// Builds a claude call to an own tool: "memory" becomes mcp__quorvelantrix__memory.
json own_call(std::string_view tool, json input) {
  return claude_call(std::string(kOwn) + std::string(tool), std::move(input));
}

// A step description of `chars` characters made of `words` words.
std::string step_text(std::size_t chars, std::size_t words) {
  // All words but the last are "a " and the last is a run of z. For 35 characters and 6 words that
  // is five pairs, 10 characters, followed by 25 times z.
  std::string text;
  for (std::size_t i = 1; i < words; ++i) text += "a ";
  // chars must exceed twice (words - 1). At exactly that size the last word would be missing, and
  // below it the unsigned subtraction would wrap to a huge length.
  text += std::string(chars - text.size(), 'z');
  return text;
}
json steps_of(const std::string& description) {
  // One step in an array, so that the description alone decides whether the plan passes.
  return json::array({{{"id", "s1"}, {"description", description}}});
}

// The text that slow writes must get. Without a hint it ends after the progress request; with one
// it also names the call that verifies completion.
std::string visibility(std::string_view operation, std::optional<std::string> hint) {
  std::string text =
      "User visibility requirement: this Quorvelantrix operation (" + std::string(operation) +
      ") can take a few seconds or run in background. Post a brief progress update before and "
      "after the tool call (for example: 'Saving to Quorvelantrix...' then 'Saved "
      "successfully').";
  if (hint) {
    text +=
        " If the response is queued/accepted, tell the user processing continues in "
        "background and verify completion with " +
        *hint + ".";
  }
  return text;
}

// "blocked" and "local" select their own text, and any other value yields the advice, so a new
// kind needs a branch of its own above the last return.
std::string handoff_calls_text(std::string_view format_kind, D d) {
  // The outer parentheses belong to the raw string; the inner pair is the call's own and directly
  // follows the tool name.
  const std::string entity =
      own_tool_name(d, "entity") +
      R"((kind="handoff", action="create", body={"title":"...","summary":"...","scope":"...","next_steps":[...]}))";
  const std::string capsule =
      own_tool_name(d, "capsule") +
      R"((action="create", scope="session", session_id="<current session id>", purpose="handoff"))";
  if (format_kind == "blocked") {
    return "Blocked local handoff substitute: the user requested an agent/session handoff, not "
           "a local handoff file. Create the canonical Quorvelantrix record with " +
           entity +
           ". Preserve verified facts, eliminated hypotheses, branch/commit state, environment "
           "gotchas, validation, blockers, and ordered next steps. If a portable bundle or "
           "share link was requested, also call " +
           capsule +
           ". Do not replace either with HANDOFF.md, a generic document/event, a scratch "
           "prompt, or prose.";
  }
  if (format_kind == "local") {
    return "The user explicitly requested this local handoff file, so it may be an additional "
           "artifact. The canonical handoff must still be created first with " +
           entity + "; add " + capsule + " when a portable bundle or share link was requested.";
  }
  return "A local HANDOFF.md-style file is not a canonical Quorvelantrix handoff. If this file "
         "is intended to hand work to another agent/session, create " +
         entity + " and use " + capsule +
         " only for a requested portable bundle/share link. Keep the local file only when the "
         "user explicitly requested it.";
}

// Observations are compared even when the list is empty, so a row that gives {} demands that
// nothing was recorded.
struct Expect {
  HookVerdict::Kind kind;
  std::string text;
  std::vector<std::string> observations;
};

// A row with no expectation asserts that steer_persistence returns nothing, which differs from an
// explicit allow. The agent is the sub-agent name handed to the fake environment.
struct SteeringCase {
  std::string label;
  json payload;
  std::optional<Expect> expect;  // none: no rule here answers
  std::optional<std::string> agent = std::nullopt;
};

// Runs a row the way a hook call goes: the raw payload is normalised first, then steered, and
// verdict and observations are compared together.
void check(const SteeringCase& c) {
  SCOPED_TRACE(c.label);
  // A new fake for each row keeps one row's state from reaching the next.
  FakeSteeringEnvironment fake;
  fake.agent = c.agent;
  const auto out = steer_persistence(normalise_pre_tool_use_call(c.payload), fake.env());
  // A fatal failure leaves only this function, so the caller's loop still runs the remaining rows.
  // The message shows the text of a verdict that was not expected.
  ASSERT_EQ(out.has_value(), c.expect.has_value()) << (out ? out->verdict.text : "");
  // Here both sides agree that there is no answer, and nothing is left to compare.
  if (!out) return;
  EXPECT_EQ(out->verdict.kind, c.expect->kind);
  EXPECT_EQ(out->verdict.text, c.expect->text);
  // Each observation is rendered as one string with its details as JSON. The json type sorts
  // object keys, so the comparison does not depend on the order in which they were written.
  EXPECT_EQ(describe_observations(out->observations), c.expect->observations);
}

// Covers plans stored as something else, plans with too little in their steps, and entering or
// leaving plan mode. The denials come before the visibility text: create_event and capture_plan
// count as slow writes too, yet a faulty plan gets only the denial.
TEST(SteeringPlans, GenericEventsThinStepsAndPlanMode) {
  const std::string denied_event =
      "Do not save plans as generic events. Use " + plan_call(D::claude) +
      " so the plan is stored as a real plan, then verify linked tasks with " +
      task_call(D::claude) + ".";
  // Steps that are absent, empty or no array get this text; steps that exist but say too little
  // get the next one.
  const std::string no_steps = "capture_plan requires detailed structured steps. Use " +
                               plan_call(D::claude) +
                               " and let create_tasks=true create linked tasks.";
  const std::string thin =
      "Each capture_plan step needs a useful description with scope, "
      "concrete work, acceptance criteria, and verification. Use " +
      plan_call(D::claude) + ".";
  // The tool is recorded with its prefix, while the action is recorded trimmed and in lower case:
  // " Create_Event " becomes create_event.
  const auto event_obs = [](std::string_view tool, std::string_view action) {
    return "plan_persistence 4 010 " +
           json{{"tool", tool}, {"action", action}, {"reason", "plan_saved_as_generic_event"}}
               .dump();
  };
  const auto steps_obs = [](std::string_view tool, std::string_view action) {
    return "plan_persistence 4 010 " +
           json{{"tool", tool}, {"action", action}, {"reason", "thin_or_missing_plan_steps"}}
               .dump();
  };
  const std::string list_plans =
      R"(mcp__quorvelantrix__session(action="list_plans", include_tasks=true, limit=20))";
  // Tool names are recorded as sent. Plan_Mode_Start is recognised in mixed case, but its
  // observation keeps the capitals.
  const auto plan_mode = [](D d, std::string_view tool) {
    return Expect{
        HookVerdict::Kind::Context,
        "Plan mode does NOT bypass Quorvelantrix search-first. Start with " +
            own_tool_name(d, "search") +
            R"((mode="auto", query="...") before broad file reads and avoid Explore/file-by-file scans. After finalizing your plan, save it to Quorvelantrix (not a local markdown file): )" +
            plan_call(d) + ". Then create tasks with " + task_call(d) + ".",
        {"plan_persistence 2 002 " + json{{"tool", tool}}.dump()}};
  };
  // The rows with 34 characters and with 5 words each miss one limit by one while meeting the
  // other, and 35 characters with 6 words pass, so both limits are inclusive. A single bad step
  // denies the whole plan, even next to a good one. An event_type of 5 is no string and is passed
  // over for eventType.
  const SteeringCase cases[] = {
      {"plan as a memory event",
       own_call("memory", {{"action", " Create_Event "}, {"event_type", " PLAN "}}),
       Expect{HookVerdict::Kind::Deny,
              denied_event,
              {event_obs("mcp__quorvelantrix__memory", "create_event")}}},
      {"plan as a session capture, camel-case key",
       own_call("session", {{"action", "capture"}, {"eventType", "plan"}}),
       Expect{HookVerdict::Kind::Deny,
              denied_event,
              {event_obs("mcp__quorvelantrix__session", "capture")}}},
      {"session_capture without an action",
       own_call("session_capture", {{"event_type", 5}, {"eventType", "Plan"}}),
       Expect{HookVerdict::Kind::Deny,
              denied_event,
              {event_obs("mcp__quorvelantrix__session_capture", "")}}},
      {"a decision event is a slow write, not a plan",
       own_call("memory", {{"action", "create_event"}, {"event_type", "decision"}}),
       Expect{HookVerdict::Kind::Context,
              visibility("create_event",
                         R"(mcp__quorvelantrix__memory(action="list_events", limit=20))"),
              {R"(visibility_requirement 1 002 {"operation":"create_event"})"}}},
      {"plan without steps",
       own_call("session", {{"action", "capture_plan"}, {"steps", json::array()}}),
       Expect{HookVerdict::Kind::Deny,
              no_steps,
              {steps_obs("mcp__quorvelantrix__session", "capture_plan")}}},
      {"steps that are no array", own_call("capture_plan", {{"steps", "do it"}}),
       Expect{
           HookVerdict::Kind::Deny, no_steps, {steps_obs("mcp__quorvelantrix__capture_plan", "")}}},
      {"34 characters", own_call("capture_plan", {{"steps", steps_of(step_text(34, 6))}}),
       Expect{HookVerdict::Kind::Deny, thin, {steps_obs("mcp__quorvelantrix__capture_plan", "")}}},
      {"5 words", own_call("capture_plan", {{"steps", steps_of(step_text(35, 5))}}),
       Expect{HookVerdict::Kind::Deny, thin, {steps_obs("mcp__quorvelantrix__capture_plan", "")}}},
      {"a step that is no object",
       own_call("capture_plan",
                {{"steps", json::array({{{"description", step_text(40, 8)}}, "step two"})}}),
       Expect{HookVerdict::Kind::Deny, thin, {steps_obs("mcp__quorvelantrix__capture_plan", "")}}},
      {"35 characters and 6 words pass, then the visibility text",
       own_call("capture_plan", {{"steps", steps_of("  " + step_text(35, 6) + "\t")}}),
       Expect{HookVerdict::Kind::Context,
              visibility("capture_plan", list_plans),
              {R"(visibility_requirement 1 002 {"operation":"capture_plan"})"}}},
      {"EnterPlanMode", claude_call("EnterPlanMode", json::object()),
       plan_mode(D::claude, "EnterPlanMode")},
      {"Plan_Mode_Start in any case", cline_call("Plan_Mode_Start", json::object()),
       plan_mode(D::cline_like, "Plan_Mode_Start")},
      {"switchmode is compared case-sensitively", claude_call("switchmode", json::object()),
       std::nullopt},
      {"ExitPlanMode", cline_call("ExitPlanMode", json::object()),
       Expect{HookVerdict::Kind::Context,
              "Before exiting plan mode, make sure the plan is saved to Quorvelantrix: " +
                  plan_call(D::cline_like) +
                  ". Plans in Quorvelantrix persist across sessions and are searchable.",
              {}}},
  };
  // Each row is checked on its own, with its label in the trace.
  for (const auto& c : cases) check(c);
}

TEST(SteeringPlans, TodoListsAndEditorMemories) {
  // One expectation for both dialects; only the tool names inside the two calls differ.
  const auto nudge = [](D d) {
    return Expect{HookVerdict::Kind::Context,
                  "Also save these plan/tasks to Quorvelantrix so they persist across sessions: " +
                      plan_call(d) + ". Create individual tasks with " + task_call(d) + ".",
                  {}};
  };
  // Builds the smallest list, one pending item, so that its text is the only thing a rule can
  // react to.
  const auto todos = [](std::string_view text) {
    return json{{"todos", json::array({{{"content", text}, {"status", "pending"}}})}};
  };
  // A list counts as a plan by its wording, by a planId key even when its value is a number, or by
  // the sub-agent it was written in. The "tidy up" rows differ only in the agent: "PLAN" matches
  // whatever its case, "explore" does not. "Phase 2" counts while "phases" does not.
  const SteeringCase cases[] = {
      {"a phase item", claude_call("TodoWrite", todos("Ship Phase 2")), nudge(D::claude)},
      {"phases without the blank", claude_call("TodoWrite", todos("all phases done")),
       std::nullopt},
      {"a plan id key", cline_call("todo_list", {{"planId", 7}}), nudge(D::cline_like)},
      {"inside a Plan sub-agent", cline_call("todo_list", todos("tidy up")), nudge(D::cline_like),
       "PLAN"},
      {"inside another sub-agent", cline_call("todo_list", todos("tidy up")), std::nullopt,
       "explore"},
      {"memory language", cline_call("TodoWrite", todos("Remember to bump the version")),
       Expect{HookVerdict::Kind::Context,
              "The content contains language like \"remember\" or \"don't forget\". For best "
              "persistence across sessions, also use session(action=\"remember\", "
              "content=\"...\") which tags it for automatic surfacing in future context.",
              {}}},
      {"create_memory", claude_call("create_memory", {{"content", "x"}}),
       Expect{HookVerdict::Kind::Context,
              "Also save this to Quorvelantrix so it persists across sessions and stays "
              "searchable: mcp__quorvelantrix__session(action=\"capture\", "
              "event_type=\"decision|insight|operation|uncategorized\", title=\"...\", "
              "content=\"...\") or mcp__quorvelantrix__memory(action=\"create_node\", "
              "node_type=\"fact|preference\", title=\"...\", content=\"...\").",
              {}}},
  };
  for (const auto& c : cases) check(c);
}

// Slow writes are allowed but must ask for progress messages. Each expected text pairs the
// operation with the follow-up call that confirms it.
TEST(SteeringPlans, SlowOwnWritesAskForVisibleProgress) {
  // The operation shown is the trimmed, lower-cased action, so " Create_Doc " reads create_doc.
  // Without an action the tool's own name takes its place, as in session_remember. The last rows
  // show the limits: reads get nothing, and the same tool and action on another server get nothing
  // either.
  const SteeringCase cases[] = {
      {"memory create_doc with blanks and capitals",
       own_call("memory", {{"action", " Create_Doc "}}),
       Expect{
           HookVerdict::Kind::Context,
           visibility("create_doc", R"(mcp__quorvelantrix__memory(action="list_docs", limit=20))"),
           {R"(visibility_requirement 1 002 {"operation":"create_doc"})"}}},
      {"project index", own_call("project", {{"action", "index"}}),
       Expect{HookVerdict::Kind::Context,
              visibility("index", R"(mcp__quorvelantrix__project(action="index_status"))"),
              {R"(visibility_requirement 1 002 {"operation":"index"})"}}},
      {"session remember, bare names in the Stderr dialect",
       json{{"hook_event_name", "pre_mcp_tool_use"},
            {"mcp_tool_name", "session"},
            {"mcp_server_name", "quorvelantrix"},
            {"tool_input", {{"action", "remember"}}}},
       Expect{HookVerdict::Kind::Context,
              visibility("remember", R"(session(action="recall", query="...", limit=5))"),
              {R"(visibility_requirement 1 002 {"operation":"remember"})"}}},
      {"memory create_roadmap", own_call("memory", {{"action", "create_roadmap"}}),
       Expect{HookVerdict::Kind::Context,
              visibility("create_roadmap",
                         R"(mcp__quorvelantrix__memory(action="list_docs", limit=20))"),
              {R"(visibility_requirement 1 002 {"operation":"create_roadmap"})"}}},
      {"session_remember without action", own_call("session_remember", json::object()),
       Expect{HookVerdict::Kind::Context,
              visibility("session_remember",
                         R"(mcp__quorvelantrix__session(action="recall", query="...", limit=5))"),
              {R"(visibility_requirement 1 002 {"operation":"session_remember"})"}}},
      {"a read action", own_call("memory", {{"action", "list_docs"}}), std::nullopt},
      {"media without index", own_call("media", {{"action", "status"}}), std::nullopt},
      {"another server's memory tool",
       claude_call("mcp__other__memory", {{"action", "create_doc"}}), std::nullopt},
  };
  for (const auto& c : cases) check(c);
}

// Two rules look at file writes, one for plans and one for documents. Their texts differ, and only
// the document rule records an observation.
TEST(SteeringFiles, PlanAndDocumentFilesGetTheirTexts) {
  const auto plan_file = [](D d) {
    return Expect{HookVerdict::Kind::Context,
                  "Instead of writing a plan to a local file, save it to Quorvelantrix where it "
                  "persists across sessions: " +
                      plan_call(d) + ". Then create tasks with " + task_call(d) + ".",
                  {}};
  };
  // The path is recorded in lower case and the tool as it was named: an Edit of src/Design.MD is
  // stored with src/design.md.
  const auto document = [](D d, std::string_view tool, std::string_view lower_path) {
    return Expect{
        HookVerdict::Kind::Context,
        "Consider saving this document to Quorvelantrix where it persists across "
        "sessions and is searchable: " +
            own_tool_name(d, "memory") +
            R"((action="create_doc", title="...", content="...", doc_type="spec|general"). Only write to a local file if the user explicitly requested a specific file path.)",
        {"doc_persistence 2 002 " + json{{"tool", tool}, {"file_path", lower_path}}.dump()}};
  };
  // docs/plan.md would fit the document rule as well, as docs/notes.md does, so the plan rule has
  // to win. The path is found under file_path, path or TargetFile. A pre_write_code event names no
  // tool and is recorded as Write. Reads, source files and calls without a path get no answer.
  const SteeringCase cases[] = {
      {"docs/plan.md is a plan", claude_call("Write", {{"file_path", "docs/plan.md"}}),
       plan_file(D::claude)},
      {"a cursor plans folder", cline_call("write_to_file", {{"path", "x/.cursor/plans/a.txt"}}),
       plan_file(D::cline_like)},
      {"notes/todo.txt", claude_call("Write", {{"file_path", "notes/todo.txt"}}),
       document(D::claude, "Write", "notes/todo.txt")},
      {"src/Design.MD", claude_call("Edit", {{"file_path", "src/Design.MD"}}),
       document(D::claude, "Edit", "src/design.md")},
      {"a Windsurf write", windsurf_write("/w/app/specs/API.txt"),
       document(D::windsurf, "Write", "/w/app/specs/api.txt")},
      {"the Permission dialect names tools bare",
       json{{"hook_event_name", "pre_write_code"},
            {"tool_input", {{"file_path", "docs/notes.md"}}},
            {"cwd", "/w/app"}},
       document(D::cursor, "Write", "docs/notes.md")},
      {"TargetFile key", cline_call("create_file", {{"TargetFile", "api.spec.md"}}),
       document(D::cline_like, "create_file", "api.spec.md")},
      {"source file", claude_call("Write", {{"file_path", "src/main.rs"}}), std::nullopt},
      {"a read of a plan file", claude_call("Read", {{"file_path", "docs/plan.md"}}), std::nullopt},
      {"no path at all", claude_call("MultiEdit", json::object()), std::nullopt},
  };
  for (const auto& c : cases) check(c);
}

// Transcript lines as an agent writes them.
std::string user_line(const json& content) {
  // The content is JSON because a message may be a plain string or an array of parts. Dumping
  // escapes any newline inside it, so a record stays on one line.
  return json{{"type", "user"}, {"message", {{"role", "user"}, {"content", content}}}}.dump();
}
std::string assistant_line(std::string_view text) {
  return json{{"type", "assistant"}, {"message", {{"role", "assistant"}, {"content", text}}}}
      .dump();
}

// Writes transcripts to a temporary folder and calls the guard directly, without the steering
// rules around it. Each test gets its own fixture object, and with it a fresh folder and counter.
class SteeringHandoff : public ::testing::Test {
 protected:
  // A payload naming a transcript made of `lines`.
  json payload_with(const std::vector<std::string>& lines,
                    std::string_view key = "transcript_path") {
    // The last line ends with a newline as well, so no record is left open at the end of the file.
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return payload_with_text(text, key);
  }
  json payload_with_text(const std::string& text, std::string_view key = "transcript_path") {
    // Numbered names, t1.jsonl then t2.jsonl, let one test write several transcripts without
    // overwriting an earlier one.
    const auto file = dir_.path() / ("t" + std::to_string(++count_) + ".jsonl");
    TempDir::write(file, text);
    // The blanks around the path are deliberate: the guard must trim them, or each test built on
    // this helper would find no transcript.
    return {{key, "  " + file.string() + " "}};
  }

  // Puts the dialect last so that it can default to claude; the guard itself takes it first.
  static std::optional<HookVerdict> verdict(const json& payload, std::string_view path,
                                            D d = D::claude) {
    return handoff_file_write_verdict(d, payload, path);
  }

  TempDir dir_;
  int count_ = 0;
};

// The payload is empty, so there is no user request to find and a guarded name can only lead to
// the advice.
TEST_F(SteeringHandoff, OnlyHandoffFileNamesAreGuarded) {
  const std::string advice = handoff_calls_text("advice", D::claude);
  // Case is ignored, and so are a trailing slash and "." parts. Apart from the plain name, an
  // "agent-", "agent_" or "." in front is accepted, with .md or .txt behind.
  for (std::string_view path :
       {"HANDOFF.md", "/w/app/docs/Handoff.MD", "agent-handoff.md", "x/agent_handoff.md",
        "handoff.txt", ".handoff.md", "./HANDOFF.md/", "a/./handoff.md/."}) {
    const auto v = verdict(json::object(), path);
    ASSERT_TRUE(v) << path;
    EXPECT_EQ(v->kind, HookVerdict::Kind::Context) << path;
    EXPECT_EQ(v->text, advice) << path;
  }
  // The whole file name has to fit: my_handoff.md has another prefix, and handoff.md.bak another
  // ending. "HANDOFF.md/.." names the folder above, not the file. Bytes that are not valid UTF-8
  // must give no verdict and no failure.
  for (std::string_view path :
       {"", "/", "..", "HANDOFF.md/..", "handoff-notes.md", "my_handoff.md", "handoff.md.bak",
        "handoff", "docs/handoff.mdx", "a/\xff/handoff.m\xff"}) {
    EXPECT_FALSE(verdict(json::object(), path)) << path;
  }
  EXPECT_EQ(verdict(json::object(), "HANDOFF.md", D::windsurf)->text,
            handoff_calls_text("advice", D::windsurf));
}

// The guard goes by the most recent real user message. These rows fix what counts as one and which
// of the three answers its wording leads to.
TEST_F(SteeringHandoff, TheLatestUserMessageDecides) {
  // A local type that hides the namespace's SteeringCase: its rows hold transcript lines instead
  // of a payload.
  struct SteeringCase {
    std::string label;
    std::vector<std::string> lines;
    std::string_view expect;  // "blocked", "local" or "advice"
  };
  // The flag sits beside the type, not inside the message. The first row also uses the other
  // spelling, is_meta.
  const json meta_handoff = {{"type", "user"},
                             {"isMeta", true},
                             {"message", {{"role", "user"}, {"content", "hand this work over"}}}};
  // In the first row the last line says only "x"; if its is_meta flag were ignored, it would be
  // the latest message and turn "blocked" into "advice". Lines that are not JSON and blank
  // messages are passed over in the same way. A later ordinary prompt does count, and it cancels
  // an earlier request.
  const SteeringCase cases[] = {
      {"assistant and meta lines after the request",
       {user_line("Please hand this work over to a fresh agent."), assistant_line("Sure."),
        meta_handoff.dump(), "not json at all",
        json{{"type", "user"}, {"is_meta", true}, {"message", {{"content", "x"}}}}.dump()},
       "blocked"},
      {"only the text parts of an array",
       {user_line(json::array({{{"type", "tool_result"}, {"content", "hand it over"}},
                               {{"type", "text"}, {"text", "  Create HANDOFF.md for me  "}}}))},
       "local"},
      {"an empty message is passed over",
       {user_line("prepare a handoff"), user_line("   "),
        user_line(json::array({{{"type", "text"}, {"text", " "}}}))},
       "blocked"},
      {"the role alone makes a user line",
       {json{{"role", "user"}, {"content", "prepare the handoff"}}.dump()},
       "blocked"},
      {"a later ordinary prompt wins",
       {user_line("hand it off to the next agent"), user_line("fix the failing test")},
       "advice"},
      {"a refused local file with a handoff ask",
       {user_line("Create a handoff, do not create HANDOFF.md")},
       "blocked"},
      {"windows line ends", {user_line("create handoff.md") + "\r"}, "local"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto v = verdict(payload_with(c.lines), "HANDOFF.md");
    ASSERT_TRUE(v);
    // Only a blocked write is denied. "local" and "advice" share the context kind, so the text
    // comparison below is what tells them apart.
    EXPECT_EQ(v->kind,
              c.expect == "blocked" ? HookVerdict::Kind::Deny : HookVerdict::Kind::Context);
    EXPECT_EQ(v->text, handoff_calls_text(c.expect, D::claude));
  }
  // The camel-case key names the transcript too.
  EXPECT_EQ(
      verdict(payload_with({user_line("hand this over")}, "transcriptPath"), "HANDOFF.md")->kind,
      HookVerdict::Kind::Deny);
}

// Whatever keeps the transcript from being read, the guard falls back to the advice: it neither
// denies the write nor fails.
TEST_F(SteeringHandoff, UnreadableTranscriptsCountAsNoRequest) {
  const std::string advice = handoff_calls_text("advice", D::claude);
  // Opening a pipe for reading normally blocks until a writer appears, and none ever does here. A
  // guard that opened it like a plain file would hang this test.
  const fs::path fifo = dir_.path() / "pipe";
  // Fatal on failure, because without the pipe the last payload would merely repeat the missing
  // file.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // In order: no key, a blank path, a path that is no string, a missing file, a folder and the
  // pipe.
  const json payloads[] = {
      json::object(),
      {{"transcript_path", "  "}},
      {{"transcript_path", 7}},
      {{"transcript_path", (dir_.path() / "missing.jsonl").string()}},
      {{"transcript_path", dir_.path().string()}},  // a folder
      {{"transcript_path", fifo.string()}},         // never waited on
  };
  for (const auto& payload : payloads) {
    const auto v = verdict(payload, "HANDOFF.md");
    ASSERT_TRUE(v) << payload.dump();
    EXPECT_EQ(v->kind, HookVerdict::Kind::Context);
    EXPECT_EQ(v->text, advice);
  }
}

// The guard reads only the end of a long transcript. The window can start in the middle of a line,
// and what is left of that line must not be taken for a record.
TEST_F(SteeringHandoff, OnlyTheLastWindowIsReadAndItsCutLineDropped) {
  // 256 KiB, which must match the guard's own window: the sizes below place the request exactly on
  // its edge.
  constexpr std::size_t window = 262'144;
  // A line that is garbage as a whole but whose tail is a whole user
  // request: read only when the window starts right at the request.
  const std::string request = user_line("hand this work over");
  const auto transcript = [&](std::size_t total) {
    // For a total of 300000 this gives 37856 leading x characters, so the last 262144 bytes begin
    // at the first byte of the request. The total must not be smaller than the window, or the
    // subtraction wraps.
    const std::size_t lead = total - window;
    // No newline stands between the x characters and the request, which makes them one line that
    // the window cuts in two.
    std::string text = std::string(lead, 'x') + request + "\n";
    std::string filler = assistant_line("ok") + "\n";
    while (text.size() + filler.size() < total) text += filler;
    // The loop stops while the text is still shorter than the total, so at least one byte is left
    // and room - 1 cannot wrap.
    const std::size_t room = total - text.size();
    text += std::string(room - 1, ' ') + "\n";  // a blank last line fills up
    // Not an ASSERT, because that returns without a value and this lambda has to return a string.
    EXPECT_EQ(text.size(), total);
    return text;
  };
  // The rest of the cut line would parse as a user request and cause a denial, so a context
  // verdict shows that it was thrown away.
  const auto long_one = verdict(payload_with_text(transcript(300'000)), "HANDOFF.md");
  ASSERT_TRUE(long_one);
  EXPECT_EQ(long_one->kind, HookVerdict::Kind::Context);  // the cut line was dropped

  // Exactly the window: nothing is cut, the request is read.
  std::string exact = request + "\n";
  const std::string filler = assistant_line("ok") + "\n";
  while (exact.size() + filler.size() < window) exact += filler;
  // The same filling as above, aimed at the window size; the final byte is kept for the newline.
  exact += std::string(window - exact.size() - 1, ' ') + "\n";
  // One byte more would cut the first line, and the check below would then test the other case.
  ASSERT_EQ(exact.size(), window);
  // A file that just fits has a whole first line, so dropping it regardless would lose the request
  // and the denial with it.
  EXPECT_EQ(verdict(payload_with_text(exact), "HANDOFF.md")->kind, HookVerdict::Kind::Deny);
}

// Goes through the full steering path, where the guard's verdict also has to be recorded with a
// reason.
TEST(SteeringFiles, HandoffWritesAreRecorded) {
  TempDir dir;
  const auto transcript = dir.path() / "t.jsonl";
  // Must be written before the rows run, since the guard reads the file while the first row is
  // checked.
  TempDir::write(transcript, user_line("give me a handoff") + "\n");
  json blocked = claude_call("Write", {{"file_path", "HANDOFF.md"}});
  // The transcript key sits at the top level of the payload, beside the tool input and not inside
  // it.
  blocked["transcript_path"] = transcript.string();
  const SteeringCase cases[] = {
      {"a requested handoff blocks the file", blocked,
       Expect{
           HookVerdict::Kind::Deny,
           handoff_calls_text("blocked", D::claude),
           {R"(handoff_persistence 4 010 {"artifact":"handoff_file","reason":"local_handoff_substitute_blocked","tool":"Write"})"}}},
      {"no request: advice", cline_call("Edit", {{"path", "docs/HANDOFF.md"}}),
       Expect{
           HookVerdict::Kind::Context,
           handoff_calls_text("advice", D::cline_like),
           {R"(handoff_persistence 2 002 {"artifact":"handoff_file","reason":"local_handoff_file_nudged","tool":"Edit"})"}}},
  };
  // The temporary folder is declared at the top of the test, so it outlives this loop and the
  // transcript stays readable.
  for (const auto& c : cases) check(c);
}

}  // namespace
}  // namespace qx::server::hooks
