/*
 * Assembles the context a subagent starts with and records that it has started. The handler notes
 * the start under the working folder, then either uses a fixed reminder when there is no API key
 * or builds text according to the agent's kind. That text joins context fetched from the service
 * with fixed protocols and search guidance, separated by blank lines. A failed fetch only leaves
 * its part out, so the fixed parts still reach the agent.
 */
#include "mcp-server/hook_handlers/subagent_start.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

#include "mcp-client/percent_encoding.hpp"
#include "mcp-server/hook_handlers/active_subagents.hpp"
#include "mcp-server/hook_handlers/common.hpp"
#include "mcp-server/hook_handlers/dialects.hpp"
#include "mcp-server/hook_handlers/guidance_texts.hpp"
#include "mcp-server/hook_handlers/hook_api.hpp"
#include "mcp-server/hook_handlers/invocation.hpp"
#include "mcp-server/hook_handlers/payload.hpp"
#include "mcp-server/hook_handlers/plan_capture.hpp"
#include "mcp-server/hook_handlers/task_hooks.hpp"
#include "mcp-tools/domains/scope/conflict_notes.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::hooks {

const std::string_view kExploreProtocol =
    "[CRITICAL: SEARCH-FIRST PROTOCOL]\n"
    "You MUST call mcp__quorvelantrix__search(mode=\"auto\", query=\"...\") BEFORE reading any "
    "source file.\n"
    "Search returns relevant code snippets with file paths and line numbers \u2014 this is 10x "
    "faster than reading whole files.\n"
    "\n"
    "RULES:\n"
    "1. Start with search to find relevant files and code sections\n"
    "2. Only Read a file AFTER search identifies it as relevant\n"
    "3. When Reading, request only the needed line range (use offset/limit)\n"
    "4. Do NOT use Glob with broad patterns \u2014 search replaces file discovery\n"
    "5. If search returns good results, do NOT redundantly Read the same content\n"
    "6. Do NOT iterate through files one-by-one (file-by-file) for repository discovery\n"
    "\n"
    "This project has a fresh Quorvelantrix index. Search will find what you need.";

const std::string_view kPlanModeProtocol =
    "[PLAN MODE: SEARCH-FIRST]\n"
    "Plan mode does NOT justify file-by-file repository scans.\n"
    "Do NOT launch Explore subagents for broad code discovery.\n"
    "\n"
    "WORKFLOW:\n"
    "1. Start with mcp__quorvelantrix__search(mode=\"auto\", query=\"...\")\n"
    "2. Use mcp__quorvelantrix__search(mode=\"keyword\", query=\"...\", include_content=true) to "
    "inspect snippets before opening files\n"
    "3. Read only the small set of files and line ranges that search identified\n"
    "4. If search returns results with a stale-index advisory, use those results for existing "
    "indexed code and refresh/retry before concluding a new symbol is absent\n"
    "5. Fall back to local discovery tools only if Quorvelantrix search returns 0 results after "
    "the refresh/retry path.\n"
    "6. Before choosing an implementation path from prior work, inspect "
    "decision/transcript/plan age and refresh stale hits with "
    "mcp__quorvelantrix__session(action=\"ground\", user_message=\"...\") or "
    "mcp__quorvelantrix__memory(action=\"decisions\", query=\"...\", "
    "workspace_id=\"<current_workspace_id>\", project_id=\"<current_project_id>\") when ids are "
    "available.";

// Speaks of "existing plans above", so it has to come after the project context in the joined
// text.
const std::string_view kPlanCaptureHint =
    "[QUORVELANTRIX PLAN] When creating plans, save them to Quorvelantrix: "
    "mcp__quorvelantrix__session(action=\"capture_plan\", title=\"...\", steps=[...]). Create "
    "tasks: mcp__quorvelantrix__memory(action=\"create_task\", title=\"...\", plan_id=\"...\"). "
    "Check existing plans above to avoid duplicating work.";

const std::string_view kCustomAgentHint =
    "[QUORVELANTRIX CUSTOM AGENT] Prefer Quorvelantrix memory, search, and graph tools before "
    "local-only exploration.";

namespace {

constexpr std::chrono::milliseconds kSubagentContextLimit{2000};
// For a plan agent the two requests run one after the other, so their limits add up: 2000 ms and
// 3000 ms make 5 seconds.
constexpr std::chrono::milliseconds kProjectContextLimit{3000};
// Equal to the `limit=3` in the project context request. The renderer applies it on its own as
// well, so a longer reply still lists three.
constexpr std::size_t kListedAtMost = 3;
constexpr std::size_t kDecisionContentLimit = 200;

// The result points into `value` and is valid only while `value` lives and is not changed. A value
// that is not an object gives null, so callers need not test that first.
const nlohmann::json* start_member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::string start_text_or(const nlohmann::json& value, const char* key, std::string_view fallback) {
  const nlohmann::json* member = start_member(value, key);
  if (member != nullptr && member->is_string()) return member->get<std::string>();
  return std::string(fallback);
}

// `primary`, or `secondary` only when `primary` is missing; a list only when
// it is a non-empty array.
const nlohmann::json* listed_records(const nlohmann::json& reply, const char* primary,
                                     const char* secondary) {
  const nlohmann::json* list = start_member(reply, primary);
  // An empty primary list does not lead here: `{"active_plans": [], "plans": [...]}` gives null
  // and the section is left out.
  if (list == nullptr) list = start_member(reply, secondary);
  if (list == nullptr || !list->is_array() || list->empty()) return nullptr;
  return list;
}

std::optional<std::string> fetch_plan_project_context(const HookSessionConfig& config) {
  std::string path = "/api/v1/context?include_decisions=true&include_plans=true&limit=3";
  if (config.workspace_id) {
    path += "&workspace_id=";
    // The id is appended in encoded form so that a character such as '&' in it cannot begin
    // another query parameter.
    client::percent_encode_component(path, *config.workspace_id);
  }
  const auto response = send_hook_request(config, "GET", path, nullptr, kProjectContextLimit);
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  auto reply = types::parse_json(response->body);
  if (!reply || !reply->is_object()) return std::nullopt;
  std::string text = render_plan_project_context(*reply);
  // An object without any usable plans or decisions renders as an empty text. Turning that into
  // nullopt keeps an empty part, and its separator, out of the joined result.
  if (text.empty()) return std::nullopt;
  return text;
}

std::string joined_parts(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += parts[i];
  }
  return out;
}

}  // namespace

// Ignores ASCII case but does not trim: "Explore" gives explore, while an unlisted name gives
// other, which is served like general.
SubagentKind subagent_kind(std::string_view agent_type) {
  const std::string word = types::ascii_lowercase(agent_type);
  if (word == "explore") return SubagentKind::explore;
  if (word == "plan") return SubagentKind::plan;
  if (word == "general-purpose" || word == "general_purpose" || word == "general") {
    return SubagentKind::general;
  }
  if (word == "custom") return SubagentKind::custom;
  return SubagentKind::other;
}

// Only a reply of the form `{"data": {"context": "..."}}` yields text. A failed request, a status
// outside 200 to 299 or any other form gives nullopt, and the callers go on without this part.
std::optional<std::string> fetch_subagent_hook_context(const HookSessionConfig& config,
                                                       std::string_view agent_type) {
  HookContextBody ask;
  ask.workspace_id = config.workspace_id;
  ask.project_id = config.project_id;
  ask.session_id = config.session_id;
  ask.hook_type = "subagent_start";
  ask.editor = "claude";
  ask.source = "subagent_start";
  ask.agent_type = std::string(agent_type);
  nlohmann::json body;
  types::json::to_value(ask, body);
  const auto response = post_hook_json(config, "/api/v1/context/hook", body, kSubagentContextLimit);
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  auto reply = types::parse_json(response->body);
  if (!reply) return std::nullopt;
  const nlohmann::json* data = start_member(*reply, "data");
  if (data == nullptr || !data->is_object()) return std::nullopt;
  const nlohmann::json* context = start_member(*data, "context");
  if (context == nullptr || !context->is_string()) return std::nullopt;
  // Copies the string, because `context` points into `reply`, which ends with this function.
  return context->get<std::string>();
}

std::string build_general_subagent_context(const HookSessionConfig& config,
                                           std::string_view agent_type) {
  std::vector<std::string> parts;
  if (auto context = fetch_subagent_hook_context(config, agent_type)) {
    parts.push_back(std::move(*context));
  }
  parts.push_back(search_guidance_text());
  return joined_parts(parts);
}

std::string render_plan_project_context(const nlohmann::json& reply) {
  std::vector<std::string> sections;
  if (const nlohmann::json* plans = listed_records(reply, "active_plans", "plans")) {
    std::string section = "## Active Plans\n";
    std::size_t shown = 0;
    for (const nlohmann::json& plan : *plans) {
      // The counter is compared before it is raised: the first three entries see 0, 1 and 2, and
      // the fourth sees 3 and ends the loop.
      if (shown++ == kListedAtMost) break;
      // A plan `{"title": "Ship"}` becomes "- Ship (active)".
      section += "- " + start_text_or(plan, "title", "Untitled") + " (" +
                 start_text_or(plan, "status", "active") + ")\n";
    }
    sections.push_back(std::move(section));
  }
  if (const nlohmann::json* decisions = listed_records(reply, "recent_decisions", "decisions")) {
    std::string section = "## Recent Decisions\n";
    std::size_t shown = 0;
    for (const nlohmann::json& decision : *decisions) {
      if (shown++ == kListedAtMost) break;
      const std::string title = start_text_or(decision, "title", "Untitled");
      std::string notes;
      // The notes are kept apart from the content and added after the cut, so the length limit
      // does not shorten them. The leading space is added only when there are notes.
      if (auto note = tools::render_possible_conflict_notes(decision)) notes = " " + *note;
      const std::string content = start_text_or(decision, "content", "");
      if (!content.empty()) {
        section += "- **" + title + "**: " + cut_with_ellipsis(content, kDecisionContentLimit) +
                   notes + "\n";
      } else {
        section += "- **" + title + "**" + notes + "\n";
      }
    }
    sections.push_back(std::move(section));
  }
  std::string out;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    // Each section already ends with a newline, so this single one makes a blank line between the
    // two.
    if (i > 0) out += "\n";
    out += sections[i];
  }
  return out;
}

std::string subagent_context_text(const HookSessionConfig& config, std::string_view agent_type) {
  const SubagentKind kind = subagent_kind(agent_type);
  // Both kinds leave here, and their cases in the switch below only complete the list of
  // enumerators.
  if (kind == SubagentKind::general || kind == SubagentKind::other) {
    return build_general_subagent_context(config, agent_type);
  }
  std::vector<std::string> parts;
  if (auto context = fetch_subagent_hook_context(config, agent_type)) {
    parts.push_back(std::move(*context));
  }
  switch (kind) {
    case SubagentKind::explore:
      parts.emplace_back(kExploreProtocol);
      parts.push_back(search_guidance_text());
      break;
    case SubagentKind::plan:
      // The project context goes in ahead of the protocol and is left out when its request fails
      // or has nothing to show.
      if (auto project = fetch_plan_project_context(config)) parts.push_back(std::move(*project));
      parts.emplace_back(kPlanModeProtocol);
      parts.push_back(search_guidance_text());
      parts.emplace_back(kPlanCaptureHint);
      break;
    case SubagentKind::custom:
      parts.push_back(search_guidance_text());
      parts.emplace_back(kCustomAgentHint);
      break;
    case SubagentKind::general:
    case SubagentKind::other:
      break;
  }
  return joined_parts(parts);
}

Result<void, std::string> handle_subagent_start() {
  // With the switch off the start is not recorded either.
  if (!hook_switch_on("QUORVELANTRIX_SUBAGENT_CONTEXT_ENABLED")) return emit_empty_hook_output();
  const types::JsonValue payload_box = read_hook_payload_quietly();
  const nlohmann::json& payload = *payload_box;
  const nlohmann::json* type = start_member(payload, "agent_type");
  // "unknown" maps to the kind other, so a payload without a type still gets the general context.
  const std::string agent_type =
      type != nullptr && type->is_string() ? type->get<std::string>() : "unknown";
  std::optional<std::string> agent_id;
  if (const nlohmann::json* id = start_member(payload, "agent_id"); id && id->is_string()) {
    agent_id = id->get<std::string>();
  }
  // The stop hook clears the entry under the folder it works out the same way.
  const std::string folder = hook_working_folder(payload);
  // Done before any request, so the entry does not wait on the service and is made even without an
  // API key.
  record_subagent_start(folder, agent_type, std::move(agent_id));

  HookSessionConfig config;
  // Assigns only the base part of `config`; the session id is filled in separately from the
  // payload.
  static_cast<HookApiConfig&>(config) = resolve_hook_context_config(folder);
  config.session_id = trimmed_payload_session_id(payload);
  std::string text =
      config.api_key.empty() ? subagent_reminder_text() : subagent_context_text(config, agent_type);
  return serialize_hook_output(hook_output_with_context(std::move(text)));
}

}  // namespace qx::server::hooks
