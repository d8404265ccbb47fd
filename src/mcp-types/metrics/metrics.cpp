/*
 * Records counters, gauges and histograms by name and labels, and renders them as Prometheus text.
 * A recording call finds the current registry, looks its series up in one of 16 hashed shards
 * (creating it on first use) and updates it through a small handle holding a raw pointer. Families
 * own the series and carry kind, help and bucket bounds; shards only index them. Creation takes a
 * shard's lock first and the families' lock second, so code holding the families' lock must not
 * then take a shard's. Bucket bounds have to be set before a metric's first recording. Where no
 * registry is current or the kinds clash, recording does nothing.
 */
#include "mcp-types/metrics/metrics.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace qx::types {

namespace detail {
namespace {

// Relative-error quantile sketch: observations fall into logarithmic bins
// whose width is 2% of their value, so memory stays bounded however many
// observations arrive and every reported quantile is within 1% of a real
// observation. Quantiles 0 and 1 are the exact minimum and maximum.
class QuantileSketch {
 public:
  // `v` must not be NaN, which has no bin; Histogram::record drops it before calling. Bin i holds
  // magnitudes above gamma^(i-1) up to gamma^i, so 1 falls in bin 0 and 100, whose logarithm ratio
  // is about 230.25, in bin 231.
  void add(double v) {
    std::lock_guard lock(mu_);
    if (count_ == 0) {
      min_ = max_ = v;
    } else {
      min_ = std::min(min_, v);
      max_ = std::max(max_, v);
    }
    ++count_;
    sum_ += v;
    double magnitude = std::fabs(v);
    // The logarithm of zero is no usable index, so magnitudes under 1e-9 are counted together and
    // read back as 0. This also bounds the bins from below, at about -1036.
    if (magnitude < kSmallest) {
      ++zero_;
    } else {
      // Infinities share the top bin; finite doubles stay far below it.
      double bin = std::min(std::ceil(std::log(magnitude) / kLogGamma), 1e6);
      // The cap on `bin` has to come before this cast: converting an infinite double to int is
      // undefined.
      int index = static_cast<int>(bin);
      ++(v > 0 ? positive_ : negative_)[index];
    }
  }

  struct Reading {
    std::uint64_t count = 0;
    double sum = 0;
    std::vector<double> quantiles;
  };

  // One lock covers the whole reading, so count, sum and quantiles describe the same set of
  // observations.
  Reading read(const std::vector<double>& qs) const {
    std::lock_guard lock(mu_);
    Reading r{count_, sum_, {}};
    r.quantiles.reserve(qs.size());
    for (double q : qs) r.quantiles.push_back(quantile(q));
    return r;
  }

 private:
  static constexpr double kAlpha = 0.01;
  static constexpr double kSmallest = 1e-9;
  // The ratio between neighbouring bin edges, 1.01 / 0.99, or about 1.0202.
  static inline const double kGamma = (1 + kAlpha) / (1 - kAlpha);
  static inline const double kLogGamma = std::log(kGamma);

  // The point whose relative distance to both edges of the bin is the same, kAlpha. Bin 231 reads
  // back as about 100.5, within 1% of the 100 that went in.
  static double representative(int index) { return 2 * std::exp(index * kLogGamma) / (kGamma + 1); }

  // Called with `mu_` held; it takes no lock itself, since the mutex is not recursive. With no
  // observations the answer is NaN.
  double quantile(double q) const {
    if (count_ == 0) return std::nan("");
    if (q <= 0) return min_;
    if (q >= 1) return max_;
    // The observation of this zero-based rank, counted from the smallest.
    auto rank = static_cast<std::uint64_t>(q * static_cast<double>(count_ - 1));
    std::uint64_t seen = 0;
    double value = max_;
    // Adds a bin's count to the running total and tells whether the rank lies in it. For 10
    // observations and q = 0.9 the rank is 8 (8.1 cut down), the ninth smallest. It changes
    // `seen`, so it must be called once per bin, in ascending order of value.
    auto found = [&](std::uint64_t n) {
      seen += n;
      return seen > rank;
    };
    bool done = false;
    // Negative bins are keyed by magnitude, so the smallest values are at the map's end and the
    // walk runs backwards.
    for (auto it = negative_.rbegin(); it != negative_.rend() && !done; ++it) {
      if (found(it->second)) value = -representative(it->first), done = true;
    }
    if (!done && found(zero_)) value = 0, done = true;
    for (auto it = positive_.begin(); it != positive_.end() && !done; ++it) {
      if (found(it->second)) value = representative(it->first), done = true;
    }
    // A bin's representative may lie outside what was observed: a lone 100 would read as about
    // 100.5 without the clamp. It also brings the top bin, whose representative overflows to
    // infinity, back to the real maximum.
    return std::clamp(value, min_, max_);
  }

  mutable std::mutex mu_;
  std::uint64_t count_ = 0;
  double sum_ = 0;
  double min_ = 0;
  double max_ = 0;
  std::uint64_t zero_ = 0;
  std::map<int, std::uint64_t> positive_;
  std::map<int, std::uint64_t> negative_;
};

}  // namespace

// One name with one set of labels. Kind, labels and bounds are set before the series is put in the
// index and do not change afterwards, so they are read without a lock; the numbers are atomics or
// behind the sketch's own mutex. A histogram has either `buckets` or `sketch`, and the other stays
// null.
struct MetricSeries {
  MetricKind kind = MetricKind::Counter;
  std::string labels_text;              // escaped `k="v",...`, as rendered
  std::atomic<std::uint64_t> value{0};  // counter total, or gauge bits
  // Histograms with buckets: per-bucket counts (the last is +Inf) and the
  // sum's bits. Without buckets, the sketch.
  std::vector<double> bounds;
  // One slot more than `bounds`. Each slot counts its own observations alone; rendering adds them
  // up.
  std::unique_ptr<std::atomic<std::uint64_t>[]> buckets;
  std::atomic<std::uint64_t> sum_bits{0};
  std::unique_ptr<QuantileSketch> sketch;
};

}  // namespace detail

namespace {

using detail::MetricSeries;

// Adds to a double kept as its bits. A failed exchange loads the current bits into `old`, so the
// next try adds to the fresh value and no concurrent addition is lost. All-zero bits are 0.0,
// which lets a new gauge or sum start from the integer 0.
void atomic_add_double(std::atomic<std::uint64_t>& bits, double delta) {
  std::uint64_t old = bits.load(std::memory_order_relaxed);
  while (!bits.compare_exchange_weak(
      old, std::bit_cast<std::uint64_t>(std::bit_cast<double>(old) + delta),
      std::memory_order_relaxed)) {
  }
}

double load_double(const std::atomic<std::uint64_t>& bits) {
  return std::bit_cast<double>(bits.load(std::memory_order_relaxed));
}

// Prometheus number text: integers without a fraction, otherwise the
// shortest text that reads back as the same double.
void append_number(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[64];
  std::to_chars_result r;
  // Below 1e15 a whole double fits a long long exactly, so 2.0 is written "2". Larger ones take
  // the other branch, where 1e15 becomes "1e+15".
  if (v == std::trunc(v) && std::fabs(v) < 1e15) {
    r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(v));
  } else {
    r = std::to_chars(buf, buf + sizeof buf, v);
  }
  out.append(buf, r.ptr);
}

// Kept apart from the double overload so that counts above 2^53 are written exactly. The longest
// value has 20 digits and fits the buffer.
void append_number(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

bool is_alpha_(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Names the format cannot carry are repaired rather than refused: metrics
// are best-effort and must never fail the code that records them.
std::string sanitize_name(std::string_view name, bool allow_colon) {
  // "a-b" becomes "a_b", "9x" becomes "_9x" and an empty name "_". The check goes byte by byte, so
  // a character of two UTF-8 bytes becomes two underscores.
  std::string out;
  out.reserve(name.size() + 1);
  if (name.empty() || is_digit(name.front())) out += '_';
  for (char c : name) {
    bool ok = is_alpha_(c) || is_digit(c) || (allow_colon && c == ':');
    out += ok ? c : '_';
  }
  return out;
}

// Escapes the three characters that would end or break a quoted value. Bytes of longer UTF-8
// characters match none of them and pass unchanged.
void append_label_value(std::string& out, std::string_view v) {
  for (char c : v) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
}

// Help text is not quoted, so unlike in a label value a quote mark stays as it is.
std::string escape_help(std::string_view help) {
  std::string out;
  for (char c : help) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Leaves out the braces, so that append_line can add a `le` or `quantile` label behind these. The
// text is built once, when the series is created.
std::string labels_text(MetricLabels labels) {
  std::string out;
  for (const auto& l : labels) {
    if (!out.empty()) out += ',';
    out += sanitize_name(l.key, false);
    out += "=\"";
    append_label_value(out, l.value);
    out += '"';
  }
  return out;
}

// Series identity: name and labels, each length-prefixed so that no text
// can imitate a boundary.
void append_key_part(std::string& key, std::string_view part) {
  // The length goes first, so ("ab", "c") and ("a", "bc") give different keys. Its bytes are in
  // the machine's own order, which is enough for a key that stays in memory.
  auto n = static_cast<std::uint32_t>(part.size());
  key.append(reinterpret_cast<const char*>(&n), sizeof n);
  key.append(part);
}

// Uses the names as given, before any repair, and the labels in the caller's order: the same
// labels in another order are another series. Clearing keeps the string's capacity, so a reused
// key seldom allocates.
void encode_key(std::string& key, std::string_view name, MetricLabels labels) {
  key.clear();
  append_key_part(key, name);
  for (const auto& l : labels) {
    append_key_part(key, l.key);
    append_key_part(key, l.value);
  }
}

// Transparent, so that the index can be searched with a string_view; the same hash also picks the
// shard.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Family {
  // Unset until the first series is created; describe and set_buckets may make the family earlier.
  std::optional<MetricKind> kind;
  std::vector<double> bounds;
  std::string help;
  // Held by pointer so that a series keeps its address while the vector grows: the shards and the
  // handles point to it.
  std::vector<std::unique_ptr<MetricSeries>> series;
};

// Writes one sample, such as `latency_bucket{route="/a",le="0.5"} 3`. `extra_value` is not
// escaped, so it must be plain text such as a formatted number. The type of `value` picks the
// append_number overload.
void append_line(std::string& out, std::string_view metric, std::string_view suffix,
                 std::string_view labels, std::string_view extra_key, std::string_view extra_value,
                 auto value) {
  out += metric;
  out += suffix;
  if (!labels.empty() || !extra_key.empty()) {
    out += '{';
    out += labels;
    if (!extra_key.empty()) {
      if (!labels.empty()) out += ',';
      out += extra_key;
      out += "=\"";
      out += extra_value;
      out += '"';
    }
    out += '}';
  }
  out += ' ';
  append_number(out, value);
  out += '\n';
}

}  // namespace

struct MetricsRegistry::Impl {
  static constexpr std::size_t kShards = 16;

  struct Shard {
    mutable std::shared_mutex mu;
    std::unordered_map<std::string, MetricSeries*, KeyHash, std::equal_to<>> index;
  };

  std::vector<double> quantiles;
  mutable std::shared_mutex families_mu;
  std::map<std::string, std::unique_ptr<Family>, std::less<>> families;
  std::array<Shard, kShards> shards;

  // Needs `families_mu` held exclusively, since it may insert.
  Family& family_locked(std::string_view name) {
    auto it = families.find(name);
    if (it == families.end()) {
      it = families.emplace(std::string(name), std::make_unique<Family>()).first;
    }
    return *it->second;
  }

  // Looks only; a series not yet recorded gives null and is not created.
  MetricSeries* find(std::string_view name, MetricLabels labels) const {
    thread_local std::string key;
    encode_key(key, name, labels);
    const Shard& shard = shards[KeyHash{}(key) % kShards];
    std::shared_lock lock(shard.mu);
    auto it = shard.index.find(std::string_view(key));
    return it == shard.index.end() ? nullptr : it->second;
  }

  // Returns null when the name or series already has another kind, and the handle made from it
  // then ignores what it is given. The usual case, an existing series, takes only a shared lock on
  // one shard.
  MetricSeries* get_or_create(MetricKind kind, std::string_view name, MetricLabels labels) {
    thread_local std::string key;
    encode_key(key, name, labels);
    Shard& shard = shards[KeyHash{}(key) % kShards];
    {
      std::shared_lock lock(shard.mu);
      auto it = shard.index.find(std::string_view(key));
      if (it != shard.index.end()) return it->second->kind == kind ? it->second : nullptr;
    }
    std::unique_lock lock(shard.mu);
    // Another thread may have created the series between the two locks, so it is looked up again
    // before a second one is made.
    auto it = shard.index.find(std::string_view(key));
    if (it != shard.index.end()) return it->second->kind == kind ? it->second : nullptr;

    MetricSeries* created = nullptr;
    {
      std::unique_lock families_lock(families_mu);
      Family& family = family_locked(name);
      // The shard lookup sees only this exact set of labels. If "jobs" is a counter with one label
      // value, asking for a gauge with another value misses the index and is refused here.
      if (family.kind && *family.kind != kind) return nullptr;
      family.kind = kind;
      auto series = std::make_unique<MetricSeries>();
      series->kind = kind;
      series->labels_text = labels_text(labels);
      if (kind == MetricKind::Histogram) {
        // Bounds cannot change once the family has a series, so all its series share the same
        // buckets, or all use a sketch.
        if (family.bounds.empty()) {
          series->sketch = std::make_unique<detail::QuantileSketch>();
        } else {
          series->bounds = family.bounds;
          series->buckets =
              std::make_unique<std::atomic<std::uint64_t>[]>(family.bounds.size() + 1);
        }
      }
      created = series.get();
      family.series.push_back(std::move(series));
    }
    // Indexed last, when the series is complete, since other threads may use it as soon as the
    // shard's lock is released.
    shard.index.emplace(key, created);
    return created;
  }

  // The caller holds `families_mu`, and the family must have a series: that is what guarantees
  // `kind` is set.
  void render_family(std::string& out, std::string_view name, const Family& family) const {
    std::string metric = sanitize_name(name, true);
    bool summary = *family.kind == MetricKind::Histogram && family.bounds.empty();
    if (!family.help.empty()) {
      out += "# HELP " + metric + " " + escape_help(family.help) + "\n";
    }
    out += "# TYPE " + metric + " ";
    switch (*family.kind) {
      case MetricKind::Counter:
        out += "counter\n";
        break;
      case MetricKind::Gauge:
        out += "gauge\n";
        break;
      case MetricKind::Histogram:
        out += summary ? "summary\n" : "histogram\n";
        break;
    }

    // Sorts pointers, not the family's own vector, because the caller's lock is shared. Ordering
    // by label text keeps the output stable whatever order the series were created in.
    std::vector<const MetricSeries*> sorted;
    sorted.reserve(family.series.size());
    for (const auto& s : family.series) sorted.push_back(s.get());
    std::sort(sorted.begin(), sorted.end(), [](const MetricSeries* a, const MetricSeries* b) {
      return a->labels_text < b->labels_text;
    });

    std::string le;
    for (const MetricSeries* s : sorted) {
      const std::string& labels = s->labels_text;
      switch (s->kind) {
        case MetricKind::Counter:
          append_line(out, metric, "", labels, "", "", s->value.load(std::memory_order_relaxed));
          break;
        case MetricKind::Gauge:
          append_line(out, metric, "", labels, "", "", load_double(s->value));
          break;
        case MetricKind::Histogram:
          if (summary) {
            auto reading = s->sketch->read(quantiles);
            for (std::size_t i = 0; i < quantiles.size(); ++i) {
              le.clear();
              append_number(le, quantiles[i]);
              append_line(out, metric, "", labels, "quantile", le, reading.quantiles[i]);
            }
            append_line(out, metric, "_sum", labels, "", "", reading.sum);
            append_line(out, metric, "_count", labels, "", "", reading.count);
          } else {
            // The count is the +Inf bucket, so the two always agree.
            std::uint64_t cumulative = 0;
            // Prometheus buckets are cumulative: with bounds 0.1 and 1 and slots holding 2, 3 and
            // 1, the lines read 2, 5 and 6, and the count is 6.
            for (std::size_t i = 0; i <= s->bounds.size(); ++i) {
              cumulative += s->buckets[i].load(std::memory_order_relaxed);
              le.clear();
              if (i < s->bounds.size()) {
                append_number(le, s->bounds[i]);
              } else {
                le = "+Inf";
              }
              append_line(out, metric, "_bucket", labels, "le", le, cumulative);
            }
            append_line(out, metric, "_sum", labels, "", "", load_double(s->sum_bits));
            append_line(out, metric, "_count", labels, "", "", cumulative);
          }
          break;
      }
    }
  }
};

void Counter::increment(std::uint64_t by) const {
  if (series_ != nullptr) series_->value.fetch_add(by, std::memory_order_relaxed);
}

void Gauge::set(double value) const {
  if (series_ != nullptr) {
    series_->value.store(std::bit_cast<std::uint64_t>(value), std::memory_order_relaxed);
  }
}

void Gauge::add(double delta) const {
  if (series_ != nullptr) atomic_add_double(series_->value, delta);
}

void Histogram::record(double value) const {
  // A single NaN would turn the sum into NaN for good.
  if (series_ == nullptr || std::isnan(value)) return;
  if (series_->sketch) {
    series_->sketch->add(value);
    return;
  }
  // A value equal to a bound belongs to that bound's bucket (le).
  const auto& bounds = series_->bounds;
  // With bounds 1 and 5, a value of 1 goes to slot 0, 3 to slot 1 and 7 to slot 2, the +Inf slot
  // past the last bound.
  auto slot = std::lower_bound(bounds.begin(), bounds.end(), value) - bounds.begin();
  series_->buckets[static_cast<std::size_t>(slot)].fetch_add(1, std::memory_order_relaxed);
  atomic_add_double(series_->sum_bits, value);
}

std::vector<double> MetricsRegistry::default_quantiles() {
  return {0, 0.5, 0.9, 0.95, 0.99, 0.999, 1};
}

MetricsRegistry::MetricsRegistry() : MetricsRegistry(default_quantiles()) {}

MetricsRegistry::MetricsRegistry(std::vector<double> quantiles) : impl_(std::make_unique<Impl>()) {
  impl_->quantiles = std::move(quantiles);
}

// Defined here because Impl is complete only in this file. The series go with the registry, so no
// handle may be used after it.
MetricsRegistry::~MetricsRegistry() = default;

// Must come before the metric's first recording; until then a later call replaces the bounds. They
// have to ascend for the binary search in Histogram::record, and be finite because the +Inf bucket
// is added by itself.
Result<void, std::string> MetricsRegistry::set_buckets(std::string_view name,
                                                       std::vector<double> upper_bounds) {
  if (upper_bounds.empty()) return qx::err(std::string("no bucket bounds given"));
  for (std::size_t i = 0; i < upper_bounds.size(); ++i) {
    if (!std::isfinite(upper_bounds[i])) {
      return qx::err(std::string("bucket bounds must be finite numbers"));
    }
    if (i > 0 && !(upper_bounds[i - 1] < upper_bounds[i])) {
      return qx::err(std::string("bucket bounds must be strictly ascending"));
    }
  }
  std::unique_lock lock(impl_->families_mu);
  Family& family = impl_->family_locked(name);
  if (!family.series.empty()) {
    return qx::err(std::string("the metric has already been recorded"));
  }
  family.bounds = std::move(upper_bounds);
  return {};
}

// May come before or after the first recording, and replaces earlier help. A family that is only
// described is left out of the rendered text.
void MetricsRegistry::describe(std::string_view name, std::string_view help) {
  std::unique_lock lock(impl_->families_mu);
  impl_->family_locked(name).help = std::string(help);
}

Counter MetricsRegistry::counter(std::string_view name, MetricLabels labels) {
  return Counter(impl_->get_or_create(MetricKind::Counter, name, labels));
}

Gauge MetricsRegistry::gauge(std::string_view name, MetricLabels labels) {
  return Gauge(impl_->get_or_create(MetricKind::Gauge, name, labels));
}

Histogram MetricsRegistry::histogram(std::string_view name, MetricLabels labels) {
  return Histogram(impl_->get_or_create(MetricKind::Histogram, name, labels));
}

std::optional<MetricSnapshot> MetricsRegistry::snapshot(std::string_view name,
                                                        MetricLabels labels) const {
  const MetricSeries* s = impl_->find(name, labels);
  if (s == nullptr) return std::nullopt;
  MetricSnapshot snap;
  snap.kind = s->kind;
  switch (s->kind) {
    case MetricKind::Counter:
      snap.value = static_cast<double>(s->value.load(std::memory_order_relaxed));
      break;
    case MetricKind::Gauge:
      snap.value = load_double(s->value);
      break;
    case MetricKind::Histogram:
      if (s->sketch) {
        // No quantiles are asked for, as the snapshot takes only count and sum.
        auto reading = s->sketch->read({});
        snap.count = reading.count;
        snap.sum = reading.sum;
      } else {
        for (std::size_t i = 0; i <= s->bounds.size(); ++i) {
          snap.count += s->buckets[i].load(std::memory_order_relaxed);
        }
        snap.sum = load_double(s->sum_bits);
      }
      break;
  }
  return snap;
}

std::string MetricsRegistry::render() const {
  std::string out;
  // Shared, so it holds back new series and descriptions but not updates through existing handles,
  // which do not take this lock.
  std::shared_lock lock(impl_->families_mu);
  for (const auto& [name, family] : impl_->families) {
    if (family->series.empty()) continue;
    impl_->render_family(out, name, *family);
  }
  return out;
}

namespace {

// A plain copy of the owner's pointer, so that recording calls can read it without a lock.
std::atomic<MetricsRegistry*> g_installed{nullptr};

// Never destroyed: detached work may still record while the process exits.
std::shared_ptr<MetricsRegistry>& installed_owner() {
  static auto* owner = new std::shared_ptr<MetricsRegistry>();
  return *owner;
}

const Key<std::shared_ptr<MetricsRegistry>> kScopedRegistry;

}  // namespace

// The first registry installed stays: a later call fails, and the pointer handed out is never
// replaced.
Result<void, std::string> install_metrics_registry(std::shared_ptr<MetricsRegistry> registry) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  if (registry == nullptr) return qx::err(std::string("no registry given"));
  if (installed_owner() != nullptr) {
    return qx::err(std::string("a metrics recorder is already installed"));
  }
  installed_owner() = std::move(registry);
  // Stored after the owner holds the registry. The release pairs with the acquire in
  // metrics_registry, so a thread that sees the pointer also sees the finished registry.
  g_installed.store(installed_owner().get(), std::memory_order_release);
  return {};
}

// A scoped registry goes before the installed one. A scope holding a null registry gives null
// here, which turns recording off inside it instead of falling back.
MetricsRegistry* metrics_registry() {
  if (const auto* scoped = Context::current().get(kScopedRegistry)) return scoped->get();
  return g_installed.load(std::memory_order_acquire);
}

ScopedMetricsRegistry::ScopedMetricsRegistry(std::shared_ptr<MetricsRegistry> registry)
    : guard_(kScopedRegistry, std::move(registry)) {}

// Looks the series up on each call, as the three functions below do; a kept handle saves that
// lookup, but stays with the registry it came from.
void increment_counter(std::string_view name, MetricLabels labels, std::uint64_t by) {
  if (auto* r = metrics_registry()) r->counter(name, labels).increment(by);
}

void set_gauge(std::string_view name, MetricLabels labels, double value) {
  if (auto* r = metrics_registry()) r->gauge(name, labels).set(value);
}

void add_gauge(std::string_view name, MetricLabels labels, double delta) {
  if (auto* r = metrics_registry()) r->gauge(name, labels).add(delta);
}

void record_histogram(std::string_view name, MetricLabels labels, double value) {
  if (auto* r = metrics_registry()) r->histogram(name, labels).record(value);
}

}  // namespace qx::types
