// One checkout of a bound project as the sync bridge reports it, written
// as a JSON value for the enrolment request and the heartbeat body.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>

#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"

namespace qx::client {

// The texts are written as stored: neither formatted nor checked here.
struct CheckoutSnapshot {
  std::string checkout_id;
  std::string checkout_locator;
  types::Uuid project_id;
  types::Uuid workspace_id;
  std::string repository_fingerprint;
  std::optional<std::string> repository_identity;
  std::string git_ref_kind;
  std::optional<std::string> git_branch;
  std::optional<std::string> git_commit_sha;
  std::optional<std::string> git_commit_timestamp;
  std::optional<bool> is_default_branch;
  std::optional<bool> dirty;  // false is written; only none is left out
  std::string captured_at;

  friend bool operator==(const CheckoutSnapshot&, const CheckoutSnapshot&) = default;
};
const types::json::Record& describe(const CheckoutSnapshot*);

// An object of the snapshot's members, none-valued ones left out.
nlohmann::json checkout_snapshot_to_value(const CheckoutSnapshot& snapshot);
// One object per snapshot, in list order.
nlohmann::json checkout_records_to_json_array(std::span<const CheckoutSnapshot> snapshots);

}  // namespace qx::client
