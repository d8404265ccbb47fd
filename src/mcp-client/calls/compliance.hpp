// Recording one compliance event: an observation of an agent's behaviour
// against a named rule, posted to /analytics/compliance/events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// Absent optional members are left out of the body, never sent as null.
struct ComplianceEvent {
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::optional<std::string> tenant_id;
  std::optional<std::string> session_id;
  std::optional<types::Uuid> request_id;
  std::optional<std::string> turn_id;
  std::string model_id;
  std::string harness_id;
  std::optional<std::string> rules_version;
  std::optional<types::Uuid> rule_id;
  std::string rule_key;
  std::string rule_class;
  std::string check_type;
  std::string result;
  std::optional<bool> is_enforceable;
  std::optional<std::string> failure_source;
  std::optional<float> confidence;  // null when not finite
  std::optional<std::int16_t> severity;
  std::optional<std::string> event_time;
  std::optional<types::JsonValue> metadata;
};
const types::json::Record& describe(const ComplianceEvent*);

struct ComplianceEventRecorded {
  std::string status;
  std::optional<types::Uuid> id;
  std::optional<std::string> created_at;
};
const types::json::Record& describe(const ComplianceEventRecorded*);

inline constexpr std::string_view kComplianceEventsPath = "/analytics/compliance/events";

Result<ComplianceEventRecorded, types::ClientError> api_request_compliance_event(
    const McpClient& client, const ComplianceEvent& event);

}  // namespace qx::client
