#include "mcp-server/transport/http/app_state.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <mutex>
#include <string>

#include "mcp-tools/registry.hpp"

namespace qx::server::http {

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

ConcurrencyLimiter::Permit take_request_permit(ConcurrencyLimiter& limiter) {
  ConcurrencyLimiter::Permit permit = limiter.try_acquire();
  const std::optional<RefusalCount::Line> due =
      permit ? limiter.refusals().flush() : limiter.refusals().note();
  if (due) log_refusals(limiter, *due);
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
