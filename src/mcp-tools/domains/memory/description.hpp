// What agents read about the `memory` tool in tools/list: one literal, so
// the text stays exactly as agents see it (21 lines, no final line feed).
#pragma once

#include <string_view>

namespace qx::tools {

// Holds the text that tells an agent when to pick the `memory` tool and which action words it
// takes. It is a raw string with the delimiter `desc`, so quotes, parentheses and backticks stand
// unescaped and each line break in the source is part of the text; re-indenting or wrapping a line
// changes what agents read. The action lists here are plain prose: adding or renaming an action
// also means editing the route table in `memory_arm_of` and the list in
// `unknown_memory_action_message`. The text holds non-ASCII characters such as dashes and dots, so
// `size()` counts bytes, not characters.
inline constexpr std::string_view MEMORY_TOOL_DESCRIPTION = R"desc(Persistent memory storage — docs, runbooks, specs, ADRs, RFCs, decisions, lessons, preferences, tasks, todos, knowledge nodes, transcripts. NOT for codebase/file search.

⚠️ FINDING A DOC, RUNBOOK, SPEC, OR ARCHITECTURE NOTE? USE THIS TOOL — NOT `find`, `ls`, `grep`, or filesystem searches. Quorvelantrix docs/runbooks/specs/decisions/lessons live ONLY in this tool's storage (Postgres + indexes), NEVER on disk under ~/.claude, /tmp, or the project tree. If the user mentions 'the doc on X', 'our runbook for Y', 'the design spec', 'the ADR/RFC', 'a postmortem', 'the architecture note', 'why we decided Z' — go through:
  · memory(action="search", query="…") — hybrid across docs + nodes (try this first when unsure)
  · memory(action="list_docs", query="…") then memory(action="get_doc", doc_id="<id-or-title>")
  · memory(action="decisions", query="…") for past architectural decisions
  · session(action="recall", query="…") if it might be in past-session transcripts
Falling back to filesystem tools to find a Quorvelantrix doc is wrong — the doc is not on disk.

Codebase / source / files? Use the `search` tool, not memory.

Plans? Use session(action="capture_plan") instead of memory(action="create_event", event_type="plan"). Plan tasks should be created with plan_id, plan_step_id, priority/status, and detailed descriptions.

DISTINCT FROM (don't use memory for these):
· entity(kind=ticket|handoff|incident|release|experiment|goal|key_result|sprint|review|risk|backlog_view) — structured taxonomy entities with their own status timelines and per-kind fields. When the user says 'create a ticket', 'file a bug', 'create a handoff', 'log an incident', 'track this release' — that's `entity`, not memory(create_task).
· session(action=capture_lesson|capture|recall|capture_plan) — lessons / decisions / snapshots / plans tied to the current session.
· capsule(...) — portable context bundles for cross-agent handoffs.

This tool's `create_task` is a lightweight project-tracking todo with priority/status — NOT a 'ticket'. This tool's `create_task` should include plan_id and plan_step_id when the task belongs to a plan. This tool's `create_doc(doc_type=runbook)` is a versioned markdown doc — NOT a 'handoff'.

Node actions: create_node, get_node, update_node, delete_node, list_nodes, supersede_node (node_id accepts an id or lookup text; ambiguous text returns a [CANDIDATES] list). Query actions: search (searches memory nodes and relevant docs together, not code), decisions (typed envelope: query, category, sort=recency|relevance, status=active|superseded|disputed|verified|all, since, offset, limit), timeline, summary. Decision actions: create_decision (title, content, rationale, alternatives, scope, confidence, supersedes, category, tags), decision_action (decision_id or lookup text + decision_action=supersede|dispute|verify|invalidate|choose_successor, successor_id, reason). Event actions: create_event, get_event, update_event, delete_event, list_events, distill_event, import_batch. Task actions: create_task, get_task, update_task, delete_task, list_tasks, reorder_tasks. Todo actions: create_todo, list_todos, get_todo, update_todo, delete_todo, complete_todo. Diagram actions: create_diagram, list_diagrams, get_diagram, update_diagram, delete_diagram (diagram_type values: flowchart, sequence, class, er, gantt, mindmap, pie, other — use sequence for API/request flows and er for data models). Doc actions: create_doc, list_docs, get_doc, update_doc, delete_doc, create_roadmap (doc_type values: roadmap, spec, runbook, adr, rfc, postmortem, retro, release_notes, playbook, prd, user_story, persona, interview, design_spec, critique, glossary, oncall_schedule, slo, q_and_a, changelog, style_guide, general — `get_doc` accepts ID or natural-language title query). Transcript actions: list_transcripts, get_transcript, search_transcripts, search_archive, delete_transcript. `search_archive` queries the cold storage tier for transcripts past the hot-retention window (remote/hosted deployments only). Team actions: team_tasks, team_todos, team_diagrams, team_docs.)desc";

}  // namespace qx::tools
