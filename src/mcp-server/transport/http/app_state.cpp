#include "mcp-server/transport/http/app_state.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "mcp-client/caller_key.hpp"
#include "mcp-server/transport/http/auth_helpers.hpp"
#include "mcp-server/transport/http/connection_table.hpp"
#include "mcp-server/transport/http/message.hpp"
#include "mcp-tools/registry.hpp"
#include "mcp-types/runtime/context.hpp"

namespace qx::server::http {

struct ConcurrencyLimiter::DueLineWriter {
  std::mutex mu;
  std::condition_variable_any wake;
  // A line is pending that no request may come to write; set by the
  // refusal that leaves it, cleared by the writer once none is pending.
  std::atomic<bool> armed{false};
  std::jthread thread;
};

namespace {

// The permits this machine's callers keep of `running`, the permits that
// can run at once: remote callers may hold every handler thread but these.
std::size_t kept_of(std::size_t running) {
  return running == 0 ? 0 : std::max<std::size_t>(1, running / 4);
}

// What one remote caller may hold of the remote part.
std::size_t share_of(std::size_t remote_part) {
  return remote_part == 0 ? 0 : std::max<std::size_t>(1, remote_part / 2);
}

}  // namespace

ConcurrencyLimiter::ConcurrencyLimiter(std::size_t permits, RefusalCount::ClockSource clock)
    : available_(permits),
      permits_(permits),
      kept_(kept_of(std::min(permits, kMostRequestsRunning))),
      remote_part_(std::min(permits, kMostRequestsRunning) - kept_),
      remote_share_(share_of(remote_part_)),
      refusals_(std::chrono::seconds(1), std::move(clock)),
      writer_(std::make_unique<DueLineWriter>()) {}

ConcurrencyLimiter::~ConcurrencyLimiter() = default;

bool ConcurrencyLimiter::take_free() {
  std::size_t now = available_.load(std::memory_order_acquire);
  while (now > 0) {
    if (available_.compare_exchange_weak(now, now - 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

ConcurrencyLimiter::Held& ConcurrencyLimiter::hold(HeldBy& table, std::string_view text) {
  auto it = table.find(text);
  if (it == table.end()) it = table.emplace(std::string(text), 0).first;
  ++it->second;
  return *it;
}

void ConcurrencyLimiter::drop(HeldBy& table, Held& held) {
  if (--held.second == 0) table.erase(table.find(held.first));
}

ConcurrencyLimiter::Permit ConcurrencyLimiter::try_acquire(const PermitCaller& caller) {
  if (!caller.remote) return take_free() ? Permit(this) : Permit();
  // Whatever this machine's callers take meanwhile, the remote part stays
  // within what they leave: it is counted here alone.
  std::lock_guard lock(remote_mu_);
  if (remote_held_ >= remote_part_) return {};
  const auto within_share = [&](const HeldBy& table, std::string_view text) {
    const auto it = table.find(text);
    return it == table.end() || it->second < remote_share_;
  };
  if (!within_share(held_by_address_, caller.address)) return {};
  if (!caller.key.empty() && !within_share(held_by_key_, caller.key)) return {};
  if (!take_free()) return {};
  Permit permit(this);
  try {
    permit.address_ = &hold(held_by_address_, caller.address);
    if (!caller.key.empty()) permit.key_ = &hold(held_by_key_, caller.key);
  } catch (...) {
    if (permit.address_) drop(held_by_address_, *permit.address_);
    permit.address_ = nullptr;
    permit.owner_ = nullptr;
    available_.fetch_add(1, std::memory_order_release);
    throw;
  }
  ++remote_held_;
  return permit;
}

void ConcurrencyLimiter::give_back(Permit& permit) {
  if (!permit.address_) {
    available_.fetch_add(1, std::memory_order_release);
    return;
  }
  std::lock_guard lock(remote_mu_);
  drop(held_by_address_, *permit.address_);
  if (permit.key_) drop(held_by_key_, *permit.key_);
  permit.address_ = nullptr;
  permit.key_ = nullptr;
  // Under the lock with its count: a remote permit given back here and
  // taken again before it was free would be one more than the remote part
  // for as long, one of this machine's own.
  --remote_held_;
  available_.fetch_add(1, std::memory_order_release);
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

ConcurrencyLimiter::Permit take_request_permit(ConcurrencyLimiter& limiter,
                                               const HttpRequest& request) {
  // The side and key the middleware decided; a route mounted without it
  // asks the predicate the middleware asks, and counts by address alone.
  const client::CallerKey* key = types::Context::current().get(client::REQUEST_CALLER_KEY);
  PermitCaller caller;
  caller.remote = key ? key->is_remote() : request_from_remote_caller(request);
  std::string address;
  if (caller.remote) {
    address = connection_origin(request.peer).key;
    caller.address = address;
    if (key) caller.key = key->text;
  }
  ConcurrencyLimiter::Permit permit = limiter.try_acquire(caller);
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
