#include "mcp-client/calls/sync_bridge.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mcp-client/machine_identity.hpp"
#include "mcp-types/client_config.hpp"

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

nlohmann::json checkout_object(const SyncBridgeCheckout& c) {
  nlohmann::json o = nlohmann::json::object();
  o["checkout_id"] = c.checkout_id;
  o["checkout_locator"] = c.checkout_locator;
  o["project_id"] = c.project_id.to_string();
  o["workspace_id"] = c.workspace_id.to_string();
  o["repository_fingerprint"] = c.repository_fingerprint;
  if (c.repository_identity) o["repository_identity"] = *c.repository_identity;
  o["git_ref_kind"] = c.git_ref_kind;
  if (c.git_branch) o["git_branch"] = *c.git_branch;
  if (c.git_commit_sha) o["git_commit_sha"] = *c.git_commit_sha;
  if (c.git_commit_timestamp) o["git_commit_timestamp"] = *c.git_commit_timestamp;
  if (c.is_default_branch) o["is_default_branch"] = *c.is_default_branch;
  if (c.dirty) o["dirty"] = *c.dirty;
  o["captured_at"] = c.captured_at;
  return o;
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

types::JsonValue checkout_records_to_json_array(std::span<const SyncBridgeCheckout> checkouts) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& c : checkouts) out.push_back(checkout_object(c));
  return out;
}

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
                               {"checkout", checkout_object(checkout)}};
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
  body["checkouts"] = std::move(checkout_records_to_json_array(checkouts).get());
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
  body["checkouts"] = std::move(checkout_records_to_json_array(checkouts).get());
  const auto out = OutgoingBody::from_json(body);
  auto reply =
      client.request<SyncBridgeClaimResponse>("POST", "/sync-bridge/refresh-requests/claim", &out);
  if (!reply) return qx::err(std::move(reply).error());
  return std::move(reply->requests);
}

}  // namespace qx::client
