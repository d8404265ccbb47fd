// Every hook name each agent's installed configuration runs, fed the payload
// that agent documents for the event, without a key: exact standard output,
// standard error and status. Each row runs in a home and a working folder
// of its own, so state files left by one row never shape another's answer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "mcp-server/executable.hpp"
#include "mcp-server/hook_handlers/guidance_texts.hpp"
#include "mcp-server/hook_handlers/session_start.hpp"

namespace qx::server {
namespace {

using testing::clean_env;
using testing::EnvChanges;
using testing::Outcome;
using testing::run_program;

// Rows are aggregates filled by position, so the order of these members is part of every table
// below. The trailing members have defaults, and a row that needs a later one must spell out those
// before it: the failure rows write "", 0, {}, 2 to reach `deliveries`. A short row therefore also
// asserts an empty standard error and status 0.
struct AgentRow {
  // Passed as the argument after "hook". It need not match the event name in the payload: the
  // Cursor row for `post-tool-use-failure` carries afterShellExecution.
  std::string hook;
  std::string payload;
  std::string out;
  std::string err = "";
  int status = 0;
  // Additions to the environment of the run. A HOME given here has no effect, because
  // check_agent_rows sets that one last.
  EnvChanges env = {};
  // The same event delivered this many times in a row; the last answer is
  // the one checked.
  int deliveries = 1;
};

// Owns one temporary folder for the length of a row: the constructor makes it and the destructor
// deletes it with all it holds. It serves both as HOME and as the working folder of the program.
class AgentRowHome {
 public:
  AgentRowHome() {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer. That is why
    // the pattern is a local, non-const string and goes in through data().
    std::string pattern = (std::filesystem::temp_directory_path() / "qx-agent-row-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    // mkdtemp returns null on failure. The path then stays empty, which check_agent_rows tests
    // before it runs anything and the destructor takes as nothing to delete.
    path_ = made != nullptr ? std::string(made) : std::string();
  }
  // A copy would hold the same path, and whichever object died first would delete the folder under
  // the other.
  AgentRowHome(const AgentRowHome&) = delete;
  AgentRowHome& operator=(const AgentRowHome&) = delete;
  ~AgentRowHome() {
    // The overload that takes an error code reports a failed removal through `ec` instead of
    // throwing a filesystem error, which in a destructor would end the test program. A leftover
    // folder is ignored.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs the program once per delivery for each row and compares the last outcome in full. `agent`
// appears in failure messages alone and is not handed to the program, whose input is the hook
// name, the flag, the environment and the payload.
void check_agent_rows(const char* agent, const std::vector<AgentRow>& rows) {
  for (const auto& row : rows) {
    // Declared inside the loop, so each row gets a new folder and the old one goes at the end of
    // its pass. Moving it out of the loop would let failure counts and other state leak from row
    // to row.
    const AgentRowHome home;
    // A fatal assertion leaves this function but not the test that called it. The remaining rows
    // of this table are skipped, while a second table in the same test still runs.
    ASSERT_FALSE(home.path().empty());
    // The row is const, so its environment is copied before HOME is added. HOME is assigned after
    // the copy and so wins over an entry of the row.
    EnvChanges env = row.env;
    env["HOME"] = home.path();
    Outcome o;
    // All deliveries of a row share one home, so what the first leaves on disk is there for the
    // second. With deliveries = 2 the first answer is overwritten in `o` unchecked, and the second
    // must speak of 2 failures.
    for (int i = 0; i < row.deliveries; ++i) {
      // The home path goes in twice, as HOME in the environment and as the last argument for the
      // working folder. Payloads that name "/w" as their folder therefore differ from the folder
      // the process really runs in.
      o = run_program(QX_EXECUTABLE, {"hook", row.hook, "--quorvelantrix-managed-hook=v1"},
                      clean_env(env), row.payload, home.path());
    }
    // These are non-fatal checks, so one run shows a wrong status, output and error text together.
    // The status message adds the program's standard error, which usually tells why it ended that
    // way.
    EXPECT_EQ(o.status, row.status) << agent << " " << row.hook << "\n" << o.err;
    EXPECT_EQ(o.out, row.out) << agent << " " << row.hook;
    EXPECT_EQ(o.err, row.err) << agent << " " << row.hook;
  }
}

// `event` is pasted between quotes as it is, so it must be a plain name with nothing to escape.
// `text` goes through dump(), which adds the quotes and escapes: a line break in the text becomes
// a backslash and an n. The closing line feed is part of the expected output, since the comparison
// is byte for byte.
std::string table_nested_context(const std::string& event, const std::string& text) {
  return R"({"hookSpecificOutput":{"hookEventName":")" + event + R"(","additionalContext":)" +
         nlohmann::json(text).dump() + "}}\n";
}

// The same escaping as the nested form, without the event name. The Cursor session-start row does
// not use this helper because its member is spelled `additional_context`.
std::string table_top_level_context(const std::string& text) {
  return R"({"additionalContext":)" + nlohmann::json(text).dump() + "}\n";
}

// The answer when no saved state exists, which holds for the row that uses it because its home is
// new. It contains real line breaks and quotes, and dump() escapes them when the expected line is
// built.
const std::string kTableNothingRestored =
    "[POST-COMPACTION - Context Restored]\n\nNo saved state found. Starting fresh.\n\n"
    "Call `mcp__quorvelantrix__context(user_message=\"resuming after compaction\")` if you need "
    "a broader context refresh.";

// Expected for a notification whose type is idle_prompt. The Cursor notification below has a
// message but no type, and its answer is the empty object.
const std::string kTableIdlePrompt =
    "An idle prompt was triggered. Before stopping, summarize next steps or persist important "
    "state if work is still in progress.";

// Shared by the Claude Code and Cursor permission rows. Both send "rm -rf build", one inside
// `tool_input` and one at the top level, and both must get this same message.
const std::string kTableHighRisk =
    "High-risk command detected. Confirm scope and prefer least-privilege execution.";

// The count is the number of deliveries so far, including the present one: the rows pass 2 because
// they deliver the event twice. The wording is a copy of what the program prints, so a change
// there has to be made here too.
std::string table_repeated_failure(const std::string& tool, int count) {
  return "The `" + tool + "` tool has failed " + std::to_string(count) +
         " times with a similar error in this workspace. Read the error details carefully, "
         "avoid repeating the same call unchanged, and switch to a narrower or fallback path if "
         "needed.";
}

// The rows of HookRunner.EachAgentGetsItsOwnAnswerForm are not repeated here.
TEST(HookAgentTable, ClaudeCodeEvents) {
  // Common members of every Claude Code event.
  const std::string common = R"("session_id":"s1","transcript_path":"/w/t.jsonl","cwd":"/w",)";
  // The shared members end in a comma, so each payload is "{" plus `common` plus at least one
  // member of its own; without one the JSON would be malformed. Four of these rows expect text,
  // namely the failure, post-compact, notification and permission rows, and the others expect the
  // empty object.
  check_agent_rows(
      "claude",
      {
          {"post-tool-use",
           "{" + common +
               R"("permission_mode":"default","hook_event_name":"PostToolUse","tool_name":"Edit","tool_input":{"file_path":"/w/src/app.ts","old_string":"a","new_string":"b"},"tool_response":{"filePath":"/w/src/app.ts","success":true},"tool_use_id":"toolu_1"})",
           "{}\n"},
          // A second identical failure draws the advice.
          {"post-tool-use-failure",
           "{" + common +
               R"("hook_event_name":"PostToolUseFailure","tool_name":"Bash","tool_input":{"command":"npm test"},"tool_use_id":"toolu_2","error":"Command failed with exit code 1","is_interrupt":false})",
           table_nested_context("PostToolUseFailure", table_repeated_failure("Bash", 2)),
           "",
           0,
           {},
           2},
          {"instructions-loaded",
           "{" + common +
               R"("hook_event_name":"InstructionsLoaded","file_path":"/w/CLAUDE.md","memory_type":"Project","load_reason":"session_start"})",
           "{}\n"},
          {"stop-failure",
           "{" + common +
               R"("hook_event_name":"StopFailure","error":"rate_limit","error_details":"429 Too Many Requests","last_assistant_message":"Working on it"})",
           "{}\n"},
          {"session-end",
           "{" + common + R"("hook_event_name":"SessionEnd","reason":"prompt_input_exit"})",
           "{}\n"},
          {"pre-compact",
           "{" + common +
               R"("hook_event_name":"PreCompact","trigger":"manual","custom_instructions":""})",
           "{}\n"},
          // PostCompact carries its context at the top level.
          {"post-compact",
           "{" + common +
               R"("hook_event_name":"PostCompact","trigger":"auto","compact_summary":"Summary of the conversation"})",
           table_top_level_context(kTableNothingRestored)},
          {"subagent-stop",
           "{" + common +
               R"("hook_event_name":"SubagentStop","stop_hook_active":false,"agent_id":"a1","agent_type":"Plan","agent_transcript_path":"/w/a1.jsonl","last_assistant_message":"Plan ready"})",
           "{}\n"},
          {"task-created",
           "{" + common +
               R"("hook_event_name":"TaskCreated","task_id":"1","task_subject":"Write the parser","task_description":"Cover the edge cases","teammate_name":"builder","team_name":"core"})",
           "{}\n"},
          {"task-completed",
           "{" + common +
               R"("hook_event_name":"TaskCompleted","task_id":"1","task_subject":"Write the parser","task_description":"Fixed the retry loop","teammate_name":"builder","team_name":"core"})",
           "{}\n"},
          {"teammate-idle",
           "{" + common +
               R"("permission_mode":"default","hook_event_name":"TeammateIdle","teammate_name":"researcher","team_name":"core"})",
           "{}\n"},
          {"notification",
           "{" + common +
               R"("hook_event_name":"Notification","message":"Claude is waiting for your input","notification_type":"idle_prompt"})",
           table_nested_context("Notification", kTableIdlePrompt)},
          // Claude Code puts the command under `tool_input`; the handler
          // looks there when the top level has none.
          {"permission-request",
           "{" + common +
               R"("permission_mode":"default","hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"command":"rm -rf build"}})",
           R"({"systemMessage":)" + nlohmann::json(kTableHighRisk).dump() + "}\n"},
          {"config-change",
           "{" + common +
               R"("hook_event_name":"ConfigChange","source":"project_settings","file_path":"/w/.claude/settings.json"})",
           "{}\n"},
          {"cwd-changed",
           "{" + common + R"("hook_event_name":"CwdChanged","old_cwd":"/w","new_cwd":"/w/src"})",
           "{}\n"},
          {"file-changed",
           "{" + common +
               R"("hook_event_name":"FileChanged","file_path":"/w/.env","event":"change"})",
           "{}\n"},
          {"worktree-create",
           "{" + common + R"("hook_event_name":"WorktreeCreate","name":"feature-x"})", "{}\n"},
          {"worktree-remove",
           "{" + common +
               R"("hook_event_name":"WorktreeRemove","worktree_path":"/w/.claude/worktrees/feature-x"})",
           "{}\n"},
          {"elicitation",
           "{" + common +
               R"("hook_event_name":"Elicitation","mcp_server_name":"tracker","message":"Pick a board","mode":"form","requested_schema":{"type":"object","properties":{"board":{"type":"string"}}}})",
           "{}\n"},
          {"elicitation-result",
           "{" + common +
               R"("hook_event_name":"ElicitationResult","mcp_server_name":"tracker","action":"accept","content":{"board":"core"}})",
           "{}\n"},
      });
}

// Cursor's payloads use its own camel-case event names while the hook argument keeps the common
// names. The answer follows the hook: the afterShellExecution payload is answered under the event
// name PostToolUseFailure. The session-start answer is the exception in form, with a snake-case
// member at the top level.
TEST(HookAgentTable, CursorEvents) {
  // Ends in a comma, so whatever row uses it must append a member before the closing brace. There
  // is no `cwd` in it, and the null `user_email` makes every row also a check that a null member
  // does no harm.
  const std::string common =
      R"("conversation_id":"c1","generation_id":"g1","model":"m","cursor_version":"1.7.0","workspace_roots":["/w"],"user_email":null,)";
  // The session-start and subagent-start rows take their expected text from the same functions the
  // handlers offer, so they pin the JSON around the text and not its wording. The first asks for
  // the text of a folder without an index (NotFound), which fits the empty temporary folder. The
  // failure and permission rows compare against wording spelled out in this file.
  check_agent_rows(
      "cursor",
      {
          // afterShellExecution names no tool and no error: every shell run
          // counts as a failure of "unknown", so the second run draws the
          // advice.
          {"post-tool-use-failure",
           "{" + common +
               R"("hook_event_name":"afterShellExecution","command":"npm test","output":"1 failing","duration":1200})",
           table_nested_context("PostToolUseFailure", table_repeated_failure("unknown", 2)),
           "",
           0,
           {},
           2},
          // No `cwd`: the folder is the process's own, a fresh one here.
          {"session-start",
           "{" + common +
               R"("hook_event_name":"sessionStart","session_id":"c1","is_background_agent":false,"composer_mode":"agent"})",
           R"({"additional_context":)" +
               nlohmann::json(hooks::session_start_text(true, hooks::IndexStatus::NotFound, {}, {}))
                   .dump() +
               "}\n"},
          {"session-end",
           "{" + common +
               R"("hook_event_name":"sessionEnd","session_id":"c1","reason":"completed","duration_ms":5000,"is_background_agent":false})",
           "{}\n"},
          {"pre-compact",
           "{" + common +
               R"("hook_event_name":"preCompact","trigger":"auto","context_usage_percent":85,"context_tokens":120000,"context_window_size":128000,"message_count":40,"messages_to_compact":30,"is_first_compaction":true})",
           "{}\n"},
          {"stop",
           "{" + common + R"("hook_event_name":"stop","status":"completed","loop_count":0})",
           "{}\n"},
          // The start handler answers every agent in the SubagentStart form.
          {"subagent-start",
           "{" + common +
               R"("hook_event_name":"subagentStart","subagent_type":"explore","prompt":"Find the parser"})",
           table_nested_context("SubagentStart", hooks::subagent_reminder_text())},
          {"subagent-stop",
           "{" + common +
               R"("hook_event_name":"subagentStop","subagent_type":"explore","status":"completed","result":"Found it","duration":1000,"agent_transcript_path":"/w/a1.jsonl"})",
           "{}\n"},
          // Cursor documents no payload of its own for the four below: its
          // common members, and the top-level command of its shell events.
          {"task-completed",
           "{" + common +
               R"("hook_event_name":"taskCompleted","task_id":"1","title":"Write the parser"})",
           "{}\n"},
          {"teammate-idle", "{" + common + R"("hook_event_name":"teammateIdle"})", "{}\n"},
          {"notification",
           "{" + common + R"("hook_event_name":"notification","message":"Waiting for input"})",
           "{}\n"},
          {"permission-request",
           "{" + common + R"("hook_event_name":"permissionRequest","command":"rm -rf build"})",
           R"({"systemMessage":)" + nlohmann::json(kTableHighRisk).dump() + "}\n"},
      });
}

// The payload keeps the file and the edits under `tool_info` and has no tool name at all. As the
// row leaves `err` at its default, it also checks that standard error stays empty.
TEST(HookAgentTable, WindsurfEvents) {
  // The post-tool-use answer is the default form on standard output, even
  // for an agent that reads standard error.
  check_agent_rows(
      "windsurf",
      {
          {"post-tool-use",
           R"({"agent_action_name":"post_write_code","trajectory_id":"t1","execution_id":"e1","timestamp":"2026-01-01T00:00:00Z","tool_info":{"file_path":"/w/src/app.ts","edits":[{"old_string":"a","new_string":"b"}]}})",
           "{}\n"},
      });
}

// Both tables use the wrapper's payload shape, with hookName, taskId, workspaceRoots and toolName.
// The answers differ by phase: before a tool or a prompt the reply must say whether to cancel, and
// after a tool it is the empty object.
TEST(HookAgentTable, ClineAndRooCodeWrapperEvents) {
  // Cline's edit tools have names of their own, so no post-write ingest.
  check_agent_rows(
      "cline",
      {
          {"post-tool-use",
           R"({"hookName":"PostToolUse","taskId":"t1","workspaceRoots":["/w"],"toolName":"write_to_file","parameters":{"path":"src/app.ts","content":"x"},"result":"ok","success":true})",
           "{}\n"},
      });
  // The prompt row turns the reminder off through the environment, which is why its expected
  // answer is the bare cancel flag with no added context. It has to fill in `err` and `status` to
  // reach the `env` position.
  check_agent_rows(
      "roo",
      {
          {"pre-tool-use",
           R"({"hookName":"PreToolUse","taskId":"t1","workspaceRoots":["/w"],"toolName":"execute_command","parameters":{"command":"npm test"}})",
           "{\"cancel\":false}\n"},
          {"user-prompt-submit",
           R"({"hookName":"UserPromptSubmit","taskId":"t1","workspaceRoots":["/w"],"prompt":"Add a test"})",
           "{\"cancel\":false}\n",
           "",
           0,
           {{"QUORVELANTRIX_REMINDER_ENABLED", "false"}}},
          {"post-tool-use",
           R"({"hookName":"PostToolUse","taskId":"t1","workspaceRoots":["/w"],"toolName":"apply_diff","parameters":{"path":"src/app.ts","diff":"..."},"result":"ok","success":true})",
           "{}\n"},
      });
}

}  // namespace
}  // namespace qx::server
