#include "mcp-server/hook_handlers/own_tool_hints.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>

#include "mcp-server/hook_handlers/tool_call.hpp"
#include "mcp-session/grounding_state.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::hooks {

namespace {

struct FollowupHintRow {
  std::string_view tool;
  std::string_view action;  // empty: any action
  std::string_view hint_tool;
  std::string_view suffix;
};

constexpr std::string_view kListDocs = R"((action="list_docs", limit=20))";
constexpr std::string_view kListTasks = R"((action="list_tasks", limit=20))";
constexpr std::string_view kListTodos = R"((action="list_todos", limit=20))";
constexpr std::string_view kListNodes = R"((action="list_nodes", limit=20))";
constexpr std::string_view kListEvents = R"((action="list_events", limit=20))";
constexpr std::string_view kListDiagrams = R"((action="list_diagrams", limit=20))";
constexpr std::string_view kRecall = R"((action="recall", query="...", limit=5))";
constexpr std::string_view kListPlans = R"((action="list_plans", include_tasks=true, limit=20))";
constexpr std::string_view kGetLessons = R"((action="get_lessons", limit=10))";

constexpr FollowupHintRow kFollowups[] = {
    {"media", "index", "media", R"((action="status", content_id="..."))"},
    {"memory", "create_doc", "memory", kListDocs},
    {"memory", "update_doc", "memory", kListDocs},
    {"memory", "create_roadmap", "memory", kListDocs},
    {"memory", "create_task", "memory", kListTasks},
    {"memory", "update_task", "memory", kListTasks},
    {"memory", "create_todo", "memory", kListTodos},
    {"memory", "update_todo", "memory", kListTodos},
    {"memory", "create_node", "memory", kListNodes},
    {"memory", "update_node", "memory", kListNodes},
    {"memory", "create_event", "memory", kListEvents},
    {"memory", "update_event", "memory", kListEvents},
    {"memory", "import_batch", "memory", kListEvents},
    {"memory", "create_diagram", "memory", kListDiagrams},
    {"memory", "update_diagram", "memory", kListDiagrams},
    {"session", "capture", "memory", kListEvents},
    {"session", "remember", "session", kRecall},
    {"session", "update_plan", "session", kListPlans},
    {"session", "capture_plan", "session", kListPlans},
    {"session", "capture_lesson", "session", kGetLessons},
    {"project", "index", "project", R"((action="index_status"))"},
    {"project", "ingest_local", "project", R"((action="index_status"))"},
    {"update_plan", "", "session", kListPlans},
    {"capture_plan", "", "session", kListPlans},
    {"session_capture", "", "memory", kListEvents},
    {"session_remember", "", "session", kRecall},
    {"session_capture_lesson", "", "session", kGetLessons},
};

constexpr std::string_view kSkillCues =
    "Skill governance cues are surfaced in results (scope/visibility/workspace/owner when "
    "available). Prefer these fields when choosing shared team skills; context/instructions "
    "remain the primary source for broad team guidance.";
constexpr std::string_view kSkillShare =
    "Team skill sharing reminder: share supports scope=team|public. For team scope, ensure "
    "workspace_id is resolved (run {}(action=\"init\", folder_path=\"...\") first when needed).";
constexpr std::string_view kPlanLinkedItems =
    "Plan linked_items support is available. Keep refs in indexed form and prefer kinds: doc, "
    "diagram, runbook, handoff (each with kind+id; optional title_snapshot/status_snapshot/"
    "updated_at). Team guidance is also surfaced via session(action=\"context\") "
    "instructions/team fields.";
constexpr std::string_view kTicketLinkedItems =
    "Ticket linked_items support includes diagram refs. Use indexed refs (kind+id) and optional "
    "snapshots; avoid URL-only links. Team context/instructions are the primary surfacing "
    "channel for non-hook agents.";
constexpr std::string_view kHandoffReminder =
    "Canonical handoff reminder: preserve verified facts, eliminated hypotheses, scope, "
    "branch/commit and validation state, blockers, and ordered next_steps. Omit unknown "
    "to_user_id. If the user requested a portable bundle/capsule/share link, additionally "
    "create {}(action=\"create\", scope=\"session\", session_id=\"<current session id>\", "
    "purpose=\"handoff\"); do not create HANDOFF.md as a substitute.";

constexpr std::string_view kGroundingNudge =
    "[GROUNDING_AVAILABLE] Your last context() call surfaced {0} prior-work hits in [GROUNDING] "
    "you haven't read yet.{1}{2}{3}{4} Read those first or call {5}(action=\"ground\", "
    "user_message=\"...\") for a one-shot bundle. If a stale decision or transcript would "
    "affect the plan, refresh with {5}(action=\"ground\", user_message=\"...\") or the "
    "suggested memory/session call before relying on it.";

std::string entity_kind(const nlohmann::json& tool_input) {
  if (!tool_input.is_object()) return {};
  const auto it = tool_input.find("kind");
  if (it == tool_input.end() || !it->is_string()) return {};
  return types::ascii_lowercase(types::trim_white_space(it->get_ref<const std::string&>()));
}

}  // namespace

std::string capture_plan_call_text(EditorHookDialect dialect) {
  return own_tool_name(dialect, "session") +
         R"((action="capture_plan", title="...", description="scope, constraints, affected areas, acceptance criteria, verification", goals=[...], steps=[{"id":"plan-step-1","title":"...","order":1,"description":"scope, concrete work, acceptance criteria, verification"}], create_tasks=true))";
}

std::string create_task_call_text(EditorHookDialect dialect) {
  return own_tool_name(dialect, "memory") +
         R"((action="create_task", title="...", description="concrete work, acceptance criteria, verification", plan_id="...", plan_step_id="plan-step-1", priority="medium", task_status="pending"))";
}

std::optional<std::string> own_write_followup_hint(EditorHookDialect dialect, std::string_view tool,
                                                   std::string_view action) {
  for (const FollowupHintRow& row : kFollowups) {
    if (row.tool != tool) continue;
    if (!row.action.empty() && row.action != action) continue;
    return own_tool_name(dialect, row.hint_tool) + std::string(row.suffix);
  }
  return std::nullopt;
}

std::optional<std::string> own_tool_reminder(EditorHookDialect dialect, std::string_view tool,
                                             std::string_view action,
                                             const nlohmann::json& tool_input) {
  if (tool == "skill") {
    if (action == "get" || action == "list") return std::string(kSkillCues);
    if (action == "share") {
      return fmt::format(fmt::runtime(kSkillShare), own_tool_name(dialect, "session"));
    }
    return std::nullopt;
  }
  if (tool == "session") {
    if (action == "update_plan" || action == "capture_plan") return std::string(kPlanLinkedItems);
    return std::nullopt;
  }
  if (tool == "entity") {
    const std::string kind = entity_kind(tool_input);
    if (kind == "ticket") return std::string(kTicketLinkedItems);
    if (kind == "handoff") {
      return fmt::format(fmt::runtime(kHandoffReminder), own_tool_name(dialect, "capsule"));
    }
  }
  return std::nullopt;
}

HookVerdict add_grounding_nudge(HookVerdict verdict, const session::GroundingSummary* summary,
                                std::string_view session_tool) {
  if (verdict.kind != HookVerdict::Kind::Allow || summary == nullptr || summary->hit_count == 0) {
    return verdict;
  }
  std::string sources;
  if (!summary->top_kinds.empty()) {
    sources = fmt::format(" Sources: {}.", fmt::join(summary->top_kinds, ", "));
  }
  std::string decisions;
  if (summary->decision_count > 0) {
    decisions = fmt::format(" Includes {} decision hit(s).", summary->decision_count);
  }
  std::string stale;
  if (summary->stale_count > 0) {
    stale = fmt::format(
        " {} stale/time-sensitive hit(s) need a freshness refresh before planning or "
        "implementing from them.",
        summary->stale_count);
  }
  std::string dates;
  if (summary->newest_source_at) {
    if (!summary->oldest_source_at || *summary->oldest_source_at == *summary->newest_source_at) {
      dates = fmt::format(" Source date: {}.", *summary->newest_source_at);
    } else {
      dates = fmt::format(" Source dates: {} to {}.", *summary->oldest_source_at,
                          *summary->newest_source_at);
    }
  }
  return HookVerdict::context(fmt::format(fmt::runtime(kGroundingNudge), summary->hit_count,
                                          sources, decisions, stale, dates, session_tool));
}

}  // namespace qx::server::hooks
