// Answers of the sync-bridge calls: redeem, activate, enrolment status and
// refresh-request claims. Status words, reasons and times are carried as the
// texts received.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/records/common.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_record.hpp"

namespace qx::client {

// One refresh request claimed by this bridge, with its lease.
struct SyncBridgeRefreshClaim {
  std::string request_id;  // any text, unlike the refresh status's
  std::string checkout_id;
  types::Uuid project_id;
  types::Uuid workspace_id;
  std::string lease_token;  // opaque
  bool force = false;
  std::optional<std::string> reason;
  std::optional<std::string> expires_at;  // also sent as `lease_expires_at`

  friend bool operator==(const SyncBridgeRefreshClaim&, const SyncBridgeRefreshClaim&) = default;
};
const types::json::Record& describe(const SyncBridgeRefreshClaim*);

struct SyncBridgeClaimResponse {
  std::vector<SyncBridgeRefreshClaim> requests;  // also sent as `claims`

  friend bool operator==(const SyncBridgeClaimResponse&, const SyncBridgeClaimResponse&) = default;
};
const types::json::Record& describe(const SyncBridgeClaimResponse*);

struct SyncBridgeEnrollmentRefreshStatus {
  types::Uuid request_id;
  std::string status;
  std::string reason;
  bool force = false;
  std::optional<std::string> detail_code;
  std::int32_t attempt_count = 0;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> finished_at;

  friend bool operator==(const SyncBridgeEnrollmentRefreshStatus&,
                         const SyncBridgeEnrollmentRefreshStatus&) = default;
};
const types::json::Record& describe(const SyncBridgeEnrollmentRefreshStatus*);

struct SyncBridgeEnrollmentStatus {
  types::Uuid enrollment_id;
  types::Uuid project_id;
  types::Uuid workspace_id;
  std::string status;
  std::string expires_at;
  std::optional<std::string> bridge_version;
  std::optional<std::string> checkout_id;
  std::optional<std::string> repository_identity;
  std::optional<std::string> git_branch;
  std::optional<bool> dirty;
  std::optional<std::string> error_code;
  std::optional<std::string> detail;
  std::optional<std::string> last_heartbeat_at;
  bool heartbeat_fresh = false;  // whether the service counts that heartbeat as recent
  std::optional<std::string> ready_at;
  std::optional<SyncBridgeEnrollmentRefreshStatus> refresh;
  std::string created_at;
  std::string updated_at;

  friend bool operator==(const SyncBridgeEnrollmentStatus&,
                         const SyncBridgeEnrollmentStatus&) = default;
};
const types::json::Record& describe(const SyncBridgeEnrollmentStatus*);

// The enrolment behind a redeemed connection link.
struct SyncBridgeEnrollmentRedeem {
  types::Uuid enrollment_id;
  types::Uuid workspace_id;
  std::string workspace_name;
  types::Uuid project_id;
  std::string project_name;
  std::optional<std::string> expected_repository_identity;
  std::string expires_at;
  std::string status;

  friend bool operator==(const SyncBridgeEnrollmentRedeem&,
                         const SyncBridgeEnrollmentRedeem&) = default;
};
const types::json::Record& describe(const SyncBridgeEnrollmentRedeem*);

struct SyncBridgeEnrollmentActivation {
  types::Uuid enrollment_id;
  std::string status;
  types::Uuid refresh_request_id;

  friend bool operator==(const SyncBridgeEnrollmentActivation&,
                         const SyncBridgeEnrollmentActivation&) = default;
};
const types::json::Record& describe(const SyncBridgeEnrollmentActivation*);

// The main name of the field a member fills (an alias gives its field's
// name), or nullopt for a member that is skipped.
std::optional<std::string_view> identify_sync_bridge_refresh_claim_field(std::string_view name);
std::optional<std::string_view> identify_sync_bridge_enrollment_refresh_status_field(
    std::string_view name);
std::optional<std::string_view> identify_sync_bridge_enrollment_status_field(std::string_view name);
std::optional<std::string_view> identify_sync_bridge_enrollment_redeem_field(std::string_view name);

}  // namespace qx::client
