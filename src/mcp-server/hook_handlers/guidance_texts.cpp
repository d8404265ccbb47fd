/*
 * Holds the fixed guidance texts and joins them into the strings that prompt and subagent hooks
 * hand to agents. For prompts, the text is built per dialect from the teaching text, the caller's
 * base text, the lifecycle notice and any guidance the payload's prompt calls for; a separate step
 * wraps a text in the dialect's answer and emits it. The subagent texts take no input and come out
 * the same on each call. The constants hold no separators at their ends, so the joining functions
 * own all the spacing between sections.
 */
#include "mcp-server/hook_handlers/guidance_texts.hpp"

#include <nlohmann/json.hpp>

#include "mcp-server/hook_handlers/handoff_intent.hpp"
#include "mcp-types/agents/client_identity.hpp"
#include "mcp-types/teaching/teaching.hpp"

namespace qx::server::hooks {

// Sent word for word: nothing here fills in placeholders such as <current_project_id>, which are
// left for the agent to replace. Line breaks inside the raw literal are part of the text, so
// wrapping a long bullet in the source would change what agents read. The extern declaration in
// the header gives this const object external linkage; without that include it would be private to
// this source file. The rules on grounding, recall and freshness also appear in kSubagentReminder,
// and the handoff fields in kCanonicalHandoffGuidance, so a change to either has to be made in
// both places.
const std::string_view kLifecycleNotice = R"txt([QUORVELANTRIX LIFECYCLE]
This editor has partial hook support (no SessionStart/PreCompact lifecycle hooks).
- If Quorvelantrix surfaces `[LESSONS_WARNING]`, treat those lessons as active instructions for the task until it is finished.
- If Quorvelantrix surfaces `[COORDINATION]`, read it before continuing and ack after using it via `coordination(action="ack", notice_id="...")`. Do not treat it as a handoff.
- Use a stable `session_id` and reuse it for all context calls in this conversation.
- If instruct is enabled, call `mcp__quorvelantrix__instruct(action="get", session_id="...", workspace_id="<current_workspace_id>", project_id="<current_project_id>")` before each context call and ack consumed IDs with the same session/workspace after use. Reuse ids returned by init/context; if no project is resolved, omit project_id intentionally for workspace-only instructions rather than inferring it.
- Transcript capture is optional and OFF by default. Enable with `save_exchange=true` (with `session_id`) and disable with `save_exchange=false`.
- Capture checkpoints after major work: `mcp__quorvelantrix__session(action="capture", event_type="session_snapshot", title="Session checkpoint", content="...")`.
- Auto-grounding: read `[GROUNDING]` from your last `context()` when present. If it is fresh, relevant, and sufficient, stop the continuation retrieval there; do not immediately duplicate it with `mcp__quorvelantrix__session(action="recall")`. Use recall only when grounding is absent, thin, stale, off-topic, or the user explicitly requests broader or session-specific history. One-shot bundle: `mcp__quorvelantrix__session(action="ground", user_message="...")`. If recall is thin, fall through to `mcp__quorvelantrix__memory(action="search_transcripts", query="...")` or `mcp__quorvelantrix__memory(action="list_events", event_type="session_snapshot")` for turning-point bookmarks.
- Project routing: when `[PROJECT_ROUTING]` appears, resolve it before project-scoped work. For uncertain/ambiguous/needs_project_selection/needs_project_setup statuses, pass the selected `workspace_id`/`project_id`, rerun `init(folder_path="...")` or `context(folder_path="...")`, or ask the user to choose from the surfaced candidates before writing/searching/indexing under a project.
- Freshness: inspect source age before relying on decisions, transcript continuity, snapshots, active plans, or tasks. Refresh stale hits with `mcp__quorvelantrix__session(action="ground", user_message="...")`, `mcp__quorvelantrix__memory(action="decisions", query="...", workspace_id="<current_workspace_id>", project_id="<current_project_id>")` when ids are available, or `mcp__quorvelantrix__memory(action="search_transcripts", query="...")`. Gemini/LLM-derived insights guide investigation but are not durable decisions until captured as decisions/events/docs.
- Finding non-code info: pick the right Quorvelantrix surface — decisions → `memory(action="decisions", workspace_id="<current_workspace_id>", project_id="<current_project_id>")` when ids are available, docs → `memory(action="list_docs"|"get_doc")`, lessons → `session(action="get_lessons")`, preferences/constraints → `memory(action="list_nodes", node_type="...")`, tasks/todos → `memory(action="list_tasks"|"list_todos")`, plans → `session(action="list_plans"|"get_plan")`, skills → `skill(action="list"|"run")`, unsure → `memory(action="search")`. Search code only after checking the right knowledge surface.
- Media assets: photos/images, videos, audio, and documents/PDFs use `mcp__quorvelantrix__media(...)`. Use `media(action="search", query="...", content_types=["image"])` or `media(action="list")` to inspect indexed assets; use `media(action="index", file_path="...", content_type="image")` with the matching canonical type before expecting Quorvelantrix to read a local/URL asset.
- Structured entities (tickets, handoffs, incidents, releases, experiments, goals, key_results, sprints, reviews, risks, backlog_views) all live behind `entity(kind="<kind>", action="list|get|create|update|delete", body={...}, query={...})`. A generic agent/session handoff always uses `entity(kind="handoff", action="create", body={"title":"...","summary":"...","scope":"...","next_steps":[...]})`; omit unknown `to_user_id`, never substitute HANDOFF.md/docs/events/prose, and additionally call capsule only for a requested portable bundle/share link. Other examples: `entity(kind="ticket", action="create", body={"title": "...", "kind": "bug"})`, `entity(kind="risk", action="list", query={"status": "open"})`. Markdown-shaped knowledge (runbook/adr/rfc/postmortem/retro/release_notes/playbook/prd/user_story/persona/interview/design_spec/critique/glossary/oncall_schedule/slo/q_and_a/changelog/style_guide) is still docs — use `memory(action="create_doc", doc_type="<type>")`.
- Code Health/dependency recommendations: when asked about code quality, dependency risk, circular dependencies, unused code, complexity, dashboard scans, or recommendations from prior dashboard analysis, call `graph(...)` with the current `project_id` before guessing. Useful actions: `quality_freshness`, `quality_trends`, `quality_history`, `circular_dependencies`, `unused_code`, `complexity_metrics`, `dependencies`, and `quality_snapshot`. Use the returned recommendations field to propose small tracked plans/tickets before edits.
- Persist plans/tasks so work doesn't disappear: `mcp__quorvelantrix__session(action="capture_plan", title="...", steps=[...])` and `mcp__quorvelantrix__memory(action="create_task", title="...", plan_id="...")`.
- For long-running/queued Quorvelantrix writes (docs, plans, tasks, todos, events, remember/capture, indexing), post user-visible progress updates before and after the tool call so the user never thinks it is hanging.
[END])txt";

namespace {

// Ends without a line feed, so that the two added in search_guidance_text make exactly one blank
// line. The last line lets the agent fall back to plain file tools when the search is unavailable
// or finds nothing.
constexpr std::string_view kSearchGuidance = R"txt([QUORVELANTRIX SEARCH]
When searching code, prefer Quorvelantrix search tools if the project is indexed:
- mcp__quorvelantrix__search(mode="auto", query="...") for smart search
- mcp__quorvelantrix__search(mode="semantic", query="...") for concept search
- mcp__quorvelantrix__search(mode="keyword", query="...") for exact matches
- mcp__quorvelantrix__search(mode="pattern", query="...") for regex
- mcp__quorvelantrix__graph(action="related", query="...") for dependency analysis
Fall back to Glob/Grep/Read only if Quorvelantrix search is unavailable or returns no results.)txt";

// Adjacent literals are joined with nothing between them, so each piece except the last must end
// in a space. Without the one after "not whole files." the agent would read "files.When". Being
// ordinary literals, these need their inner quotes escaped, unlike the raw texts above.
constexpr std::string_view kSearchGuidanceClosing =
    "Search results carry file paths and line ranges: read only those ranges, not whole files. "
    "When results come with a stale-index note, use them for code that already existed and retry "
    "after the refresh before concluding that something new is missing. Use "
    "mcp__quorvelantrix__search(mode=\"exhaustive\", query=\"...\") when every occurrence "
    "matters, and report findings with their paths so the parent agent can act on them without "
    "searching again.";

// Kept on one source line on purpose of its format: a raw literal would carry a line break into
// the text, and the reminder is meant to be a single line.
constexpr std::string_view kSubagentReminder = R"txt([QUORVELANTRIX] Use mcp__quorvelantrix__search(mode="auto", query="...") for codebase search when available. Call mcp__quorvelantrix__context(user_message="...") for task-specific context; when it returns [GROUNDING], read those prior-work hits before searching code (one-shot bundle: mcp__quorvelantrix__session(action="ground", user_message="...")). If Quorvelantrix surfaces [LESSONS_WARNING], treat those lessons as active instructions for the task. If this task is a continuation or references prior work, treat fresh, relevant, sufficient [GROUNDING] as the completed retrieval step and do not immediately duplicate it with mcp__quorvelantrix__session(action="recall"). Use recall only when [GROUNDING] is absent, thin, stale, off-topic, or the user explicitly requests broader or session-specific history; if recall is thin, fall through to mcp__quorvelantrix__memory(action="search_transcripts", query="...") for full-text across transcripts or mcp__quorvelantrix__memory(action="list_events", event_type="session_snapshot") for turning-point bookmarks. FRESHNESS: decisions, transcript continuity, snapshots, active plans, and tasks are time-sensitive; refresh stale hits with session(action="ground"), memory(action="decisions", workspace_id="<current_workspace_id>", project_id="<current_project_id>") when ids are available, or memory(action="search_transcripts") before planning or implementation. Treat Gemini/LLM-derived [INSIGHT] items as advisory unless backed by a current captured decision/event/doc. KNOWLEDGE-FIRST (not just code): when the question is "how/why/what pattern/did we decide X?", the answer usually lives in docs/decisions/lessons/preferences/plans/tasks/skills. Pick by type: memory(action="decisions", workspace_id="<current_workspace_id>", project_id="<current_project_id>") when ids are available; memory(action="list_docs"|"get_doc"|"list_nodes"|"list_tasks"|"list_todos"|"search"); session(action="get_lessons"|"list_plans"|"get_plan"); skill(action="list"|"run"). Check the right knowledge surface BEFORE code search. If hook context is unavailable and the work is risky or unfamiliar, call mcp__quorvelantrix__session(action="get_lessons") before improvising.)txt";

// Starts without a space and holds no line feed; subagent_reminder_text adds the space that
// separates it from the reminder.
constexpr std::string_view kSubagentReminderClosing =
    "Report verified findings with their file paths, and capture durable conclusions with "
    "mcp__quorvelantrix__session(action=\"capture\", ...) so the parent agent and later "
    "sessions reuse them instead of repeating the work.";

// Picks whose workflow teaching text a dialect gets; all agents that share the cline_like dialect
// get the one for Cline. The switch has no default, so a compiler with switch warnings on can
// point here when a dialect is added.
types::ClientKind teaching_client(EditorHookDialect dialect) {
  switch (dialect) {
    case EditorHookDialect::claude:
      return types::ClientKind::Claude;
    case EditorHookDialect::cline_like:
      return types::ClientKind::Cline;
    case EditorHookDialect::cursor:
      return types::ClientKind::Cursor;
    case EditorHookDialect::windsurf:
      return types::ClientKind::Windsurf;
  }
  // Reached only by a value outside the listed dialects. Without this return, such a value would
  // run off the end of the function, which is undefined behaviour.
  return types::ClientKind::Claude;
}

}  // namespace

// Builds the text in a fixed order, each later section bringing its own blank line in front, so a
// section that is left out leaves no gap. For cursor and the prompt "hand this off" the result is
// teaching text, base_text, lifecycle notice and handoff guidance. For claude and the prompt
// "hello" it is only the teaching text and base_text. An empty base_text isn't skipped: its
// separator is written all the same.
std::string partial_hook_lifecycle_notice(EditorHookDialect dialect, std::string_view base_text,
                                          const nlohmann::json& payload) {
  // The teaching text is asked for in its hook-reminder form and becomes the start of a string of
  // its own, to which the rest is appended.
  std::string text =
      types::workflow_teaching_text(teaching_client(dialect), types::TeachingDelivery::hook_reminder)
          .rendered_guidance;
  text += "\n\n";
  text += base_text;
  // The notice opens by saying that the editor has no SessionStart or PreCompact hooks, which
  // would be untrue for claude.
  if (dialect != EditorHookDialect::claude) {
    text += "\n\n";
    text += kLifecycleNotice;
  }
  // The result is none when the payload holds no usable prompt or the prompt matches no phrase;
  // then neither separator nor text is added. Otherwise it is a view of a constant that lives as
  // long as the program, so it can't dangle here.
  if (const auto guidance = storage_intent_guidance(payload)) {
    text += "\n\n";
    text += *guidance;
  }
  return text;
}

// Takes the text by value and moves it into the answer builder, so a caller that is done with its
// string can hand it over without a copy. None is accepted as well and passed on as it is.
Result<void, std::string> emit_lifecycle_context(EditorHookDialect dialect,
                                                 std::optional<std::string> text) {
  auto answer = lifecycle_context_answer(dialect, std::move(text));
  // When the answer can't be built, the error goes back to the caller and nothing is emitted.
  if (!answer) return err(std::move(answer).error());
  return emit(*answer);
}

// Returns a fresh string on each call, so the caller may append to it or move it onward.
std::string search_guidance_text() {
  std::string text(kSearchGuidance);
  text += "\n\n";
  text += kSearchGuidanceClosing;
  return text;
}

std::string subagent_reminder_text() {
  std::string text(kSubagentReminder);
  // The reminder ends in a full stop and the closing passage begins with a word, so this single
  // space is all that parts them, and the whole stays on one line.
  text += ' ';
  text += kSubagentReminderClosing;
  return text;
}

}  // namespace qx::server::hooks
