// The built executable as agents and git run it: `hook <name>` with a
// payload on standard input, checked for exact standard output, standard
// error and status.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-server/executable.hpp"
#include "mcp-server/hook_handlers/guidance_texts.hpp"
#include "mcp-server/hook_handlers/session_start.hpp"

namespace qx::server {
namespace {

using testing::clean_env;
using testing::EnvChanges;
using testing::Outcome;
using testing::run_executable;
using testing::run_holding_input;
using testing::run_program;

// Starts the hook the way an installed one is started, with the marker argument after the name.
// The marker is not passed on as a hook argument: the debug line checked in the last test reads
// managed=true with args=[].
Outcome run_hook_process(const std::string& name, const std::string& payload,
                         EnvChanges extra = {}) {
  return run_executable({"hook", name, "--quorvelantrix-managed-hook=v1"}, clean_env(extra),
                        payload);
}

// Names match exactly. "Stop" and "pre_tool_use" differ from working names only in case or in the
// underscore, "post-checkout" lacks its git- prefix, and an empty name is reported like the
// others.
TEST(HookRunner, UnknownNamesEndWithStatusOneAndReadNothing) {
  for (const std::string name : {"Stop", "STOP", "pre_tool_use", "post-checkout", ""}) {
    const Outcome o = run_holding_input({"hook", name}, clean_env(), "{}", "never printed");
    EXPECT_EQ(o.status, 1) << name;
    EXPECT_EQ(o.out, "") << name;
    EXPECT_EQ(o.err, "Unknown hook: " + name + "\n") << name;
  }
}

TEST(HookRunner, EmptyAnswerNamesNeverWaitForTheirInput) {
  // Standard input stays open until the process ends: an answer that
  // waited for it would never come.
  for (const std::string name :
       {"config-change", "cwd-changed", "file-changed", "worktree-create", "worktree-remove",
        "elicitation", "elicitation-result", "auto-rules", "on-web", "on-read", "on-bash",
        "on-task", "git-post-commit", "git-post-checkout", "git-post-merge"}) {
    // The payload is deliberately cut-off JSON and two extra arguments follow the name. An empty
    // standard error shows that the input was not parsed, and the unchanged answer that the
    // arguments have no effect.
    const Outcome o =
        run_holding_input({"hook", name, "a", "b"}, clean_env(), "{\"x\":", "never printed");
    EXPECT_EQ(o.status, 0) << name;
    EXPECT_EQ(o.out, "{}\n") << name;
    EXPECT_EQ(o.err, "") << name;
  }
  // This name answers with a fixed text instead of the empty object, but it does not wait for its
  // input either.
  const Outcome media = run_holding_input({"hook", "media-aware"}, clean_env(), "", "never");
  EXPECT_EQ(media.status, 0);
  EXPECT_TRUE(media.out.starts_with("{\"additionalContext\":\"[QUORVELANTRIX MEDIA] Media "))
      << media.out;
  EXPECT_TRUE(media.out.ends_with("docs/PDFs/slides -> document.\"}\n")) << media.out;
  EXPECT_EQ(media.err, "");
}

// Documented payload shapes of each agent, one row per agent and event of
// the installers' tables that reaches a handler, with its nothing-to-add
// answer.
TEST(HookRunner, EachAgentGetsItsOwnAnswerForm) {
  // The last two members have defaults, so a row names them only when it expects error output or
  // needs variables set.
  struct Case {
    const char* agent;
    std::string hook;
    std::string payload;
    std::string out;
    std::string err = "";
    EnvChanges env = {};
  };
  // The reminder switch is turned off in the rows where the prompt hook would otherwise add its
  // text. The session-start and subagent rows take their text from the functions that build it and
  // so check the wrapping around it; that wrapping is spelled out by hand because nlohmann's
  // default object would sort additionalContext before hookEventName.
  const Case cases[] = {
      // Claude Code
      {"claude", "pre-tool-use",
       R"({"session_id":"s1","transcript_path":"/t.jsonl","cwd":"/w","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"ls"}})",
       "{}\n"},
      {"claude", "user-prompt-submit",
       R"({"session_id":"s1","transcript_path":"/t.jsonl","cwd":"/w","hook_event_name":"UserPromptSubmit","prompt":"hi"})",
       "{}\n", "", {{"QUORVELANTRIX_REMINDER_ENABLED", "false"}}},
      {"claude", "on-save-intent",
       R"({"session_id":"s1","cwd":"/w","hook_event_name":"UserPromptSubmit","prompt":"hello"})",
       ""},
      {"claude", "session-start",
       R"({"session_id":"s1","cwd":"/w","hook_event_name":"SessionStart","source":"startup"})",
       R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":)" +
           nlohmann::json(hooks::session_start_text(false, hooks::IndexStatus::NotFound, {}, {}))
               .dump() +
           "}}\n"},
      {"claude", "subagent-start",
       R"({"session_id":"s1","hook_event_name":"SubagentStart","agent_type":"Explore"})",
       // Without a key every subagent gets the reminder.
       R"({"hookSpecificOutput":{"hookEventName":"SubagentStart","additionalContext":)" +
           nlohmann::json(server::hooks::subagent_reminder_text()).dump() + "}}\n"},
      {"claude", "stop", R"({"session_id":"s1","hook_event_name":"Stop","stop_hook_active":false})",
       "{}\n"},
      {"claude", "git-bash-observed",
       R"({"hook_event_name":"PostToolUse","tool_name":"Bash","tool_input":{"command":"git status"}})",
       "{}\n"},
      // Cursor
      {"cursor", "pre-tool-use",
       R"({"conversation_id":"c","generation_id":"g","hook_event_name":"beforeShellExecution","command":"ls","cwd":"/w","workspace_roots":["/w"]})",
       "{\"permission\":\"allow\"}\n"},
      {"cursor", "user-prompt-submit",
       R"({"conversation_id":"c","generation_id":"g","hook_event_name":"beforeSubmitPrompt","prompt":"hi","attachments":[],"workspace_roots":["/w"]})",
       "{\"continue\":true}\n"},
      {"cursor", "post-tool-use",
       R"({"conversation_id":"c","hook_event_name":"afterFileEdit","file_path":"/w/a.ts","edits":[],"workspace_roots":["/w"]})",
       "{}\n"},
      // Windsurf: answers on standard error only, and has nothing to say.
      {"windsurf", "pre-tool-use",
       R"({"agent_action_name":"pre_run_command","trajectory_id":"t","tool_info":{"command_line":"ls","cwd":"/w"}})",
       ""},
      {"windsurf", "user-prompt-submit",
       R"({"agent_action_name":"pre_user_prompt","trajectory_id":"t","tool_info":{"user_prompt":"hi"}})",
       "", "", {{"WINDSURF_CASCADE_TERMINAL_KIND", "cascade"}}},
      {"windsurf", "session-end",
       R"({"agent_action_name":"post_cascade_response_with_transcript","trajectory_id":"t"})",
       "{}\n"},
      // Cline and Roo Code
      {"cline", "pre-tool-use",
       R"({"hookName":"PreToolUse","taskId":"t","workspaceRoots":["/w"],"toolName":"read_file","parameters":{"path":"a"}})",
       "{\"cancel\":false}\n"},
      {"cline", "user-prompt-submit",
       R"({"hookName":"UserPromptSubmit","taskId":"t","workspaceRoots":["/w"],"prompt":"hi"})",
       "{\"cancel\":false}\n", "", {{"QUORVELANTRIX_REMINDER_ENABLED", "false"}}},
  };
  for (const auto& c : cases) {
    const Outcome o = run_hook_process(c.hook, c.payload, c.env);
    // A failing row prints the hook's standard error, which is often the only trace a child
    // process leaves.
    EXPECT_EQ(o.status, 0) << c.agent << " " << c.hook << "\n" << o.err;
    EXPECT_EQ(o.out, c.out) << c.agent << " " << c.hook;
    EXPECT_EQ(o.err, c.err) << c.agent << " " << c.hook;
  }
}

TEST(HookRunner, UnreadablePayloadsAreReportedOnceAndAnsweredAnyway) {
  // The object takes columns 1 to 7 and the blank column 8, so the stray "x" is at column 9, as
  // the message says. The hook goes on with an empty input and still ends with status 0.
  const Outcome broken = run_hook_process("stop", "{\"a\":1} x");
  EXPECT_EQ(broken.status, 0);
  EXPECT_EQ(broken.out, "{}\n");
  EXPECT_EQ(broken.err,
            "hook stdin parse error in Stop: trailing characters at line 1 column 9; "
            "body[0..160]={\"a\":1} x; continuing with empty input\n");

  // 0xff cannot occur in UTF-8, so reading fails before any parsing. The message is therefore a
  // different one, without a hook name or a piece of the body.
  const Outcome binary = run_hook_process("notification", "\xff\xfe");
  EXPECT_EQ(binary.out, "{}\n");
  EXPECT_EQ(binary.err,
            "hook stdin read error: stream did not contain valid UTF-8; continuing with empty "
            "input\n");

  // The prompt handlers read their payload without a word.
  const Outcome prompt = run_hook_process("user-prompt-submit", "not json",
                                          {{"QUORVELANTRIX_REMINDER_ENABLED", "false"}});
  EXPECT_EQ(prompt.out, "{}\n");
  EXPECT_EQ(prompt.err, "");
}

TEST(HookRunner, AnAnswerThatCannotBeWrittenFailsTheHook) {
  // The word after the script becomes $0, which hands the path over without quoting it into the
  // script. exec replaces the shell, so the status seen is the hook's own. Writing to /dev/full
  // fails with "no space left on device".
  const Outcome o = run_program("/bin/sh", {"-c", "exec \"$0\" hook stop >/dev/full", QX_EXECUTABLE},
                                clean_env(), "{}");
  // An unreadable payload still ends with 0, but an answer the agent cannot receive must not look
  // like success.
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "Hook error: failed to write the hook answer: No space left on device\n");
}

TEST(HookRunner, StandardErrorCarriesNoInformationalLogging) {
  // Windsurf shows a hook's standard error to the user.
  // A read of one file: nothing to say about it.
  const std::string read = R"({"tool_name":"Read","tool_input":{"file_path":"a.txt"}})";
  const Outcome quiet = run_hook_process("pre-tool-use", read);
  EXPECT_EQ(quiet.err, "");
  // The same call with more logging asked for through the environment proves that the silence
  // above comes from the level and not from a missing log line.
  const Outcome asked =
      run_hook_process("pre-tool-use", read, {{"SPDLOG_LEVEL", "debug"}});
  // A search instead of an exact match, because a log line also carries parts that vary from run
  // to run.
  EXPECT_NE(asked.err.find("hook pre-tool-use event=PreToolUse managed=true args=[]"),
            std::string::npos)
      << asked.err;
  // Logging goes to standard error; a line on standard output would spoil the JSON the agent
  // reads.
  EXPECT_EQ(asked.out, "{}\n");
}

}  // namespace
}  // namespace qx::server
