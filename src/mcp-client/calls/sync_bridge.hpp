// The sync-bridge calls: redeeming a connection link, following the
// enrolment, activating it for this checkout, and the bridge's heartbeat and
// refresh-request claims. Every body is a generic JSON object, so its
// members go out sorted by name. Each call except the status read first
// needs the installation identity, then the machine identity, and sends
// nothing without them.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-client/records/checkout_snapshot.hpp"
#include "mcp-client/records/sync_bridge.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// One local checkout as the bridge reports it: the checkout snapshot, whose
// writers serve the enrolment and heartbeat bodies.
using SyncBridgeCheckout = CheckoutSnapshot;

// POST /sync-bridge/enrollments/redeem with the one-time connection token.
Result<SyncBridgeEnrollmentRedeem, types::ClientError> redeem_sync_bridge_enrollment(
    const McpClient& client, std::string_view token);

// GET /projects/{project}/sync-bridge/enrollments/{enrollment}.
Result<SyncBridgeEnrollmentStatus, types::ClientError> sync_bridge_enrollment_status(
    const McpClient& client, const types::Uuid& project_id, const types::Uuid& enrollment_id);

// POST /sync-bridge/enrollments/{enrollment}/activate naming this
// installation, machine, bridge instance and checkout.
Result<SyncBridgeEnrollmentActivation, types::ClientError> activate_sync_bridge_enrollment(
    const McpClient& client, const types::Uuid& enrollment_id,
    const types::Uuid& bridge_instance_id, const SyncBridgeCheckout& checkout);

// POST /sync-bridge/heartbeat; `state` is "starting" or "running". The
// reply is returned as it came and means nothing to the callers.
Result<types::JsonValue, types::ClientError> send_sync_bridge_heartbeat(
    const McpClient& client, std::span<const SyncBridgeCheckout> checkouts,
    std::string_view state, const types::Uuid& bridge_instance_id);

// The limits a claim asks for: 1 to 8 claims, a lease of 30 to 900 seconds.
std::uint32_t clamp_sync_bridge_max_claims(std::uint32_t requested);
std::uint32_t clamp_sync_bridge_lease_seconds(std::uint32_t requested);

// POST /sync-bridge/refresh-requests/claim; the claimed requests, none for
// an empty reply. One claim that fails to decode fails the call.
Result<std::vector<SyncBridgeRefreshClaim>, types::ClientError> claim_sync_bridge_refresh(
    const McpClient& client, std::span<const SyncBridgeCheckout> checkouts,
    const types::Uuid& bridge_instance_id, std::uint32_t max_claims, std::uint32_t lease_seconds);

// POST /sync-bridge/refresh-requests/{request}/ack (the id encoded as one
// path segment) closing a claimed request: schema version 1, the claim's
// checkout id and lease token, the caller's status, detail code and result
// (null when absent) and the time it finished. The reply as it came.
Result<types::JsonValue, types::ClientError> acknowledge_refresh_request(
    const McpClient& client, std::string_view request_id, std::string_view checkout_id,
    std::string_view lease_token, std::string_view status,
    const std::optional<std::string>& detail_code, const std::optional<types::JsonValue>& result);

// POST /sync-bridge/refresh-requests/{request}/heartbeat keeping a claimed
// request's lease alive; the lease is clamped to 30–900 seconds. The reply
// as it came.
Result<types::JsonValue, types::ClientError> renew_refresh_lease(
    const McpClient& client, std::string_view request_id, std::string_view checkout_id,
    std::string_view lease_token, std::uint32_t lease_seconds);

}  // namespace qx::client
