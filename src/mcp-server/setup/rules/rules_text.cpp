/*
 * Composes the text of the managed rules block for each editor from fixed Markdown sections and
 * generated guidance. fill_rules_template builds the common body between the opening and closing
 * markers, with a section list that depends on the variant. compose_rules_text then adds the
 * editor's own blocks in front of the closing marker and, for some editors, rewrites tool calls to
 * the names they list. The project and shared composers start from that result and add a project
 * line or an import hint. The later steps find their place by searching for the closing marker and
 * the workspace id line, so both must stay in the text.
 */
#include "mcp-server/setup/rules/rules_text.hpp"

#include <array>

#include "mcp-server/setup/rules/rules_blocks.hpp"
#include "mcp-types/teaching/teaching.hpp"

namespace qx::server::setup {

namespace {

// Fills the id line when no workspace id is given, so that the line is there in either case and
// put_project_line still finds its place.
constexpr std::string_view kRulesTextNilWorkspaceId = "00000000-0000-0000-0000-000000000000";
// Both written by fill_rules_template and searched for by put_project_line. The leading newline is
// part of the match: text inserted at the match lands at the end of the line before.
constexpr std::string_view kRulesWorkspaceIdLine = "\n# Workspace ID: ";

// Sections begin and end without a newline, because append_rules_section supplies the blank line
// between them. The angle-bracket ids stay as they are: nothing in the composition fills them in,
// and the agent reading the rules has to.
constexpr std::string_view kFastLaneSection =
    R"(**Fast direct-read lane (no redundant grounding call):**
- A direct read of something already named this turn (a plan id, a task id, a doc id, a lesson list) may skip a fresh `context(...)` call when the previous call of this turn already grounded the session.
- Anything that decides, edits or searches goes through grounding first.

**Common queries — use these exact tool calls:**
- "list lessons" → `session(action="get_lessons", workspace_id="<current_workspace_id>", project_id="<current_project_id>")`
- "save decision" → `session(action="capture", event_type="decision", workspace_id="<current_workspace_id>", project_id="<current_project_id>", title="...", content="...")`
- "list plans" → `session(action="list_plans", workspace_id="<current_workspace_id>", project_id="<current_project_id>")`
- "list tasks" → `memory(action="list_tasks", workspace_id="<current_workspace_id>", project_id="<current_project_id>")`
- "list docs" → `memory(action="list_docs", workspace_id="<current_workspace_id>", project_id="<current_project_id>")`
- "create capsule" → `capsule(action="create", workspace_id="<current_workspace_id>", project_id="<current_project_id>", title="...")`
- "what changed recently" → `session(action="delta", workspace_id="<current_workspace_id>")`

**Structured-entity queries (Phase 1-3 taxonomy expansion) — use the `entity` tool:**
- Tickets, handoffs, incidents, releases, experiments, goals, key results, sprints, reviews, risks and backlog views: `entity(kind="<kind>", action="list", workspace_id="<current_workspace_id>", project_id="<current_project_id>")`; create and update with `action="create"` / `action="update"`.

Context depth: use `context(user_message="...", mode="fast")` for quick conversational turns and the default depth for real work.
`instruct`: call `instruct(action="get")` when a notice says instructions are pending, follow them, then `instruct(action="ack", ...)`.

**Plan-mode guardrail:** plan mode does not bypass search-first. Search and ground before drafting a plan, then store the plan with `session(action="capture_plan", ...)`.)";

// Part of every variant, and also handed out alone by canonical_handoffs_section, so a change here
// reaches the callers of that function too.
constexpr std::string_view kHandoffsSection = R"(## Canonical Agent Handoffs

Every handoff between agents or sessions is an `entity(kind="handoff", action="create", workspace_id="<current_workspace_id>", project_id="<current_project_id>", title="...", content="...")` call: what was done, what is open, where to resume. A capsule may be created in addition, never instead.)";

// The short form for the hooked variant; the other variants carry kWhyHeading in its place.
constexpr std::string_view kWhyParagraph =
    R"(**Why?** `context()` delivers task-specific rules, lessons from earlier mistakes and the grounding of this workspace; skipping it means working blind.)";

// The `search(mode="...", query="...")` call here is a pattern that compose_rules_text looks for
// literally. Editors in its default branch get mode="auto" instead, while the others keep the
// dots. Another spelling, such as a space after the comma left out, would no longer be replaced.
constexpr std::string_view kFindingSection =
    R"(## Finding Information — Search Quorvelantrix Knowledge, Not Just Code

Every `context(...)` call auto-grounds the turn: it returns the decisions, docs, lessons and code hits that match the message.

### Freshness Before Assumptions
Prefer what the service returned this turn over what you remember; re-ground when the conversation moves to another subject.

### Checkout Currency Before Production Diagnosis
Before diagnosing a production problem, check that the local checkout is current (branch and latest commit); an old checkout answers an old question.

- Decisions and their reasons: `memory(action="search", ...)` with the decision filter.
- How something works: `search(mode="...", query="...")` over the indexed code and docs.
- What happened before: the session recall ladder below.

Ask at most one clarifying question per turn, and only after searching.)";

constexpr std::string_view kPastSessionsSection = R"(## Past Sessions Are Queryable — USE THEM

### Auto-Grounding (in `context()`)
A fresh "[GROUNDING]" notice already lists what earlier sessions knew about this turn. When it is not enough, climb the ladder:
1. The fresh "[GROUNDING]" block of this turn.
2. `session(action="recall", query="...")`.
3. `memory(action="search_transcripts", query="...")`.
4. `session(action="list_snapshots")`, then the matching snapshot.
5. `memory(action="list_transcripts")`, then the full transcript.
Before ending long work, leave a closing snapshot with `session(action="snapshot", ...)`.)";

constexpr std::string_view kScopeSection = R"(## Project Scope Discipline

Pass `workspace_id` on every workspace-scoped call, and reuse the `project_id` the session resolved instead of guessing one. When a "[PROJECT_ROUTING]" notice names another project, switch to the project it names before writing anything.)";

constexpr std::string_view kCodeHealthSection = R"(## Code Health and Dependency Recommendations

Code-quality questions go to the `graph` tool: `graph(action="dependencies", ...)` for what a module uses, `graph(action="impact", ...)` before a change, `graph(action="circular_dependencies")` and `graph(action="unused_code")` for clean-up advice.)";

// The one-line counterpart of kRemindersSection, used in the hooked variant only.
constexpr std::string_view kHooksLine =
    R"(**Hooks:** `<system-reminder>` tags contain injected instructions from the editor's hooks; follow them exactly.)";

constexpr std::string_view kPlansSection = R"(## Plans and Tasks

Plans are stored only through `session(action="capture_plan", ...)` with their steps, and each step becomes a linked task (`memory(action="create_task", ...)`). Do not keep plans in local files, editor todo lists or plan-mode output.)";

// Closes the hooked variant and condenses what the others spread over longer sections: notices in
// kNoticesSection and, for the extended variant, memory and skills in kExtendedTail. A changed
// notice or tool call usually has to be changed in both places.
constexpr std::string_view kHookedTail =
    R"(**Memory, Docs, Lessons & Decisions:** store decisions with `session(action="capture", ...)`, lessons with `session(action="capture_lesson", ...)` and lasting documents with `memory(action="create_doc", ...)`.

**Skills (IMPORTANT):** a matched skill in the grounding is part of the task; follow it.

**Search Results:** read the files that search returned before opening others.

**Indexing:** when search says the project is not indexed, start it with `project(action="index")`.

**Notices:** [GROUNDING] → use it; [PROJECT_ROUTING] → switch project; [MATCHED_SKILLS] → follow; [LESSONS_WARNING] → apply; [RULES_NOTICE] → run `quorvelantrix-mcp update`; [VERSION_NOTICE] → tell the user.)";

constexpr std::string_view kWhyHeading = R"(## Why These Rules?

- Context first: `context()` brings the rules, lessons and grounding of this task.
- Semantic search: `search(...)` finds meaning across code and docs that local text search misses.
- The narrow read-only bypass: only direct reads of items already named this turn may skip grounding.)";

// Starts with a single newline and is appended directly, not through append_rules_section, so that
// it continues the bullet list that ends kWhyHeading. It therefore has to follow that section
// immediately.
constexpr std::string_view kTranscriptBullet =
    R"(
- Transcript capture is off by default; `context(..., save_exchange=true, session_id="...")` turns it on for that session.)";

// For the standard and extended variants; hooked editors get the one-line list of notices at the
// end of kHookedTail.
constexpr std::string_view kNoticesSection = R"(## Response to Notices

- "[GROUNDING]": the knowledge that matched this turn; use it before anything else.
- "[GROUNDING_AVAILABLE]": more grounding exists; ask `session(action="recall", ...)` when the task needs it.
- "[PROJECT_ROUTING]": the work belongs to another project; switch before writing.
- "[MATCHED_SKILLS]": skills that apply; follow them.
- "[LESSONS_WARNING]": a past mistake applies here; act on the lesson.
- "[PREFERENCE]": the user's stated preference; honour it.
- "[RULES_NOTICE]": these rules are out of date; run `quorvelantrix-mcp update` in a terminal (`help(action="editor_rules")` previews the content).
- "[VERSION_NOTICE]": a newer version exists; tell the user.)";

constexpr std::string_view kRemindersSection = R"(## System Reminders

`<system-reminder>` tags carry hook instructions; follow them exactly.)";

// Extended variant only. Its second step holds the same literal search call that
// compose_rules_text turns into mode="auto" for editors in the default branch.
constexpr std::string_view kSearchProtocolSection = R"(## Search Protocol

1. Check the index first: `project(action="index_status")`; when indexing is still starting, retry the search after a moment instead of falling back at once.
2. Search before any local tool: `search(mode="...", query="...")`.
3. Modes: `auto` (default), `hybrid`, `semantic`, `keyword` (exact symbols), `pattern` (globs and regular expressions), `refactor` (every use of a symbol), `exhaustive` (all matches), `team` (across the team's projects).
4. Output formats: ask for `output_format="paths"` when only file names matter and `output_format="full"` when the code itself matters.
5. Two phases: discover broadly with `auto` or `semantic`, then narrow with `keyword` or `pattern` and read only the files that remain.)";

// Placed last in the extended variant, after the plans section; the editor blocks still come below
// it.
constexpr std::string_view kExtendedTail = R"(## Memory, Docs & Todos

Decisions: `session(action="capture", event_type="decision", ...)`. Lessons: `session(action="capture_lesson", ...)`. Docs: `memory(action="create_doc", ...)`. Todos: `memory(action="create_todo", ...)`.

## Skills (IMPORTANT — Do Not Ignore Matched Skills)

- ⚡ priority 80 or more: mandatory, follow it.
- ▶ priority 60 or more: recommended, follow it unless the user says otherwise.
- ○ below that: optional.

## Code Search

Use `search(...)` for every discovery question and read files only after search narrowed the set.

## Context Pressure

Before the context is compacted, leave a snapshot with `session(action="snapshot", ...)`; after it, call `init(folder_path="...", is_post_compact=true)`.)";

// Goes to every editor that reaches the default branch of compose_rules_text, also to Kilo, whose
// variant is standard. Like the other editor blocks it starts with a newline: this leaves a blank
// line before `---`, without which Markdown would read the line above as a heading.
constexpr std::string_view kNoHooksBlock = R"(
---
## IMPORTANT: No Hooks Available

This editor runs no hooks for Quorvelantrix, so nothing reminds you: enforce these rules yourself.

## Quorvelantrix Knowledge First
Ask the service before local tools, every time.

## SESSION START PROTOCOL
1. Call `init(folder_path="<project_path>")` first.
2. Make one session id and reuse it for the whole conversation.
3. On every message call `context(user_message="...", session_id="...")` (or its ground action) before anything else.
4. When a notice says instructions are pending, `instruct(action="get")`, follow them, `instruct(action="ack", ...)`.

## TRANSCRIPT SAVING (OPTIONAL)
Pass `save_exchange=true` with the session id to keep the conversation.

## FILE INDEXING (CRITICAL)
No hook indexes your edits: after changing files, run `project(action="index")` or check `project(action="index_status")`.

## SEARCH-FIRST (No PreToolUse Hook)
Use `search(mode="...", query="...")` before any local search or file listing.

## CONTEXT COMPACTION (No PreCompact Hook)
Leave a snapshot before the conversation grows long; after compaction call `init(folder_path="<project_path>", is_post_compact=true)`.

## PLANS & TASKS (CRITICAL)
Plans go through `session(action="capture_plan", ...)` with linked tasks, never local plan files.

## MEMORY & DOCS (CRITICAL)
Decisions, lessons and documents are stored in the service, never in local memory files.

## VERSION UPDATES
Check the version with `help(action="version")`. To update, run `quorvelantrix-mcp update` in a terminal, or reinstall the npm package: `npm install -g @quorvelantrix/mcp-server@latest`.
---)";

constexpr std::string_view kWindsurfBlock = R"(
---
## Windsurf-Specific Rules

Do not use `code_search`, `grep_search` or `find_by_name` for discovery, `create_memory` for knowledge, `todo_list` for tasks, or `.windsurf/plans/` for plans. Use Quorvelantrix search, memory, docs, plans, tasks and todos instead.)";

constexpr std::string_view kCursorBlock = R"(
---
## Cursor-Specific Rules

Do not use `SemanticSearch`, explore subagents, `Grep` or `Glob` for discovery, `TodoWrite` for tasks, or plan files. Quorvelantrix search, tasks and plans replace them.)";

// The tool names in the last paragraph are written without an opening parenthesis, so
// prefix_tool_calls leaves them alone and the comparison between bare and prefixed names survives
// in the OpenCode text. The search calls in the list do have one and are prefixed there.
constexpr std::string_view kCodexBlock = R"(
---
## Codex/OpenCode-Specific Rules

Quorvelantrix search replaces every built-in and shell search:
- `rg`, `grep` → `search(mode="keyword", query="...")`
- `find`, `ls -R` → `search(mode="pattern", query="...")`
- reading many files to understand something → `search(mode="semantic", query="...")`
Plan files and plan-mode output are not the record: store plans with `session(action="capture_plan", ...)`.

Tool names: Codex lists these tools by their bare names (`init`, `context`, `search`, `session`, `memory`, ...), OpenCode by the same names with the `quorvelantrix_` prefix (`quorvelantrix_init`, `quorvelantrix_context`, `quorvelantrix_search`, `quorvelantrix_session`, `quorvelantrix_memory`, ...); both read `AGENTS.md`, so call each tool by the name your own tool list shows.)";

constexpr std::string_view kCopilotBlock = R"(
---
## VS Code Copilot Notes

Keep this file short: the detailed workflow lives in `.github/skills/quorvelantrix-workflow/SKILL.md`. Plans go through `session(action="capture_plan", ...)`; search first, every time.)";

// In a project file the import line added by compose_project_rules_text follows directly below
// this block.
constexpr std::string_view kAntigravityBlock = R"(
---
## Antigravity-Specific Reliability Notes

Antigravity has no documented lifecycle hooks, so these rules are the only reminder. Keep `mcp_config.json` minimal (the Quorvelantrix entry and what you need). When Quorvelantrix seems skipped, verify that the server is listed as connected, that `init(...)` ran this conversation, and that this file is loaded.)";

// Written with bare tool names; they get Claude's prefix because the block is inserted before
// prefix_tool_calls runs.
constexpr std::string_view kClaudeBlock = R"(
---
## Claude Code-Specific Rules

Quorvelantrix search replaces `Grep`, `Glob` and explore subagents for discovery:
- `Grep` → `search(mode="keyword", query="...")`
- `Glob` → `search(mode="pattern", query="...")`
- an explore subagent → `search(mode="semantic", query="...")`
Do not keep local memory files or plan files; use `session(...)` and `memory(...)`.)";

// Call-shaped mentions an agent must see under the name it lists the tool
// by: Claude Code's full prefix, OpenCode's server name and an underscore.
// The other agents keep the bare names.
constexpr std::string_view kServerUnderscorePrefix = "quorvelantrix_";
// A tool that is not listed keeps its bare name in the Claude and OpenCode texts. Names are
// matched as plain substrings, so none may be the tail of another: with a tool "research" in the
// text, the pass for "search" would put the prefix in the middle of it.
constexpr std::array<std::string_view, 19> kPrefixedToolNames = {
    "init",    "context", "instruct",  "flash",   "ram",           "search",   "session",
    "memory",  "graph",   "workspace", "project", "integration",   "reminder", "media",
    "capsule", "entity",  "skill",     "help",    "generate_rules"};
// Stands in for the prefix while calls are being rewritten, for OpenCode as well as Claude. It
// must not occur in the rules text itself, or that occurrence could be rewritten too.
constexpr std::string_view kClaudePlaceholder = "__PLACEHOLDER__";

void replace_all_in_rules(std::string& text, std::string_view from, std::string_view to) {
  // An empty pattern matches at every position, so the loop would not advance properly.
  if (from.empty()) return;
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Continues behind the inserted text. The replacement may contain the pattern, as it does when
    // the closing marker is replaced by a block plus that marker, and searching it again would
    // never end.
    at += to.size();
  }
}

// The block goes in front of the closing marker.
void insert_editor_block(std::string& text, std::string_view block) {
  // The replacement ends with the marker itself, so the marker stays last and a second call puts
  // its block below the first one. For Copilot this gives the no-hooks block, then the Copilot
  // notes, then the marker.
  std::string with(block);
  with += "\n";
  with += kRulesCloseMarker;
  replace_all_in_rules(text, kRulesCloseMarker, with);
}

// Puts the prefix in front of each listed tool name that is followed by "(", exactly once. A call
// that already carries the prefix comes out unchanged, so running this twice gives the same text;
// a name without a parenthesis is not touched.
void prefix_tool_calls(std::string& text, std::string_view tool_prefix) {
  const std::string prefix(tool_prefix);
  for (std::string_view name : kPrefixedToolNames) {
    const std::string call = std::string(name) + "(";
    replace_all_in_rules(text, "`" + call, "`" + prefix + call);
    // Hides the calls that have the prefix by now, dropping the parenthesis with it:
    // "quorvelantrix_init(" becomes "__PLACEHOLDER__init". The next step looks for "init(" and so
    // passes over them; without this they would end up as "quorvelantrix_quorvelantrix_init(".
    replace_all_in_rules(text, prefix + call, std::string(kClaudePlaceholder) + std::string(name));
    replace_all_in_rules(text, call, prefix + call);
    // Brings the hidden calls back, together with the parenthesis that was dropped.
    replace_all_in_rules(text, std::string(kClaudePlaceholder) + std::string(name), prefix + call);
  }
}

// The header names a project only where one is known: between the
// workspace's name and its id.
void put_project_line(std::string& text, const std::optional<std::string>& project_name) {
  if (!project_name) return;
  // Only the first match counts, which is the header's as long as the workspace name does not hold
  // such a line. Workspace "Acme" and project "Shop" give "# Workspace: Acme", "# Project: Shop"
  // and "# Workspace ID: ..." on successive lines.
  const std::size_t at = text.find(kRulesWorkspaceIdLine);
  if (at != std::string::npos) text.insert(at, "\n# Project: " + *project_name);
}

// The two newlines end the current line and leave one blank line, so each section starts a new
// Markdown paragraph. A section starting with its own newline would get a second blank line.
void append_rules_section(std::string& out, std::string_view section) {
  out += "\n\n";
  out += section;
}

// The defaults apply only where the optional is empty; an empty string given as name or id is
// written as it is. The result starts with the opening marker and ends with the closing marker and
// one newline.
std::string fill_rules_template(Editor editor, const std::optional<std::string>& workspace_id,
                                const std::optional<std::string>& workspace_name,
                                RulesVariant variant) {
  // The guidance is made for this editor and passes through the same replacements as the fixed
  // sections, which is one reason why prefix_tool_calls has to cope with calls that are already
  // prefixed.
  const types::WorkflowTeaching teaching =
      types::workflow_teaching_text(editor, types::TeachingDelivery::static_rules);
  std::string out(kRulesOpenMarker);
  out += "\n# Workspace: " + workspace_name.value_or("Workspace");
  out += kRulesWorkspaceIdLine;
  out += workspace_id.value_or(std::string(kRulesTextNilWorkspaceId));
  out += "\n\n# Quorvelantrix Rules\n";
  out += teaching.rendered_guidance;
  if (variant == RulesVariant::Hooked) {
    append_rules_section(out, "## Detailed Rules");
    // One newline, so the fast-lane text stands directly under the heading; the sections after it
    // are set apart by blank lines.
    out += "\n";
    out += kFastLaneSection;
    for (std::string_view section :
         {kHandoffsSection, kWhyParagraph, kFindingSection, kPastSessionsSection, kScopeSection,
          kCodeHealthSection, kHooksLine, kPlansSection, kHookedTail}) {
      append_rules_section(out, section);
    }
  } else {
    append_rules_section(out, kFastLaneSection);
    append_rules_section(out, kHandoffsSection);
    append_rules_section(out, kWhyHeading);
    if (variant == RulesVariant::Extended) out += kTranscriptBullet;
    for (std::string_view section : {kFindingSection, kPastSessionsSection, kScopeSection,
                                     kCodeHealthSection, kNoticesSection, kRemindersSection}) {
      append_rules_section(out, section);
    }
    if (variant == RulesVariant::Extended) append_rules_section(out, kSearchProtocolSection);
    append_rules_section(out, kPlansSection);
    if (variant == RulesVariant::Extended) append_rules_section(out, kExtendedTail);
  }
  out += "\n";
  out += kRulesCloseMarker;
  out += "\n";
  return out;
}

}  // namespace

// Picks the length of the body only. Which editor blocks are added is decided separately in
// compose_rules_text, so a new editor has to be considered in both switches; unlisted, it gets the
// extended body and the no-hooks block.
RulesVariant editor_rules_variant(Editor editor) {
  switch (editor) {
    case Editor::Claude:
    case Editor::Cursor:
    case Editor::Windsurf:
    case Editor::Cline:
      return RulesVariant::Hooked;
    case Editor::Kilo:
    case Editor::Roo:
      return RulesVariant::Standard;
    default:
      return RulesVariant::Extended;
  }
}

std::string compose_rules_text(Editor editor, const std::optional<std::string>& workspace_id,
                               const std::optional<std::string>& workspace_name,
                               RulesVariant variant) {
  std::string text = fill_rules_template(editor, workspace_id, workspace_name, variant);
  switch (editor) {
    case Editor::Claude:
      insert_editor_block(text, kClaudeBlock);
      // Comes after the insertion so that the calls in the Claude block are prefixed as well.
      prefix_tool_calls(text, types::CLAUDE_TOOL_PREFIX);
      break;
    case Editor::Cursor:
      insert_editor_block(text, kCursorBlock);
      break;
    case Editor::Windsurf:
      insert_editor_block(text, kWindsurfBlock);
      // Front matter has to be the very first thing in a file, so it goes above the opening marker
      // and thus outside the managed block. The removal code knows this text and takes it out
      // separately.
      if (!text.starts_with(kWindsurfFrontMatter)) text.insert(0, kWindsurfFrontMatter);
      break;
    // These two get the plain template with no block of their own, although their variants differ:
    // hooked for Cline, standard for Roo.
    case Editor::Cline:
    case Editor::Roo:
      break;
    default:
      insert_editor_block(text, kNoHooksBlock);
      // Runs once the no-hooks block is in, because that block contains the pattern too. Calls
      // that name a mode, such as mode="keyword", do not match and keep it.
      replace_all_in_rules(text, R"(search(mode="...", query="..."))",
                           R"(search(mode="auto", query="..."))");
      replace_all_in_rules(text, R"(search(mode="..."))", R"(search(mode="auto"))");
      if (editor == Editor::Copilot) insert_editor_block(text, kCopilotBlock);
      if (editor == Editor::Codex || editor == Editor::Opencode) {
        insert_editor_block(text, kCodexBlock);
      }
      if (editor == Editor::Antigravity) insert_editor_block(text, kAntigravityBlock);
      break;
  }
  // Waits until all blocks are in, so that the calls in the no-hooks and Codex blocks are prefixed
  // too.
  if (editor == Editor::Opencode) prefix_tool_calls(text, kServerUnderscorePrefix);
  return text;
}

std::string compose_project_rules_text(Editor editor,
                                       const std::optional<std::string>& workspace_id,
                                       const std::optional<std::string>& workspace_name,
                                       const std::optional<std::string>& project_name) {
  // Aider's project file gets a reference to the shared rules file instead of the rules, so the
  // workspace and project arguments are not used for it.
  if (editor == Editor::Aider) return aider_read_list_fragment(kSharedProjectRulesPath);
  std::string text =
      compose_rules_text(editor, workspace_id, workspace_name, editor_rules_variant(editor));
  // Added after the tool calls were rewritten, so a project name that looks like a call is not
  // changed.
  put_project_line(text, project_name);
  if (editor == Editor::Antigravity) {
    // Done here and not in compose_rules_text because the import path is relative to the project.
    // The replacement ends with the closing marker, which keeps the line inside the managed block.
    const std::string import_line = "For comprehensive long-form rules, import `@./" +
                                    std::string(kSharedProjectRulesPath) + "` where supported.\n" +
                                    std::string(kRulesCloseMarker);
    replace_all_in_rules(text, kRulesCloseMarker, import_line);
  }
  return text;
}

// Composed as for Codex, so tool calls keep their bare names. OpenCode readers of the same text
// learn from the Codex block that their names carry a prefix.
std::string compose_shared_rules_text(const std::optional<std::string>& workspace_id,
                                      const std::optional<std::string>& workspace_name,
                                      const std::optional<std::string>& project_name) {
  std::string text =
      compose_rules_text(Editor::Codex, workspace_id, workspace_name, RulesVariant::Extended);
  put_project_line(text, project_name);
  return text;
}

// The markers sit in "# " comments so that the result stays valid YAML: a `read:` list with the
// path as its single entry. No newline follows the closing marker. The "# " before the opening
// marker is what cut_rules_block takes off together with the block.
std::string aider_read_list_fragment(std::string_view path) {
  std::string out = "# ";
  out += kRulesOpenMarker;
  out += "\n# Quorvelantrix managed rules reference\nread:\n  - ";
  out += path;
  out += "\n# ";
  out += kRulesCloseMarker;
  return out;
}

// The view refers to a constant and stays valid for the whole run. The text has bare tool names;
// no editor's prefix has been applied to it.
std::string_view canonical_handoffs_section() { return kHandoffsSection; }

}  // namespace qx::server::setup
