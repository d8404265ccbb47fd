// Time-limited answers of the cloud API, kept by the endpoint operations
// around their requests. Keys are "{namespace}:{key}", where the namespace
// carries a version (quorvelantrix-client-credit-balance-cache-v2): bumping
// it when an answer's shape changes leaves the old entries unreachable until
// they expire. The map is split into shards, each with its own lock, and
// hashed with a per-process random key so that service-chosen texts in keys
// cannot be crafted to collide.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace qx::client {

class ResponseCache {
 public:
  using Clock = std::chrono::steady_clock;
  using Value = std::shared_ptr<const nlohmann::json>;

  static constexpr std::chrono::seconds kDefaultLifetime{300};

  // shards: 0 picks a count from the processor count. now: the clock, for
  // tests.
  explicit ResponseCache(Clock::duration default_lifetime = kDefaultLifetime,
                         std::size_t shards = 0, std::function<Clock::time_point()> now = {});
  ~ResponseCache();
  ResponseCache(const ResponseCache&) = delete;
  ResponseCache& operator=(const ResponseCache&) = delete;

  static std::string key(std::string_view cache_namespace, std::string_view key);

  // The cached answer, or null when absent or expired (an expired entry is
  // dropped on the way).
  Value get(std::string_view key) const;

  void insert(std::string key, nlohmann::json value);  // default lifetime
  void insert(std::string key, nlohmann::json value, Clock::duration lifetime);
  void insert_until(std::string key, Value value, Clock::time_point expiry);

  void remove(std::string_view key);
  void remove_if(const std::function<bool(std::string_view key)>& matches);
  // Every entry of one namespace (keys that begin with "{namespace}:").
  void remove_namespace(std::string_view cache_namespace);
  void clear();
  void purge_expired();

  std::size_t size() const;  // entries held, expired ones included
  std::size_t shard_count() const;
  std::size_t shard_of(std::string_view key) const;
  Clock::duration default_lifetime() const { return default_lifetime_; }

 private:
  struct Shard;
  Clock::time_point now() const;
  Shard& shard_for(std::string_view key) const;

  Clock::duration default_lifetime_;
  std::function<Clock::time_point()> now_;
  std::array<std::uint64_t, 2> seed_;
  std::vector<std::unique_ptr<Shard>> shards_;
  std::size_t shard_mask_;
};

}  // namespace qx::client
