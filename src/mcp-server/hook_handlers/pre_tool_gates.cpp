#include "mcp-server/hook_handlers/pre_tool_gates.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "mcp-client/calls/account_context.hpp"
#include "mcp-client/client.hpp"
#include "mcp-server/hook_handlers/hook_api.hpp"
#include "mcp-server/hook_handlers/invocation.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::hooks {

namespace {

using Details = std::vector<std::pair<std::string_view, std::string>>;

// Every gate observation is a deterministic check.
ComplianceObservation gate_observation(std::string_view practice, std::int16_t severity, bool pass,
                                       RuleClass rule_class, const Details& details = {}) {
  ComplianceObservation out;
  if (!details.empty()) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : details) object[std::string(key)] = value;
    out.metadata = types::JsonValue(std::move(object));
  }
  out.rule_key = practice;
  out.severity = severity;
  out.check_type = CheckType::deterministic;
  out.result = pass ? CheckResult::pass : CheckResult::fail;
  out.rule_class = rule_class;
  return out;
}

constexpr std::string_view kPersonalModeDenial =
    "Team memory action blocked: QUORVELANTRIX_ACCOUNT_MODE=personal environment variable is set. "
    "This overrides session settings. To enable team actions, unset or change "
    "QUORVELANTRIX_ACCOUNT_MODE to 'team' or 'auto'.";
constexpr std::string_view kNoTeamDenial =
    "Team memory action blocked: authenticated account has no active team membership. Using "
    "personal scope.";

std::string gate_context_call(EditorHookDialect dialect) {
  return own_tool_name(dialect, "context") + "(user_message=\"...\", session_id=\"session-...\")";
}

std::string init_required_text(EditorHookDialect dialect) {
  const std::string init = own_tool_name(dialect, "init") + "(...)";
  const std::string context = gate_context_call(dialect);
  return "First call required for this session: " + init + " or " + context +
         " for quick-start. Call one of them before other MCP tools. If you use " + context +
         ", call " + init + " later when you need explicit session/index setup.";
}

std::string context_tip_text(EditorHookDialect dialect) {
  return "Tip: call " + gate_context_call(dialect) +
         " at the start of a turn for the best context (lessons, decisions, matched skills). "
         "Proceeding without it; reuse the same session_id for follow-up turns.";
}

bool account_has_team(const client::AccountContextSnapshot& snapshot) {
  if (snapshot.has_team_membership) return true;
  const std::string type = types::ascii_lowercase(snapshot.account_type);
  return type == "team" || type == "dual";
}

// The account behind the hook's key; none on any failure.
std::optional<client::AccountContextSnapshot> hook_account_snapshot(const HookApiConfig& config) {
  types::ClientConfig client_config = types::load_client_config();
  client_config.base_url = config.api_url;
  client_config.api_key = config.api_key;
  if (auto id = types::Uuid::parse_optional(config.workspace_id)) {
    client_config.default_workspace_id = id->to_string();
  }
  if (auto id = types::Uuid::parse_optional(config.project_id)) {
    client_config.default_project_id = id->to_string();
  }
  client::McpClientOptions options;
  // The agent waits for this hook: one attempt, over the hooks' own client.
  options.retry_policy.max_retries = 0;
  options.http_client = hook_http_client();
  if (!options.http_client) return std::nullopt;
  auto client = client::new_mcp_client(std::move(client_config), std::move(options));
  if (!client) return std::nullopt;
  auto snapshot = client::load_account_context_snapshot(*client);
  if (!snapshot || !*snapshot) return std::nullopt;
  return std::move(**snapshot);
}

bool gate_own_named(const PreToolUseCall& call, std::string_view name) {
  return call.own && call.normalised_name == name;
}

}  // namespace

bool is_team_memory_action(const PreToolUseCall& call) {
  if (!gate_own_named(call, "memory")) return false;
  const std::string* action = types::json_string_member(*call.tool_input, "action");
  return action != nullptr && action->size() >= 5 && action->starts_with("team_");
}

std::optional<HookVerdict> team_memory_gate(const PreToolUseCall& call) {
  if (!is_team_memory_action(call)) return std::nullopt;
  if (auto mode = hook_text_variable("QUORVELANTRIX_ACCOUNT_MODE")) {
    if (types::ascii_lowercase(types::trim_white_space(*mode)) == "personal") {
      return HookVerdict::deny(std::string(kPersonalModeDenial));
    }
  }
  if (call.config.api_key.empty()) return std::nullopt;
  const auto snapshot = hook_account_snapshot(call.config);
  if (!snapshot || account_has_team(*snapshot)) return std::nullopt;
  return HookVerdict::deny(std::string(kNoTeamDenial));
}

std::optional<HookVerdict> init_gate(const PreToolUseCall& call, PromptStateFile& state,
                                     PreToolObservations& observations) {
  if (types::trim_white_space(call.folder).empty()) return std::nullopt;
  PromptStateEntry* entry = find_prompt_state_entry(state, call.folder);
  if (entry == nullptr || !entry->require_init) return std::nullopt;
  if (gate_own_named(call, "init") || gate_own_named(call, "context")) {
    clear_prompt_init(call.folder);
    entry->require_init = false;
    observations.push_back(
        gate_observation("init_before_tools", 1, true, RuleClass::procedural,
                    {{"tool", call.tool_name}, {"reason", "init_gate_satisfied_by_init_or_context"}}));
    return std::nullopt;
  }
  if (!call.own && !call.is_mcp) return std::nullopt;
  observations.push_back(gate_observation(
      "init_before_tools", 5, false, RuleClass::hard,
      {{"blocked_tool", call.tool_name}, {"reason", "blocked_non_init_while_init_required"}}));
  return HookVerdict::deny(init_required_text(call.dialect));
}

std::optional<HookVerdict> context_gate(const PreToolUseCall& call, PromptStateFile& state,
                                        PreToolObservations& observations) {
  if (types::trim_white_space(call.folder).empty()) return std::nullopt;
  PromptStateEntry* entry = find_prompt_state_entry(state, call.folder);
  if (entry == nullptr || !entry->require_context) return std::nullopt;
  if (gate_own_named(call, "init")) return std::nullopt;
  if (gate_own_named(call, "context")) {
    mark_prompt_context_loaded(call.folder);
    entry->require_context = false;
    observations.push_back(
        gate_observation("context_before_tools", 1, true, RuleClass::procedural,
                    {{"tool", call.tool_name}, {"reason", "context_gate_satisfied_by_context"}}));
    return std::nullopt;
  }
  if (!call.is_mcp) return std::nullopt;
  // The tip comes once per marked turn.
  mark_prompt_context_loaded(call.folder);
  entry->require_context = false;
  observations.push_back(
      gate_observation("context_before_tools", 2, false, RuleClass::soft,
                  {{"tool", call.tool_name}, {"reason", "context_not_called_first_soft_nudge"}}));
  return HookVerdict::context(context_tip_text(call.dialect));
}

void observe_session_continuity(const PreToolUseCall& call, PreToolObservations& observations) {
  if (!gate_own_named(call, "context")) return;
  if (input_id_field(*call.tool_input, "session_id", "sessionId")) {
    observations.push_back(gate_observation("session_continuity", 1, true, RuleClass::procedural));
  } else {
    observations.push_back(gate_observation("session_continuity", 2, false, RuleClass::procedural,
                                       {{"tool", call.tool_name}, {"reason", "missing_session_id"}}));
  }
}

std::optional<HookVerdict> scope_alignment(const PreToolUseCall& call,
                                           PreToolObservations& observations) {
  static constexpr std::array<std::string_view, 13> kScopedTools{
      "ram",    "graph",   "media",   "flash",   "search",   "memory",     "entity",
      "context", "project", "session", "capsule", "instruct", "integration"};
  if (!call.own || std::find(kScopedTools.begin(), kScopedTools.end(), call.normalised_name) ==
                       kScopedTools.end()) {
    return std::nullopt;
  }
  const auto workspace = input_id_field(*call.tool_input, "workspace_id", "workspaceId");
  const auto project = input_id_field(*call.tool_input, "project_id", "projectId");
  if (!project) return std::nullopt;
  if (!workspace) {
    observations.push_back(gate_observation(
        "scope_alignment", 2, false, RuleClass::procedural,
        {{"tool", call.tool_name}, {"reason", "project_without_workspace"}, {"project_id", *project}}));
    return std::nullopt;
  }
  const auto& configured_workspace = call.config.workspace_id;
  const auto& configured_project = call.config.project_id;
  if (configured_workspace && configured_project &&
      (*configured_workspace != *workspace || *configured_project != *project)) {
    observations.push_back(gate_observation("scope_alignment", 2, false, RuleClass::procedural,
                                       {{"tool", call.tool_name},
                                        {"reason", "scope_mismatch"},
                                        {"requested_workspace_id", *workspace},
                                        {"requested_project_id", *project},
                                        {"configured_workspace_id", *configured_workspace},
                                        {"configured_project_id", *configured_project}}));
    return HookVerdict::context(
        "Scope alignment warning: requested workspace/project differs from local Quorvelantrix "
        "config. If this is unintentional, use workspace_id=\"" +
        *configured_workspace + "\" and project_id=\"" + *configured_project + "\" for this repo.");
  }
  observations.push_back(gate_observation("scope_alignment", 1, true, RuleClass::procedural));
  return std::nullopt;
}

}  // namespace qx::server::hooks
