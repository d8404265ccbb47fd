#include "mcp-client/calls/sync_bridge.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mcp-client/percent_encoding.hpp"
#include "mcp-client/readiness/machine_identity.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "mcp-types/time/timestamp.hpp"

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

struct SyncBridgeRedeemBody {
  std::string token;
  std::string installation_id;
  std::string machine_id;
  std::string mcp_version;
};

const types::json::Record& describe(const SyncBridgeRedeemBody*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&SyncBridgeRedeemBody::token>("token"),
      types::json::field<&SyncBridgeRedeemBody::installation_id>("installation_id"),
      types::json::field<&SyncBridgeRedeemBody::machine_id>("machine_id"),
      types::json::field<&SyncBridgeRedeemBody::mcp_version>("mcp_version"),
  };
  static constexpr types::json::Record record{"SyncBridgeRedeemBody", fields};
  return record;
}

struct SyncBridgeActivateBody {
  std::string installation_id;
  std::string machine_id;
  Uuid bridge_instance_id;
  std::string mcp_version;
  SyncBridgeCheckout checkout;
};

const types::json::Record& describe(const SyncBridgeActivateBody*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&SyncBridgeActivateBody::installation_id>("installation_id"),
      types::json::field<&SyncBridgeActivateBody::machine_id>("machine_id"),
      types::json::field<&SyncBridgeActivateBody::bridge_instance_id>("bridge_instance_id"),
      types::json::field<&SyncBridgeActivateBody::mcp_version>("mcp_version"),
      types::json::field<&SyncBridgeActivateBody::checkout>("checkout"),
  };
  static constexpr types::json::Record record{"SyncBridgeActivateBody", fields};
  return record;
}

// The heartbeat fills `state`, the claim its three limits.
struct SyncBridgeEnvelopeBody {
  std::int64_t schema_version;
  std::string role;
  std::string version;
  Uuid bridge_instance_id;
  std::string installation_id;
  std::string machine_id;
  std::optional<std::string> state;
  std::optional<std::uint32_t> max_claims;
  std::optional<std::uint32_t> lease_seconds;
  std::optional<std::uint32_t> wait_seconds;
  std::vector<SyncBridgeCheckout> checkouts;
};

const types::json::Record& describe(const SyncBridgeEnvelopeBody*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&SyncBridgeEnvelopeBody::schema_version>("schema_version"),
      types::json::field<&SyncBridgeEnvelopeBody::role>("role"),
      types::json::field<&SyncBridgeEnvelopeBody::version>("version"),
      types::json::field<&SyncBridgeEnvelopeBody::bridge_instance_id>("bridge_instance_id"),
      types::json::field<&SyncBridgeEnvelopeBody::installation_id>("installation_id"),
      types::json::field<&SyncBridgeEnvelopeBody::machine_id>("machine_id"),
      types::json::field<&SyncBridgeEnvelopeBody::state>("state"),
      types::json::field<&SyncBridgeEnvelopeBody::max_claims>("max_claims"),
      types::json::field<&SyncBridgeEnvelopeBody::lease_seconds>("lease_seconds"),
      types::json::field<&SyncBridgeEnvelopeBody::wait_seconds>("wait_seconds"),
      types::json::field<&SyncBridgeEnvelopeBody::checkouts>("checkouts"),
  };
  static constexpr types::json::Record record{"SyncBridgeEnvelopeBody", fields};
  return record;
}

struct SyncBridgeAckBody {
  std::int64_t schema_version;
  std::string checkout_id;
  std::string lease_token;
  std::string status;
  std::optional<std::string> detail_code;
  std::optional<types::JsonValue> result;
  types::Timestamp finished_at;
};

const types::json::Record& describe(const SyncBridgeAckBody*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&SyncBridgeAckBody::schema_version>("schema_version"),
      types::json::field<&SyncBridgeAckBody::checkout_id>("checkout_id"),
      types::json::field<&SyncBridgeAckBody::lease_token>("lease_token"),
      types::json::field<&SyncBridgeAckBody::status>("status"),
      types::json::field<&SyncBridgeAckBody::detail_code>("detail_code").written_as_null(),
      types::json::field<&SyncBridgeAckBody::result>("result").written_as_null(),
      types::json::field<&SyncBridgeAckBody::finished_at>("finished_at"),
  };
  static constexpr types::json::Record record{"SyncBridgeAckBody", fields};
  return record;
}

struct SyncBridgeRenewBody {
  std::int64_t schema_version;
  std::string checkout_id;
  std::string lease_token;
  std::uint32_t lease_seconds;
};

const types::json::Record& describe(const SyncBridgeRenewBody*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&SyncBridgeRenewBody::schema_version>("schema_version"),
      types::json::field<&SyncBridgeRenewBody::checkout_id>("checkout_id"),
      types::json::field<&SyncBridgeRenewBody::lease_token>("lease_token"),
      types::json::field<&SyncBridgeRenewBody::lease_seconds>("lease_seconds"),
  };
  static constexpr types::json::Record record{"SyncBridgeRenewBody", fields};
  return record;
}

SyncBridgeEnvelopeBody bridge_envelope(const BridgeIdentity& identity,
                                       const Uuid& bridge_instance_id,
                                       std::span<const SyncBridgeCheckout> checkouts) {
  return {.schema_version = 1,
          .role = "hosted_sync_bridge",
          .version = std::string(types::kClientVersion),
          .bridge_instance_id = bridge_instance_id,
          .installation_id = identity.installation_id,
          .machine_id = identity.machine_id,
          .state = std::nullopt,
          .max_claims = std::nullopt,
          .lease_seconds = std::nullopt,
          .wait_seconds = std::nullopt,
          .checkouts = {checkouts.begin(), checkouts.end()}};
}

}  // namespace

Result<SyncBridgeEnrollmentRedeem, ClientError> redeem_sync_bridge_enrollment(
    const McpClient& client, std::string_view token) {
  auto identity = bridge_identity(kEnrollmentMessages);
  if (!identity) return qx::err(std::move(identity).error());
  const SyncBridgeRedeemBody body{.token = std::string(token),
                                  .installation_id = identity->installation_id,
                                  .machine_id = identity->machine_id,
                                  .mcp_version = std::string(types::kClientVersion)};
  const auto out = OutgoingBody::from_record(body, BodyText::by_name);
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
  const SyncBridgeActivateBody body{.installation_id = identity->installation_id,
                                    .machine_id = identity->machine_id,
                                    .bridge_instance_id = bridge_instance_id,
                                    .mcp_version = std::string(types::kClientVersion),
                                    .checkout = checkout};
  const auto out = OutgoingBody::from_record(body, BodyText::by_name);
  return client.request<SyncBridgeEnrollmentActivation>(
      "POST", "/sync-bridge/enrollments/" + enrollment_id.to_string() + "/activate", &out);
}

Result<types::JsonValue, ClientError> send_sync_bridge_heartbeat(
    const McpClient& client, std::span<const SyncBridgeCheckout> checkouts,
    std::string_view state, const Uuid& bridge_instance_id) {
  auto identity = bridge_identity(kBridgeMessages);
  if (!identity) return qx::err(std::move(identity).error());
  SyncBridgeEnvelopeBody body = bridge_envelope(*identity, bridge_instance_id, checkouts);
  body.state = std::string(state);
  const auto out = OutgoingBody::from_record(body, BodyText::by_name);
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
  SyncBridgeEnvelopeBody body = bridge_envelope(*identity, bridge_instance_id, checkouts);
  body.max_claims = clamp_sync_bridge_max_claims(max_claims);
  body.lease_seconds = clamp_sync_bridge_lease_seconds(lease_seconds);
  body.wait_seconds = kClaimWaitSeconds;
  const auto out = OutgoingBody::from_record(body, BodyText::by_name);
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
  const SyncBridgeAckBody body{.schema_version = 1,
                               .checkout_id = std::string(checkout_id),
                               .lease_token = std::string(lease_token),
                               .status = std::string(status),
                               .detail_code = detail_code,
                               .result = result,
                               .finished_at = types::Timestamp::now()};
  const auto out = OutgoingBody::from_record(body, BodyText::by_name);
  return client.request<types::JsonValue>("POST", path, &out);
}

Result<types::JsonValue, ClientError> renew_refresh_lease(const McpClient& client,
                                                        std::string_view request_id,
                                                        std::string_view checkout_id,
                                                        std::string_view lease_token,
                                                        std::uint32_t lease_seconds) {
  const std::string path =
      "/sync-bridge/refresh-requests/" + percent_encode_component(request_id) + "/heartbeat";
  const SyncBridgeRenewBody body{.schema_version = 1,
                                 .checkout_id = std::string(checkout_id),
                                 .lease_token = std::string(lease_token),
                                 .lease_seconds = clamp_sync_bridge_lease_seconds(lease_seconds)};
  const auto out = OutgoingBody::from_record(body, BodyText::by_name);
  return client.request<types::JsonValue>("POST", path, &out);
}

}  // namespace qx::client
