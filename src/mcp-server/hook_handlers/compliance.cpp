#include "mcp-server/hook_handlers/compliance.hpp"

#include <spdlog/spdlog.h>

#include <array>
#include <chrono>
#include <nlohmann/json.hpp>

#include "mcp-client/calls/compliance.hpp"
#include "mcp-client/readiness/harness_identity.hpp"
#include "mcp-server/hook_handlers/hook_api.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-server/hook_handlers/hook_identity.hpp"
#include "mcp-server/hook_handlers/invocation.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::hooks {

namespace {

constexpr std::string_view kEvidenceSwitch =
    "QUORVELANTRIX_HARNESS_READINESS_HOOK_EVIDENCE_ENABLED";
constexpr std::string_view kRulesVersion = "1.0.5";
constexpr std::chrono::milliseconds kComplianceLimit{5000};
constexpr std::size_t kSafeTokenMax = 96;

// Only these practices show a harness at work in the readiness ledger.
constexpr std::array<std::string_view, 4> kReadinessRules{
    "init_before_tools", "context_before_tools", "scope_alignment", "session_continuity"};
// Metadata keys that may leave the machine; their values must be safe tokens.
constexpr std::array<std::string_view, 8> kMetadataKeys{
    "action", "blocked_tool", "kind", "note", "nudged_tool", "operation", "reason", "tool"};

bool safe_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '/' || c == ':' || c == '_';
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

void record_practice(types::ClientKind harness, std::string_view rule) {
  auto recorded = client::record_compliance_readiness(harness);
  if (!recorded) {
    spdlog::warn("Deterministic harness practice could not be recorded harness={} rule={} error={}",
                 types::client_kind_id(harness), rule, recorded.error().message);
  }
}

std::optional<std::string> payload_session(const nlohmann::json& payload) {
  if (!payload.is_object()) return std::nullopt;
  for (std::string_view key : {"session_id", "sessionId", "session"}) {
    const auto it = payload.find(key);
    if (it == payload.end() || !it->is_string()) continue;
    const std::string_view trimmed = types::trim_white_space(it->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

nlohmann::json event_metadata(const std::optional<types::JsonValue>& given) {
  nlohmann::json metadata = nlohmann::json::object();
  metadata["runtime_id"] = "quorvelantrix-mcp";
  metadata["evidence_source"] = "managed_hook";
  if (!given || !(*given)->is_object()) return metadata;
  for (const auto& [key, value] : (*given)->items()) {
    if (!listed(kMetadataKeys, key) || !value.is_string()) continue;
    const std::string& text = value.get_ref<const std::string&>();
    if (is_safe_token(text)) metadata[key] = std::string(types::trim_white_space(text));
  }
  return metadata;
}

}  // namespace

std::string_view check_type_name(CheckType type) {
  return type == CheckType::deterministic ? "deterministic" : "heuristic";
}

std::string_view check_result_name(CheckResult result) {
  return result == CheckResult::pass ? "pass" : "fail";
}

std::string_view rule_class_name(RuleClass rule_class) {
  switch (rule_class) {
    case RuleClass::hard:
      return "hard";
    case RuleClass::procedural:
      return "procedural";
    case RuleClass::soft:
      return "soft";
    case RuleClass::learned:
      return "learned";
  }
  return "learned";
}

bool env_flag_or_default(std::string_view name, bool fallback) {
  const auto value = hook_text_variable(name);
  if (!value) return fallback;
  const std::string_view trimmed = types::trim_white_space(*value);
  if (trimmed.empty()) return fallback;
  const std::string word = types::ascii_lowercase(trimmed);
  return word == "1" || word == "on" || word == "yes" || word == "true";
}

bool is_safe_token(std::string_view text) {
  const std::string_view trimmed = types::trim_white_space(text);
  if (trimmed.empty() || trimmed.size() > kSafeTokenMax) return false;
  for (char c : trimmed) {
    if (!safe_token_char(c)) return false;
  }
  return true;
}

void record_compliance_evidence(const HookApiConfig& config, const nlohmann::json& payload,
                                ComplianceObservation observation) {
  observation.harness = detect_hook_client_kind(payload);

  if (observation.harness && observation.result == CheckResult::pass &&
      observation.check_type == CheckType::deterministic &&
      listed(kReadinessRules, observation.rule_key) && managed_hook_invocation() &&
      env_flag_or_default(kEvidenceSwitch, true)) {
    record_practice(*observation.harness, observation.rule_key);
  }

  if (!observation.session_id) observation.session_id = payload_session(payload);
  const std::optional<std::string_view> known =
      observation.model_id ? std::optional<std::string_view>(*observation.model_id) : std::nullopt;
  const std::optional<std::string_view> session =
      observation.session_id ? std::optional<std::string_view>(*observation.session_id)
                             : std::nullopt;
  observation.model_id = detect_model_from_transcript(known, payload, session);

  if (config.api_key.empty() || !observation.harness) return;
  if (!config.workspace_id || types::trim_white_space(*config.workspace_id).empty()) return;

  nlohmann::json body = nlohmann::json::object();
  body["workspace_id"] = std::string(types::trim_white_space(*config.workspace_id));
  if (config.project_id) {
    const std::string_view project = types::trim_white_space(*config.project_id);
    if (!project.empty()) body["project_id"] = std::string(project);
  }
  const std::string_view model =
      observation.model_id ? types::trim_white_space(*observation.model_id) : std::string_view();
  body["model_id"] = model.empty() ? std::string("unknown") : std::string(model);
  if (observation.session_id && is_safe_token(*observation.session_id)) {
    body["session_id"] = std::string(types::trim_white_space(*observation.session_id));
  }
  body["harness_id"] = std::string(types::client_kind_id(*observation.harness));
  body["rules_version"] = std::string(kRulesVersion);
  body["rule_key"] = std::string(observation.rule_key);
  body["rule_class"] = std::string(rule_class_name(observation.rule_class));
  body["check_type"] = std::string(check_type_name(observation.check_type));
  body["result"] = std::string(check_result_name(observation.result));
  body["is_enforceable"] = true;
  body["severity"] = observation.severity;
  body["metadata"] = event_metadata(observation.metadata);

  types::Runtime* runtime = types::Runtime::current();
  if (runtime == nullptr) {
    post_compliance_events(config.api_url, config.api_key, std::move(body));
    return;
  }
  // Not awaited: the runtime gives running work a short grace at exit, and
  // an event still in flight after it is lost.
  runtime
      ->spawn([url = config.api_url, key = config.api_key, body = std::move(body)]() mutable {
        post_compliance_events(std::move(url), std::move(key), std::move(body));
      })
      .detach();
}

void post_compliance_events(std::string api_url, std::string api_key, nlohmann::json body) {
  HookApiConfig target;
  target.api_key = std::move(api_key);
  target.api_url = std::move(api_url);
  const std::string path = "/api/v1" + std::string(client::kComplianceEventsPath);
  (void)post_hook_json(target, path, body, kComplianceLimit);
}

}  // namespace qx::server::hooks
