// Workflow-practice observations of the hooks. Each one may become local
// readiness evidence (a deterministic pass of a core practice in a managed
// invocation) and a compliance event posted to the service in the
// background; neither ever delays or changes the hook's answer.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/agents/client_identity.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::server::hooks {

struct HookApiConfig;

enum class CheckType : std::uint8_t { deterministic = 0, heuristic = 1 };
enum class CheckResult : std::uint8_t { pass = 0, fail = 1 };
enum class RuleClass : std::uint8_t { hard = 0, procedural = 1, soft = 2, learned = 3 };

std::string_view check_type_name(CheckType type);
std::string_view check_result_name(CheckResult result);
std::string_view rule_class_name(RuleClass rule_class);

struct ComplianceObservation {
  // A model the caller already knows; replaced by the detected one.
  std::optional<std::string> model_id;
  // Kept when given; else taken from the payload.
  std::optional<std::string> session_id;
  // Only an object is used, and of it only the allowed keys with safe-token
  // string values.
  std::optional<types::JsonValue> metadata;
  std::string_view rule_key;  // a literal: "init_before_tools", ...
  std::int16_t severity = 1;
  CheckType check_type = CheckType::deterministic;
  CheckResult result = CheckResult::pass;
  RuleClass rule_class = RuleClass::procedural;
  // Filled in from the hook's client identity; callers leave it unknown.
  std::optional<types::ClientKind> harness;
};

// Never fails and never waits on the network: the event goes out on a
// detached task of the process runtime (inline when there is none).
void record_compliance_evidence(const HookApiConfig& config, const nlohmann::json& payload,
                                ComplianceObservation observation);

// The task body: one POST to `{api_url}/api/v1/analytics/compliance/events`
// with a 5-second limit; the outcome is dropped unread.
void post_compliance_events(std::string api_url, std::string api_key, nlohmann::json body);

// Unset, not UTF-8 or blank: `fallback`. Else true only for "1", "on",
// "yes", "true" (trimmed, ASCII letter case ignored).
bool env_flag_or_default(std::string_view name, bool fallback);

// 1 to 96 bytes after trimming, of ASCII letters, digits and "-./:_".
bool is_safe_token(std::string_view text);

}  // namespace qx::server::hooks
