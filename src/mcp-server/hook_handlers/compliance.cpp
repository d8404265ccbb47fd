/*
 * Completes a hook's observation with the harness, session and model it can find, then puts it to
 * two independent uses. A deterministic pass of a core practice is first recorded locally, which
 * needs neither an API key nor a workspace. After that an event body is built from trimmed and
 * filtered values and handed to a detached task for posting. Failures on either path stay here: a
 * failed local record is logged, and the post's result is discarded.
 */
#include "mcp-server/hook_handlers/compliance.hpp"

#include <spdlog/spdlog.h>

#include <array>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>

#include "mcp-client/calls/compliance.hpp"
#include "mcp-client/readiness/harness_identity.hpp"
#include "mcp-server/hook_handlers/hook_api.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-server/hook_handlers/hook_identity.hpp"
#include "mcp-server/hook_handlers/invocation.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::hooks {

namespace {

// Governs the local readiness record alone; events are posted whatever it says. It counts as on
// when unset or blank.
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

// The ranges are spelled out, so the locale plays no part and the bytes of non-ASCII UTF-8
// characters fail. Spaces, backslashes and "@" fail too, which keeps out free text and Windows
// paths.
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

// A failed write ends as a warning and is not reported to the caller, which goes on to the event
// either way.
void record_practice(types::ClientKind harness, std::string_view rule) {
  auto recorded = client::record_compliance_readiness(harness);
  if (!recorded) {
    spdlog::warn("Deterministic harness practice could not be recorded harness={} rule={} error={}",
                 types::client_kind_id(harness), rule, recorded.error().message);
  }
}

// A blank or non-string value does not end the search: {"session_id":"  ","sessionId":"s1"} gives
// "s1".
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

// Starts from two fixed entries whose keys are not in kMetadataKeys, so the given metadata cannot
// replace them. A value that fails the token test is dropped whole, not shortened:
// {"tool":"Read","reason":"not set up"} adds `tool` only, because of the spaces in the other.
std::map<std::string, std::string> event_metadata(const std::optional<types::JsonValue>& given) {
  std::map<std::string, std::string> metadata{{"evidence_source", "managed_hook"},
                                              {"runtime_id", "quorvelantrix-mcp"}};
  if (!given || !(*given)->is_object()) return metadata;
  for (const auto& [key, value] : (*given)->items()) {
    if (!listed(kMetadataKeys, key) || !value.is_string()) continue;
    const std::string& text = value.get_ref<const std::string&>();
    // is_safe_token judges the trimmed text, so the same trimming is needed here, or outer white
    // space it overlooked would be sent.
    if (is_safe_token(text)) metadata[key] = std::string(types::trim_white_space(text));
  }
  return metadata;
}

namespace j = types::json;

// The scope ids and the session are trimmed; a blank project and an unsafe
// session are left out.
struct ComplianceEventBody {
  std::string workspace_id;
  std::optional<std::string> project_id;
  // Filled with "unknown" when no model is found, so it is sent with each event, unlike the
  // optional members around it.
  std::string model_id;
  std::optional<std::string> session_id;
  std::string harness_id;
  std::string rules_version;
  std::string rule_key;
  std::string rule_class;
  std::string check_type;
  std::string result;
  // Not set from the observation; each event carries this default.
  bool is_enforceable = true;
  std::int16_t severity = 1;
  std::map<std::string, std::string> metadata;
};

// The names given here are the keys of the posted body, so renaming a C++ member leaves the body
// unchanged as long as its string stays.
const j::Record& describe(const ComplianceEventBody*) {
  using R = ComplianceEventBody;
  static constexpr j::Field fields[] = {
      j::field<&R::workspace_id>("workspace_id"),
      j::field<&R::project_id>("project_id"),
      j::field<&R::model_id>("model_id"),
      j::field<&R::session_id>("session_id"),
      j::field<&R::harness_id>("harness_id"),
      j::field<&R::rules_version>("rules_version"),
      j::field<&R::rule_key>("rule_key"),
      j::field<&R::rule_class>("rule_class"),
      j::field<&R::check_type>("check_type"),
      j::field<&R::result>("result"),
      j::field<&R::is_enforceable>("is_enforceable"),
      j::field<&R::severity>("severity"),
      j::field<&R::metadata>("metadata"),
  };
  static constexpr j::Record record{"ComplianceEventBody", fields};
  return record;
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
  // Reached only by a value outside the four enumerators, such as a cast could make.
  return "learned";
}

bool env_flag_or_default(std::string_view name, bool fallback) {
  const auto value = hook_text_variable(name);
  if (!value) return fallback;
  const std::string_view trimmed = types::trim_white_space(*value);
  if (trimmed.empty()) return fallback;
  const std::string word = types::ascii_lowercase(trimmed);
  // Any other word is false even where the fallback is true, so "enabled" turns a switch off that
  // is on by default.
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

// Works on its own copy of the observation, filling it in step by step; the caller's values are
// not changed.
void record_compliance_evidence(const HookApiConfig& config, const nlohmann::json& payload,
                                ComplianceObservation observation) {
  // Overwrites whatever the caller set, so both uses below rest on the detected client.
  observation.harness = detect_hook_client_kind(payload);

  // Comes before the key and workspace checks, so a folder without them still gathers local
  // evidence. A failed, heuristic or unlisted practice, or a run that is not a managed invocation,
  // skips only this step and may still become an event.
  if (observation.harness && observation.result == CheckResult::pass &&
      observation.check_type == CheckType::deterministic &&
      listed(kReadinessRules, observation.rule_key) && managed_hook_invocation() &&
      env_flag_or_default(kEvidenceSwitch, true)) {
    record_practice(*observation.harness, observation.rule_key);
  }

  // Must precede the model detection below, which is given the session found here.
  if (!observation.session_id) observation.session_id = payload_session(payload);
  // Both are views into the observation's own strings. Assigning the detected model replaces the
  // string behind `known`, so `known` must not be used after that assignment.
  const std::optional<std::string_view> known =
      observation.model_id ? std::optional<std::string_view>(*observation.model_id) : std::nullopt;
  const std::optional<std::string_view> session =
      observation.session_id ? std::optional<std::string_view>(*observation.session_id)
                             : std::nullopt;
  observation.model_id = detect_model_from_transcript(known, payload, session);

  // Without a key or a detected harness no event is built, though local evidence may already have
  // been recorded.
  if (config.api_key.empty() || !observation.harness) return;
  // A workspace of white space alone counts as none, and an event is not sent without one; a blank
  // project, by contrast, is merely left out of the body.
  if (!config.workspace_id || types::trim_white_space(*config.workspace_id).empty()) return;

  ComplianceEventBody event;
  event.workspace_id = std::string(types::trim_white_space(*config.workspace_id));
  if (config.project_id) {
    const std::string_view project = types::trim_white_space(*config.project_id);
    if (!project.empty()) event.project_id = std::string(project);
  }
  const std::string_view model =
      observation.model_id ? types::trim_white_space(*observation.model_id) : std::string_view();
  event.model_id = model.empty() ? std::string("unknown") : std::string(model);
  // An unsafe session id costs the event only this member; the model detection above has already
  // used the id as it was.
  if (observation.session_id && is_safe_token(*observation.session_id)) {
    event.session_id = std::string(types::trim_white_space(*observation.session_id));
  }
  event.harness_id = std::string(types::client_kind_id(*observation.harness));
  event.rules_version = std::string(kRulesVersion);
  event.rule_key = std::string(observation.rule_key);
  event.rule_class = std::string(rule_class_name(observation.rule_class));
  event.check_type = std::string(check_type_name(observation.check_type));
  event.result = std::string(check_result_name(observation.result));
  event.severity = observation.severity;
  event.metadata = event_metadata(observation.metadata);
  // Turned into JSON before any task starts, so the posted body no longer depends on the payload,
  // the configuration or the observation.
  nlohmann::json body;
  j::to_value(event, body);

  types::Runtime* runtime = types::Runtime::current();
  if (runtime == nullptr) {
    post_compliance_events(config.api_url, config.api_key, std::move(body));
    return;
  }
  // Not awaited: the runtime gives running work a short grace at exit, and
  // an event still in flight after it is lost.
  runtime
      ->spawn([url = config.api_url, key = config.api_key, body = std::move(body)]() mutable {
        // The captures own their url, key and body, because `config` is the caller's and may be
        // gone when the task runs. They are moved out here, so the closure is good for one call.
        post_compliance_events(std::move(url), std::move(key), std::move(body));
      })
      .detach();
}

// Rebuilds a configuration with only the key and the url, the rest left at its defaults; the
// workspace and project travel in the body.
void post_compliance_events(std::string api_url, std::string api_key, nlohmann::json body) {
  HookApiConfig target;
  target.api_key = std::move(api_key);
  target.api_url = std::move(api_url);
  const std::string path = "/api/v1" + std::string(client::kComplianceEventsPath);
  (void)post_hook_json(target, path, body, kComplianceLimit);
}

}  // namespace qx::server::hooks
