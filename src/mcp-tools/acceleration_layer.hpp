// The acceleration layer: an optional hosted service that may observe tool
// executions. Only the disabled layer ships with this program; it offers no
// observation sink, so no observation is ever started with it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::tools {

class AccelerationJobProvider;
class AnalyticsProvider;
class ArchiveProvider;

// One routed tool call as the acceleration layer sees it.
struct ToolExecutionObservation {
  std::optional<std::uint64_t> latency_ms;
  std::optional<std::uint64_t> secondary_value;  // never set by the registry
  std::optional<std::string> tool;
  std::optional<std::string> variant;
  std::optional<std::string> provider;
  std::optional<std::string> secondary_text;  // never set by the registry
  types::JsonValue metadata;                  // an object
  types::Timestamp observed_at;
  std::uint8_t code = 0;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::optional<bool> cache_hit;
  std::optional<bool> degraded;
  // 5 when the cache status is known (hit or miss), 6 when it is not.
  std::uint8_t kind_code = 0;
};

class AccelerationObservationSink {
 public:
  virtual ~AccelerationObservationSink() = default;
  // Called concurrently by independent observation tasks; the error is a
  // readable text.
  virtual Result<void, std::string> observe(ToolExecutionObservation observation) = 0;
};

class AccelerationWarmCache;

// Change signals ("file_changed", ...) sent to the layer for a workspace
// (and project); errors are readable texts.
class AccelerationSignalEmitter {
 public:
  virtual ~AccelerationSignalEmitter() = default;
  virtual Result<void, std::string> emit(std::string_view signal_type,
                                         const types::Uuid& workspace_id,
                                         const std::optional<types::Uuid>& project_id,
                                         const types::JsonValue& payload) = 0;
};

class AccelerationLayer {
 public:
  virtual ~AccelerationLayer() = default;
  virtual bool is_enabled() const = 0;
  virtual bool is_configured() const = 0;
  // Null when the layer takes no observations.
  virtual std::shared_ptr<AccelerationObservationSink> observation_sink() const = 0;
  // Null when the layer keeps no warm cache of its own.
  virtual std::shared_ptr<AccelerationWarmCache> acceleration_warm_cache() const {
    return nullptr;
  }
  // The archive of records past the service's hot retention; null when the
  // layer has none.
  virtual std::shared_ptr<ArchiveProvider> archive_provider() const { return nullptr; }
  // Null when the layer takes no change signals; whether signalling is
  // switched off tells a deliberate absence from a missing emitter.
  virtual std::shared_ptr<AccelerationSignalEmitter> signal_emitter() const { return nullptr; }
  virtual bool signals_disabled() const { return false; }
  // The service's chart series, and its runner of long export and
  // aggregate jobs; null when the layer has none.
  virtual std::shared_ptr<AnalyticsProvider> analytics() const { return nullptr; }
  virtual std::shared_ptr<AccelerationJobProvider> job_provider() const { return nullptr; }
};

class NoopAccelerationLayer final : public AccelerationLayer {
 public:
  bool is_enabled() const override { return false; }
  bool is_configured() const override { return false; }
  std::shared_ptr<AccelerationObservationSink> observation_sink() const override { return nullptr; }
};

}  // namespace qx::tools
