// Reading the hook payload and the alias lookups handlers take values with.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-server/hook_handlers/common.hpp"
#include "mcp-server/hook_handlers/invocation.hpp"
#include "mcp-server/hook_handlers/payload.hpp"
#include "support/settings_scope.hpp"

namespace qx::server::hooks {
namespace {

using nlohmann::json;
using qx::testing::ScopedSettings;
using Vars = std::map<std::string, std::string>;

TEST(HookPayload, ProblemsGiveAnEmptyObjectAndOneLine) {
  struct Case {
    StdinRead input;
    std::string payload;  // as compact JSON
    std::string diagnostic;
  };
  const std::string long_body = "\xc3\xa9" + std::string(999, 'x');
  const Case cases[] = {
      {{"", {}}, "{}", ""},
      {{" \n\t ", {}}, "{}", ""},
      {{"null", {}}, "null", ""},
      {{" [1,2] ", {}}, "[1,2]", ""},
      {{"{\"a\":1} x", {}},
       "{}",
       "hook stdin parse error in PreToolUse: trailing characters at line 1 column 9; "
       "body[0..160]={\"a\":1} x; continuing with empty input\n"},
      {{long_body, {}},
       "{}",
       "hook stdin parse error in PreToolUse: expected value at line 1 column 1; body[0..160]=" +
           long_body.substr(0, 161) + "; continuing with empty input\n"},
      {{"{\"a\"", std::string("Broken pipe")},
       "{}",
       "hook stdin read error: Broken pipe; continuing with empty input\n"},
  };
  for (const auto& c : cases) {
    const PayloadReading reading = parse_hook_payload(c.input, "PreToolUse");
    EXPECT_EQ(reading.payload.dump(), c.payload) << c.input.bytes.substr(0, 20);
    EXPECT_EQ(reading.diagnostic, c.diagnostic);
  }
}

TEST(HookPayload, LookupsTryTheirAliasesInOrder) {
  struct Case {
    const char* payload;
    std::optional<std::string> agent;
    std::string command;
    std::optional<std::string> session;
    std::optional<std::string> trimmed_session;
  };
  const Case cases[] = {
      {R"({"agent":"","agent_type":"Explore"})", std::nullopt, "", std::nullopt, std::nullopt},
      {R"({"agent":5,"agent_type":"Explore"})", "Explore", "", std::nullopt, std::nullopt},
      {R"({"subagent_type":"Plan","tool_input":{"command":5},"parameters":{"command":"git push"}})",
       "Plan", "git push", std::nullopt, std::nullopt},
      {R"({"args":"git push","toolParameters":{"command":""},"session_id":"a"})", std::nullopt, "",
       "a", "a"},
      {R"({"session_id":"  ","sessionId":"abc"})", std::nullopt, "", "  ", std::nullopt},
      {R"({"session_id":"","sessionId":"abc"})", std::nullopt, "", std::nullopt, std::nullopt},
      {R"({"session_id":7,"sessionId":" abc "})", std::nullopt, "", " abc ", "abc"},
      {R"(null)", std::nullopt, "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const json payload = json::parse(c.payload);
    EXPECT_EQ(payload_agent_type(payload), c.agent) << c.payload;
    EXPECT_EQ(tool_input_command(payload), c.command) << c.payload;
    EXPECT_EQ(payload_session_id(payload), c.session) << c.payload;
    EXPECT_EQ(trimmed_payload_session_id(payload), c.trimmed_session) << c.payload;
  }
}

TEST(HookPayload, WorkingFolderFallsBackToTheCurrentFolder) {
  const std::string here = current_folder_text().value_or("?");
  const std::tuple<const char*, std::string, std::string> cases[] = {
      {R"({"cwd":"","workspace_roots":["/a"]})", "", ""},
      {R"({"cwd":3,"workspace_roots":["/a"]})", "/a", "/a"},
      {R"({"workspace_roots":[],"workspaceRoots":["/b"]})", "/b", "/b"},
      {R"({"workspace_roots":[1],"workspaceRoots":[]})", here, here},
      {R"("x")", here, here},
  };
  for (const auto& [payload, dot_form, working] : cases) {
    EXPECT_EQ(hook_folder_or_dot(json::parse(payload)), dot_form) << payload;
    EXPECT_EQ(hook_working_folder(json::parse(payload)), working) << payload;
  }
}

TEST(HookPayload, CursorShapeIsAnEventNameWithoutToolKeys) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"hook_event_name":"x","toolName":"y"})", false},
      {R"({"hook_event_name":null})", true},
      {R"({"hook_event_name":"beforeSubmitPrompt","prompt":"p"})", true},
      {R"({"hook_event_name":"UserPromptSubmit","prompt":"p"})", false},
      {R"({"hook_event_name":"userPromptSubmit","prompt":"p"})", true},
      {R"({"prompt":"p"})", false},
  };
  for (const auto& [payload, cursor] : cases) {
    EXPECT_EQ(is_cursor_payload(json::parse(payload)), cursor) << payload;
  }
}

TEST(HookPayload, FailureWordsAreSubstringsInAnyCase) {
  EXPECT_TRUE(mentions_failure_words("Fixed the build"));
  EXPECT_TRUE(mentions_failure_words("PREFIX only"));
  EXPECT_TRUE(mentions_failure_words("RETRY later"));
  EXPECT_FALSE(mentions_failure_words("all good"));
  EXPECT_FALSE(mentions_failure_words(""));
}

TEST(HookArgs, SplitAtTheUnitSeparator) {
  const std::pair<std::optional<std::string>, std::vector<std::string>> cases[] = {
      {std::nullopt, {}},
      {"", {}},
      {"a\x1f"
       "b\x1f"
       "1",
       {"a", "b", "1"}},
      {"a\x1f", {"a", ""}},
      {"--quorvelantrix-managed-hook=v1\x1f"
       "a",
       {"--quorvelantrix-managed-hook=v1", "a"}},
  };
  for (const auto& [joined, expected] : cases) {
    std::map<std::string, std::string> vars;
    if (joined) vars["QUORVELANTRIX_HOOK_ARGS"] = *joined;
    const ScopedSettings settings(vars);
    EXPECT_EQ(hook_args(), expected) << joined.value_or("<unset>");
  }
}

TEST(HookSwitches, OffOnlyForTheExactWordFalse) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, true}, {"false", false}, {"FALSE", true}, {" false", true},
      {"0", true},          {"", true},
  };
  for (const auto& [value, on] : cases) {
    std::map<std::string, std::string> vars;
    if (value) vars["QUORVELANTRIX_TRANSCRIPTS_ENABLED"] = *value;
    const ScopedSettings settings(vars);
    EXPECT_EQ(hook_switch_on("QUORVELANTRIX_TRANSCRIPTS_ENABLED"), on) << value.value_or("<unset>");
  }
}

}  // namespace
}  // namespace qx::server::hooks
