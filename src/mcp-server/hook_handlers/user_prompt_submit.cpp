#include "mcp-server/hook_handlers/user_prompt_submit.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

#include "mcp-server/hook_handlers/common.hpp"
#include "mcp-server/hook_handlers/dialects.hpp"
#include "mcp-server/hook_handlers/dirty_drain.hpp"
#include "mcp-server/hook_handlers/guidance_texts.hpp"
#include "mcp-server/hook_handlers/hook_api.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-server/hook_handlers/invocation.hpp"
#include "mcp-server/hook_handlers/payload.hpp"
#include "mcp-server/hook_handlers/prompt_state.hpp"
#include "mcp-server/hook_handlers/routing_line.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::hooks {

const std::string_view kPromptFallbackGuidance = R"txt([QUORVELANTRIX EXTENDED GUIDANCE]
AUTO-GROUNDING: when a `context()` reply carries lines under "[GROUNDING]", they are prior work already ranked for this turn: read them before searching code or history. For a one-shot bundle of grounding, lessons and recent decisions call `session(action="ground", user_message="...")`.
PROJECT ROUTING: "[PROJECT_ROUTING]" is a scope guardrail, not a suggestion. While its status is uncertain, ambiguous, needs_project_selection or needs_project_setup, make no project-scoped writes (captures, docs, tasks, plans, indexing) until the scope is settled: pass the chosen `workspace_id`/`project_id` explicitly, rerun `init(folder_path="...")` or `context(folder_path="...")`, or ask the user to choose among the surfaced candidates.
FRESHNESS: decisions, transcripts, snapshots, plans and tasks age. Check how old a hit is before relying on it, and refresh stale hits through `session(action="ground", user_message="...")`, `memory(action="decisions", query="...")` or `memory(action="search_transcripts", query="...")`. Derived "[INSIGHT]" items are advisory until they are captured as decisions, events or docs.
If Quorvelantrix surfaces `[LESSONS_WARNING]`, those lessons are mandatory instructions for the current task: follow them until the task is finished, and say so when one cannot be followed.
If Quorvelantrix surfaces `[COORDINATION]`, read it before continuing, act on it, and acknowledge it after use with `coordination(action="ack", notice_id="...")`. It is a notice from other sessions, not a handoff.
INSTRUCT ALIGNMENT: when instruct is enabled, call `instruct(action="get", session_id="...")` before each `context` call and acknowledge the ids you consumed with the same session. Reuse the workspace and project ids that init or context returned; when no project is resolved, omit `project_id` on purpose instead of guessing one.
TOOL DISAMBIGUATION: `search` is the only code search tool; use it before Glob, Grep or reading files to find code. Results flagged with a stale-index advisory remain usable for code that already existed. Fall back to local tools only after the refresh-and-retry path, or when an explicit retry still returns zero results.
COMMON MEMORY CALLS: docs with `memory(action="list_docs")` and `memory(action="get_doc")`, lessons with `session(action="get_lessons")`, decisions with `memory(action="decisions")`, plans with `session(action="list_plans")` and `session(action="get_plan")`, tasks with `memory(action="list_tasks")`, todos with `memory(action="list_todos")`; unsure: `memory(action="search", query="...")`.
MEDIA ASSETS: images, video, audio and documents or PDFs are reached through the media tool, not code search or text reads: `media(action="list")` and `media(action="search", query="...")` to find indexed assets, `media(action="index", file_path="...")` to make a local or URL asset readable, `media(action="status", content_id="...")` while it is processed.
STRUCTURED ENTITIES: tickets, handoffs, incidents, releases, risks and the other entity kinds live behind `entity(kind="...", action="list|get|create|update|delete")`. Every handoff request creates a handoff entity, `entity(kind="handoff", action="create", body={...})`, never a local file alone. Markdown-shaped artefacts (runbooks, ADRs, RFCs, postmortems, release notes) are docs: `memory(action="create_doc", doc_type="...")`. Summary nodes and recurring signals have their own memory actions.
CODE HEALTH / DEPENDENCY RECOMMENDATIONS: questions about code quality, dependency risk, circular dependencies, unused code or complexity go to `graph(...)` with the current `project_id` (`quality_snapshot`, `quality_trends`, `circular_dependencies`, `unused_code`, `complexity_metrics`, `dependencies`) before reading source; turn its recommendations into small tracked plans or tickets.
KNOWLEDGE FIRST (not just code): how, why and what-pattern questions ("did we decide X?") are usually answered by decisions, docs, lessons, preferences, tasks, plans and skills. Check the matching knowledge surface first and search code only after it.
PAST SESSIONS: read grounding first. Use `session(action="recall")` only when grounding is absent, thin, stale or off-topic; when recall is thin too, fall back to `memory(action="search_transcripts", query="...")` and the session snapshots of `memory(action="list_events", event_type="session_snapshot")`. Save a snapshot at the end of substantial work with `session(action="capture", event_type="session_snapshot", ...)`.)txt";

const std::string_view kPromptClosingReminder =
    "[QUORVELANTRIX REMINDER] Ground this turn with context before acting, find code with search "
    "before local discovery, keep decisions, plans, tasks and handoffs in Quorvelantrix rather "
    "than local files, and tell the user when a long write or indexing call starts and when it "
    "ends.";

namespace {

// The answer waits for this drain; it bounds what the prompt costs the user.
constexpr std::chrono::seconds kDrainLimit{2};
// Agents give the prompt hook 5 seconds; a slow service must not use them up.
constexpr std::chrono::milliseconds kContextLimit{3000};
constexpr std::int64_t kPromptStateMinutes = 180;

std::string fallback_context() {
  std::string text(kPromptFallbackGuidance);
  text += '\n';
  text += kPromptClosingReminder;
  text += "\n[END]";
  return text;
}

}  // namespace

nlohmann::json prompt_context_request_body(const HookSessionConfig& config,
                                           std::string_view folder, EditorHookDialect dialect) {
  HookContextBody ask;
  ask.workspace_id = config.workspace_id;
  ask.project_id = config.project_id;
  ask.session_id = config.session_id;
  ask.hook_type = "user_prompt_submit";
  if (!types::trim_white_space(folder).empty()) ask.folder_path = std::string(folder);
  ask.editor = std::string(editor_word(dialect));
  nlohmann::json body;
  types::json::to_value(ask, body);
  return body;
}

std::string prompt_context_from_reply(const std::optional<client::HttpResponse>& response) {
  if (!response || response->status < 200 || response->status > 299) return fallback_context();
  const auto reply = types::parse_json(response->body);
  if (!reply) return fallback_context();
  const nlohmann::json* data = types::json_member(*reply, "data");
  if (data == nullptr || !data->is_object()) return fallback_context();
  const std::string* context = types::json_string_member(*data, "context");
  if (context == nullptr) return fallback_context();
  std::string text = *context;
  if (text.empty() || text.find("[PROJECT_ROUTING]") == std::string::npos) {
    if (auto routing = render_project_routing(*data)) {
      text += '\n';
      text += *routing;
    }
  }
  return text;
}

Result<void, std::string> handle_user_prompt_submit() {
  const types::JsonValue payload_box = read_hook_payload_quietly();
  const nlohmann::json& payload = *payload_box;
  const EditorHookDialect dialect = detect_prompt_dialect(payload);
  if (!hook_switch_on("QUORVELANTRIX_REMINDER_ENABLED")) {
    return emit_lifecycle_context(dialect, std::nullopt);
  }

  const std::string folder = hook_folder_or_dot(payload);
  prune_prompt_state(kPromptStateMinutes);
  require_prompt_context(folder);

  HookSessionConfig config = resolve_hook_session_config(folder);
  config.session_id = trimmed_payload_session_id(payload);

  // The context request runs beside the drain: the answer waits for the
  // slower of the two, not for both in turn.
  auto fetch = [config, body = prompt_context_request_body(config, folder, dialect)] {
    if (config.api_key.empty()) return fallback_context();
    return prompt_context_from_reply(
        post_hook_json(config, "/api/v1/context/hook", body, kContextLimit));
  };
  types::Task<std::string> fetching;
  if (types::Runtime* runtime = types::Runtime::current();
      runtime != nullptr && !config.api_key.empty()) {
    fetching = runtime->spawn_blocking(fetch);
  }
  drain_dirty_files_with_deadline(std::chrono::nanoseconds(kDrainLimit));
  std::string text = fetching.valid() ? fetching.join() : fetch();
  text += '\n';
  text += kPromptClosingReminder;
  return emit_lifecycle_context(dialect, partial_hook_lifecycle_notice(dialect, text, payload));
}

}  // namespace qx::server::hooks

