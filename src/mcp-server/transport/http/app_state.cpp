#include "mcp-server/transport/http/app_state.hpp"

#include <spdlog/spdlog.h>

#include <mutex>

#include "mcp-tools/registry.hpp"

namespace qx::server::http {

namespace {
constexpr std::size_t kMaxPermits = 65535;
}

ConcurrencyLimiter::Permit ConcurrencyLimiter::try_acquire() {
  std::size_t now = available_.load(std::memory_order_acquire);
  while (now > 0) {
    if (available_.compare_exchange_weak(now, now - 1, std::memory_order_acq_rel)) {
      return Permit(this);
    }
  }
  return Permit();
}

ConcurrencyLimiter::Permit take_request_permit(ConcurrencyLimiter& limiter) {
  ConcurrencyLimiter::Permit permit = limiter.try_acquire();
  if (!permit) {
    spdlog::warn("Concurrency limit reached ({} permits), rejecting request", limiter.available());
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

ConcurrencySetting parse_max_concurrent_requests(const std::optional<std::string>& value) {
  ConcurrencySetting out;
  if (!value) return out;
  // The settings snapshot warns at start about a text this refuses.
  const auto parsed = types::env_parse::count(*value);
  if (!parsed) return out;
  if (*parsed > kMaxPermits) {
    out.permits = kMaxPermits;
    out.clamped = true;
  } else {
    out.permits = static_cast<std::size_t>(*parsed);
  }
  return out;
}

bool parse_require_auth(const std::optional<std::string>& value) {
  return value && (*value == "1" || *value == "true");
}

}  // namespace qx::server::http
