// The body of one harness readiness event posted to
// /harness-readiness/events, and the process-wide sets of identifiers that
// the readiness and activation deliveries have already sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::client {

// Absent optional members are left out, never sent as null.
struct HarnessReadinessEvent {
  types::Uuid event_id;
  std::int16_t event_schema_version = 0;
  types::Timestamp occurred_at;  // UTC, "Z", fraction only when non-zero
  types::Uuid installation_id;
  std::string harness_id;  // a client kind's wire name
  std::string stage;       // wire names of the readiness enumerations
  std::string status;
  std::string source;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::optional<std::string> teaching_version;
  std::optional<std::string> managed_config_version;
  std::optional<std::string> rules_hash;
};
const types::json::Record& describe(const HarnessReadinessEvent*);

inline constexpr std::string_view kHarnessReadinessEventsPath = "/harness-readiness/events";

// A concurrent set of UUIDs hashed with a per-set random key.
class DeliveryIdSet {
 public:
  DeliveryIdSet();
  ~DeliveryIdSet();
  DeliveryIdSet(const DeliveryIdSet&) = delete;
  DeliveryIdSet& operator=(const DeliveryIdSet&) = delete;

  bool contains(const types::Uuid& id) const;
  // Adds the id; true when it was already a member.
  bool insert(const types::Uuid& id);
  void erase(const types::Uuid& id);
  std::size_t size() const;
  void clear();
  // Empties the set when it holds more than `limit` ids.
  void clear_if_over(std::size_t limit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The readiness delivery empties a set above this size before using it.
inline constexpr std::size_t kDeliveryIdSetLimit = 4096;

// Made on first use, never destroyed.
DeliveryIdSet& readiness_delivered_ids();
DeliveryIdSet& readiness_pending_ids();
DeliveryIdSet& activation_delivered_ids();

}  // namespace qx::client
