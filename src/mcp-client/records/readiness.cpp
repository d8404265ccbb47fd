/*
 * Holds the tables that tie three readiness answers to their JSON names, and matches member names
 * for two of them. The status answer nests the per-stage record, so decoding one uses both tables,
 * and the word enumerations bring in their own. All three records are closed, as none is given an
 * extra map.
 */
#include "mcp-client/records/readiness.hpp"

namespace qx::client {

namespace json = types::json;

const json::Record& describe(const RemoteCurrentHarnessReadiness*) {
  using R = RemoteCurrentHarnessReadiness;
  // The harness, stage, status and source travel as words and are held as enumerators, so a new
  // word must first be added to its enumeration. The enumerators set in the struct are only
  // initial values, not defaults declared for decoding.
  static constexpr json::Field fields[] = {
      json::field<&R::installation_id>("installation_id"),
      json::field<&R::harness_id>("harness_id"),
      json::field<&R::stage>("stage"),
      json::field<&R::status>("status"),
      json::field<&R::source>("source"),
      json::field<&R::occurred_at>("occurred_at"),
      json::field<&R::received_at>("received_at"),
      json::field<&R::last_event_id>("last_event_id"),
      json::field<&R::workspace_id>("workspace_id"),
      json::field<&R::project_id>("project_id"),
      json::field<&R::teaching_version>("teaching_version"),
      json::field<&R::managed_config_version>("managed_config_version"),
      json::field<&R::rules_hash>("rules_hash"),
  };
  static constexpr json::Record record{"RemoteCurrentHarnessReadiness", fields};
  return record;
}

const json::Record& describe(const HarnessReadinessStatusResponse*) {
  using R = HarnessReadinessStatusResponse;
  // The installation and harness appear here and again in each evidence row; nothing in the table
  // compares the two.
  static constexpr json::Field fields[] = {
      json::field<&R::event_schema_version>("event_schema_version"),
      json::field<&R::installation_id>("installation_id"),
      json::field<&R::harness_id>("harness_id"),
      json::field<&R::evidence>("evidence"),
  };
  static constexpr json::Record record{"HarnessReadinessStatusResponse", fields};
  return record;
}

const json::Record& describe(const HarnessReadinessIngestResponse*) {
  using R = HarnessReadinessIngestResponse;
  // Neither flag is declared defaulted, so the false in the struct does not stand in for a missing
  // member.
  static constexpr json::Field fields[] = {
      json::field<&R::inserted>("inserted"),
      json::field<&R::current_updated>("current_updated"),
  };
  static constexpr json::Record record{"HarnessReadinessIngestResponse", fields};
  return record;
}

std::optional<std::string_view> identify_remote_current_harness_readiness_field(
    std::string_view name) {
  return identify_member_of<RemoteCurrentHarnessReadiness>(name);
}
std::optional<std::string_view> identify_harness_readiness_status_field(std::string_view name) {
  return identify_member_of<HarnessReadinessStatusResponse>(name);
}

}  // namespace qx::client
