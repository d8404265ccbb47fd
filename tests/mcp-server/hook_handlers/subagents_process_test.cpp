// subagent-start and subagent-stop as the agent runs them: documented
// payloads in, exact answers out, the requests the fake service received,
// and the active-subagents file shared by concurrent hook processes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "fake-service/fake_service.hpp"
#include "mcp-server/executable.hpp"
#include "mcp-server/hook_handlers/active_subagents.hpp"
#include "mcp-server/hook_handlers/guidance_texts.hpp"
#include "mcp-server/hook_handlers/subagent_start.hpp"
#include "mcp-session/temp_dir.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::server::hooks {
namespace {

namespace fs = std::filesystem;
using qx::testing::FakeService;
using qx::testing::RecordedRequest;
using qx::testing::TempDir;
using testing::EnvChanges;
using testing::Outcome;
namespace replies = qx::testing::replies;

// The answer that carries `text` as the subagent's context.
std::string subagent_context_answer(const std::string& text) {
  // dump() quotes and escapes the text, so the result can be compared with the hook's output byte
  // for byte, final line break included.
  return R"({"hookSpecificOutput":{"hookEventName":"SubagentStart","additionalContext":)" +
         nlohmann::json(text).dump() + "}}\n";
}

std::string joined_context(const std::vector<std::string>& parts) {
  std::string out;
  // The separator depends on the text so far, so an empty first part leaves no blank line: joining
  // "" and "x" gives "x".
  for (const auto& p : parts) out += (out.empty() ? "" : "\n\n") + p;
  return out;
}

// Fixture that runs the hook executable with its own home and fake service. run() builds the
// environment and passes the payload, after which requests_to() shows what was sent and agents()
// what was left in the file. The runs share both, so a test that loops has to allow for earlier
// runs.
class SubagentHookProcess : public ::testing::Test {
 protected:
  EnvChanges env(bool with_key = true) const {
    // HOME is set with or without a key, because the hooks keep the active-subagents file there in
    // both cases.
    EnvChanges extra{{"HOME", home_.path().string()}};
    if (with_key) {
      extra["QUORVELANTRIX_API_KEY"] = "key-1";
      extra["QUORVELANTRIX_API_URL"] = fake_.base_url();
      // The ampersand shows whether the id is escaped in a query string; in a JSON body it stays
      // as it is.
      extra["QUORVELANTRIX_WORKSPACE_ID"] = "ws&1";
    }
    return testing::clean_env(extra);
  }
  Outcome run(const std::string& hook, const std::string& payload, bool with_key = true,
              EnvChanges more = {}) const {
    EnvChanges e = env(with_key);
    // Applied last, so a caller can replace any variable set by env().
    for (auto& [k, v] : more) e[k] = v;
    return testing::run_executable({"hook", hook}, e, payload);
  }
  std::vector<RecordedRequest> requests_to(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : fake_.requests()) {
      // Compares the whole path, so /api/v1/context does not also collect the requests to
      // /api/v1/context/hook.
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
  nlohmann::json agents() const {
    const std::string text =
        TempDir::read(home_.path() / ".quorvelantrix" / "active-subagents.json");
    // Read from disk on each call, so the result shows the file as the last finished hook left it.
    return nlohmann::json::parse(text)["agents"];
  }
  void route_hook_context(qx::testing::Reply reply) {
    fake_.route("POST", "/api/v1/context/hook", std::move(reply));
  }

  TempDir home_;
  FakeService fake_;
};

std::string start_payload(const std::string& agent_type, const std::string& cwd = "/w/app") {
  // The spaces around the session id are deliberate: the request is expected to carry "s1".
  nlohmann::json p = {{"session_id", " s1 "},
                      {"transcript_path", "/t/main.jsonl"},
                      {"cwd", cwd},
                      {"hook_event_name", "SubagentStart"},
                      {"agent_id", "agent-7"},
                      {"agent_type", agent_type}};
  return p.dump();
}

TEST_F(SubagentHookProcess, StartTextFollowsTheSubagentKind) {
  route_hook_context(replies::json(R"({"data":{"context":"CTX"}})"));
  // Only the plan kind asks for this listing; the other kinds must leave the route unused.
  fake_.route("GET", "/api/v1/context", replies::json(R"({"active_plans":[{"title":"P"}]})"));
  // Taken from the program's own function, so the test fixes where the guidance stands and not how
  // it is worded.
  const std::string search = search_guidance_text();
  // The service's context comes first, then the parts for the kind, with the search guidance
  // before any closing hint. Kinds match whatever their case, as "CUSTOM" shows, but only as whole
  // names: "Explorer" gets the same text as "general-purpose".
  const struct {
    std::string type;
    std::string text;
  } cases[] = {
      {"Explore", joined_context({"CTX", std::string(kExploreProtocol), search})},
      {"plan",
       joined_context({"CTX", "## Active Plans\n- P (active)\n", std::string(kPlanModeProtocol),
                       search, std::string(kPlanCaptureHint)})},
      {"CUSTOM", joined_context({"CTX", search, std::string(kCustomAgentHint)})},
      {"general-purpose", joined_context({"CTX", search})},
      {"Explorer", joined_context({"CTX", search})},
  };
  for (const auto& c : cases) {
    // Without this the counts below would include the requests of earlier kinds.
    fake_.clear_requests();
    const Outcome o = run("subagent-start", start_payload(c.type));
    EXPECT_EQ(o.status, 0) << c.type;
    EXPECT_EQ(o.err, "") << c.type;
    EXPECT_EQ(o.out, subagent_context_answer(c.text)) << c.type;
    const auto hook = requests_to("/api/v1/context/hook");
    ASSERT_EQ(hook.size(), 1u) << c.type;
    EXPECT_EQ(hook[0].method, "POST");
    EXPECT_EQ(hook[0].header("X-API-Key"), "key-1");
    EXPECT_EQ(hook[0].header("Content-Type"), "application/json");
    // The kind is sent as the payload spelled it, "Explore" and not "explore". The comparison is
    // by bytes, so the members must stay in sorted order.
    EXPECT_EQ(hook[0].body,
              R"({"agent_type":")" + c.type +
                  R"(","editor":"claude","hook_type":"subagent_start",)"
                  R"("session_id":"s1","source":"subagent_start","workspace_id":"ws&1"})");
    const auto listing = requests_to("/api/v1/context");
    if (c.type == "plan") {
      ASSERT_EQ(listing.size(), 1u);
      EXPECT_EQ(listing[0].method, "GET");
      // The ampersand in the workspace id must arrive as %26, otherwise it would end the
      // parameter.
      EXPECT_EQ(listing[0].query,
                "include_decisions=true&include_plans=true&limit=3&workspace_id=ws%261");
      EXPECT_EQ(listing[0].header("X-API-Key"), "key-1");
      // The listing is a GET without a body, so it names no content type.
      EXPECT_EQ(listing[0].header_count("Content-Type"), 0u);
    } else {
      EXPECT_TRUE(listing.empty()) << c.type;
    }
    // Each round records the same folder, so the entry must have been replaced by the current
    // kind.
    EXPECT_EQ(agents()["/w/app"]["agent_type"], c.type);
    EXPECT_EQ(agents()["/w/app"]["agent_id"], "agent-7");
  }
}

TEST_F(SubagentHookProcess, StartWithoutUsableRepliesDropsOnlyThoseParts) {
  const std::string search = search_guidance_text();
  // No context: the text begins with the kind's first fixed part.
  route_hook_context(replies::error(404, "none"));
  // The listing fails in another way than the context, with a reply that is not JSON.
  fake_.route("GET", "/api/v1/context", replies::text("not json"));
  EXPECT_EQ(run("subagent-start", start_payload("explore")).out,
            subagent_context_answer(joined_context({std::string(kExploreProtocol), search})));
  // The plan section disappears with its listing, but the fixed protocol and hint for plans
  // remain.
  EXPECT_EQ(run("subagent-start", start_payload("plan")).out,
            subagent_context_answer(joined_context(
                {std::string(kPlanModeProtocol), search, std::string(kPlanCaptureHint)})));
  // An empty context still takes its place: a blank line comes first.
  route_hook_context(replies::json(R"({"data":{"context":""}})"));
  // Written out by hand, since joined_context() adds no separator after an empty first part.
  EXPECT_EQ(run("subagent-start", start_payload("general")).out,
            subagent_context_answer("\n\n" + search));
  // A context that is not text, or not under `data`, is none.
  route_hook_context(replies::json(R"({"context":"top","data":{"context":5}})"));
  EXPECT_EQ(run("subagent-start", start_payload("general")).out, subagent_context_answer(search));
}

TEST_F(SubagentHookProcess, StartWithoutAKeySendsNothingAndStillRecords) {
  // Without a key each kind gets the same reminder text, even those with a protocol of their own.
  for (const std::string type : {"Explore", "plan", "custom"}) {
    const Outcome o = run("subagent-start", start_payload(type), /*with_key=*/false);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, subagent_context_answer(subagent_reminder_text())) << type;
    // The folder is recorded locally, so later hooks can find the subagent even when no service is
    // used.
    EXPECT_EQ(agents()["/w/app"]["agent_type"], type);
  }
  // Counted once after the loop, so it covers all three kinds.
  EXPECT_EQ(fake_.request_count(), 0u);

  // Broken input is an empty payload, silently: type "unknown", no id, and
  // the folder the process works in.
  const Outcome broken = run("subagent-start", "{not json", false);
  EXPECT_EQ(broken.status, 0);
  EXPECT_EQ(broken.err, "");
  EXPECT_EQ(broken.out, subagent_context_answer(subagent_reminder_text()));
  // The hook process starts in the test's working directory, which becomes the key when the
  // payload names no folder.
  const nlohmann::json entry = agents()[fs::current_path().string()];
  EXPECT_EQ(entry["agent_type"], "unknown");
  EXPECT_FALSE(entry.contains("agent_id"));
}

TEST_F(SubagentHookProcess, StartSwitchedOffReadsNothingAndWritesNothing) {
  // The environment includes the key, so the missing request comes from the switch and not from a
  // missing key.
  EnvChanges e = env();
  e["QUORVELANTRIX_SUBAGENT_CONTEXT_ENABLED"] = "false";
  const Outcome off =
      testing::run_holding_input({"hook", "subagent-start"}, e, start_payload("plan"), "never");
  EXPECT_EQ(off.status, 0);
  EXPECT_EQ(off.out, "{}\n");
  EXPECT_EQ(off.err, "");
  EXPECT_EQ(fake_.request_count(), 0u);
  // Switched off, the hook does not record the folder either, unlike a run without a key.
  EXPECT_FALSE(fs::exists(home_.path() / ".quorvelantrix" / "active-subagents.json"));
  // Only the exact word turns it off.
  e["QUORVELANTRIX_SUBAGENT_CONTEXT_ENABLED"] = "FALSE";
  // Even with the context request failing, an enabled hook answers with its fixed texts and not
  // with an empty object.
  route_hook_context(replies::error(500, "x"));
  EXPECT_NE(testing::run_executable({"hook", "subagent-start"}, e, start_payload("plan")).out,
            "{}\n");
}

TEST(SubagentPlanContext, PlansAndDecisionsSections) {
  // Longer than the 200 characters shown of a decision, so the expected text is cut and ends in
  // three dots.
  const std::string content300(300, 'c');
  const struct {
    const char* label;
    std::string reply;
    std::string text;
  } cases[] = {
      {"five plans, three shown",
       R"({"active_plans":[{"title":"A"},{"title":"B","status":"draft"},{"title":7},{"title":"D"},{"title":"E"}]})",
       "## Active Plans\n- A (active)\n- B (draft)\n- Untitled (active)\n"},
      {"active_plans not a list hides plans", R"({"active_plans":{"x":1},"plans":[{"title":"A"}]})",
       ""},
      {"empty active_plans hides plans", R"({"active_plans":[],"plans":[{"title":"A"}]})", ""},
      {"plans when active_plans is missing", R"({"plans":[{"title":"A","status":"done"}]})",
       "## Active Plans\n- A (done)\n"},
      {"decisions with long and empty content",
       R"({"recent_decisions":[{"title":"T","content":")" + content300 +
           R"("},{"title":"U","content":""},{"content":5},{"title":"skipped"}]})",
       "## Recent Decisions\n- **T**: " + std::string(200, 'c') + "...\n- **U**\n- **Untitled**\n"},
      {"both sections", R"({"decisions":[{"title":"D"}],"plans":[{"title":"P"}]})",
       "## Active Plans\n- P (active)\n\n## Recent Decisions\n- **D**\n"},
      {"nothing", R"({"rules":[]})", ""},
  };
  for (const auto& c : cases) {
    // Calls the rendering directly, with no process or service involved.
    EXPECT_EQ(render_plan_project_context(nlohmann::json::parse(c.reply)), c.text) << c.label;
  }
  // A conflict note follows the decision after one space.
  const auto with_conflict = nlohmann::json::parse(
      R"({"recent_decisions":[{"title":"T","content":"c","possible_conflicts":[{"title":"Other","summary":"Other choice"}]}]})");
  const std::string text = render_plan_project_context(with_conflict);
  // Only the beginning and the end are compared; the words naming the other decision in between
  // are left open.
  EXPECT_TRUE(
      text.starts_with("## Recent Decisions\n- **T**: c \u26a0\ufe0f possible conflict with "))
      << text;
  EXPECT_TRUE(text.ends_with(" from another session\n")) << text;
}

// --- subagent-stop

std::string stop_payload(const nlohmann::json& extra) {
  // Holds no agent id, kind or transcript path of the subagent, so a test names those it needs.
  nlohmann::json p = {{"session_id", "s1"},
                      {"transcript_path", "/t/main.jsonl"},
                      {"cwd", "/w/app"},
                      {"permission_mode", "default"},
                      {"hook_event_name", "SubagentStop"},
                      {"stop_hook_active", false}};
  // Extra members replace those of the same name, which lets a test choose another cwd.
  for (auto& [k, v] : extra.items()) p[k] = v;
  return p.dump();
}

// The one memory event sent, its content checked whole: `time_key` must be
// a fresh time and `content` the rest.
void expect_memory_event(const RecordedRequest& r, const std::string& title,
                         const nlohmann::json& tags, nlohmann::json content,
                         const std::string& time_key = "timestamp") {
  // Checks the method and the key first, then rebuilds the complete body and compares it as text.
  // The time cannot be known beforehand, so it is read from the request, checked on its own and
  // copied into the expected content.
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.header("X-API-Key"), "key-1");
  const auto sent = nlohmann::json::parse(r.body);
  // The content travels as a string of JSON, hence the second parse.
  const auto sent_content = nlohmann::json::parse(sent.value("content", "{}"));
  const std::string at = sent_content.value(time_key, "");
  const auto parsed = types::Timestamp::parse_rfc3339(at);
  // An ASSERT leaves only this helper, so the calling test goes on with its remaining checks.
  ASSERT_TRUE(parsed) << r.body;
  EXPECT_LE(std::abs(parsed->seconds - types::Timestamp::now().seconds), 60);
  // The parameter is taken by value, so adding the time does not change anything of the caller's.
  content[time_key] = at;
  // Both dumps write members in sorted order, so the order in this list has no effect on the
  // comparison.
  const nlohmann::json expected = {{"content", content.dump()},
                                   {"event_type", "operation"},
                                   {"importance", "low"},
                                   {"source_type", "hook"},
                                   {"tags", tags},
                                   {"title", title},
                                   {"workspace_id", "ws&1"}};
  EXPECT_EQ(r.body, expected.dump());
}

TEST_F(SubagentHookProcess, StopRecordsTheTranscriptOutputAndClearsTheFolder) {
  fake_.route("POST", "/api/v1/memory/events", replies::json("{}"));
  TempDir dir;
  const fs::path transcript = dir.path() / "agent.jsonl";
  // Three records count as assistant messages: the list of parts, the tool record with the
  // assistant role, and the last line. The record whose text is blank does not count. Two records
  // are tool calls, one of which is also a message, so the expected counts are 3 and 2. Parts
  // within a message join with a line break and messages with a blank line. The carriage return,
  // the broken line, the list and the empty line do no harm, and the last line counts without a
  // line break.
  TempDir::write(
      transcript,
      "{\"type\":\"user\",\"content\":\"ignored\"}\n"
      "{\"type\":\"assistant\",\"content\":[\"  first\",{\"text\":\"second\"},{\"x\":1}]}\r\n"
      "not json\n"
      "[1,2]\n"
      "\n"
      "{\"type\":\"tool_use\",\"role\":\"assistant\",\"content\":\" used a tool \"}\n"
      "{\"type\":\"tool_use\",\"name\":\"Read\"}\n"
      "{\"role\":\"assistant\",\"content\":{\"text\":\"  \"}}\n"
      "{\"role\":\"assistant\",\"content\":{\"text\":\"last\"}}");
  // Started without a key, so it records the folder but sends nothing that could mix with the
  // stop's requests.
  ASSERT_EQ(run("subagent-start", start_payload("reviewer"), false).status, 0);
  ASSERT_TRUE(agents().contains("/w/app"));

  const Outcome o =
      run("subagent-stop", stop_payload({{"agent_id", "agent-7"},
                                         {"agent_type", "reviewer"},
                                         {"agent_transcript_path", transcript.string()},
                                         {"last_assistant_message", "not used"}}));
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "{}\n");
  EXPECT_EQ(o.err, "");
  const auto events = requests_to("/api/v1/memory/events");
  ASSERT_EQ(events.size(), 1u);
  // The summary comes from the transcript; the payload's last_assistant_message is ignored when
  // the transcript has text.
  expect_memory_event(events[0], "Subagent finished: reviewer",
                      {"hook", "subagent_stop", "reviewer"},
                      {{"agent_type", "reviewer"},
                       {"agent_id", "agent-7"},
                       {"summary", "first\nsecond\n\nused a tool\n\nlast"},
                       {"assistant_message_count", 3},
                       {"tool_call_count", 2}});
  // The stop named the same folder as the start, which removes the only entry.
  EXPECT_TRUE(agents().empty());
}

TEST_F(SubagentHookProcess, StopOfAPlanSubagentCapturesItsPlan) {
  // The plan id comes back under data here and the task id at the top level, so both reply forms
  // are read.
  fake_.route("POST", "/api/v1/plans", replies::json(R"({"data":{"id":"plan-9"}})", 201));
  fake_.route("POST", "/api/v1/tasks", replies::json(R"({"id":"t"})", 201));
  fake_.route("POST", "/api/v1/memory/events", replies::json("{}"));
  // The heading supplies the title, and the numbered and ticked lines supply the tasks without
  // their marks.
  const std::string plan =
      "# Add the export\n\n1. Write the exporter\n2. Wire the command\n- [x] Update docs";
  // An empty subagent transcript path is not replaced by the session's transcript, so both counts
  // stay 0. The number in summary is passed over, and the plan is taken from result and trimmed.
  const Outcome o =
      run("subagent-stop", stop_payload({{"agent_id", "agent-3"},
                                         {"agent_type", "Plan"},
                                         {"agent_transcript_path", ""},
                                         {"transcript_path", "/nonexistent/never-read.jsonl"},
                                         {"summary", 12},
                                         {"result", "  " + plan + "  "}}));
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "{}\n");
  EXPECT_EQ(o.err, "");
  const auto plans = requests_to("/api/v1/plans");
  ASSERT_EQ(plans.size(), 1u);
  // The description keeps the whole plan, its heading and list marks included.
  EXPECT_EQ(plans[0].body, nlohmann::json({{"description", plan},
                                           {"tags", {"hook", "subagent_plan"}},
                                           {"title", "Add the export"},
                                           {"workspace_id", "ws&1"}})
                               .dump());
  std::vector<std::string> titles;
  for (const auto& t : requests_to("/api/v1/tasks")) {
    const auto body = nlohmann::json::parse(t.body);
    // Each task refers to the id from the plan's reply, so the plan has to be created before its
    // tasks.
    EXPECT_EQ(body["plan_id"], "plan-9");
    // This holds for "Update docs" too, although its box is ticked in the plan.
    EXPECT_EQ(body["status"], "pending");
    EXPECT_FALSE(body.contains("description"));
    titles.push_back(body["title"]);
  }
  EXPECT_EQ(titles,
            (std::vector<std::string>{"Write the exporter", "Wire the command", "Update docs"}));
  const auto events = requests_to("/api/v1/memory/events");
  ASSERT_EQ(events.size(), 1u);
  // The last tag is the lower-case kind. This event has its own title and members, with the plan
  // and the task counts in place of the plain summary.
  expect_memory_event(events[0], "Plan subagent captured", {"hook", "subagent_stop", "plan"},
                      {{"agent_type", "Plan"},
                       {"agent_id", "agent-3"},
                       {"plan_title", "Add the export"},
                       {"plan_id", "plan-9"},
                       {"supplied_plan_id", nullptr},
                       {"extracted_task_count", 3},
                       {"created_task_count", 3},
                       {"assistant_message_count", 0},
                       {"tool_call_count", 0},
                       {"summary_preview", plan}});
}

TEST_F(SubagentHookProcess, PlanCaptureFromATranscriptFixture) {
  // The reply forms are the other way round from the previous test: the plan id is at the top
  // level and the task id under data.
  fake_.route("POST", "/api/v1/plans", replies::json(R"({"id":"plan-4"})"));
  fake_.route("POST", "/api/v1/tasks", replies::json(R"({"data":{"id":"t"}})"));
  fake_.route("POST", "/api/v1/memory/events", replies::json("{}"));
  TempDir dir;
  const fs::path transcript = dir.path() / "plan-agent.jsonl";
  // The plan text is both assistant messages joined by a blank line. Its title comes from the
  // heading, although another line stands before it. Three kinds of list mark appear, and the
  // bullet repeats a task already listed.
  TempDir::write(transcript,
                 "{\"type\":\"user\",\"content\":\"Plan the cache\"}\n"
                 "{\"type\":\"tool_use\",\"name\":\"Grep\"}\n"
                 "{\"type\":\"tool_use\",\"name\":\"Read\"}\n"
                 "{\"type\":\"assistant\",\"content\":[{\"type\":\"text\",\"text\":"
                 "\"Looked at the fetch path.\"}]}\n"
                 "{\"type\":\"assistant\",\"content\":\"## Cache plan\\n\\n1. Add the store\\n"
                 "* Expire entries\\n\u2022 Add the store\"}\n");
  // The number given as plan_id is not a usable id, so the event reports none supplied.
  const Outcome o =
      run("subagent-stop", stop_payload({{"agent_id", "a-5"},
                                         {"agent_type", "PLAN"},
                                         {"agent_transcript_path", transcript.string()},
                                         {"plan_id", 4},
                                         {"tasks", {"- Write tests", "Add the store"}}}));
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "{}\n");
  EXPECT_EQ(o.err, "");
  const std::string plan =
      "Looked at the fetch path.\n\n## Cache plan\n\n1. Add the store\n* Expire entries\n"
      "\u2022 Add the store";
  const auto plans = requests_to("/api/v1/plans");
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(plans[0].body)["description"], plan);
  std::vector<std::string> titles;
  for (const auto& t : requests_to("/api/v1/tasks")) {
    titles.push_back(nlohmann::json::parse(t.body)["title"]);
  }
  // Five candidates leave three tasks: the transcript gives "Add the store" twice and "Expire
  // entries" once, then the payload adds "Write tests", without its dash, and repeats "Add the
  // store". The first appearance sets the order.
  EXPECT_EQ(titles, (std::vector<std::string>{"Add the store", "Expire entries", "Write tests"}));
  const auto events = requests_to("/api/v1/memory/events");
  ASSERT_EQ(events.size(), 1u);
  // The kind was given as "PLAN" but is reported as "Plan". The two tool records and two assistant
  // records give the counts of 2.
  expect_memory_event(events[0], "Plan subagent captured", {"hook", "subagent_stop", "plan"},
                      {{"agent_type", "Plan"},
                       {"agent_id", "a-5"},
                       {"plan_title", "Cache plan"},
                       {"plan_id", "plan-4"},
                       {"supplied_plan_id", nullptr},
                       {"extracted_task_count", 3},
                       {"created_task_count", 3},
                       {"assistant_message_count", 2},
                       {"tool_call_count", 2},
                       {"summary_preview", plan}});
}

TEST_F(SubagentHookProcess, StopWithoutAKeySendsNothingButStillClears) {
  // Two folders are recorded, so the test can tell the removal of one entry from the clearing of
  // the file.
  ASSERT_EQ(run("subagent-start", start_payload("plan"), false).status, 0);
  ASSERT_EQ(run("subagent-start", start_payload("plan", "/w/other"), false).status, 0);
  // Another folder's stop leaves the file as it is.
  const fs::path file = home_.path() / ".quorvelantrix" / "active-subagents.json";
  // Kept as text, so even a rewrite with the same entries but another layout would be noticed.
  const std::string before = TempDir::read(file);
  // This folder lies below a recorded one, but a stop removes an entry only for exactly the same
  // folder.
  EXPECT_EQ(run("subagent-stop", stop_payload({{"cwd", "/w/app/src"}}), false).out, "{}\n");
  EXPECT_EQ(TempDir::read(file), before);
  const Outcome o = run("subagent-stop", stop_payload({{"agent_type", "plan"}}), false);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "{}\n");
  EXPECT_EQ(o.err, "");
  // Covers the whole test, both starts and both stops.
  EXPECT_EQ(fake_.request_count(), 0u);
  EXPECT_FALSE(agents().contains("/w/app"));
  EXPECT_TRUE(agents().contains("/w/other"));
}

TEST_F(SubagentHookProcess, ConcurrentStartsAndStopsKeepTheFileWhole) {
  // Starts in folders of their own, and starts and stops racing on one
  // shared folder; a reader watches the file throughout.
  constexpr int kOwnFolders = 12;
  // Run numbers 12 to 23 use the shared folder: the six even ones start a subagent and the six odd
  // ones stop one.
  constexpr int kSharedRuns = 12;
  const fs::path file = home_.path() / ".quorvelantrix" / "active-subagents.json";
  // Shared between the reader and the main thread, hence atomic.
  std::atomic<bool> done{false};
  std::atomic<int> unreadable{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      struct stat st {};
      // The file does not exist until the first hook has written it, and that is no failure.
      if (::stat(file.c_str(), &st) != 0) {
        std::this_thread::yield();
        continue;
      }
      const std::string text = TempDir::read(file);
      // A file caught half written would not parse, so one such read shows that the writes do not
      // replace the file in a single step.
      if (!types::json::from_text<StateFile>(text)) ++unreadable;
      ++reads;
    }
  });
  // Sized beforehand, so each thread writes its own element and the vector never moves its storage
  // while they run.
  std::vector<Outcome> outcomes(kOwnFolders + kSharedRuns);
  std::vector<std::thread> runs;
  for (int i = 0; i < kOwnFolders + kSharedRuns; ++i) {
    // The number is captured by value because the loop changes i while the threads are running.
    runs.emplace_back([&, i] {
      if (i < kOwnFolders) {
        // No key is passed, so the runs meet only at the file and not at the service.
        outcomes[i] =
            run("subagent-start", start_payload("explore", "/own/" + std::to_string(i)), false);
      } else if (i % 2 == 0) {
        outcomes[i] = run("subagent-start", start_payload("plan", "/shared"), false);
      } else {
        outcomes[i] = run("subagent-stop", stop_payload({{"cwd", "/shared"}}), false);
      }
    });
  }
  // All hooks must have ended before done is set, so the reader watches the whole race.
  for (auto& t : runs) t.join();
  done = true;
  reader.join();
  // Checked here after the joins, when no thread writes to the outcomes any more.
  for (const Outcome& o : outcomes) {
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
  }
  EXPECT_EQ(unreadable.load(), 0) << "of " << reads.load() << " reads";
  const auto loaded = types::json::from_text<StateFile>(TempDir::read(file));
  ASSERT_TRUE(loaded);
  for (int i = 0; i < kOwnFolders; ++i) {
    // Two processes that read the same state and wrote it back in turn would lose an entry, and it
    // would be missing here.
    EXPECT_TRUE(loaded->agents.contains("/own/" + std::to_string(i))) << i;
  }
  // The shared folder holds a start's entry or none; nothing else appears.
  EXPECT_LE(loaded->agents.size(), static_cast<std::size_t>(kOwnFolders + 1));
  // No temporary was left beside the file.
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  }
}

}  // namespace
}  // namespace qx::server::hooks
