// The service's side of harness readiness: its current record per harness
// and stage, the status answer that lists them, and the answer to a
// delivery of evidence. Checking an answer against its request is the
// status call's concern; these only decode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/records/common.hpp"
#include "mcp-client/records/context_side.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::client {

struct RemoteCurrentHarnessReadiness {
  types::Uuid installation_id;
  ClientKind harness_id = ClientKind::Claude;
  ReadinessStage stage = ReadinessStage::Configured;
  ReadinessStatus status = ReadinessStatus::Verified;
  ReadinessSource source = ReadinessSource::ManagedMcpConfig;
  types::Timestamp occurred_at;  // when the evidence was observed
  types::Timestamp received_at;
  types::Uuid last_event_id;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::optional<std::string> teaching_version;
  std::optional<std::string> managed_config_version;
  std::optional<std::string> rules_hash;

  friend bool operator==(const RemoteCurrentHarnessReadiness&,
                         const RemoteCurrentHarnessReadiness&) = default;
};
const types::json::Record& describe(const RemoteCurrentHarnessReadiness*);

struct HarnessReadinessStatusResponse {
  std::int16_t event_schema_version = 0;
  types::Uuid installation_id;
  ClientKind harness_id = ClientKind::Claude;
  std::vector<RemoteCurrentHarnessReadiness> evidence;

  friend bool operator==(const HarnessReadinessStatusResponse&,
                         const HarnessReadinessStatusResponse&) = default;
};
const types::json::Record& describe(const HarnessReadinessStatusResponse*);

struct HarnessReadinessIngestResponse {
  bool inserted = false;         // the delivered evidence was stored
  bool current_updated = false;  // it changed the service's current view

  friend bool operator==(const HarnessReadinessIngestResponse&,
                         const HarnessReadinessIngestResponse&) = default;
};
const types::json::Record& describe(const HarnessReadinessIngestResponse*);

// The main name of the field a member fills, or nullopt for a skipped one.
std::optional<std::string_view> identify_remote_current_harness_readiness_field(
    std::string_view name);
std::optional<std::string_view> identify_harness_readiness_status_field(std::string_view name);

}  // namespace qx::client
