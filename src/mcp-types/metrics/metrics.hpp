// Process metrics: counters, gauges and histograms with labels, kept in a
// registry that renders the Prometheus text exposition (version 0.0.4).
//
// Recording goes through a series handle: finding a series takes a shared
// lock on one shard of the index, and the update itself is a few atomic
// operations (summaries take the series' own mutex). Modules record through
// the free functions below, which reach the registry in effect for the
// current task and do nothing when none is installed; only the `http`
// command installs one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/result.hpp"
#include "mcp-types/runtime/context.hpp"

namespace qx::types {

struct MetricLabel {
  std::string_view key;
  std::string_view value;
};

// A borrowed list of labels, valid for the call it is passed to. The order is
// part of a series' identity and is kept in the exposition.
class MetricLabels {
 public:
  MetricLabels() = default;
  // The list outlives the full expression of the call it is written in.
  MetricLabels(std::initializer_list<MetricLabel> labels) : size_(labels.size()) {
    data_ = labels.begin();
  }
  MetricLabels(std::span<const MetricLabel> labels) : data_(labels.data()), size_(labels.size()) {}
  MetricLabels(const std::vector<MetricLabel>& labels)
      : data_(labels.data()), size_(labels.size()) {}

  const MetricLabel* begin() const { return data_; }
  const MetricLabel* end() const { return data_ + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  const MetricLabel* data_ = nullptr;
  std::size_t size_ = 0;
};

enum class MetricKind { Counter, Gauge, Histogram };

namespace detail {
struct MetricSeries;
}

// Handles of one series. A default-constructed handle, or one whose name is
// already taken by another kind of metric, records nothing.
class Counter {
 public:
  Counter() = default;
  void increment(std::uint64_t by = 1) const;
  explicit operator bool() const { return series_ != nullptr; }

 private:
  friend class MetricsRegistry;
  explicit Counter(detail::MetricSeries* s) : series_(s) {}
  detail::MetricSeries* series_ = nullptr;
};

class Gauge {
 public:
  Gauge() = default;
  void set(double value) const;
  void add(double delta) const;
  explicit operator bool() const { return series_ != nullptr; }

 private:
  friend class MetricsRegistry;
  explicit Gauge(detail::MetricSeries* s) : series_(s) {}
  detail::MetricSeries* series_ = nullptr;
};

// Exposed as a Prometheus histogram when its metric has buckets set, else as
// a summary with the registry's quantiles. NaN observations are dropped.
class Histogram {
 public:
  Histogram() = default;
  void record(double value) const;
  explicit operator bool() const { return series_ != nullptr; }

 private:
  friend class MetricsRegistry;
  explicit Histogram(detail::MetricSeries* s) : series_(s) {}
  detail::MetricSeries* series_ = nullptr;
};

struct MetricSnapshot {
  MetricKind kind = MetricKind::Counter;
  double value = 0;         // counter total or gauge value
  std::uint64_t count = 0;  // histogram observations
  double sum = 0;           // histogram sum
};

class MetricsRegistry {
 public:
  // Quantiles that histograms without buckets report.
  static std::vector<double> default_quantiles();

  MetricsRegistry();
  explicit MetricsRegistry(std::vector<double> quantiles);
  ~MetricsRegistry();
  MetricsRegistry(const MetricsRegistry&) = delete;
  MetricsRegistry& operator=(const MetricsRegistry&) = delete;

  // Fixed bucket upper bounds for a histogram, matched by its full name. The
  // bounds must be finite and strictly ascending, and the metric must not
  // have been recorded yet; "+Inf" is implied.
  Result<void, std::string> set_buckets(std::string_view name, std::vector<double> upper_bounds);
  // The HELP text of a metric; metrics without one get no HELP line.
  void describe(std::string_view name, std::string_view help);

  Counter counter(std::string_view name, MetricLabels labels = {});
  Gauge gauge(std::string_view name, MetricLabels labels = {});
  Histogram histogram(std::string_view name, MetricLabels labels = {});

  // The current state of one series, if it exists.
  std::optional<MetricSnapshot> snapshot(std::string_view name, MetricLabels labels = {}) const;

  // Every series recorded so far, families sorted by name and series by
  // their labels.
  std::string render() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Makes `registry` the process-wide recorder for the rest of the process.
// Fails when one is already installed.
Result<void, std::string> install_metrics_registry(std::shared_ptr<MetricsRegistry> registry);

// The registry that records of the current task go to: a scoped one (see
// below), else the installed one, else null.
MetricsRegistry* metrics_registry();

// Routes the records of this task, and of work it spawns, to `registry`
// while the guard lives. Lets tests observe what a module records without
// touching the process-wide recorder.
class ScopedMetricsRegistry {
 public:
  explicit ScopedMetricsRegistry(std::shared_ptr<MetricsRegistry> registry);

 private:
  WithContextValue<std::shared_ptr<MetricsRegistry>> guard_;
};

// One-off records into metrics_registry(); dropped when there is none.
void increment_counter(std::string_view name, MetricLabels labels = {}, std::uint64_t by = 1);
void set_gauge(std::string_view name, MetricLabels labels, double value);
void add_gauge(std::string_view name, MetricLabels labels, double delta);
void record_histogram(std::string_view name, MetricLabels labels, double value);

}  // namespace qx::types
