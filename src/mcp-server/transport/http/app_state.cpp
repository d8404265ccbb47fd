#include "mcp-server/transport/http/app_state.hpp"

#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "mcp-tools/registry.hpp"

namespace qx::server::http {

struct ConcurrencyLimiter::DueLineWriter {
  std::mutex mu;
  std::condition_variable_any wake;
  // A line is pending that no request may come to write; set by the
  // refusal that leaves it, cleared by the writer once none is pending.
  std::atomic<bool> armed{false};
  std::jthread thread;
};

ConcurrencyLimiter::ConcurrencyLimiter(std::size_t permits, RefusalCount::ClockSource clock)
    : available_(permits),
      permits_(permits),
      refusals_(std::chrono::seconds(1), std::move(clock)),
      writer_(std::make_unique<DueLineWriter>()) {}

ConcurrencyLimiter::~ConcurrencyLimiter() = default;

ConcurrencyLimiter::Permit ConcurrencyLimiter::try_acquire() {
  std::size_t now = available_.load(std::memory_order_acquire);
  while (now > 0) {
    if (available_.compare_exchange_weak(now, now - 1, std::memory_order_acq_rel)) {
      return Permit(this);
    }
  }
  return Permit();
}

namespace {

void log_refusals(const ConcurrencyLimiter& limiter, const RefusalCount::Line& line) {
  std::string over;
  if (line.since_last) {
    over = fmt::format(" in the last {:.1f} s",
                       std::chrono::duration<double>(*line.since_last).count());
  }
  spdlog::warn("Concurrency limit reached ({} permit{}), rejected {} request{} with 503{}",
               limiter.permits(), limiter.permits() == 1 ? "" : "s", line.refused,
               line.refused == 1 ? "" : "s", over);
}

}  // namespace

void ConcurrencyLimiter::refused() {
  if (const auto due = refusals_.note()) {
    log_refusals(*this, *due);
    return;
  }
  // Costs the lock once a line, not once a refusal.
  if (writer_->armed.exchange(true, std::memory_order_acq_rel)) return;
  std::lock_guard lock(writer_->mu);
  if (!writer_->thread.joinable()) {
    writer_->thread = std::jthread([this](std::stop_token stop) { write_due_lines(stop); });
  }
  writer_->wake.notify_one();
}

void ConcurrencyLimiter::write_due_lines(std::stop_token stop) {
  DueLineWriter& w = *writer_;
  std::unique_lock lock(w.mu);
  for (;;) {
    if (!w.wake.wait(lock, stop, [&] { return w.armed.load(std::memory_order_acquire); })) return;
    for (;;) {
      const auto left = refusals_.until_due();
      if (!left) {
        // Read as it is cleared: a refuser that found the writer armed
        // noted its count before, and the look below sees it.
        (void)w.armed.exchange(false, std::memory_order_acq_rel);
        // A refusal between the look and the clear found the writer armed
        // and left its line to it.
        if (!refusals_.until_due()) break;
        w.armed.store(true, std::memory_order_release);
        continue;
      }
      if (left->count() > 0) {
        w.wake.wait_for(lock, stop, *left, [] { return false; });
        if (stop.stop_requested()) return;
        continue;
      }
      // A refusal or a request may have written it meanwhile.
      if (const auto due = refusals_.flush()) log_refusals(*this, *due);
    }
  }
}

void ConcurrencyLimiter::write_pending_refusals() {
  if (const auto rest = refusals_.take_all()) log_refusals(*this, *rest);
}

ConcurrencyLimiter::Permit take_request_permit(ConcurrencyLimiter& limiter) {
  ConcurrencyLimiter::Permit permit = limiter.try_acquire();
  if (!permit) {
    limiter.refused();
  } else if (const auto due = limiter.refusals().flush()) {
    log_refusals(limiter, *due);
  }
  return permit;
}

std::shared_ptr<const tools::RenderedListing> ToolsListCache::find(std::string_view key) const {
  std::shared_lock lock(mu_);
  const auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second;
}

void ToolsListCache::insert(std::string key, std::shared_ptr<const tools::RenderedListing> listing) {
  std::unique_lock lock(mu_);
  entries_[std::move(key)] = std::move(listing);
}

std::size_t ToolsListCache::size() const {
  std::shared_lock lock(mu_);
  return entries_.size();
}

bool parse_require_auth(const std::optional<std::string>& value) {
  return value && (*value == "1" || *value == "true");
}

}  // namespace qx::server::http
