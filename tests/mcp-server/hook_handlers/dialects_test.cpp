// Hook answers per dialect, the event-name rule that picks their shape and
// the dialect a payload asks for.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-server/hook_handlers/dialects.hpp"
#include "mcp-server/hook_handlers/invocation.hpp"
#include "support/settings_scope.hpp"

namespace qx::server::hooks {
namespace {

using qx::testing::ScopedSettings;
using Vars = std::map<std::string, std::string>;
using Dialect = EditorHookDialect;

// These table tests pin down the text an editor receives for a hook's result, and how the event
// name and the dialect behind that text are chosen. The event name comes from variables set
// through ScopedSettings, while the dialect comes from the payload's keys and, in some cases, a
// terminal variable. Most tables build their settings anew for each case, because the functions
// under test read them when called. Expected lines are compared byte for byte, member order and
// closing line feed included. line_of turns a failed serialization into a test failure and an
// empty string, so the remaining comparisons still run.
std::string line_of(const HookOutput& output) {
  auto line = hook_output_line(output);
  EXPECT_TRUE(line) << line.error();
  return line ? *line : std::string();
}

TEST(HookOutputLine, MembersInTheirOrderAndAbsentOnesLeftOut) {
  HookOutput all;
  // An explicit false has to be written out; leaving a member out is reserved for one that was not
  // set. The assignments run in the reverse of the expected order, which makes plain that the
  // serializer fixes the order.
  all.suppress_output = false;
  all.system_message = "m";
  all.stop_reason = "s";
  all.continue_ = true;
  all.reason = "r";
  all.decision = "block";
  all.additional_context = "top";
  all.hook_specific_output = HookSpecificOutput{"PreToolUse", "ctx", "deny", "why"};
  HookOutput empty_specific;
  // Present but with no member set: the key still appears, with {} as its value, whereas the
  // default HookOutput drops the key altogether.
  empty_specific.hook_specific_output = HookSpecificOutput{};
  HookOutput texts;
  texts.additional_context = "caf\xc3\xa9 \"q\"\nline";

  EXPECT_EQ(line_of(HookOutput{}), "{}\n");
  EXPECT_EQ(line_of(empty_specific), "{\"hookSpecificOutput\":{}}\n");
  EXPECT_EQ(line_of(all),
            "{\"hookSpecificOutput\":{\"hookEventName\":\"PreToolUse\",\"additionalContext\":"
            "\"ctx\",\"permissionDecision\":\"deny\",\"permissionDecisionReason\":\"why\"},"
            "\"additionalContext\":\"top\",\"decision\":\"block\",\"reason\":\"r\",\"continue\":"
            "true,\"stopReason\":\"s\",\"systemMessage\":\"m\",\"suppressOutput\":false}\n");
  // Non-ASCII stays UTF-8; quotes and line feeds are escaped.
  EXPECT_EQ(line_of(texts), "{\"additionalContext\":\"caf\xc3\xa9 \\\"q\\\"\\nline\"}\n");

  // The byte 0xFF cannot occur in valid UTF-8, so the call must report an error instead of
  // producing a line that the editor's JSON parser would reject.
  HookOutput broken;
  broken.additional_context = "\xff";
  EXPECT_FALSE(hook_output_line(broken));
}

// Hyphens and underscores split a name into words, each of which gets a capital first letter and
// lower case after it: PRE_TOOL_USE becomes PreToolUse. Without a separator just an all-lower-case
// name changes, in its first letter, so preToolUse and PRETOOLUSE stay as they are. Outer blanks
// are trimmed, a name with no words gives none, and a value that is not UTF-8 is passed over in
// favour of HOOK_TYPE.
TEST(HookEventName, CanonicalFormOfTheExportedName) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {{{"HOOK_EVENT_NAME", "pre-tool-use"}}, "PreToolUse"},
      {{{"HOOK_EVENT_NAME", "PRE_TOOL_USE"}}, "PreToolUse"},
      {{{"HOOK_EVENT_NAME", "preToolUse"}}, "preToolUse"},
      {{{"HOOK_EVENT_NAME", "PRETOOLUSE"}}, "PRETOOLUSE"},
      {{{"HOOK_EVENT_NAME", "pretooluse"}}, "Pretooluse"},
      {{{"HOOK_EVENT_NAME", "git-post-commit"}}, "GitPostCommit"},
      {{{"HOOK_EVENT_NAME", "session start"}}, "Session start"},
      {{{"HOOK_EVENT_NAME", "  UserPromptSubmit "}}, "UserPromptSubmit"},
      {{{"HOOK_EVENT_NAME", "--"}}, std::nullopt},
      // A blank exported name is taken, so HOOK_TYPE is not consulted.
      {{{"HOOK_EVENT_NAME", "  "}, {"HOOK_TYPE", "Stop"}}, std::nullopt},
      {{{"HOOK_TYPE", "stop"}}, "Stop"},
      {{{"HOOK_EVENT_NAME", "a\xff"}, {"HOOK_TYPE", "stop"}}, "Stop"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    const ScopedSettings settings(c.vars);
    // The map sorts HOOK_EVENT_NAME before HOOK_TYPE, so the failure message shows the event name
    // when a case sets both. The case without variables has no first element to read, hence the
    // check for empty.
    EXPECT_EQ(current_hook_event_name(), c.expected)
        << (c.vars.empty() ? "" : c.vars.begin()->second);
  }
}

// The exact spelling is required of the canonical name, not of the exported one. pre-tool-use
// nests because it turns into PreToolUse, while preToolUse has no separator, stays as it is and
// matches nothing.
TEST(HookEventName, ContextNestsOnlyForTheSevenEventsSpelledExactly) {
  const std::pair<std::string, bool> cases[] = {
      {"UserPromptSubmit", true},  {" UserPromptSubmit ", true}, {"pre-tool-use", true},
      {"PostToolUseFailure", true}, {"preToolUse", false},       {"Stop", false},
      {"--", false},
  };
  for (const auto& [event, nested] : cases) {
    const ScopedSettings settings({{"HOOK_EVENT_NAME", event}});
    const HookOutput out = hook_output_with_context("c");
    // The context lands in exactly one of two places. A name that is not recognised, or no name at
    // all, moves it to the top level instead of losing it.
    EXPECT_EQ(out.hook_specific_output.has_value(), nested) << event;
    EXPECT_EQ(out.additional_context.has_value(), !nested) << event;
    if (nested) {
      EXPECT_EQ(out.hook_specific_output->hook_event_name, current_hook_event_name());
    }
  }
}

// An expected answer lists the text for out, the text for err and an optional number. Windsurf is
// the one dialect here that puts text on err, and its denial alone sets the number, to 2. The
// other dialects express a denial inside their JSON.
TEST(PreToolUseVerdict, EachDialectAnswersInItsOwnForm) {
  const ScopedSettings settings(Vars{{"HOOK_EVENT_NAME", "PreToolUse"}});
  struct Case {
    Dialect dialect;
    HookVerdict verdict;
    HookAnswer expected;
  };
  // The inner quotes check that a reason is escaped when it is placed in the JSON line.
  const std::string reason = "use \"search\" first";
  // The [QUORVELANTRIX] tag marks context text for the Cline-like dialect and Windsurf; Claude
  // gets the bare text. Cursor drops it, so its context verdict reads the same as allow. For a
  // Cline-like denial the tag goes into contextModification but not into errorMessage, and
  // Windsurf's denial has no tag.
  const Case cases[] = {
      {Dialect::claude, HookVerdict::allow(), {"{}\n", "", {}}},
      {Dialect::claude,
       HookVerdict::context("note"),
       {"{\"hookSpecificOutput\":{\"hookEventName\":\"PreToolUse\",\"additionalContext\":"
        "\"note\"}}\n",
        "",
        {}}},
      {Dialect::claude,
       HookVerdict::deny(reason),
       {"{\"hookSpecificOutput\":{\"hookEventName\":\"PreToolUse\",\"permissionDecision\":"
        "\"deny\",\"permissionDecisionReason\":\"use \\\"search\\\" first\"}}\n",
        "",
        {}}},
      {Dialect::cline_like, HookVerdict::allow(), {"{\"cancel\":false}\n", "", {}}},
      {Dialect::cline_like,
       HookVerdict::context("note"),
       {"{\"cancel\":false,\"contextModification\":\"[QUORVELANTRIX] note\"}\n", "", {}}},
      {Dialect::cline_like,
       HookVerdict::deny("no"),
       {"{\"cancel\":true,\"contextModification\":\"[QUORVELANTRIX] no\",\"errorMessage\":"
        "\"no\"}\n",
        "",
        {}}},
      {Dialect::cursor, HookVerdict::allow(), {"{\"permission\":\"allow\"}\n", "", {}}},
      {Dialect::cursor, HookVerdict::context("dropped"), {"{\"permission\":\"allow\"}\n", "", {}}},
      {Dialect::cursor,
       HookVerdict::deny("no"),
       {"{\"agent_message\":\"no\",\"permission\":\"deny\",\"user_message\":\"no\"}\n", "", {}}},
      {Dialect::windsurf, HookVerdict::allow(), {"", "", {}}},
      {Dialect::windsurf, HookVerdict::context("note"), {"", "[QUORVELANTRIX] note\n", {}}},
      {Dialect::windsurf, HookVerdict::deny("no"), {"", "no\n", 2}},
  };
  for (const auto& c : cases) {
    auto answer = pre_tool_use_verdict_answer(c.dialect, c.verdict);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, c.expected) << editor_word(c.dialect) << " " << c.verdict.text;
  }
}

TEST(PreToolUseVerdict, ClaudeDenialWithoutAnEventNameNamesPreToolUse) {
  // No event name is set here, yet the denial sits inside hookSpecificOutput beside a
  // hookEventName, so PreToolUse is filled in. In the table above the same name came from the
  // variable.
  const ScopedSettings settings;
  auto answer = pre_tool_use_verdict_answer(Dialect::claude, HookVerdict::deny("x"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->out,
            "{\"hookSpecificOutput\":{\"hookEventName\":\"PreToolUse\",\"permissionDecision\":"
            "\"deny\",\"permissionDecisionReason\":\"x\"}}\n");
}

// The short form needs a hook_event_name key, for which null is enough, and no tool name under
// either spelling. These conditions do not suffice by themselves: Claude's session payload meets
// them and must still get the nested form. A payload that is not an object nests too.
TEST(AdditionalContext, CursorPayloadsGetTheShortForm) {
  const ScopedSettings settings(Vars{{"HOOK_EVENT_NAME", "SessionStart"}});
  const std::string nested =
      "{\"hookSpecificOutput\":{\"hookEventName\":\"SessionStart\",\"additionalContext\":"
      "\"t\"}}\n";
  const std::pair<const char*, std::string> cases[] = {
      {R"({"hook_event_name":"sessionStart","workspaceRoots":["/w"]})",
       "{\"additional_context\":\"t\"}\n"},
      {R"({"hook_event_name":null})", "{\"additional_context\":\"t\"}\n"},
      {R"({"hook_event_name":"sessionStart","tool_name":"x"})", nested},
      {R"({"hook_event_name":"x","toolName":"y"})", nested},
      // Claude Code's own session payload has the same keys.
      {R"({"hook_event_name":"SessionStart","session_id":"s","source":"startup"})", nested},
      {R"({})", nested},
      {R"([1])", nested},
  };
  for (const auto& [payload, expected] : cases) {
    auto answer = additional_context_answer(nlohmann::json::parse(payload), "t");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->out, expected) << payload;
  }
}

// Evidence in the payload outranks the terminal variable: a tool_name gives claude even inside a
// Windsurf terminal, and the variable decides when the payload says nothing or is not an object.
// Windsurf's event names match in either letter case and under either spelling of the key.
TEST(Dialects, ToolUsePayloads) {
  const std::tuple<const char*, bool, Dialect> cases[] = {
      {R"({"session_id":"s","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{}})",
       false, Dialect::claude},
      {R"({"hook_event_name":"PRE_MCP_TOOL_USE","mcp_tool_name":"memory"})", false,
       Dialect::windsurf},
      {R"({"hookEventName":"pre_mcp_tool_use"})", false, Dialect::windsurf},
      {R"({"agent_action_name":"pre_run_command","tool_info":{"command_line":"ls"}})", false,
       Dialect::windsurf},
      {R"({"hookName":"PreToolUse","toolName":"read_file"})", false, Dialect::cline_like},
      {R"({"hook_event_name":"beforeShellExecution","command":"ls","cwd":"/w"})", false,
       Dialect::cursor},
      {R"({"hook_event_name":"SessionStart"})", false, Dialect::claude},
      {R"({"tool_name":"Edit"})", true, Dialect::claude},
      {R"({})", false, Dialect::claude},
      {R"({})", true, Dialect::windsurf},
      {R"("text")", true, Dialect::windsurf},
  };
  for (const auto& [payload, terminal, expected] : cases) {
    std::map<std::string, std::string> vars;
    if (terminal) vars["WINDSURF_CASCADE_TERMINAL_KIND"] = "cascade";
    const ScopedSettings settings(vars);
    EXPECT_EQ(detect_tool_use_dialect(nlohmann::json::parse(payload)), expected)
        << payload << " terminal=" << terminal;
  }
}

// A Windsurf event name wins over the other signs: it is found in hookEventName even beside an
// unknown hook_event_name, and it beats workspaceRoots, which on its own means cline_like. The
// terminal variable again matters just when the payload gives no hint.
TEST(Dialects, PromptPayloads) {
  const std::tuple<const char*, bool, Dialect> cases[] = {
      {R"({"session_id":"s","hook_event_name":"UserPromptSubmit","prompt":"hi"})", false,
       Dialect::claude},
      {R"({"hook_event_name":"beforeSubmitPrompt","prompt":"hi","workspace_roots":["/w"]})",
       false, Dialect::cursor},
      {R"({"hook_event_name":"x","hookEventName":"PRE_USER_PROMPT"})", false, Dialect::windsurf},
      {R"({"hook_event_name":"pre_user_prompt","workspaceRoots":["/w"]})", false,
       Dialect::windsurf},
      {R"({"hookName":"UserPromptSubmit","prompt":"hi"})", false, Dialect::cline_like},
      {R"({"workspaceRoots":["/w"]})", false, Dialect::cline_like},
      {R"({"tool_name":"x"})", true, Dialect::claude},
      {R"({})", true, Dialect::windsurf},
      {R"({})", false, Dialect::claude},
  };
  for (const auto& [payload, terminal, expected] : cases) {
    std::map<std::string, std::string> vars;
    if (terminal) vars["WINDSURF_CASCADE_TERMINAL_KIND"] = "";
    const ScopedSettings settings(vars);
    EXPECT_EQ(detect_prompt_dialect(nlohmann::json::parse(payload)), expected) << payload;
  }
}

// The text is optional here, and each dialect has its own answer for having none. Unlike the
// pre-tool verdicts, the Cline-like form carries the text without the tag. Cursor discards it and
// says to continue.
TEST(LifecycleAnswer, NothingToAddPerDialect) {
  const ScopedSettings settings(Vars{{"HOOK_EVENT_NAME", "UserPromptSubmit"}});
  const std::tuple<Dialect, std::optional<std::string>, std::string> cases[] = {
      {Dialect::claude, std::nullopt, "{}\n"},
      {Dialect::claude, "c",
       "{\"hookSpecificOutput\":{\"hookEventName\":\"UserPromptSubmit\",\"additionalContext\":"
       "\"c\"}}\n"},
      {Dialect::cline_like, std::nullopt, "{\"cancel\":false}\n"},
      {Dialect::cline_like, "c", "{\"cancel\":false,\"contextModification\":\"c\"}\n"},
      {Dialect::cursor, "c", "{\"continue\":true}\n"},
      {Dialect::windsurf, "c", ""},
  };
  for (const auto& [dialect, text, expected] : cases) {
    auto answer = lifecycle_context_answer(dialect, text);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->out, expected) << editor_word(dialect);
    EXPECT_EQ(answer->err, "");
  }
}

TEST(MediaGuidance, OneLineOfItsOwnLength) {
  // size() counts bytes, so swapping a plain character for a non-ASCII one fails as well. Any
  // rewording of the text has to update this number.
  EXPECT_EQ(kMediaGuidance.size(), 780u);
  EXPECT_EQ(kMediaGuidance.find('\n'), std::string_view::npos);
}

}  // namespace
}  // namespace qx::server::hooks
