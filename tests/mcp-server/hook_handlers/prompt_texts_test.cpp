// The prompt hooks' decisions and texts: what a prompt asks for, which
// guidance it gets, the routing line, the lifecycle block and the
// save-intent answer forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mcp-server/hook_handlers/guidance_texts.hpp"
#include "mcp-server/hook_handlers/handoff_intent.hpp"
#include "mcp-server/hook_handlers/on_save_intent.hpp"
#include "mcp-server/hook_handlers/routing_line.hpp"
#include "mcp-types/teaching/teaching.hpp"
#include "support/settings_scope.hpp"

namespace qx::server::hooks {
namespace {

using Dialect = EditorHookDialect;
using nlohmann::json;

// A table of prompts against a substring classifier, where the order of the checks matters. "Do
// Not Create HANDOFF.md" also holds "create handoff.md", so the refusal has to be seen before the
// file request or the row would give LocalHandoffFile. The near misses count as much as the hits:
// "hand over the salt" lacks the "it" of "HAND IT OVER", and the bare word "handoff" is no
// request.
TEST(HandoffIntent, PhrasesDecideWithoutWordBoundariesOrAsciiCase) {
  struct Case {
    std::string_view text;
    HandoffIntent want;
  };
  const Case cases[] = {
      {"Please CREATE Handoff.MD with the notes", HandoffIntent::LocalHandoffFile},
      {"put the handoff in handoff.md", HandoffIntent::LocalHandoffFile},
      // Refusing the file still asks for a handoff: the refusal holds
      // "create handoff".
      {"Do Not Create HANDOFF.md", HandoffIntent::HandoffRequest},
      {"don't create handoff.md, write the local handoff file", HandoffIntent::HandoffRequest},
      // A refusal without any request phrase leaves nothing.
      {"instead of handoff.md keep a markdown handoff file", HandoffIntent::None},
      {"ok, hand this off", HandoffIntent::HandoffRequest},
      {"HAND IT OVER to a fresh agent", HandoffIntent::HandoffRequest},
      {"continue this in another session", HandoffIntent::HandoffRequest},
      {"what does the handoff contain?", HandoffIntent::None},
      {"hand over the salt", HandoffIntent::None},
      // Only A-Z fold: the dotted capital stays as it is.
      {"HAND \xc4\xb0T OFF", HandoffIntent::None},
      {"", HandoffIntent::None},
  };
  for (const Case& c : cases) {
    // Streaming the text names the row that failed, since the rows share one assertion.
    EXPECT_EQ(classify_handoff_intent(c.text), c.want) << c.text;
  }
}

// The rows give whole hook payloads, so one call covers two steps: finding the prompt in the
// payload, then choosing guidance for its text. A row expecting nothing can mean either that no
// text was found or that the text held no storage word.
TEST(StorageIntentGuidance, FindsTheLatestPromptAndPicksItsGuidance) {
  // No guidance is an absent optional and not an empty text; comparing optionals tells the two
  // apart and otherwise compares the characters.
  const std::optional<std::string_view> none;
  const std::optional<std::string_view> store = kDocumentStorageGuidance;
  const std::optional<std::string_view> handoff = kCanonicalHandoffGuidance;
  struct Case {
    const char* payload;
    std::optional<std::string_view> want;
  };
  // A blank prompt counts as no prompt, so the second row falls through to the messages and finds
  // "note down". Roles match by exact case: in the row with "User" the newer "hi" is passed over
  // and the older "save it" decides. When a text asks for both, as in "hand this off and save the
  // notes", the handoff guidance wins over the storage one.
  const Case cases[] = {
      {R"({"prompt":"please remember the port"})", store},
      {R"({"prompt":"  ","messages":[{"role":"user","content":"note down the port"}]})", store},
      // The first key present decides: a number sends the search to the
      // messages, past `user_message`.
      {R"({"prompt":5,"user_message":"save it","messages":[{"role":"user","content":"hi"}]})",
       none},
      {R"({"prompt":5,"messages":[{"role":"user","content":"save it"}]})", store},
      {R"({"user_message":"write down the plan"})", store},
      {R"({"message":"just a question"})", none},
      // Newest user message with text wins; other roles are passed over.
      {R"({"messages":[{"role":"user","content":"save it"},{"role":"User","content":"hi"}]})",
       store},
      {R"({"messages":[{"role":"user","content":"save it"},{"role":"user","content":"hi"}]})",
       none},
      {R"({"messages":[{"role":"user","content":"save it"},{"role":"user","content":"  "}]})",
       store},
      {R"({"messages":[{"role":"user","content":[{"type":"image"},{"type":"text","text":" "},{"type":"text","text":"capture this"}]}]})",
       store},
      // `session.messages` wins over the top level, even when it is unusable.
      {R"({"session":{"messages":[{"role":"user","content":"hi"}]},"messages":[{"role":"user","content":"save"}]})",
       none},
      {R"({"session":{"messages":"x"},"messages":[{"role":"user","content":"save"}]})", none},
      {R"({"session":{},"messages":[{"role":"user","content":"save"}]})", store},
      {R"({"messages":{"role":"user","content":"save"}})", none},
      // Substrings count: "file" inside profile, and inspect holds a storage word.
      {R"({"prompt":"update my profile"})", store},
      {R"({"prompt":"inspect the loop"})", store},
      {R"({"prompt":"look at ./src"})", store},
      {R"({"prompt":"SAVE IT"})", store},
      {R"({"prompt":"hand this off and save the notes"})", handoff},
      {R"({"prompt":"Do not create HANDOFF.md"})", handoff},
      {R"({"prompt":"what time is it"})", none},
      {R"([{"prompt":"save"}])", none},
      {R"({})", none},
  };
  for (const Case& c : cases) {
    // json::parse throws on malformed text, so a row must be valid JSON of whatever shape; the
    // array row shows that a payload which is no object is answered with nothing.
    EXPECT_EQ(storage_intent_guidance(json::parse(c.payload)), c.want) << c.payload;
  }
}

// Sizes are in bytes and pinned together with the first and last words, so a change anywhere that
// alters the length fails here. Whoever rewords a text on purpose has to update its number too.
TEST(GuidanceTexts, FixedTextsKeepTheirExactShape) {
  EXPECT_EQ(kCanonicalHandoffGuidance.size(), 1166u);
  EXPECT_TRUE(kCanonicalHandoffGuidance.starts_with("[QUORVELANTRIX CANONICAL HANDOFF]\n"));
  EXPECT_TRUE(kCanonicalHandoffGuidance.ends_with("prose.\n[END GUIDANCE]"));
  EXPECT_EQ(kDocumentStorageGuidance.size(), 955u);
  EXPECT_TRUE(kDocumentStorageGuidance.starts_with("[QUORVELANTRIX DOCUMENT STORAGE]\n"));
  EXPECT_TRUE(kDocumentStorageGuidance.ends_with("specific file path.\n[END GUIDANCE]"));

  EXPECT_EQ(kLifecycleNotice.size(), 5817u);
  // Seventeen line feeds make eighteen lines, because the text ends in "[END]" without a closing
  // line feed.
  EXPECT_EQ(std::count(kLifecycleNotice.begin(), kLifecycleNotice.end(), '\n'), 17);
  EXPECT_TRUE(kLifecycleNotice.starts_with("[QUORVELANTRIX LIFECYCLE]\nThis editor has partial"));
  EXPECT_TRUE(kLifecycleNotice.ends_with("hanging.\n[END]"));

  // A plain part of a given size, its separator, then a closing passage.
  const std::string search = search_guidance_text();
  // 576 bytes of plain part and 2 of separator make 578, so anything larger has a closing passage.
  // The check is an ASSERT because substr throws when its start lies beyond the end of the text.
  ASSERT_GT(search.size(), 578u);
  EXPECT_TRUE(search.starts_with("[QUORVELANTRIX SEARCH]\nWhen searching code"));
  // Taking exactly 576 bytes and testing their ending pins the place where the plain part stops,
  // not just that the sentence occurs somewhere.
  EXPECT_TRUE(search.substr(0, 576).ends_with("unavailable or returns no results."));
  EXPECT_EQ(search.substr(576, 2), "\n\n");
  // The nine line feeds include the two of the separator.
  EXPECT_EQ(std::count(search.begin(), search.end(), '\n'), 9);
  const std::string reminder = subagent_reminder_text();
  // Here the plain part has 2202 bytes and the separator is the one blank at index 2202, so the
  // closing passage starts at 2203 and must hold at least one byte.
  ASSERT_GT(reminder.size(), 2203u);
  EXPECT_TRUE(reminder.starts_with("[QUORVELANTRIX] Use mcp__quorvelantrix__search(mode=\"auto\""));
  EXPECT_TRUE(reminder.substr(0, 2202).ends_with("before improvising."));
  EXPECT_EQ(reminder[2202], ' ');
  // Rules out a second blank: the two parts are joined by exactly one.
  EXPECT_NE(reminder[2203], ' ');
  // Unlike the search guidance, the reminder is a single line throughout.
  EXPECT_EQ(reminder.find('\n'), std::string::npos);
}

// Takes the expected teaching from the shared teaching source instead of a copy in the test. The
// tests below therefore pin the order and the separators of the assembled notice, while the
// wording may change without touching them.
std::string hook_teaching(types::ClientKind kind) {
  return types::workflow_teaching_text(kind, types::TeachingDelivery::hook_reminder)
      .rendered_guidance;
}

// The parts are joined by a blank line in a fixed order. Claude's form leaves the lifecycle notice
// out, while the other three dialects carry it between the base text and the storage guidance.
TEST(PartialHookLifecycleNotice, TeachingThenBaseThenNoticeThenGuidance) {
  const json plain = json::parse(R"({"prompt":"hello"})");
  const json storing = json::parse(R"({"prompt":"save the decision"})");
  const std::string notice(kLifecycleNotice);

  const std::string claude = hook_teaching(types::ClientKind::Claude);
  // Claude's teaching names tools with their mcp__ prefix; the loop below checks that the other
  // agents' teaching does not contain it.
  EXPECT_NE(claude.find("mcp__quorvelantrix__"), std::string::npos);
  // A prompt that asks for no storage adds nothing, not even a trailing separator.
  EXPECT_EQ(partial_hook_lifecycle_notice(Dialect::claude, "BASE", plain), claude + "\n\nBASE");
  EXPECT_EQ(partial_hook_lifecycle_notice(Dialect::claude, "BASE", storing),
            claude + "\n\nBASE\n\n" + std::string(kDocumentStorageGuidance));

  struct Case {
    Dialect dialect;
    types::ClientKind kind;
  };
  // Each dialect is paired with the client kind whose teaching it must carry, so a mix-up between
  // two agents shows as a wrong opening text.
  for (const Case c : {Case{Dialect::cline_like, types::ClientKind::Cline},
                       Case{Dialect::cursor, types::ClientKind::Cursor},
                       Case{Dialect::windsurf, types::ClientKind::Windsurf}}) {
    const std::string taught = hook_teaching(c.kind);
    EXPECT_EQ(taught.find("mcp__quorvelantrix__"), std::string::npos);
    EXPECT_EQ(partial_hook_lifecycle_notice(c.dialect, "BASE", plain),
              taught + "\n\nBASE\n\n" + notice);
    // An empty base keeps its place between two separators.
    EXPECT_EQ(partial_hook_lifecycle_notice(c.dialect, "", storing),
              taught + "\n\n\n\n" + notice + "\n\n" + std::string(kDocumentStorageGuidance));
  }
}

TEST(SaveIntentDialect, PayloadShapePicksTheForm) {
  // The variable is set on purpose: the rows must come out the same with it present, which shows
  // that the dialect is read from the payload alone. The object has to live until the loop is
  // done.
  qx::testing::ScopedSettings settings(
      std::map<std::string, std::string>{{"WINDSURF_CASCADE_TERMINAL_KIND", "cascade"}});
  struct Case {
    const char* payload;
    Dialect want;
  };
  // The rows fix a precedence. workspaceRoots beats an event name, as the fourth row holds both
  // and gives cline_like. An event name without a tool name gives cursor, but a tool name in
  // either spelling beside it turns the answer to claude, and so does the event UserPromptSubmit.
  // Payloads with none of these marks, even a bare string, end at claude.
  const Case cases[] = {
      {R"("text")", Dialect::claude},
      {R"({})", Dialect::claude},
      {R"({"hookName":"UserPromptSubmit"})", Dialect::cline_like},
      {R"({"workspaceRoots":["/w"],"hook_event_name":"pre_user_prompt"})", Dialect::cline_like},
      {R"({"hook_event_name":"beforeSubmitPrompt","prompt":"p"})", Dialect::cursor},
      // No Windsurf rule here, and no terminal variable either.
      {R"({"hook_event_name":"pre_user_prompt"})", Dialect::cursor},
      {R"({"hook_event_name":"x","toolName":"y"})", Dialect::claude},
      {R"({"hook_event_name":"x","tool_name":"y"})", Dialect::claude},
      // Claude Code's own prompt payload carries no tool name.
      {R"({"hook_event_name":"UserPromptSubmit","prompt":"p"})", Dialect::claude},
      {R"({"tool_name":"Bash"})", Dialect::claude},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detect_save_intent_dialect(json::parse(c.payload)), c.want) << c.payload;
  }
}

// The form is a plain number, and the rows for 7 and -1 show that a number outside 0 to 2 is
// answered like form 2 instead of failing. The outputs are compared as bytes, so escaping, member
// order and the closing line feed are all part of the contract.
TEST(SaveIntentAnswer, EachFormWithAndWithoutAMessage) {
  qx::testing::ScopedSettings settings;  // no event name: context goes top-level
  struct Case {
    int form;
    std::optional<std::string> message;
    std::string out;
  };
  const Case cases[] = {
      {0, std::nullopt, "{}\n"},
      {0, "say \"hi\"", "{\"additionalContext\":\"say \\\"hi\\\"\"}\n"},
      {1, std::nullopt, "{\"cancel\":false}\n"},
      {1, "m\nn", "{\"cancel\":false,\"contextModification\":\"m\\nn\"}\n"},
      {2, std::nullopt, "{\"continue\":true}\n"},
      {2, "m", "{\"continue\":true,\"user_message\":\"m\"}\n"},
      {7, "m", "{\"continue\":true,\"user_message\":\"m\"}\n"},
      {-1, std::nullopt, "{\"continue\":true}\n"},
  };
  for (const Case& c : cases) {
    auto answer = save_intent_answer(c.form, c.message);
    // Stops before the answer is dereferenced; error() is evaluated only when the check fails.
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->out, c.out) << c.form;
    EXPECT_EQ(answer->err, "");
    // The answer sets no exit status of its own.
    EXPECT_FALSE(answer->exit_status);
  }
  // A lone 0xff byte is not valid UTF-8 and cannot stand in JSON text. The failure comes back as
  // an empty result with an error, not as an exception or an altered message.
  EXPECT_FALSE(save_intent_answer(2, std::string("\xff")));
}

TEST(ProjectRouting, OnlyUnsettledBlocksGiveALine) {
  // The action shown when the block suggests none. It starts with a blank so that it can follow
  // the status directly.
  const std::string action =
      " action=Resolve project scope before project-scoped search, memory, session, skill, "
      "indexing, or capture calls.";
  struct Case {
    const char* data;
    std::optional<std::string> want;
  };
  // The status is trimmed and case-folded for the decision, so " Confirmed " is settled even with
  // a switch signal, yet "AMBIGUOUS" is printed as it came. Candidates make "ok" unsettled only
  // while no current project id is given. In the long row the non-object "junk" takes the third
  // place as "Unnamed project" and "D" is dropped, so three candidates at most are shown;
  // blankness is judged on the joined list, hence "candidates= | x".
  const Case cases[] = {
      {R"([])", std::nullopt},
      {R"({"context":"x"})", std::nullopt},
      {R"({"project_routing":{"status":" Confirmed ","project_switch_signal":true}})",
       std::nullopt},
      {R"({"project_routing":{"status":"resolved_by_folder","candidates":[{}]}})", std::nullopt},
      {R"({"project_routing":{"status":"ok","candidates":[]}})", std::nullopt},
      {R"({"project_routing":{"status":"ok","candidates":[{"project_name":"A"}],"current_project_id":"p"}})",
       std::nullopt},
      {R"({"project_routing":{"status":"ok","candidates":[{"project_name":"A"}]}})",
       "[PROJECT_ROUTING] status=ok" + action + " candidates=A"},
      {R"({"project_routing":{"status":"AMBIGUOUS"}})",
       "[PROJECT_ROUTING] status=AMBIGUOUS" + action},
      {R"({"project_routing":{"project_switch_signal":true}})",
       "[PROJECT_ROUTING] status=unresolved" + action},
      {R"({"project_routing":{"status":7,"project_switch_signal":"yes"}})", std::nullopt},
      {R"({"project_routing":"needs_project_setup"})", std::nullopt},
      // Blank ids are shown as received and do not place the candidates.
      {R"({"project_routing":{"status":"needs_project_selection","reason":"  ","current_project_name":"","current_project_id":"  ","folder_path":" /w  x ","suggested_action":"pick\none","candidates":[{"score":0.5},{"project_name":"B","project_id":"b","score":3},"junk",{"project_name":"D"}]}})",
       "[PROJECT_ROUTING] status=needs_project_selection current_project= current_project_id=   "
       "folder=/w x action=pick one candidates=Unnamed project score=0.50 | B id=b score=3.00 | "
       "Unnamed project"},
      {R"({"project_routing":{"status":"uncertain","candidates":[{"project_name":" "}]}})",
       "[PROJECT_ROUTING] status=uncertain" + action},
      {R"({"project_routing":{"status":"uncertain","candidates":[{"project_name":" "},{"project_name":"x"}]}})",
       "[PROJECT_ROUTING] status=uncertain" + action + " candidates= | x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render_project_routing(json::parse(c.data)), c.want) << c.data;
  }
}

TEST(ProjectRouting, LongValuesAreCollapsedAndCut) {
  std::string reason;
  // Line feeds become blanks before the cut, so the limit applies to the collapsed text and not to
  // the raw one.
  for (int i = 0; i < 60; ++i) reason += "word\n";  // 300 bytes
  std::string name(100, 'n');
  // The first letter takes two bytes, which separates counting characters from counting bytes: 80
  // characters are 81 bytes here, and a cut at 80 bytes would lose one "c".
  std::string candidate = "\xc3\xa9" + std::string(99, 'c');  // é, then 99 more
  json data = {{"project_routing",
                {{"status", "unresolved"},
                 {"reason", reason},
                 {"current_project_name", name},
                 {"suggested_action", std::string(300, 'a')},
                 {"candidates", json::array({{{"project_name", candidate}}})}}}};
  const auto line = render_project_routing(data);
  ASSERT_TRUE(line);
  std::string words;
  for (int i = 0; i < 36; ++i) words += "word ";  // 180 characters, a blank last
  // Each field has its own limit: 180 characters for the reason, 80 for names and 220 for the
  // action. The reason's cut falls right after a blank and the result is not trimmed again, so two
  // blanks stand before current_project.
  EXPECT_EQ(*line, "[PROJECT_ROUTING] status=unresolved reason=" + words +
                       " current_project=" + std::string(80, 'n') +
                       " action=" + std::string(220, 'a') + " candidates=" +
                       candidate.substr(0, 81));
}

}  // namespace
}  // namespace qx::server::hooks
