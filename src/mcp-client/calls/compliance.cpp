#include "mcp-client/calls/compliance.hpp"

#include <nlohmann/json.hpp>

namespace qx::client {

namespace json = types::json;

const json::Record& describe(const ComplianceEvent*) {
  static constexpr json::Field fields[] = {
      json::field<&ComplianceEvent::workspace_id>("workspace_id"),
      json::field<&ComplianceEvent::project_id>("project_id"),
      json::field<&ComplianceEvent::tenant_id>("tenant_id"),
      json::field<&ComplianceEvent::session_id>("session_id"),
      json::field<&ComplianceEvent::request_id>("request_id"),
      json::field<&ComplianceEvent::turn_id>("turn_id"),
      json::field<&ComplianceEvent::model_id>("model_id"),
      json::field<&ComplianceEvent::harness_id>("harness_id"),
      json::field<&ComplianceEvent::rules_version>("rules_version"),
      json::field<&ComplianceEvent::rule_id>("rule_id"),
      json::field<&ComplianceEvent::rule_key>("rule_key"),
      json::field<&ComplianceEvent::rule_class>("rule_class"),
      json::field<&ComplianceEvent::check_type>("check_type"),
      json::field<&ComplianceEvent::result>("result"),
      json::field<&ComplianceEvent::is_enforceable>("is_enforceable"),
      json::field<&ComplianceEvent::failure_source>("failure_source"),
      json::field<&ComplianceEvent::confidence>("confidence"),
      json::field<&ComplianceEvent::severity>("severity"),
      json::field<&ComplianceEvent::event_time>("event_time"),
      json::field<&ComplianceEvent::metadata>("metadata"),
  };
  static constexpr json::Record record{"ComplianceEvent", fields};
  return record;
}

const json::Record& describe(const ComplianceEventRecorded*) {
  static constexpr json::Field fields[] = {
      json::defaulted<&ComplianceEventRecorded::status>("status"),
      json::defaulted<&ComplianceEventRecorded::id>("id"),
      json::defaulted<&ComplianceEventRecorded::created_at>("created_at"),
  };
  static constexpr json::Record record{"ComplianceEventRecorded", fields};
  return record;
}

Result<ComplianceEventRecorded, types::ClientError> api_request_compliance_event(
    const McpClient& client, const ComplianceEvent& event) {
  const auto body = OutgoingBody::from_record(event);
  return client.request<ComplianceEventRecorded>("POST", kComplianceEventsPath, &body);
}

}  // namespace qx::client
