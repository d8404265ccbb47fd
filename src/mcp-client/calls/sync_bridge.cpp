#include "mcp-client/calls/sync_bridge.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mcp-client/percent_encoding.hpp"
#include "mcp-client/readiness/machine_identity.hpp"
#include "mcp-types/client_config.hpp"
#include "mcp-types/timestamp.hpp"

namespace qx::client {

using types::ClientError;
using types::Uuid;

namespace {

constexpr std::uint32_t kClaimWaitSeconds = 20;

struct BridgeIdentity {
  std::string installation_id;
  std::string machine_id;
};

// Enrolment and the running bridge word their refusals differently.
struct IdentityMessages {
  const char* no_installation;
  const char* no_machine;
};
constexpr IdentityMessages kEnrollmentMessages{
    "Sync bridge enrollment requires an installation identity",
    "Sync bridge enrollment requires a machine identity"};
constexpr IdentityMessages kBridgeMessages{
    "Managed sync bridge requires an installation identity",
    "Managed sync bridge requires a machine identity"};

// The installation first: without it the machine-id file is not touched.
Result<BridgeIdentity, ClientError> bridge_identity(const IdentityMessages& messages) {
  auto installation = resolve_installation_id();
  if (!installation) return qx::err(ClientError::Validation{messages.no_installation});
  auto machine = current_machine_id();
  if (!machine) return qx::err(ClientError::Validation{messages.no_machine});
  return BridgeIdentity{installation->to_string(), std::move(*machine)};
}

nlohmann::json bridge_envelope(const BridgeIdentity& identity, const Uuid& bridge_instance_id) {
  return {{"schema_version", 1},
          {"role", "hosted_sync_bridge"},
          {"version", std::string(types::kClientVersion)},
          {"bridge_instance_id", bridge_instance_id.to_string()},
          {"installation_id", identity.installation_id},
          {"machine_id", identity.machine_id}};
}

}  // namespace

Result<SyncBridgeEnrollmentRedeem, ClientError> redeem_sync_bridge_enrollment(
    const McpClient& client, std::string_view token) {
  auto identity = bridge_identity(kEnrollmentMessages);
  if (!identity) return qx::err(std::move(identity).error());
  const nlohmann::json body = {{"token", std::string(token)},
                               {"installation_id", identity->installation_id},
                               {"machine_id", identity->machine_id},
                               {"mcp_version", std::string(types::kClientVersion)}};
  const auto out = OutgoingBody::from_json(body);
  return client.request<SyncBridgeEnrollmentRedeem>("POST", "/sync-bridge/enrollments/redeem",
                                                    &out);
}

Result<SyncBridgeEnrollmentStatus, ClientError> sync_bridge_enrollment_status(
    const McpClient& client, const Uuid& project_id, const Uuid& enrollment_id) {
  return client.get<SyncBridgeEnrollmentStatus>("/projects/" + project_id.to_string() +
                                                "/sync-bridge/enrollments/" +
                                                enrollment_id.to_string());
}

Result<SyncBridgeEnrollmentActivation, ClientError> activate_sync_bridge_enrollment(
    const McpClient& client, const Uuid& enrollment_id, const Uuid& bridge_instance_id,
    const SyncBridgeCheckout& checkout) {
  auto identity = bridge_identity(kEnrollmentMessages);
  if (!identity) return qx::err(std::move(identity).error());
  const nlohmann::json body = {{"installation_id", identity->installation_id},
                               {"machine_id", identity->machine_id},
                               {"bridge_instance_id", bridge_instance_id.to_string()},
                               {"mcp_version", std::string(types::kClientVersion)},
                               {"checkout", checkout_snapshot_to_value(checkout)}};
  const auto out = OutgoingBody::from_json(body);
  return client.request<SyncBridgeEnrollmentActivation>(
      "POST", "/sync-bridge/enrollments/" + enrollment_id.to_string() + "/activate", &out);
}

Result<types::JsonValue, ClientError> send_sync_bridge_heartbeat(
    const McpClient& client, std::span<const SyncBridgeCheckout> checkouts,
    std::string_view state, const Uuid& bridge_instance_id) {
  auto identity = bridge_identity(kBridgeMessages);
  if (!identity) return qx::err(std::move(identity).error());
  nlohmann::json body = bridge_envelope(*identity, bridge_instance_id);
  body["state"] = std::string(state);
  body["checkouts"] = checkout_records_to_json_array(checkouts);
  const auto out = OutgoingBody::from_json(body);
  return client.request<types::JsonValue>("POST", "/sync-bridge/heartbeat", &out);
}

std::uint32_t clamp_sync_bridge_max_claims(std::uint32_t requested) {
  return requested == 0 ? 1 : std::min<std::uint32_t>(requested, 8);
}

std::uint32_t clamp_sync_bridge_lease_seconds(std::uint32_t requested) {
  return std::clamp<std::uint32_t>(requested, 30, 900);
}

Result<std::vector<SyncBridgeRefreshClaim>, ClientError> claim_sync_bridge_refresh(
    const McpClient& client, std::span<const SyncBridgeCheckout> checkouts,
    const Uuid& bridge_instance_id, std::uint32_t max_claims, std::uint32_t lease_seconds) {
  auto identity = bridge_identity(kBridgeMessages);
  if (!identity) return qx::err(std::move(identity).error());
  nlohmann::json body = bridge_envelope(*identity, bridge_instance_id);
  body["max_claims"] = clamp_sync_bridge_max_claims(max_claims);
  body["lease_seconds"] = clamp_sync_bridge_lease_seconds(lease_seconds);
  body["wait_seconds"] = kClaimWaitSeconds;
  body["checkouts"] = checkout_records_to_json_array(checkouts);
  const auto out = OutgoingBody::from_json(body);
  auto reply =
      client.request<SyncBridgeClaimResponse>("POST", "/sync-bridge/refresh-requests/claim", &out);
  if (!reply) return qx::err(std::move(reply).error());
  return std::move(reply->requests);
}

Result<types::JsonValue, ClientError> acknowledge_refresh_request(
    const McpClient& client, std::string_view request_id, std::string_view checkout_id,
    std::string_view lease_token, std::string_view status,
    const std::optional<std::string>& detail_code, const std::optional<types::JsonValue>& result) {
  const std::string path =
      "/sync-bridge/refresh-requests/" + percent_encode_component(request_id) + "/ack";
  nlohmann::json body = {
      {"schema_version", 1},
      {"checkout_id", checkout_id},
      {"lease_token", lease_token},
      {"status", status},
      {"detail_code", detail_code ? nlohmann::json(*detail_code) : nlohmann::json(nullptr)},
      {"result", result ? result->get() : nlohmann::json(nullptr)},
      {"finished_at", types::Timestamp::now().to_rfc3339()},
  };
  const auto out = OutgoingBody::from_json(body);
  return client.request<types::JsonValue>("POST", path, &out);
}

Result<types::JsonValue, ClientError> renew_refresh_lease(const McpClient& client,
                                                        std::string_view request_id,
                                                        std::string_view checkout_id,
                                                        std::string_view lease_token,
                                                        std::uint32_t lease_seconds) {
  const std::string path =
      "/sync-bridge/refresh-requests/" + percent_encode_component(request_id) + "/heartbeat";
  nlohmann::json body = {
      {"schema_version", 1},
      {"checkout_id", checkout_id},
      {"lease_token", lease_token},
      {"lease_seconds", clamp_sync_bridge_lease_seconds(lease_seconds)},
  };
  const auto out = OutgoingBody::from_json(body);
  return client.request<types::JsonValue>("POST", path, &out);
}

}  // namespace qx::client
