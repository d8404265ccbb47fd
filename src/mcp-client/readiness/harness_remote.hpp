// Delivery of readiness evidence to the service as events on POST
// /harness-readiness/events, one request per event. Off unless
// QUORVELANTRIX_HARNESS_READINESS_REMOTE_ENABLED turns it on; best-effort,
// in detached tasks, logging failures at debug level only. Event ids are
// derived from the evidence, so the same evidence always has the same id,
// and process-wide sets keep an id from being sent twice at once or again
// after it was delivered.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-client/readiness/harness_readiness.hpp"
#include "mcp-client/readiness/readiness_body.hpp"

namespace qx::client {

// Trimmed and ASCII lower-cased: "1", "true", "yes" or "on". Read afresh.
bool harness_readiness_remote_enabled();

HarnessReadinessEvent build_readiness_event(const types::Uuid& installation_id,
                                            const HarnessReadinessEvidence& evidence,
                                            std::optional<types::Uuid> workspace_id,
                                            std::optional<types::Uuid> project_id);

// The events of the harness's schema-1 records, in list order, without
// workspace or project.
std::vector<HarnessReadinessEvent> readiness_events_from_ledger(
    std::span<const HarnessReadinessEvidence> evidence, ClientKind kind,
    const types::Uuid& installation_id);

// The event's own headers, which win over the process's runtime metadata.
HttpHeaders readiness_event_headers(const HarnessReadinessEvent& event);

// The ledger, when it belongs to the stored installation.
IoResult<std::optional<HarnessReadinessLedger>> load_harness_readiness_ledger();

// Sends each event not yet delivered and not under way elsewhere, one at a
// time. Fails with the first error only when every attempted event failed.
Result<void, types::ClientError> deliver_readiness_events(
    const McpClient& client, std::span<const HarnessReadinessEvent> events);

// The ledger run: the evidence of the harness this process serves.
void build_harness_readiness_delivery(const McpClient& client);
// One event built by the caller, without the ledger.
void deliver_runtime_readiness_event(const McpClient& client, const HarnessReadinessEvent& event);

// Starts the ledger run as a detached task inside the caller's request
// scope when delivery is enabled; does nothing otherwise.
void spawn_harness_readiness_delivery(const McpClient& client);

}  // namespace qx::client
