/*
 * Ties the sync-bridge replies to their records through one describe table per record, and names
 * the field behind a member for four of them. The tables decide what a reply may leave out: a
 * plain field on a non-optional member is required, while a defaulted one keeps the struct's
 * initial value. Two tables nest another: the claim response holds a list of claims, and the
 * enrolment status holds an optional refresh status. No record here has an `extra` map, so members
 * outside the tables are dropped.
 */
#include "mcp-client/records/sync_bridge.hpp"

namespace qx::client {

namespace json = types::json;

const json::Record& describe(const SyncBridgeRefreshClaim*) {
  using R = SyncBridgeRefreshClaim;
  // The identifiers and the lease token must be present, so a claim cannot decode without the
  // lease it was granted under. `force` may be left out and then stays false. The first name given
  // for `expires_at` is its main name and the second an alias.
  static constexpr json::Field fields[] = {
      json::field<&R::request_id>("request_id"),
      json::field<&R::checkout_id>("checkout_id"),
      json::field<&R::project_id>("project_id"),
      json::field<&R::workspace_id>("workspace_id"),
      json::field<&R::lease_token>("lease_token"),
      json::defaulted<&R::force>("force"),
      json::defaulted<&R::reason>("reason"),
      json::defaulted<&R::expires_at>("expires_at", "lease_expires_at"),
  };
  static constexpr json::Record record{"SyncBridgeRefreshClaim", fields};
  return record;
}

const json::Record& describe(const SyncBridgeClaimResponse*) {
  // A reply with neither name decodes to an empty list, which reads the same as no claims.
  // Elements go through the SyncBridgeRefreshClaim table, so its required members apply to them.
  static constexpr json::Field fields[] = {
      json::defaulted<&SyncBridgeClaimResponse::requests>("requests", "claims"),
  };
  static constexpr json::Record record{"SyncBridgeClaimResponse", fields};
  return record;
}

const json::Record& describe(const SyncBridgeEnrollmentRefreshStatus*) {
  using R = SyncBridgeEnrollmentRefreshStatus;
  // `force` is required here, unlike in a claim, and so is `attempt_count`; the false and 0 in the
  // struct do not cover for missing members. `request_id` must be a UUID here, while a claim takes
  // any text.
  static constexpr json::Field fields[] = {
      json::field<&R::request_id>("request_id"),
      json::field<&R::status>("status"),
      json::field<&R::reason>("reason"),
      json::field<&R::force>("force"),
      json::defaulted<&R::detail_code>("detail_code"),
      json::field<&R::attempt_count>("attempt_count"),
      json::field<&R::created_at>("created_at"),
      json::field<&R::updated_at>("updated_at"),
      json::defaulted<&R::finished_at>("finished_at"),
  };
  static constexpr json::Record record{"SyncBridgeEnrollmentRefreshStatus", fields};
  return record;
}

const json::Record& describe(const SyncBridgeEnrollmentStatus*) {
  using R = SyncBridgeEnrollmentStatus;
  // `heartbeat_fresh` is required even though `last_heartbeat_at` may be absent, so read the flag
  // without assuming that a time came with it. `refresh` may be absent too, but when an object is
  // sent it has to meet the required members of its own table.
  static constexpr json::Field fields[] = {
      json::field<&R::enrollment_id>("enrollment_id"),
      json::field<&R::project_id>("project_id"),
      json::field<&R::workspace_id>("workspace_id"),
      json::field<&R::status>("status"),
      json::field<&R::expires_at>("expires_at"),
      json::defaulted<&R::bridge_version>("bridge_version"),
      json::defaulted<&R::checkout_id>("checkout_id"),
      json::defaulted<&R::repository_identity>("repository_identity"),
      json::defaulted<&R::git_branch>("git_branch"),
      json::defaulted<&R::dirty>("dirty"),
      json::defaulted<&R::error_code>("error_code"),
      json::defaulted<&R::detail>("detail"),
      json::defaulted<&R::last_heartbeat_at>("last_heartbeat_at"),
      json::field<&R::heartbeat_fresh>("heartbeat_fresh"),
      json::defaulted<&R::ready_at>("ready_at"),
      json::defaulted<&R::refresh>("refresh"),
      json::field<&R::created_at>("created_at"),
      json::field<&R::updated_at>("updated_at"),
  };
  static constexpr json::Record record{"SyncBridgeEnrollmentStatus", fields};
  return record;
}

const json::Record& describe(const SyncBridgeEnrollmentRedeem*) {
  using R = SyncBridgeEnrollmentRedeem;
  // Just `expected_repository_identity` may be missing; the other seven members are required, so
  // code holding this record can use its names and identifiers without testing for presence.
  static constexpr json::Field fields[] = {
      json::field<&R::enrollment_id>("enrollment_id"),
      json::field<&R::workspace_id>("workspace_id"),
      json::field<&R::workspace_name>("workspace_name"),
      json::field<&R::project_id>("project_id"),
      json::field<&R::project_name>("project_name"),
      json::defaulted<&R::expected_repository_identity>("expected_repository_identity"),
      json::field<&R::expires_at>("expires_at"),
      json::field<&R::status>("status"),
  };
  static constexpr json::Record record{"SyncBridgeEnrollmentRedeem", fields};
  return record;
}

const json::Record& describe(const SyncBridgeEnrollmentActivation*) {
  using R = SyncBridgeEnrollmentActivation;
  // With all three members required, a decoded activation carries the id of a refresh request.
  static constexpr json::Field fields[] = {
      json::field<&R::enrollment_id>("enrollment_id"),
      json::field<&R::status>("status"),
      json::field<&R::refresh_request_id>("refresh_request_id"),
  };
  static constexpr json::Record record{"SyncBridgeEnrollmentActivation", fields};
  return record;
}

std::optional<std::string_view> identify_sync_bridge_refresh_claim_field(std::string_view name) {
  // For example, "lease_expires_at" gives "expires_at", so a caller that tracks members already
  // seen can treat both spellings as one field.
  return identify_member_of<SyncBridgeRefreshClaim>(name);
}
std::optional<std::string_view> identify_sync_bridge_enrollment_refresh_status_field(
    std::string_view name) {
  return identify_member_of<SyncBridgeEnrollmentRefreshStatus>(name);
}
std::optional<std::string_view> identify_sync_bridge_enrollment_status_field(
    std::string_view name) {
  return identify_member_of<SyncBridgeEnrollmentStatus>(name);
}
std::optional<std::string_view> identify_sync_bridge_enrollment_redeem_field(
    std::string_view name) {
  return identify_member_of<SyncBridgeEnrollmentRedeem>(name);
}

}  // namespace qx::client
