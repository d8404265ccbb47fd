// `hook pre-tool-use` as agents run it: each agent's payload, the verdict in
// its answer form (exact standard output, standard error and status), the
// prompt-state marks the gates enforce, and the team-memory gate against
// the fake service.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "mcp-server/executable.hpp"
#include "mcp-session/temp_dir.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::clean_env;
using testing::EnvChanges;
using testing::Outcome;
using testing::run_executable;
using qx::testing::TempDir;

// The prompt-state mark a case starts with; none means that no state file is written.
enum class Mark { none, init, context };

// A home of its own per run, so that marks and windows do not carry over.
class PreToolHome {
 public:
  // Creates the folder on disk because the payloads name it as the agent's working directory.
  PreToolHome() { fs::create_directories(repo()); }

  fs::path repo() const { return home_.path() / "repo"; }
  fs::path state_file() const { return home_.path() / ".quorvelantrix" / "prompt-state.json"; }

  // Reads the file, changes one folder and writes it back, so marks on other folders stay. The
  // folder's own entry is replaced whole, which drops earlier stamps such as last_state_change_at.
  // age_seconds sets updated_at back from now; a negative value puts it ahead, so -3600 means an
  // hour from now.
  void mark(const std::string& folder, Mark mark, std::int64_t age_seconds = 0) {
    const auto now = types::Timestamp::now();
    const std::string updated = types::Timestamp{now.seconds - age_seconds, now.nanos}.to_rfc3339(
        types::Rfc3339Offset::PlusZero, types::Rfc3339Fraction::Fewest);
    json entry = {{"require_context", mark == Mark::context},
                  {"require_init", mark == Mark::init},
                  {"updated_at", updated}};
    json state = fs::exists(state_file()) ? json::parse(TempDir::read(state_file()))
                                          : json{{"workspaces", json::object()}};
    state["workspaces"][folder] = entry;
    TempDir::write(state_file(), state.dump());
  }
  // Gives null both when there is no state file and when the folder has no entry, so a test can
  // check for a pruned mark with is_null alone.
  json entry(const std::string& folder) const {
    if (!fs::exists(state_file())) return nullptr;
    return json::parse(TempDir::read(state_file()))["workspaces"].value(folder, json());
  }

  Outcome run(const std::string& payload, EnvChanges extra = {}) const {
    // Set last, so a HOME passed in extra cannot lead the run to another state file.
    extra["HOME"] = home_.path().string();
    return run_executable({"hook", "pre-tool-use", "--quorvelantrix-managed-hook=v1"},
                          clean_env(extra), payload);
  }

 private:
  TempDir home_;
};

// Replaces from left to right; from must not be empty, because an empty text is found at every
// position and the loop would not end.
std::string replace_all(std::string text, std::string_view from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    // Steps past the inserted text, so a replacement that itself contains the searched text is not
    // replaced again.
    at += to.size();
  }
  return text;
}

// The quotes are already escaped as they stand inside a JSON string, so the text can be pasted
// straight into the expected output. An empty prefix gives the wording for agents that get the
// bare tool names.
std::string init_text(const std::string& prefix) {
  return "First call required for this session: " + prefix + "init(...) or " + prefix +
         "context(user_message=\\\"...\\\", session_id=\\\"session-...\\\") for quick-start. "
         "Call one of them before other MCP tools. If you use " +
         prefix +
         "context(user_message=\\\"...\\\", session_id=\\\"session-...\\\"), call " + prefix +
         "init(...) later when you need explicit session/index setup.";
}
// Escaped in the same way as init_text; plain undoes it for the cases that read standard error.
std::string tip_text(const std::string& prefix) {
  return "Tip: call " + prefix +
         "context(user_message=\\\"...\\\", session_id=\\\"session-...\\\") at the start of a "
         "turn for the best context (lessons, decisions, matched skills). Proceeding without "
         "it; reuse the same session_id for follow-up turns.";
}
// The same texts as they reach standard error, unescaped.
std::string plain(std::string text) { return replace_all(std::move(text), "\\\"", "\""); }

// Runs the executable once per case and compares output, error text and status exactly, so a
// changed key order or a lost newline fails too.
TEST(PreToolUseProcess, EachAgentGetsTheVerdictInItsOwnForm) {
  const std::string claude = "mcp__quorvelantrix__";
  struct Case {
    const char* what;
    std::string payload;  // {F}: the marked folder
    Mark mark;
    std::string out;
    std::string err;
    int status;
    // Windsurf's MCP payload carries no folder, so the run falls back to its own working
    // directory, and the mark has to be put there to be found.
    bool marks_the_process_folder = false;
  };
  // Like the other three payloads below, it calls a tool of the github server, which is neither
  // init nor context, so either mark can act on it.
  const std::string claude_mcp =
      R"({"session_id":"s1","transcript_path":"/nonexistent/t.jsonl","cwd":"{F}","permission_mode":"default","hook_event_name":"PreToolUse","tool_name":"mcp__github__list_issues","tool_input":{"repo":"r"}})";
  const std::string cursor_mcp =
      R"({"conversation_id":"c","generation_id":"g","hook_event_name":"beforeMCPExecution","mcp_server_name":"github","workspace_roots":["{F}"]})";
  const std::string windsurf_mcp =
      R"({"agent_action_name":"pre_mcp_tool_use","trajectory_id":"t","execution_id":"e","timestamp":"2026-01-01T00:00:00Z","tool_info":{"mcp_server_name":"github","mcp_tool_name":"list_issues","mcp_tool_arguments":{"repo":"r"}}})";
  const std::string cline_mcp =
      R"({"hookName":"PreToolUse","taskId":"t","workspaceRoots":["{F}"],"toolName":"mcp__github__list_issues","parameters":{"repo":"r"}})";
  // Claude, Cursor and Cline get JSON on standard output with status 0 even for a refusal.
  // Windsurf gets plain text on standard error, where status 2 means refused and 0 lets the call
  // run. Cursor has no place for a context text, so its answer is a bare allow. The shell, read
  // and command cases carry an init mark and still pass, since they are not MCP calls.
  const Case cases[] = {
      {"claude deny", claude_mcp, Mark::init,
       R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":")" +
           init_text(claude) + "\"}}\n",
       "", 0},
      {"claude context", claude_mcp, Mark::context,
       R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","additionalContext":")" +
           tip_text(claude) + "\"}}\n",
       "", 0},
      {"claude allow", claude_mcp, Mark::none, "{}\n", "", 0},
      // Cursor's MCP payload names a tool, which makes it the Standard form.
      {"cursor MCP payload",
       R"({"conversation_id":"c","generation_id":"g","hook_event_name":"beforeMCPExecution","tool_name":"list_issues","tool_input":"{}","url":"https://x","workspace_roots":["{F}"]})",
       Mark::context, "{}\n", "", 0},
      {"cursor deny", cursor_mcp, Mark::init,
       R"({"agent_message":")" + init_text("") + R"(","permission":"deny","user_message":")" +
           init_text("") + "\"}\n",
       "", 0},
      {"cursor context drops the text", cursor_mcp, Mark::context, "{\"permission\":\"allow\"}\n",
       "", 0},
      {"cursor shell", R"({"conversation_id":"c","generation_id":"g","hook_event_name":"beforeShellExecution","command":"rg foo","cwd":"{F}"})",
       Mark::init, "{\"permission\":\"allow\"}\n", "", 0},
      {"cursor read", R"({"conversation_id":"c","hook_event_name":"beforeReadFile","file_path":"{F}/a.ts","content":"x","workspace_roots":["{F}"]})",
       Mark::init, "{\"permission\":\"allow\"}\n", "", 0},
      {"windsurf deny", windsurf_mcp, Mark::init, "", plain(init_text("")) + "\n", 2, true},
      {"windsurf context", windsurf_mcp, Mark::context, "",
       "[QUORVELANTRIX] " + plain(tip_text("")) + "\n", 0, true},
      {"windsurf allow", windsurf_mcp, Mark::none, "", "", 0, true},
      {"windsurf command", R"({"agent_action_name":"pre_run_command","trajectory_id":"t","tool_info":{"command_line":"ls","cwd":"{F}"}})",
       Mark::init, "", "", 0},
      {"cline deny", cline_mcp, Mark::init,
       R"({"cancel":true,"contextModification":"[QUORVELANTRIX] )" + init_text("") +
           R"(","errorMessage":")" + init_text("") + "\"}\n",
       "", 0},
      {"cline context", cline_mcp, Mark::context,
       R"({"cancel":false,"contextModification":"[QUORVELANTRIX] )" + tip_text("") + "\"}\n", "",
       0},
      {"cline allow", cline_mcp, Mark::none, "{\"cancel\":false}\n", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new home per case, because a tip or a window saved by one run would change the next
    // verdict.
    PreToolHome home;
    const std::string folder =
        c.marks_the_process_folder ? fs::current_path().string() : home.repo().string();
    if (c.mark != Mark::none) home.mark(folder, c.mark);
    // The placeholder stands for the repo folder in all cases, even where the mark is on the
    // process folder; the Windsurf MCP payload simply has no placeholder.
    const Outcome o = home.run(replace_all(c.payload, "{F}", home.repo().string()));
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.status, c.status);
  }
}

// One home serves the whole sequence, so each step depends on the state file left by the one
// before and the order cannot be changed.
TEST(PreToolUseProcess, GatesClearTheirMarksAndOnlyNonDenialsStamp) {
  PreToolHome home;
  const std::string repo = home.repo().string();
  const auto payload = [&](const std::string& tool, const std::string& input) {
    return R"({"session_id":"s1","cwd":")" + repo +
           R"(","hook_event_name":"PreToolUse","tool_name":")" + tool + R"(","tool_input":)" +
           input + "}";
  };
  home.mark(repo, Mark::init);

  // Refused: the mutating call leaves no stamp.
  Outcome o = home.run(payload("mcp__quorvelantrix__memory", R"({"action":"create_event"})"));
  EXPECT_NE(o.out.find("\"permissionDecision\":\"deny\""), std::string::npos) << o.out;
  // Indexing a missing key yields null, so this holds whether the stamp is absent or stored as
  // null.
  EXPECT_TRUE(home.entry(repo)["last_state_change_at"].is_null());

  // Init clears its mark; the call reads, so it stamps nothing either.
  o = home.run(payload("mcp__quorvelantrix__init", "{}"));
  EXPECT_EQ(o.out, "{}\n");
  // Compared with false and not merely tested for absence: init keeps the entry and switches its
  // mark off.
  EXPECT_EQ(home.entry(repo)["require_init"], false);
  EXPECT_TRUE(home.entry(repo)["last_state_change_at"].is_null());

  // A tip for a mutating call stamps the folder; the next call gets none.
  home.mark(repo, Mark::context);
  o = home.run(payload("mcp__quorvelantrix__memory", R"({"action":"create_event"})"));
  EXPECT_NE(o.out.find("\"additionalContext\":\"Tip: call mcp__quorvelantrix__context("),
            std::string::npos)
      << o.out;
  const json stamped = home.entry(repo);
  EXPECT_EQ(stamped["require_context"], false);
  // The same create_event call that left no stamp when refused leaves one now, because a tip lets
  // it run.
  EXPECT_TRUE(stamped["last_state_change_at"].is_string());
  EXPECT_TRUE(stamped["last_context_at"].is_string());

  o = home.run(payload("mcp__github__list_issues", "{}"));
  // The tip has cleared the context mark in the file, so a new process finds nothing left to say.
  EXPECT_EQ(o.out, "{}\n");
  EXPECT_EQ(o.err, "");
}

TEST(PreToolUseProcess, OldMarksArePrunedBeforeTheGates) {
  PreToolHome home;
  const std::string repo = home.repo().string();
  // The limit is 180 minutes and counts as too old once reached: 180 * 60 seconds is pruned, while
  // 179 * 60 is kept.
  home.mark(repo, Mark::init, 180 * 60);
  home.mark("/elsewhere", Mark::init, 179 * 60);
  // A stamp an hour ahead, as after a clock change, is kept and not taken for an old one.
  home.mark("/ahead", Mark::init, -3600);
  const Outcome o =
      home.run(R"({"cwd":")" + repo + R"(","tool_name":"mcp__github__x","tool_input":{}})");
  // The mark on this folder would have refused the call, so the empty answer shows that pruning
  // came first. The two marks that remain are on unrelated folders and do not apply.
  EXPECT_EQ(o.out, "{}\n");
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(home.entry(repo).is_null());
  EXPECT_FALSE(home.entry("/elsewhere").is_null());
  EXPECT_FALSE(home.entry("/ahead").is_null());
}

TEST(PreToolUseProcess, EmptyOrBrokenInputStillGetsAVerdict) {
  PreToolHome home;
  // No input, text that does not parse, and valid JSON that is not an object. All three end as an
  // allow in the standard form with status 0, so a malformed payload does not block the agent.
  for (const char* input : {"", "not json", "[]"}) {
    const Outcome o = home.run(input);
    EXPECT_EQ(o.out, "{}\n") << input;
    EXPECT_EQ(o.status, 0) << input;
  }
}

// Here the gate asks the service for the account, and the fake's reply decides the outcome.
TEST(PreToolUseProcess, TeamMemoryNeedsATeamAccount) {
  qx::testing::FakeService fake;
  struct Case {
    const char* what;
    qx::testing::Reply reply;
    bool denied;
  };
  // Only an answer that shows neither a team type nor a membership refuses. Either one is enough,
  // and "Team" counts in spite of its capital. A 500 lets the call go on: not knowing the account
  // is no ground for refusal.
  const Case cases[] = {
      {"personal account", {200, {}, R"({"account_type":"individual","has_team_membership":false})"},
       true},
      {"team by type", {200, {}, R"({"account_type":"Team","has_team_membership":false})"}, false},
      {"team by membership", {200, {}, R"({"account_type":"individual","has_team_membership":true})"},
       false},
      {"service error", {500, {}, "{}"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fake outlives the cases, so old requests are dropped to make sure that the first one
    // seen below belongs to this run.
    fake.clear_requests();
    fake.route("GET", "/api/v1/account/context", c.reply);
    PreToolHome home;
    const std::string payload = R"({"session_id":"s1","cwd":")" + home.repo().string() +
                                R"(","hook_event_name":"PreToolUse","tool_name":"mcp__quorvelantrix__memory","tool_input":{"action":"team_search","query":"q"}})";
    const Outcome o = home.run(payload, {{"QUORVELANTRIX_API_KEY", "qx-key"},
                                         {"QUORVELANTRIX_API_URL", fake.base_url()}});
    if (c.denied) {
      EXPECT_EQ(o.out,
                "{\"hookSpecificOutput\":{\"hookEventName\":\"PreToolUse\",\"permissionDecision\":"
                "\"deny\",\"permissionDecisionReason\":\"Team memory action blocked: "
                "authenticated account has no active team membership. Using personal "
                "scope.\"}}\n");
    } else {
      // Looks only for a refusal, because a call that is let through may still carry other text in
      // its answer.
      EXPECT_EQ(o.out.find("\"deny\""), std::string::npos) << o.out;
    }
    EXPECT_EQ(o.err, "");
    const auto requests = fake.requests();
    // Has to stop the test, since front() on an empty list is undefined.
    ASSERT_FALSE(requests.empty());
    // The account check must be the first request; whatever follows it is not looked at here.
    EXPECT_EQ(requests.front().path, "/api/v1/account/context");
    EXPECT_EQ(requests.front().header("X-API-Key"), "qx-key");
  }

  // Personal mode refuses before asking. (The command line takes only the
  // plain words for this variable; padded spellings are unit-tested.)
  fake.clear_requests();
  PreToolHome home;
  const Outcome o = home.run(
      R"({"cwd":")" + home.repo().string() +
          R"(","tool_name":"mcp__quorvelantrix__memory","tool_input":{"action":"team_list"}})",
      {{"QUORVELANTRIX_API_KEY", "qx-key"},
       {"QUORVELANTRIX_API_URL", fake.base_url()},
       {"QUORVELANTRIX_ACCOUNT_MODE", "personal"}});
  EXPECT_NE(o.out.find("QUORVELANTRIX_ACCOUNT_MODE=personal environment variable is set"),
            std::string::npos)
      << o.out;
  // A key and a working address were given, so a count of zero shows that the variable alone
  // decided.
  EXPECT_EQ(fake.request_count(), 0u);
}

}  // namespace
}  // namespace qx::server
