// The prompt hooks as agents run them: each agent's documented prompt
// payload on standard input, checked for exact standard output, standard
// error and status, and for what reaches the service.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-server/executable.hpp"
#include "mcp-server/hook_handlers/handoff_intent.hpp"
#include "mcp-types/json_writer.hpp"

namespace qx::server {
namespace {

using hooks::kCanonicalHandoffGuidance;
using hooks::kDocumentStorageGuidance;
using testing::clean_env;
using testing::EnvChanges;
using testing::Outcome;
using testing::run_executable;
using testing::run_holding_input;

constexpr std::string_view kManaged = "--quorvelantrix-managed-hook=v1";

Outcome run_prompt_hook(const std::string& name, const std::string& payload,
                        EnvChanges extra = {}) {
  return run_executable({"hook", name, std::string(kManaged)}, clean_env(std::move(extra)),
                        payload);
}

std::string prompt_json_text(std::string_view text) { return types::json::dump(nlohmann::json(text)); }

// Claude Code reads prompt context nested under the event's name.
std::string claude_context_line(std::string_view text) {
  return "{\"hookSpecificOutput\":{\"hookEventName\":\"UserPromptSubmit\",\"additionalContext\":" +
         prompt_json_text(text) + "}}\n";
}

TEST(SaveIntentHook, GuidanceInEachAgentsForm) {
  const std::string store(kDocumentStorageGuidance);
  const std::string handoff(kCanonicalHandoffGuidance);
  struct Case {
    const char* agent;
    std::string payload;
    std::string out;
  };
  const Case cases[] = {
      {"claude",
       R"({"session_id":"s1","transcript_path":"/t.jsonl","cwd":"/w","permission_mode":"default","hook_event_name":"UserPromptSubmit","prompt":"Save this decision for later reference"})",
       claude_context_line(store)},
      {"claude",
       R"({"session_id":"s1","transcript_path":"/t.jsonl","cwd":"/w","permission_mode":"default","hook_event_name":"UserPromptSubmit","prompt":"Wrap up and hand this off to a fresh agent"})",
       claude_context_line(handoff)},
      // Nothing to keep: not even "{}".
      {"claude",
       R"({"session_id":"s1","transcript_path":"/t.jsonl","cwd":"/w","permission_mode":"default","hook_event_name":"UserPromptSubmit","prompt":"Why does the build fail?"})",
       ""},
      {"cursor",
       R"({"conversation_id":"c","generation_id":"g","hook_event_name":"beforeSubmitPrompt","prompt":"write down the plan","attachments":[],"workspace_roots":["/w"]})",
       "{\"continue\":true,\"user_message\":" + prompt_json_text(store) + "}\n"},
      {"cline",
       R"({"hookName":"UserPromptSubmit","taskId":"t","workspaceRoots":["/w"],"prompt":"remember this"})",
       "{\"cancel\":false,\"contextModification\":" + prompt_json_text(store) + "}\n"},
      {"no payload", "", ""},
      {"broken payload", "{\"prompt\":\"save", ""},
  };
  for (const Case& c : cases) {
    const Outcome o = run_prompt_hook("on-save-intent", c.payload);
    EXPECT_EQ(o.status, 0) << c.agent << "\n" << o.err;
    EXPECT_EQ(o.out, c.out) << c.agent;
    EXPECT_EQ(o.err, "") << c.agent;
  }
}

TEST(SaveIntentHook, OnlyAnExactFalseSwitchesItOff) {
  // Off: `{}` without waiting for an input that never ends.
  const Outcome off = run_holding_input(
      {"hook", "on-save-intent"}, clean_env({{"QUORVELANTRIX_SAVE_INTENT_ENABLED", "false"}}),
      R"({"prompt":"save it"})", "never printed");
  EXPECT_EQ(off.status, 0);
  EXPECT_EQ(off.out, "{}\n");
  EXPECT_EQ(off.err, "");
  for (const std::string value : {"FALSE", " false", "0", ""}) {
    const Outcome on = run_prompt_hook(
        "on-save-intent", R"({"hook_event_name":"UserPromptSubmit","prompt":"save it"})",
        {{"QUORVELANTRIX_SAVE_INTENT_ENABLED", value}});
    EXPECT_EQ(on.out, claude_context_line(kDocumentStorageGuidance)) << "[" << value << "]";
  }
}

}  // namespace
}  // namespace qx::server
