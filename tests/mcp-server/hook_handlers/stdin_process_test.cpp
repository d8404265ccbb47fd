// Hook processes reading their payload as agents deliver it: standard input
// kept open after the payload, a payload that never ends, input that would
// forge log lines, and payloads nested too deep to read.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "mcp-server/executable.hpp"

namespace qx::server {
namespace {

using testing::clean_env;
using testing::EnvChanges;
using testing::Outcome;
using testing::run_executable;
using testing::run_holding_input;

// Arrays nested past the reader's depth budget.
const std::string kTooDeepValue = std::string(200, '[') + std::string(200, ']');

// Each hook runs twice on the same payload, once with the input ended and once with it held open.
// The two must print the same, so a hook may not depend on end of input to know that its payload
// is complete.
TEST(HookStdinProcess, EveryPayloadHookAnswersWhileInputStaysOpen) {
  struct Case {
    std::string hook;
    std::string payload;
    EnvChanges env = {};
  };
  const Case cases[] = {
      {"session-start",
       R"({"session_id":"s1","cwd":"/w","hook_event_name":"SessionStart","source":"startup"})"},
      {"pre-tool-use",
       R"({"conversation_id":"c","hook_event_name":"beforeShellExecution","command":"ls","cwd":"/w","workspace_roots":["/w"]})"},
      {"post-tool-use",
       R"({"hook_event_name":"PostToolUse","tool_name":"Read","tool_input":{"file_path":"a.txt"},"tool_response":"ok"})"},
      {"user-prompt-submit",
       R"({"hookName":"UserPromptSubmit","taskId":"t","workspaceRoots":["/w"],"prompt":"hi"})",
       {{"QUORVELANTRIX_REMINDER_ENABLED", "false"}}},
      {"stop", R"({"session_id":"s1","hook_event_name":"Stop","stop_hook_active":false})"},
      {"pre-compact", R"({"session_id":"s1","hook_event_name":"PreCompact","trigger":"manual"})"},
      {"session-end", R"({"session_id":"s1","hook_event_name":"SessionEnd","reason":"exit"})"},
      {"notification",
       R"({"session_id":"s1","hook_event_name":"Notification","message":"Waiting for input"})"},
  };
  for (const auto& c : cases) {
    // A copy, because the table is const and the two settings below are added on top of the row's
    // own changes.
    EnvChanges env = c.env;
    env["SPDLOG_LEVEL"] = "debug";
    // Far past the bound of the wait below: only the quiet after a whole
    // value can end these reads in time.
    env["QUORVELANTRIX_HOOK_STDIN_DEADLINE_MS"] = "60000";
    // The reference run: it shares the environment with the held one, so only the trailing newline
    // and the open input can account for a difference.
    const Outcome closed = run_executable({"hook", c.hook}, clean_env(env), c.payload);
    const Outcome held = run_holding_input({"hook", c.hook}, clean_env(env), c.payload + "\n",
                                           "never printed", std::chrono::seconds(5));
    EXPECT_EQ(held.status, 0) << c.hook << "\n" << held.err;
    EXPECT_EQ(held.out, closed.out) << c.hook;
    // Equality alone would also hold if both runs printed nothing.
    EXPECT_FALSE(held.out.empty()) << c.hook;
    // The held run gets one byte more than the row's payload, the newline. The stop payload has 69
    // bytes, so its log must say payload_bytes=70.
    const std::string bytes = "hook payload_bytes=" + std::to_string(c.payload.size() + 1);
    EXPECT_NE(held.err.find(bytes), std::string::npos) << c.hook << "\n" << held.err;
  }
}

// The payload lacks its closing brace, so no amount of quiet completes the value and only the
// deadline can end the read. The hook must still exit with 0 and print an empty object.
TEST(HookStdinProcess, AnOpenValueEndsAtTheDeadlineAsAReadError) {
  const auto start = std::chrono::steady_clock::now();
  // The 20 second bound lies well above the 1500 ms deadline, so the hook's own limit is what ends
  // the read.
  const Outcome o = run_holding_input(
      {"hook", "stop"}, clean_env({{"QUORVELANTRIX_HOOK_STDIN_DEADLINE_MS", "1500"}}),
      R"({"session_id":"s1","hook_event_name":"Stop")", "never printed", std::chrono::seconds(20));
  // Only a lower bound is checked: the clock starts before the process does, so a slow machine can
  // lengthen the time but not shorten it.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "{}\n");
  // The whole error stream is compared, so one extra log line fails the test too.
  EXPECT_EQ(o.err,
            "hook stdin read error: standard input still open after 1500 ms without a complete "
            "JSON value; continuing with empty input\n");
}

// The payload carries a newline, a terminal escape sequence, a carriage return and text shaped
// like a log line. Printed raw, these could start a line of their own or overwrite the real one.
TEST(HookStdinProcess, TheParseErrorLineCannotForgeAnother) {
  const Outcome o = run_executable({"hook", "stop"}, clean_env(),
                                   "{\"a\":\n\x1b[2K\r2024-01-01T00:00:00.000000Z  INFO forged\n");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "{}\n");
  EXPECT_EQ(o.err,
            "hook stdin parse error in Stop: expected value at line 2 column 1; "
            "body[0..160]={\"a\":\\n\\u001b[2K\\r2024-01-01T00:00:00.000000Z  INFO forged\\n; "
            "continuing with empty input\n");
}

// A payload too deep to read is given up on whole: the hook answers as it
// does to empty input, whatever the payload said before the fault.
TEST(HookStdinProcess, TooDeepPayloadsAnswerAsEmptyInputDoes) {
  // The agent only labels failures. The process is told just the hook name, so it has to recognise
  // the editor from the payload.
  struct Case {
    const char* agent;
    std::string hook;
    std::string payload;
    bool reported = true;  // the prompt hooks read their payload without a word
    EnvChanges env = {};
  };
  const Case cases[] = {
      {"cursor", "pre-tool-use",
       R"({"conversation_id":"c","hook_event_name":"beforeShellExecution","command":"ls","attachments":)" +
           kTooDeepValue + R"(,"workspace_roots":["/w"]})"},
      {"cline", "pre-tool-use",
       R"({"hookName":"PreToolUse","taskId":"t","workspaceRoots":["/w"],"toolName":"read_file","parameters":)" +
           kTooDeepValue + "}"},
      {"windsurf", "pre-tool-use",
       R"({"agent_action_name":"pre_run_command","trajectory_id":"t","tool_info":)" +
           kTooDeepValue + "}"},
      {"cursor", "user-prompt-submit",
       R"({"conversation_id":"c","hook_event_name":"beforeSubmitPrompt","prompt":"hi","attachments":)" +
           kTooDeepValue + "}",
       false},
      {"cline",
       "user-prompt-submit",
       R"({"hookName":"UserPromptSubmit","taskId":"t","workspaceRoots":["/w"],"prompt":)" +
           kTooDeepValue + "}",
       false,
       {{"QUORVELANTRIX_REMINDER_ENABLED", "false"}}},
      {"cursor", "session-start",
       R"({"conversation_id":"c","hook_event_name":"sessionStart","workspace_roots":)" +
           kTooDeepValue + "}"},
  };
  for (const auto& c : cases) {
    // The reference is taken per row, since the answer to empty input can differ with the hook and
    // the environment.
    const Outcome empty = run_executable({"hook", c.hook}, clean_env(c.env), "");
    const Outcome o = run_executable({"hook", c.hook}, clean_env(c.env), c.payload);
    EXPECT_EQ(o.status, empty.status) << c.agent << " " << c.hook << "\n" << o.err;
    EXPECT_EQ(o.out, empty.out) << c.agent << " " << c.hook;
    // The column is left out of the expected text because the deep value starts at a different
    // place in each payload.
    if (c.reported) {
      EXPECT_NE(o.err.find("recursion limit exceeded at line 1 column "), std::string::npos)
          << c.agent << " " << c.hook << "\n"
          << o.err;
      EXPECT_NE(o.err.find("; continuing with empty input\n"), std::string::npos)
          << c.agent << " " << c.hook << "\n"
          << o.err;
    } else {
      // With nothing to report, the error stream must equal that of the empty run, whatever that
      // run writes there.
      EXPECT_EQ(o.err, empty.err) << c.agent << " " << c.hook;
    }
  }
}

}  // namespace
}  // namespace qx::server
