// Own-tool call texts, follow-up hints, reminders and the grounding nudge,
// in the prefixed (claude) and bare dialects.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-server/hook_handlers/own_tool_hints.hpp"
#include "mcp-session/grounding_state.hpp"

namespace qx::server::hooks {
namespace {

using D = EditorHookDialect;

// The full texts are pinned for one prefixed and one bare dialect. The remaining checks look at
// the start only, which is where the tool name stands.
TEST(SteeringHints, PlanAndTaskCallTextsByDialect) {
  EXPECT_EQ(
      capture_plan_call_text(D::claude),
      R"(mcp__quorvelantrix__session(action="capture_plan", title="...", description="scope, constraints, affected areas, acceptance criteria, verification", goals=[...], steps=[{"id":"plan-step-1","title":"...","order":1,"description":"scope, concrete work, acceptance criteria, verification"}], create_tasks=true))");
  EXPECT_EQ(
      create_task_call_text(D::windsurf),
      R"(memory(action="create_task", title="...", description="concrete work, acceptance criteria, verification", plan_id="...", plan_step_id="plan-step-1", priority="medium", task_status="pending"))");
  // These three dialects share the bare tool name; a text starting with the mcp__ prefix would
  // fail here.
  for (D bare : {D::cline_like, D::cursor, D::windsurf}) {
    EXPECT_TRUE(capture_plan_call_text(bare).starts_with("session(action=\"capture_plan\""));
  }
  EXPECT_TRUE(create_task_call_text(D::claude).starts_with("mcp__quorvelantrix__memory(action="));
}

// After a write through an own tool, the hint names the read call that confirms it. The table
// fixes which tool and action lead to which call, and which get no hint.
TEST(SteeringHints, FollowupHintPerToolAndAction) {
  struct Case {
    D dialect;
    std::string_view tool;
    std::string_view action;
    // No value means that the pair must give no hint, which is a different result from an empty
    // text.
    std::optional<std::string_view> hint;
  };
  // Create and update actions lead to the list of the thing they touch, though a roadmap is looked
  // up among the documents. Tools named after a single operation, such as session_remember, get
  // their hint from the name alone: "whatever", "x" and an empty action change nothing.
  const Case cases[] = {
      {D::claude, "memory", "create_doc",
       R"(mcp__quorvelantrix__memory(action="list_docs", limit=20))"},
      {D::cline_like, "memory", "create_roadmap", R"(memory(action="list_docs", limit=20))"},
      {D::cline_like, "memory", "update_task", R"(memory(action="list_tasks", limit=20))"},
      {D::cline_like, "memory", "create_todo", R"(memory(action="list_todos", limit=20))"},
      {D::cline_like, "memory", "update_node", R"(memory(action="list_nodes", limit=20))"},
      {D::cline_like, "memory", "import_batch", R"(memory(action="list_events", limit=20))"},
      {D::cline_like, "memory", "update_diagram", R"(memory(action="list_diagrams", limit=20))"},
      {D::claude, "media", "index",
       R"(mcp__quorvelantrix__media(action="status", content_id="..."))"},
      // session's capture is checked in the memory tool
      {D::claude, "session", "capture",
       R"(mcp__quorvelantrix__memory(action="list_events", limit=20))"},
      {D::windsurf, "session", "remember", R"(session(action="recall", query="...", limit=5))"},
      {D::windsurf, "session", "capture_plan",
       R"(session(action="list_plans", include_tasks=true, limit=20))"},
      {D::windsurf, "session", "capture_lesson", R"(session(action="get_lessons", limit=10))"},
      {D::claude, "project", "ingest_local",
       R"(mcp__quorvelantrix__project(action="index_status"))"},
      {D::windsurf, "session_remember", "whatever",
       R"(session(action="recall", query="...", limit=5))"},
      {D::windsurf, "capture_plan", "",
       R"(session(action="list_plans", include_tasks=true, limit=20))"},
      {D::windsurf, "session_capture", "", R"(memory(action="list_events", limit=20))"},
      {D::windsurf, "session_capture_lesson", "x", R"(session(action="get_lessons", limit=10))"},
      {D::claude, "memory", "", std::nullopt},
      {D::claude, "memory", "Create_Doc", std::nullopt},  // callers lower-case first
      {D::claude, "media", "status", std::nullopt},
      {D::claude, "project", "get", std::nullopt},
      {D::claude, "search", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto hint = own_write_followup_hint(c.dialect, c.tool, c.action);
    // Presence is compared first and fatally, so the two dereferences below happen only when both
    // sides hold a value.
    ASSERT_EQ(hint.has_value(), c.hint.has_value()) << c.tool << " " << c.action;
    if (hint) {
      EXPECT_EQ(*hint, *c.hint) << c.tool << " " << c.action;
    }
  }
}

// Reminders depend on the tool and action, and for entity on the kind in the tool input. The long
// texts are built once here so that several rows can share them.
TEST(SteeringHints, OwnToolReminders) {
  // Expected for both get and list, and identical in the prefixed and the bare dialect.
  const std::string skill_cues =
      "Skill governance cues are surfaced in results (scope/visibility/workspace/owner when "
      "available). Prefer these fields when choosing shared team skills; context/instructions "
      "remain the primary source for broad team guidance.";
  // The session call inside this text is fixed, so one string serves each plan row whatever its
  // dialect.
  const std::string plan_items =
      "Plan linked_items support is available. Keep refs in indexed form and prefer kinds: doc, "
      "diagram, runbook, handoff (each with kind+id; optional "
      "title_snapshot/status_snapshot/updated_at). Team guidance is also surfaced via "
      "session(action=\"context\") instructions/team fields.";
  const std::string ticket =
      "Ticket linked_items support includes diagram refs. Use indexed refs (kind+id) and "
      "optional snapshots; avoid URL-only links. Team context/instructions are the primary "
      "surfacing channel for non-hook agents.";
  // Here the session tool's name follows the dialect, so it is passed in: the claude row gives the
  // prefixed name, the cline_like row the bare one.
  const auto share = [](std::string_view session) {
    return "Team skill sharing reminder: share supports scope=team|public. For team scope, "
           "ensure workspace_id is resolved (run " +
           std::string(session) + "(action=\"init\", folder_path=\"...\") first when needed).";
  };
  // Only the capsule call varies with the dialect; the rest of the reminder is fixed.
  const auto handoff = [](std::string_view capsule) {
    return "Canonical handoff reminder: preserve verified facts, eliminated hypotheses, scope, "
           "branch/commit and validation state, blockers, and ordered next_steps. Omit unknown "
           "to_user_id. If the user requested a portable bundle/capsule/share link, "
           "additionally create " +
           std::string(capsule) +
           "(action=\"create\", scope=\"session\", session_id=\"<current session id>\", "
           "purpose=\"handoff\"); do not create HANDOFF.md as a substitute.";
  };
  // A row that gives {} as its input passes a JSON null, not an empty object, so the function must
  // cope with input that has no keys to look up.
  struct Case {
    D dialect;
    std::string_view tool;
    std::string_view action;
    nlohmann::json input;
    std::optional<std::string> reminder;
  };
  // The entity rows show how the kind is read: " Handoff " and "HANDOFF" both match, so blanks
  // around it and case don't matter. A number as the kind, an unlisted kind, or an array in place
  // of the object gives no reminder and must not throw.
  const Case cases[] = {
      {D::claude, "skill", "get", {}, skill_cues},
      {D::windsurf, "skill", "list", {}, skill_cues},
      {D::claude, "skill", "share", {}, share("mcp__quorvelantrix__session")},
      {D::cline_like, "skill", "share", {}, share("session")},
      {D::claude, "skill", "delete", {}, std::nullopt},
      // the plan reminder names the session tool bare in every dialect
      {D::claude, "session", "capture_plan", {}, plan_items},
      {D::windsurf, "session", "update_plan", {}, plan_items},
      {D::claude, "session", "capture", {}, std::nullopt},
      {D::claude, "entity", "create", {{"kind", "ticket"}}, ticket},
      {D::claude, "entity", "", {{"kind", " Handoff "}}, handoff("mcp__quorvelantrix__capsule")},
      {D::cursor, "entity", "", {{"kind", "HANDOFF"}}, handoff("capsule")},
      {D::claude, "entity", "", {{"kind", 3}}, std::nullopt},
      {D::claude, "entity", "", {{"kind", "decision"}}, std::nullopt},
      {D::claude, "entity", "", nlohmann::json::array({"handoff"}), std::nullopt},
      {D::claude, "memory", "create_doc", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Comparing the optionals as a whole covers presence and text in one step, with no dereference
    // that would need a guard.
    EXPECT_EQ(own_tool_reminder(c.dialect, c.tool, c.action, c.input), c.reminder)
        << c.tool << " " << c.action << " " << c.input.dump();
  }
}

// The nudge may only add text to a verdict that had none to give. The first half checks how the
// text grows with the summary, the second that the other inputs come back unchanged.
TEST(SteeringHints, GroundingNudgeOnlyTurnsAPlainAllow) {
  // The 3 in this text is the hit_count set on the summaries below; the two must be changed
  // together.
  const std::string head =
      "[GROUNDING_AVAILABLE] Your last context() call surfaced 3 prior-work hits in [GROUNDING] "
      "you haven't read yet.";
  // The session tool's name occurs twice, and the caller supplies it ready made instead of a
  // dialect.
  const auto tail = [](std::string_view session) {
    return " Read those first or call " + std::string(session) +
           "(action=\"ground\", user_message=\"...\") for a one-shot bundle. If a stale decision "
           "or transcript would affect the plan, refresh with " +
           std::string(session) +
           "(action=\"ground\", user_message=\"...\") or the suggested memory/session call "
           "before relying on it.";
  };
  // With only the hit count set, the message is head and tail with nothing between them.
  session::GroundingSummary bare;
  bare.hit_count = 3;

  // The copy keeps the hit count of 3, so the head stays the same while each group of fields adds
  // its own sentence: kinds, decisions, stale hits and the date range.
  session::GroundingSummary full = bare;
  full.top_kinds = {"decision", "transcript"};
  full.decision_count = 2;
  full.stale_count = 1;
  full.oldest_source_at = "2026-01-01";
  full.newest_source_at = "2026-02-01";

  // Equal dates collapse into the singular "Source date", not a range from a day to itself.
  session::GroundingSummary same_day = bare;
  same_day.oldest_source_at = "2026-02-01";
  same_day.newest_source_at = "2026-02-01";
  // A newest date alone is still worth a sentence, and it reads the same as the one for equal
  // dates.
  session::GroundingSummary newest_only = bare;
  newest_only.newest_source_at = "2026-02-01";
  // An oldest date alone adds nothing, so the two dates are not interchangeable.
  session::GroundingSummary oldest_only = bare;
  oldest_only.oldest_source_at = "2026-01-01";

  // The summary is held by pointer, so the summaries declared above must outlive the table.
  struct Case {
    const session::GroundingSummary* summary;
    std::string middle;
  };
  // The middle holds just the part between head and tail, with its leading blank, because the
  // pieces are joined without a separator.
  const Case cases[] = {
      {&bare, ""},
      {&full,
       " Sources: decision, transcript. Includes 2 decision hit(s). 1 stale/time-sensitive "
       "hit(s) need a freshness refresh before planning or implementing from them. Source "
       "dates: 2026-01-01 to 2026-02-01."},
      {&same_day, " Source date: 2026-02-01."},
      {&newest_only, " Source date: 2026-02-01."},
      {&oldest_only, ""},
  };
  for (const auto& c : cases) {
    const HookVerdict v = add_grounding_nudge(HookVerdict::allow(), c.summary, "session");
    // An allow carries the nudge by turning into a context verdict.
    EXPECT_EQ(v.kind, HookVerdict::Kind::Context);
    EXPECT_EQ(v.text, head + c.middle + tail("session"));
  }
  // The tool name goes into both calls exactly as given, here with its prefix.
  EXPECT_EQ(add_grounding_nudge(HookVerdict::allow(), &bare, "mcp__quorvelantrix__session").text,
            head + tail("mcp__quorvelantrix__session"));

  // Other verdicts, a missing summary and one without hits pass through.
  session::GroundingSummary none;
  // The first two rows have a summary with hits, so only their verdict can hold the nudge back.
  // The last two have a plain allow, so there the summary decides.
  const struct {
    HookVerdict verdict;
    const session::GroundingSummary* summary;
  } unchanged[] = {
      {HookVerdict::context("keep"), &full},
      {HookVerdict::deny("no"), &full},
      {HookVerdict::allow(), nullptr},
      {HookVerdict::allow(), &none},
  };
  for (const auto& c : unchanged) {
    const HookVerdict v = add_grounding_nudge(c.verdict, c.summary, "session");
    // Kind and text are both compared, since a nudge appended to a kept verdict would change the
    // text alone.
    EXPECT_EQ(v.kind, c.verdict.kind);
    EXPECT_EQ(v.text, c.verdict.text);
  }
}

}  // namespace
}  // namespace qx::server::hooks
