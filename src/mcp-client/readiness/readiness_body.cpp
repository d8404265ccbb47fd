/*
 * Describes the readiness event for JSON encoding and implements the locked UUID sets that
 * deliveries use to avoid repeating work. Each set draws its hash key when constructed, and each
 * operation takes the set's own mutex, so single calls are atomic but a sequence of calls is not.
 * The accessors hand out one shared set per purpose for the whole process.
 */
#include "mcp-client/readiness/readiness_body.hpp"

#include <cstring>
#include <mutex>
#include <unordered_set>

#include "mcp-types/digest/digest.hpp"

namespace qx::client {

namespace json = types::json;

// The pointer argument is unnamed and only selects the overload. The tables are static, so the
// returned reference stays valid. The quoted names are the keys of the record and part of the wire
// format.
const json::Record& describe(const HarnessReadinessEvent*) {
  static constexpr json::Field fields[] = {
      json::field<&HarnessReadinessEvent::event_id>("event_id"),
      json::field<&HarnessReadinessEvent::event_schema_version>("event_schema_version"),
      json::field<&HarnessReadinessEvent::occurred_at>("occurred_at"),
      json::field<&HarnessReadinessEvent::installation_id>("installation_id"),
      json::field<&HarnessReadinessEvent::harness_id>("harness_id"),
      json::field<&HarnessReadinessEvent::stage>("stage"),
      json::field<&HarnessReadinessEvent::status>("status"),
      json::field<&HarnessReadinessEvent::source>("source"),
      json::field<&HarnessReadinessEvent::workspace_id>("workspace_id"),
      json::field<&HarnessReadinessEvent::project_id>("project_id"),
      json::field<&HarnessReadinessEvent::teaching_version>("teaching_version"),
      json::field<&HarnessReadinessEvent::managed_config_version>("managed_config_version"),
      json::field<&HarnessReadinessEvent::rules_hash>("rules_hash"),
  };
  static constexpr json::Record record{"HarnessReadinessEvent", fields};
  return record;
}

namespace {

// Mixes both halves of the id with the two keys. The keys must stay fixed while a set holds ids,
// or stored ids would no longer be found in their buckets.
struct UuidHash {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
  std::size_t operator()(const types::Uuid& id) const noexcept {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    // Copying the bytes avoids alignment and aliasing trouble; the result depends on the machine's
    // byte order, which is harmless for a hash used only in memory.
    std::memcpy(&a, id.bytes.data(), 8);
    std::memcpy(&b, id.bytes.data() + 8, 8);
    // splitmix-style mixing of the keyed halves
    std::uint64_t x = (a ^ k0) * 0x9E3779B97F4A7C15ull + (b ^ k1);
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return static_cast<std::size_t>(x);
  }
};

struct UuidEq {
  bool operator()(const types::Uuid& a, const types::Uuid& b) const noexcept { return a == b; }
};

}  // namespace

struct DeliveryIdSet::Impl {
  mutable std::mutex mu;
  std::unordered_set<types::Uuid, UuidHash, UuidEq> ids;
  explicit Impl(UuidHash hash) : ids(16, hash) {}
};

DeliveryIdSet::DeliveryIdSet() {
  UuidHash hash;
  std::uint64_t key[2] = {0, 0};
  // Without random bytes the object's address becomes the first key, so construction still
  // succeeds. The keys must be final before Impl is made, because the hash is copied into the
  // container.
  if (!types::random_bytes(reinterpret_cast<unsigned char*>(key), sizeof key)) {
    key[0] = reinterpret_cast<std::uintptr_t>(this);
  }
  hash.k0 = key[0];
  hash.k1 = key[1];
  impl_ = std::make_unique<Impl>(hash);
}

// Defined here because unique_ptr needs the complete Impl to destroy it.
DeliveryIdSet::~DeliveryIdSet() = default;

bool DeliveryIdSet::contains(const types::Uuid& id) const {
  std::lock_guard lock(impl_->mu);
  return impl_->ids.contains(id);
}

bool DeliveryIdSet::insert(const types::Uuid& id) {
  std::lock_guard lock(impl_->mu);
  // The container reports true for a newly added id, so the result is inverted: the first insert
  // returns false, a repeat returns true.
  return !impl_->ids.insert(id).second;
}

void DeliveryIdSet::erase(const types::Uuid& id) {
  std::lock_guard lock(impl_->mu);
  impl_->ids.erase(id);
}

std::size_t DeliveryIdSet::size() const {
  std::lock_guard lock(impl_->mu);
  return impl_->ids.size();
}

void DeliveryIdSet::clear() {
  std::lock_guard lock(impl_->mu);
  impl_->ids.clear();
}

void DeliveryIdSet::clear_if_over(std::size_t limit) {
  std::lock_guard lock(impl_->mu);
  // The limit itself is allowed: with 4096, a set of 4096 ids is kept and one of 4097 is emptied
  // entirely.
  if (impl_->ids.size() > limit) impl_->ids.clear();
}

// Leaked on purpose: deliveries may still run while the process exits.
DeliveryIdSet& readiness_delivered_ids() {
  static auto* set = new DeliveryIdSet();
  return *set;
}

// The sending loop keeps an id here just for the length of its request, unlike the delivered set,
// where ids stay after success.
DeliveryIdSet& readiness_pending_ids() {
  static auto* set = new DeliveryIdSet();
  return *set;
}

DeliveryIdSet& activation_delivered_ids() {
  static auto* set = new DeliveryIdSet();
  return *set;
}

}  // namespace qx::client
