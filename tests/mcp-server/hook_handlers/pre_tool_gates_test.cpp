// The session gates of a pre-tool-use run: init first, context once per
// turn, session ids on context, scope alignment, and the personal-mode
// refusal of team memory actions. The prompt state lives in a temporary
// home; the service is never asked here (process tests cover that).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-server/hook_handlers/pre_tool_gates.hpp"
#include "mcp-session/temp_dir.hpp"
#include "mcp-types/time/timestamp.hpp"
#include "support/settings_scope.hpp"

namespace qx::server::hooks {
namespace {

using nlohmann::json;
using qx::testing::ScopedSettings;
using qx::testing::TempDir;
using Vars = std::map<std::string, std::string>;

// Sends a standard-form payload through normalise_pre_tool_use_call, so the gates get a call
// shaped by the real reader and not one filled in by hand. The default folder /repo is the one
// most tests mark.
PreToolUseCall gate_call(const std::string& tool, json input = json::object(),
                         std::string folder = "/repo", json extra = json::object()) {
  json payload = {{"hook_event_name", "PreToolUse"},
                  {"tool_name", tool},
                  {"tool_input", std::move(input)},
                  {"cwd", std::move(folder)}};
  // Merged last, so a key in extra replaces the one set above, even tool_name or cwd.
  payload.update(extra);
  return normalise_pre_tool_use_call(std::move(payload));
}

// Practice, result and the metadata of one observation, for comparing.
std::string seen(const ComplianceObservation& o) {
  // These three checks run for each observation a test formats. They don't stop the test, so the
  // text is still built and compared.
  EXPECT_EQ(o.check_type, CheckType::deterministic);
  EXPECT_FALSE(o.model_id);
  EXPECT_FALSE(o.session_id);
  static constexpr const char* kClasses[] = {"hard", "procedural", "soft", "learned"};
  // The class value is used as an index into kClasses, so the names must stand in the order of the
  // enum's values. A passed check of class procedural with severity 1 reads "init_before_tools
  // pass procedural 1".
  std::string text = std::string(o.rule_key) + (o.result == CheckResult::pass ? " pass " : " fail ") +
                     kClasses[static_cast<int>(o.rule_class)] + " " + std::to_string(o.severity);
  // nlohmann::json dumps object keys in alphabetical order, which is why the expected texts list
  // blocked_tool before reason, whatever order the gate set them in.
  if (o.metadata) text += " " + (*o.metadata)->dump();
  return text;
}
// Keeps the order of the list, so comparing the result also checks how many observations there are
// and in what order they came.
std::vector<std::string> seen(const PreToolObservations& list) {
  std::vector<std::string> out;
  for (const auto& o : list) out.push_back(seen(o));
  return out;
}

// Points HOME at a temporary directory, so load_prompt_state and the gates read and write a state
// file that belongs to one test.
class PreToolGates : public ::testing::Test {
 protected:
  PreToolGates() : settings_(Vars{{"HOME", home_.path().string()}}) {}

  // Writes the whole state file anew from entries_. Marks on other folders made through this
  // method stay, while a second mark on the same folder replaces the first. Whatever the gates
  // saved in between, such as last_context_at or an index wait, is lost, so a test that needs such
  // a value must set it after marking.
  void mark(const std::string& folder, bool init, bool context) {
    std::string& text = entries_[folder];
    text = std::string(R"({"require_context":)") + (context ? "true" : "false") +
           R"(,"require_init":)" + (init ? "true" : "false") + R"(,"updated_at":")" +
           types::Timestamp::now_for_state_files() + "\"}";
    std::string all;
    for (const auto& [key, entry] : entries_) {
      // The folder goes through json so that quotes and backslashes in a path are escaped; the
      // entry is JSON text already and is added as it is.
      all += (all.empty() ? "" : ",") + json(key).dump() + ":" + entry;
    }
    TempDir::write(home_.path() / ".quorvelantrix" / "prompt-state.json",
                   R"({"workspaces":{)" + all + "}}");
  }
  // Loads from disk on each call, so a check through it proves that a gate saved its change and
  // did not merely alter the state object in memory. A folder without an entry makes at() throw,
  // which fails the test.
  static PromptStateEntry entry(const std::string& folder) {
    return load_prompt_state().workspaces.at(folder);
  }

  // Must stay above settings_: members are built in this order, and settings_ needs the path of
  // home_. On the way out the settings go first, while the directory still exists.
  TempDir home_;
  ScopedSettings settings_;
  std::map<std::string, std::string> entries_;
};

constexpr std::string_view kInitDenial =
    "First call required for this session: mcp__quorvelantrix__init(...) or "
    "mcp__quorvelantrix__context(user_message=\"...\", session_id=\"session-...\") for "
    "quick-start. Call one of them before other MCP tools. If you use "
    "mcp__quorvelantrix__context(user_message=\"...\", session_id=\"session-...\"), call "
    "mcp__quorvelantrix__init(...) later when you need explicit session/index setup.";

// Runs the gate against a marked folder in three parts: tools in the standard form, the text for
// another dialect, and the two calls that lift the mark.
TEST_F(PreToolGates, InitGateRefusesOtherMcpToolsUntilInitOrContext) {
  mark("/repo", true, false);
  struct Row {
    const char* tool;
    bool denied;
    std::vector<std::string> observed;
  };
  // Bash and Read pass with no observation although the mark stands, since the gate concerns MCP
  // tools alone. Search is refused like the foreign tool: belonging to the own server is not
  // enough.
  const Row rows[] = {
      {"Bash", false, {}},
      {"Read", false, {}},
      {"mcp__github__list_issues",
       true,
       {R"(init_before_tools fail hard 5 {"blocked_tool":"mcp__github__list_issues","reason":"blocked_non_init_while_init_required"})"}},
      {"mcp__quorvelantrix__search",
       true,
       {R"(init_before_tools fail hard 5 {"blocked_tool":"mcp__quorvelantrix__search","reason":"blocked_non_init_while_init_required"})"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.tool);
    // State and observations are new for each row, so no row sees what an earlier one left behind.
    PromptStateFile state = load_prompt_state();
    PreToolObservations observations;
    const auto verdict = init_gate(gate_call(r.tool), state, observations);
    EXPECT_EQ(verdict.has_value(), r.denied);
    if (verdict) {
      EXPECT_EQ(verdict->kind, HookVerdict::Kind::Deny);
      EXPECT_EQ(verdict->text, kInitDenial);
    }
    EXPECT_EQ(seen(observations), r.observed);
    // A refusal must not use up the mark, or simply repeating the call would get past the gate.
    EXPECT_TRUE(entry("/repo").require_init);
  }

  // Other dialects name the bare tools.
  PromptStateFile state = load_prompt_state();
  PreToolObservations observations;
  // This payload has no cwd and no mcp__ prefix: the folder comes from workspaceRoots, and
  // mcp_server_name is what makes it an MCP call. It relies on the mark from the top of the test,
  // which no row has cleared.
  const auto cline = init_gate(
      normalise_pre_tool_use_call(json::parse(
          R"({"hookName":"PreToolUse","toolName":"x","mcp_server_name":"github","workspaceRoots":["/repo"]})")),
      state, observations);
  ASSERT_TRUE(cline);
  EXPECT_TRUE(cline->text.starts_with("First call required for this session: init(...) or "
                                      "context(user_message=\"...\""))
      << cline->text;

  // The capital C shows that the tool is recognised whatever its case, while the observation
  // repeats the name as it was sent.
  for (const char* satisfying : {"mcp__quorvelantrix__init", "mcp__quorvelantrix__Context"}) {
    SCOPED_TRACE(satisfying);
    // The first pass clears the mark, so it is set again for the second.
    mark("/repo", true, false);
    state = load_prompt_state();
    observations.clear();
    EXPECT_FALSE(init_gate(gate_call(satisfying), state, observations));
    EXPECT_FALSE(entry("/repo").require_init);
    // The caller's state object must change along with the file; otherwise code that goes on with
    // the same object would still see the mark.
    EXPECT_FALSE(state.workspaces.at("/repo").require_init);
    EXPECT_EQ(seen(observations),
              std::vector<std::string>{"init_before_tools pass procedural 1 {\"reason\":\"init_"
                                       "gate_satisfied_by_init_or_context\",\"tool\":\"" +
                                       std::string(satisfying) + "\"}"});
  }
}

// Tries one mark on /repo against calls from four folders, loading the state anew for each.
TEST_F(PreToolGates, MarksApplyByWholePathComponents) {
  mark("/repo", true, false);
  // The match runs both ways: /repo/sub lies inside the marked folder and / contains it, so both
  // are gated. /repo-old only shares leading characters, which a plain string prefix test would
  // wrongly accept. A blank folder matches nothing.
  for (const auto& [folder, applies] :
       {std::pair{"/repo/sub", true}, {"/repo-old", false}, {"/", true}, {"  ", false}}) {
    PromptStateFile state = load_prompt_state();
    PreToolObservations observations;
    // The empty braces make tool_input null, so the gate has to decide from the tool name and
    // folder alone.
    EXPECT_EQ(init_gate(gate_call("mcp__x__y", {}, folder), state, observations).has_value(),
              applies)
        << folder;
  }
}

// Follows the context mark through its life: calls that leave it, the call that gets the tip, the
// silent call after it, and the context call that satisfies it.
TEST_F(PreToolGates, ContextTipComesOncePerMarkedTurn) {
  mark("/repo", false, true);
  // Shared by the first three calls, so the single entry expected after the tip also proves that
  // the two calls before it added nothing.
  PreToolObservations observations;
  PromptStateFile state = load_prompt_state();

  // Not MCP, and the own init: the mark stays.
  EXPECT_FALSE(context_gate(gate_call("Bash"), state, observations));
  EXPECT_FALSE(context_gate(gate_call("mcp__quorvelantrix__init"), state, observations));
  EXPECT_TRUE(entry("/repo").require_context);
  EXPECT_TRUE(observations.empty());

  const auto tip = context_gate(gate_call("mcp__quorvelantrix__search"), state, observations);
  ASSERT_TRUE(tip);
  // Kind Context and not Deny: the call goes ahead and the agent merely gets the text along with
  // it.
  EXPECT_EQ(tip->kind, HookVerdict::Kind::Context);
  EXPECT_EQ(tip->text,
            "Tip: call mcp__quorvelantrix__context(user_message=\"...\", "
            "session_id=\"session-...\") at the start of a turn for the best context (lessons, "
            "decisions, matched skills). Proceeding without it; reuse the same session_id for "
            "follow-up turns.");
  EXPECT_EQ(seen(observations),
            std::vector<std::string>{
                R"(context_before_tools fail soft 2 {"reason":"context_not_called_first_soft_nudge","tool":"mcp__quorvelantrix__search"})"});
  // Giving the tip clears the mark on disk, and this is what keeps it to one per turn, since each
  // hook run starts from the file.
  EXPECT_FALSE(entry("/repo").require_context);
  // The tip alone sets last_context_at, though no context call was made.
  EXPECT_TRUE(entry("/repo").last_context_at);

  // A second call in the same turn, from a fresh load as the next hook
  // process would see it.
  state = load_prompt_state();
  EXPECT_FALSE(context_gate(gate_call("mcp__quorvelantrix__search"), state, observations));

  // The own context call clears the mark and the index wait with it.
  mark("/repo", false, true);
  // Has to come after mark, which rewrites the file and would drop the window, and before the load
  // below, which has to pick the window up.
  start_prompt_index_wait("/repo", 20);
  state = load_prompt_state();
  observations.clear();
  EXPECT_FALSE(context_gate(gate_call("mcp__quorvelantrix__context"), state, observations));
  EXPECT_FALSE(entry("/repo").require_context);
  EXPECT_FALSE(entry("/repo").index_wait_until);
  EXPECT_EQ(seen(observations),
            std::vector<std::string>{
                R"(context_before_tools pass procedural 1 {"reason":"context_gate_satisfied_by_context","tool":"mcp__quorvelantrix__context"})"});

  // In the cancel form the tip names the bare tool.
  mark("/repo", false, true);
  state = load_prompt_state();
  // The server is the own one but the tool is use_mcp_tool, so this does not count as the context
  // call and still earns the tip.
  const auto cline = context_gate(
      normalise_pre_tool_use_call(json::parse(
          R"({"hookName":"PreToolUse","toolName":"use_mcp_tool","mcp_server_name":"quorvelantrix","workspaceRoots":["/repo"]})")),
      state, observations);
  ASSERT_TRUE(cline);
  EXPECT_TRUE(cline->text.starts_with("Tip: call context(user_message=")) << cline->text;
}

// With no state file the load gives a state without entries, and both gates let the call through.
TEST_F(PreToolGates, NoEntryNoGate) {
  PromptStateFile state = load_prompt_state();
  PreToolObservations observations;
  EXPECT_FALSE(init_gate(gate_call("mcp__x__y"), state, observations));
  EXPECT_FALSE(context_gate(gate_call("mcp__x__y"), state, observations));
  EXPECT_TRUE(observations.empty());
  // The gates must not create the state directory when they have nothing to change.
  EXPECT_FALSE(std::filesystem::exists(home_.path() / ".quorvelantrix"));
}

// The function takes only the call and the list, with no prompt state, so no fixture is needed.
TEST(PreToolObservationsOfOwnCalls, SessionContinuity) {
  // A blank session_id counts as missing, and sessionId does not step in for it: the second row
  // fails although the other spelling carries s-1.
  const std::pair<json, const char*> rows[] = {
      {json{{"session_id", "s-1"}}, "session_continuity pass procedural 1"},
      {json{{"session_id", "  "}, {"sessionId", "s-1"}},
       R"(session_continuity fail procedural 2 {"reason":"missing_session_id","tool":"mcp__quorvelantrix__context"})"},
      {json::object(),
       R"(session_continuity fail procedural 2 {"reason":"missing_session_id","tool":"mcp__quorvelantrix__context"})"},
  };
  for (const auto& [input, observed] : rows) {
    PreToolObservations observations;
    observe_session_continuity(gate_call("mcp__quorvelantrix__context", input), observations);
    EXPECT_EQ(seen(observations), std::vector<std::string>{observed}) << input.dump();
  }
  PreToolObservations none;
  observe_session_continuity(gate_call("mcp__quorvelantrix__search"), none);
  // A bare "context" without the server prefix is not taken for the own tool, so it leaves no
  // observation, just as search does.
  observe_session_continuity(gate_call("context"), none);
  EXPECT_TRUE(none.empty());
}

// Separates three outcomes: an observation alone, an observation with a warning for the agent, and
// nothing at all.
TEST(PreToolObservationsOfOwnCalls, ScopeAlignment) {
  struct Row {
    const char* tool;
    json input;
    bool configured;
    std::vector<std::string> observed;
    std::optional<std::string> warning;
  };
  // Mixes padding and the camel-case spelling on purpose. It can match the configured w1 and p1
  // only if values are trimmed and both spellings are read.
  const json both = {{"workspace_id", " w1 "}, {"projectId", "p1"}};
  const json other = {{"workspace_id", "w2"}, {"project_id", "p2"}};
  // A full pair passes when it equals the configured one or when nothing is configured to compare
  // it with. A project without a workspace fails but gives no warning, and a workspace alone is
  // not judged. Only a full pair that differs, w2 and p2 against w1 and p1, brings the warning.
  // The help tool and other servers' tools are left out even with differing ids.
  const Row rows[] = {
      {"mcp__quorvelantrix__search", both, true, {"scope_alignment pass procedural 1"}, {}},
      {"mcp__quorvelantrix__search", both, false, {"scope_alignment pass procedural 1"}, {}},
      {"mcp__quorvelantrix__memory",
       json{{"project_id", "p1"}},
       true,
       {R"(scope_alignment fail procedural 2 {"project_id":"p1","reason":"project_without_workspace","tool":"mcp__quorvelantrix__memory"})"},
       {}},
      {"mcp__quorvelantrix__memory", json{{"workspace_id", "w1"}}, true, {}, {}},
      {"mcp__quorvelantrix__session",
       other,
       true,
       {R"(scope_alignment fail procedural 2 {"configured_project_id":"p1","configured_workspace_id":"w1","reason":"scope_mismatch","requested_project_id":"p2","requested_workspace_id":"w2","tool":"mcp__quorvelantrix__session"})"},
       "Scope alignment warning: requested workspace/project differs from local Quorvelantrix "
       "config. If this is unintentional, use workspace_id=\"w1\" and project_id=\"p1\" for "
       "this repo."},
      {"mcp__quorvelantrix__help", other, true, {}, {}},
      {"mcp__other__search", other, true, {}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.tool) + " " + r.input.dump());
    PreToolUseCall call = gate_call(r.tool, r.input);
    // The ids are set on the call after normalising, so the configured rows do not depend on a
    // config file in the folder.
    if (r.configured) {
      call.config.workspace_id = "w1";
      call.config.project_id = "p1";
    }
    PreToolObservations observations;
    const auto verdict = scope_alignment(call, observations);
    EXPECT_EQ(seen(observations), r.observed);
    EXPECT_EQ(verdict.has_value(), r.warning.has_value());
    // Both sides are tested because the check above does not stop the test, and reading either one
    // when empty would be undefined.
    if (verdict && r.warning) {
      EXPECT_EQ(verdict->kind, HookVerdict::Kind::Context);
      EXPECT_EQ(verdict->text, *r.warning);
    }
  }
}

// Covers the part of the gate that is settled by the account mode variable and the shape of the
// call.
TEST(PreToolTeamMemory, PersonalModeRefusesTeamActionsWithoutAsking) {
  const std::string denial =
      "Team memory action blocked: QUORVELANTRIX_ACCOUNT_MODE=personal environment variable is "
      "set. This overrides session settings. To enable team actions, unset or change "
      "QUORVELANTRIX_ACCOUNT_MODE to 'team' or 'auto'.";
  struct Row {
    const char* mode;
    const char* tool;
    const char* action;
    bool denied;
  };
  // The mode is trimmed and compared without case, so " Personal " counts; "private" is not a
  // synonym. The action is stricter: it must start with lower-case "team_", which "team_" itself
  // does and "Team_search" and "team" do not. The tool must be memory, so the same action on
  // session passes.
  const Row rows[] = {
      {" Personal ", "mcp__quorvelantrix__memory", "team_search", true},
      {"personal", "mcp__quorvelantrix__memory", "team_", true},
      {"personal", "mcp__quorvelantrix__memory", "Team_search", false},
      {"personal", "mcp__quorvelantrix__memory", "team", false},
      {"personal", "mcp__quorvelantrix__session", "team_search", false},
      {"private", "mcp__quorvelantrix__memory", "team_search", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.mode) + r.tool + r.action);
    // No key: whatever passes step 1 goes on without a request.
    const ScopedSettings settings(Vars{{"QUORVELANTRIX_ACCOUNT_MODE", r.mode}});
    PreToolUseCall call = gate_call(r.tool, json{{"action", r.action}});
    call.config.api_key = "k";
    call.config.api_url = "http://127.0.0.1:9";
    const auto verdict = team_memory_gate(call);
    if (!r.denied && verdict) ADD_FAILURE() << verdict->text;
    if (r.denied) {
      // Ends the test when there is no verdict, because the next lines dereference it; the
      // remaining rows are then not tried.
      ASSERT_TRUE(verdict);
      EXPECT_EQ(verdict->kind, HookVerdict::Kind::Deny);
      EXPECT_EQ(verdict->text, denial);
    }
  }
}

}  // namespace
}  // namespace qx::server::hooks
