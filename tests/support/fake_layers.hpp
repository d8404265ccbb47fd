// The product and acceleration layers as tests need them: an in-process
// warm cache that keeps each entry for the lifetime its writer gave, on a
// clock the test moves, whose lookups can be delayed, held back or made to
// fail; and an acceleration layer whose parts the test plugs in. Both hand
// out the chart and job providers a test plugs in. Every waiting helper
// gives up after its deadline, so no test hangs on them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mcp-tools/acceleration_layer.hpp"
#include "mcp-tools/domains/warm_cache/warm_cache.hpp"
#include "mcp-tools/product_layer.hpp"

namespace qx::testing {

class FakeProductLayer final : public tools::ProductLayer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kWaitLimit{5000};

  // Capabilities the layer offers besides its cache; set before the layer
  // is shared.
  bool enabled = true;
  std::shared_ptr<tools::FuzzySearchProvider> fuzzy;
  std::shared_ptr<tools::ColdArchive> archive;
  std::shared_ptr<tools::VectorProvider> vector;
  std::shared_ptr<tools::IndexEventStream> events;
  std::shared_ptr<tools::ChartEmbedProvider> chart_embed;
  std::shared_ptr<tools::AsyncJobProvider> async_jobs;

  bool is_enabled() const override { return enabled; }
  bool is_configured() const override { return enabled; }
  std::shared_ptr<tools::ChartEmbedProvider> charts() const override { return chart_embed; }
  std::shared_ptr<tools::AsyncJobProvider> async_job_provider() const override {
    return async_jobs;
  }
  std::shared_ptr<tools::FuzzySearchProvider> fuzzy_search_provider(
      std::string_view /*user_scope*/) const override {
    return fuzzy;
  }
  std::shared_ptr<tools::ColdArchive> cold_archive() const override { return archive; }
  std::shared_ptr<tools::VectorProvider> vector_provider() const override { return vector; }
  std::shared_ptr<tools::IndexEventStream> event_stream() const override { return events; }

  qx::Result<std::optional<tools::WarmCacheEntry>, std::string> warm_cache_get(
      std::string_view kind, std::string_view key, std::chrono::milliseconds) override {
    std::unique_lock lock(mu_);
    lookups_.push_back(joined(kind, key));
    cv_.notify_all();
    cv_.wait_for(lock, kWaitLimit, [&] { return !hold_lookups_; });
    if (delay_.count() > 0) {
      const auto delay = delay_;
      lock.unlock();
      std::this_thread::sleep_for(delay);
      lock.lock();
    }
    if (failure_) return qx::err(*failure_);
    const auto it = entries_.find(joined(kind, key));
    if (it == entries_.end() || now_ >= it->second.expires_at) {
      return std::optional<tools::WarmCacheEntry>();
    }
    const auto age = it->second.age_ms
                         ? *it->second.age_ms
                         : static_cast<std::uint64_t>(
                               std::chrono::duration_cast<std::chrono::milliseconds>(
                                   now_ - it->second.stored_at)
                                   .count());
    return std::optional<tools::WarmCacheEntry>(tools::WarmCacheEntry{it->second.value, age});
  }

  qx::Result<void, std::string> warm_cache_put(std::string_view kind, std::string_view key,
                                           types::JsonValue value,
                                           std::chrono::seconds lifetime) override {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kWaitLimit, [&] { return !hold_writes_; });
    writes_.push_back(joined(kind, key) + "|" + value->dump());
    entries_[joined(kind, key)] = Entry{value.take(), now_, now_ + lifetime, std::nullopt};
    cv_.notify_all();
    return {};
  }

  // Seeds an entry; `age_ms` is what lookups report instead of the age on
  // the layer's clock.
  void store(std::string_view kind, std::string_view key, nlohmann::json value,
             std::chrono::seconds lifetime = std::chrono::seconds(300),
             std::optional<std::uint64_t> age_ms = std::nullopt) {
    std::lock_guard lock(mu_);
    entries_[joined(kind, key)] = Entry{std::move(value), now_, now_ + lifetime, age_ms};
  }
  void store(tools::WarmCacheKind kind, std::string_view key, nlohmann::json value,
             std::chrono::seconds lifetime = std::chrono::seconds(300),
             std::optional<std::uint64_t> age_ms = std::nullopt) {
    store(tools::warm_cache_kind_name(kind), key, std::move(value), lifetime, age_ms);
  }
  // The unexpired entry, as a lookup would find it.
  std::optional<nlohmann::json> stored(std::string_view kind, std::string_view key) {
    std::lock_guard lock(mu_);
    const auto it = entries_.find(joined(kind, key));
    if (it == entries_.end() || now_ >= it->second.expires_at) return std::nullopt;
    return it->second.value;
  }
  std::optional<nlohmann::json> stored(tools::WarmCacheKind kind, std::string_view key) {
    return stored(tools::warm_cache_kind_name(kind), key);
  }
  // Every key the cache holds, "{kind}|{key}", expired ones too.
  std::vector<std::string> keys() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [key, entry] : entries_) out.push_back(key);
    return out;
  }

  void advance(Clock::duration by) {
    std::lock_guard lock(mu_);
    now_ += by;
  }
  // Each lookup sleeps this long before it answers.
  void delay_lookups(std::chrono::milliseconds delay) {
    std::lock_guard lock(mu_);
    delay_ = delay;
  }
  // Lookups answer with this error (none: they answer again).
  void fail_lookups(std::optional<std::string> text = std::string("storage unreachable")) {
    std::lock_guard lock(mu_);
    failure_ = std::move(text);
  }
  // Held lookups or writes wait until released (or until kWaitLimit).
  void hold_lookups(bool hold) { set_flag(hold_lookups_, hold); }
  void hold_writes(bool hold) { set_flag(hold_writes_, hold); }
  void release() {
    hold_lookups(false);
    hold_writes(false);
  }

  // "{kind}|{key}" of each lookup, in order.
  std::vector<std::string> lookups() {
    std::lock_guard lock(mu_);
    return lookups_;
  }
  // "{kind}|{key}|{compact value}" of each write, in order.
  std::vector<std::string> writes() {
    std::lock_guard lock(mu_);
    return writes_;
  }
  std::size_t lookup_count() {
    std::lock_guard lock(mu_);
    return lookups_.size();
  }
  std::size_t write_count() {
    std::lock_guard lock(mu_);
    return writes_.size();
  }
  bool wait_for_lookups(std::size_t n, std::chrono::milliseconds limit = kWaitLimit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return lookups_.size() >= n; });
  }
  bool wait_for_writes(std::size_t n, std::chrono::milliseconds limit = kWaitLimit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return writes_.size() >= n; });
  }

 private:
  struct Entry {
    nlohmann::json value;
    Clock::time_point stored_at;
    Clock::time_point expires_at;
    std::optional<std::uint64_t> age_ms;
  };
  static std::string joined(std::string_view kind, std::string_view key) {
    return std::string(kind) + "|" + std::string(key);
  }
  void set_flag(bool& flag, bool value) {
    {
      std::lock_guard lock(mu_);
      flag = value;
    }
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Entry> entries_;
  Clock::time_point now_ = Clock::time_point{} + std::chrono::hours(1000);
  std::chrono::milliseconds delay_{0};
  std::optional<std::string> failure_;
  bool hold_lookups_ = false;
  bool hold_writes_ = false;
  std::vector<std::string> lookups_;
  std::vector<std::string> writes_;
};

// The acceleration tier's own warm cache: answers every lookup with the
// value (and tier) the test gives, or an error, after an optional delay;
// records requests and written envelopes.
class FakeAccelerationWarmCache final : public tools::AccelerationWarmCache {
 public:
  static constexpr std::chrono::milliseconds kWaitLimit{5000};

  qx::Result<std::optional<tools::AccelerationLookupResult>, tools::WarmCacheError> lookup(
      const tools::AccelerationLookupRequest& request) override {
    std::unique_lock lock(mu_);
    requests_.push_back(request);
    cv_.notify_all();
    if (delay_.count() > 0) {
      const auto delay = delay_;
      lock.unlock();
      std::this_thread::sleep_for(delay);
      lock.lock();
    }
    if (error_) return qx::err(*error_);
    if (!answer_) return std::optional<tools::AccelerationLookupResult>();
    return std::optional<tools::AccelerationLookupResult>(
        tools::AccelerationLookupResult{answer_layer_, *answer_});
  }
  qx::Result<void, tools::WarmCacheError> write_through(
      const tools::WarmCacheEnvelope& envelope) override {
    std::lock_guard lock(mu_);
    envelopes_.push_back(envelope);
    cv_.notify_all();
    return {};
  }

  void answer(std::optional<nlohmann::json> value,
              tools::WarmCacheLayer layer = tools::WarmCacheLayer::Redis) {
    std::lock_guard lock(mu_);
    answer_ = std::move(value);
    answer_layer_ = layer;
  }
  void fail(std::optional<tools::WarmCacheError> error) {
    std::lock_guard lock(mu_);
    error_ = std::move(error);
  }
  void delay_lookups(std::chrono::milliseconds delay) {
    std::lock_guard lock(mu_);
    delay_ = delay;
  }

  std::vector<tools::AccelerationLookupRequest> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::vector<tools::WarmCacheEnvelope> envelopes() {
    std::lock_guard lock(mu_);
    return envelopes_;
  }
  bool wait_for_envelopes(std::size_t n, std::chrono::milliseconds limit = kWaitLimit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return envelopes_.size() >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<nlohmann::json> answer_;
  tools::WarmCacheLayer answer_layer_ = tools::WarmCacheLayer::Redis;
  std::optional<tools::WarmCacheError> error_;
  std::chrono::milliseconds delay_{0};
  std::vector<tools::AccelerationLookupRequest> requests_;
  std::vector<tools::WarmCacheEnvelope> envelopes_;
};

// An acceleration layer made of what the test plugs in; set the members
// before the layer is shared.
class FakeAccelerationLayer final : public tools::AccelerationLayer {
 public:
  FakeAccelerationLayer() = default;
  explicit FakeAccelerationLayer(std::shared_ptr<tools::AccelerationWarmCache> cache)
      : warm_cache(std::move(cache)) {}

  bool enabled = true;
  bool configured = true;
  bool signals_off = false;
  std::shared_ptr<tools::AccelerationWarmCache> warm_cache;
  std::shared_ptr<tools::AccelerationObservationSink> sink;
  std::shared_ptr<tools::ArchiveProvider> archive;
  std::shared_ptr<tools::AccelerationSignalEmitter> emitter;
  std::shared_ptr<tools::AnalyticsProvider> analytics_provider;
  std::shared_ptr<tools::AccelerationJobProvider> jobs;

  bool is_enabled() const override { return enabled; }
  bool is_configured() const override { return configured; }
  std::shared_ptr<tools::AccelerationObservationSink> observation_sink() const override {
    return sink;
  }
  std::shared_ptr<tools::AccelerationWarmCache> acceleration_warm_cache() const override {
    return warm_cache;
  }
  std::shared_ptr<tools::ArchiveProvider> archive_provider() const override { return archive; }
  std::shared_ptr<tools::AccelerationSignalEmitter> signal_emitter() const override {
    return emitter;
  }
  bool signals_disabled() const override { return signals_off; }
  std::shared_ptr<tools::AnalyticsProvider> analytics() const override {
    return analytics_provider;
  }
  std::shared_ptr<tools::AccelerationJobProvider> job_provider() const override { return jobs; }
};

}  // namespace qx::testing
