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

// What callers the service never accepted may hold of the remote part:
// all but the third kept for those it accepted.
std::size_t unaccepted_part_of(std::size_t remote_part) {
  if (remote_part < 2) return remote_part;
  return remote_part - std::max<std::size_t>(1, remote_part / 3);
}

}  // namespace

ConcurrencyLimiter::ConcurrencyLimiter(std::size_t permits, RefusalCount::ClockSource clock,
                                       PermitLine line, std::shared_ptr<KnownKeys> keys,
                                       TrustedProxies proxies)
    : available_(permits),
      permits_(permits),
      kept_(kept_of(std::min(permits, kMostRequestsRunning))),
      remote_part_(std::min(permits, kMostRequestsRunning) - kept_),
      remote_share_(share_of(remote_part_)),
      unaccepted_part_(unaccepted_part_of(remote_part_)),
      keys_(keys ? std::move(keys) : std::make_shared<KnownKeys>()),
      proxies_(std::move(proxies)),
      line_(line),
      refusals_(std::chrono::seconds(1), std::move(clock)),
      writer_(std::make_unique<DueLineWriter>()) {
  // Each table holds an entry for each remote permit at most, and every
  // entry ever made is in a table, spare, or being filled by the one taker
  // under the lock: none of them grows past this.
  held_by_address_.reserve(remote_part_);
  held_by_key_.reserve(remote_part_);
  spare_.reserve(2 * remote_part_ + 2);
}

ConcurrencyLimiter::~ConcurrencyLimiter() = default;

bool ConcurrencyLimiter::take_free() {
  std::size_t now = available_.load(std::memory_order_acquire);
  while (now > 0) {
    if (available_.compare_exchange_weak(now, now - 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

ConcurrencyLimiter::HeldBy::node_type ConcurrencyLimiter::entry_for(std::string_view text) {
  HeldBy::node_type entry;
  if (spare_.empty()) {
    entry = scratch_.extract(scratch_.emplace(std::string(), 0).first);
  } else {
    entry = std::move(spare_.back());
    spare_.pop_back();
  }
  entry.key().assign(text);
  entry.mapped() = 0;
  return entry;
}

ConcurrencyLimiter::Held& ConcurrencyLimiter::enter(HeldBy& table, HeldBy::iterator found,
                                                    HeldBy::node_type& entry) {
  Held& held = found != table.end() ? *found : *table.insert(std::move(entry)).position;
  ++held.second;
  return held;
}

void ConcurrencyLimiter::leave(HeldBy& table, Held& held) {
  if (--held.second == 0) spare_.push_back(table.extract(table.find(held.first)));
}

void ConcurrencyLimiter::key_accepted(std::string_view key) { keys_->accepted(key); }

void ConcurrencyLimiter::key_refused(std::string_view key) { keys_->refused(key); }

bool ConcurrencyLimiter::key_known_accepted(std::string_view key) const {
  return keys_->is_accepted(key);
}

bool ConcurrencyLimiter::key_known_refused(std::string_view key) const {
  return keys_->is_refused(key);
}

// A request in the line's place; the permit is made for it under the lock
// by whoever gives one back.
struct ConcurrencyLimiter::Waiter {
  const PermitCaller& caller;
  Turns turns;
  std::condition_variable ready;
  Permit permit;
  // Its place went to an address served longer ago.
  bool displaced = false;
};

namespace {

// The addresses whose last service is remembered: past it the longest
// unserved are forgotten, and count as never served, which they nearly are.
constexpr std::size_t kServedAddressesKept = 4096;

}  // namespace

ConcurrencyLimiter::Turns ConcurrencyLimiter::last_turns(std::string_view address) const {
  const auto found = served_at_.find(address);
  return found == served_at_.end() ? Turns{} : found->second;
}

void ConcurrencyLimiter::note_turn(std::string_view address, bool served) {
  ++served_count_;
  auto found = served_at_.find(address);
  if (found == served_at_.end()) {
    if (served_at_.size() >= kServedAddressesKept) {
      // Once every kServedAddressesKept / 2 new addresses: the older half goes.
      const std::uint64_t cut = served_count_ - kServedAddressesKept / 2;
      std::erase_if(served_at_, [cut](const auto& entry) {
        return std::max(entry.second.served, entry.second.turned_away) < cut;
      });
    }
    found = served_at_.emplace(std::string(address), Turns{}).first;
  }
  (served ? found->second.served : found->second.turned_away) = served_count_;
}

ConcurrencyLimiter::Permit ConcurrencyLimiter::try_acquire(const PermitCaller& caller) {
  if (!caller.remote) return take_free() ? Permit(this) : Permit();
  const bool unaccepted = !key_known_accepted(caller.key);
  // Whatever this machine's callers take meanwhile, the remote part stays
  // within what they leave: it is counted here alone.
  std::unique_lock lock(remote_mu_);
  Permit permit = admit(caller, unaccepted);
  lock.unlock();
  bound_verdict(permit);
  return permit;
}

void ConcurrencyLimiter::bound_verdict(Permit& permit) const {
  if (!permit.unaccepted_ || line_.verdict.count() <= 0) return;
  permit.verdict_ = types::Deadline::after(line_.verdict);
}

ConcurrencyLimiter::Permit ConcurrencyLimiter::acquire(const PermitCaller& caller) {
  if (!caller.remote) return take_free() ? Permit(this) : Permit();
  const bool unaccepted = !key_known_accepted(caller.key);
  std::unique_lock lock(remote_mu_);
  // A waiter is never one a permit is free to: each give back serves it
  // first under this lock.
  if (Permit permit = admit(caller, unaccepted); permit || !unaccepted) {
    lock.unlock();
    bound_verdict(permit);
    return permit;
  }
  if (line_.wait.count() <= 0) return {};
  Waiter me{caller, last_turns(caller.address), {}, {}, false};
  if (waiting_) {
    // A turn away counts as a turn: else the addresses of a flood not yet
    // served, each as never served as a newcomer, kept the place from it.
    if (waiting_->turns <= me.turns) {
      note_turn(caller.address, false);
      return {};
    }
    waiting_->displaced = true;
    waiting_->ready.notify_one();
  }
  waiting_ = &me;
  anyone_waiting_.store(true, std::memory_order_release);
  me.ready.wait_for(lock, line_.wait, [&] { return me.permit || me.displaced; });
  if (waiting_ == &me) {
    waiting_ = nullptr;
    anyone_waiting_.store(false, std::memory_order_release);
  }
  if (!me.permit) note_turn(caller.address, false);
  lock.unlock();
  // Made on this thread, whose service calls it bounds: the permit came
  // from whoever gave one back.
  bound_verdict(me.permit);
  return std::move(me.permit);
}

void ConcurrencyLimiter::serve_line() {
  if (!waiting_) return;
  Permit permit = admit(waiting_->caller, true);
  if (!permit) return;
  waiting_->permit = std::move(permit);
  waiting_->ready.notify_one();
  waiting_ = nullptr;
  anyone_waiting_.store(false, std::memory_order_release);
}

ConcurrencyLimiter::Permit ConcurrencyLimiter::admit(const PermitCaller& caller,
                                                     bool unaccepted) {
  if (remote_held_ >= remote_part_) return {};
  if (unaccepted && unaccepted_held_ >= unaccepted_part_) return {};
  const auto address = held_by_address_.find(caller.address);
  if (address != held_by_address_.end() && address->second >= remote_share_) return {};
  const bool keyed = !caller.key.empty();
  const auto key = keyed ? held_by_key_.find(caller.key) : held_by_key_.end();
  if (keyed && key != held_by_key_.end() && key->second >= remote_share_) return {};
  // What may allocate comes before the permit is taken; within the reserved
  // tables nothing after it does.
  HeldBy::node_type new_address;
  HeldBy::node_type new_key;
  if (address == held_by_address_.end()) new_address = entry_for(caller.address);
  if (keyed && key == held_by_key_.end()) new_key = entry_for(caller.key);
  if (!take_free()) {
    for (HeldBy::node_type* unused : {&new_address, &new_key}) {
      if (!unused->empty()) spare_.push_back(std::move(*unused));
    }
    return {};
  }
  Permit permit(this);
  permit.address_ = &enter(held_by_address_, address, new_address);
  if (keyed) permit.key_ = &enter(held_by_key_, key, new_key);
  permit.unaccepted_ = unaccepted;
  ++remote_held_;
  if (unaccepted) {
    ++unaccepted_held_;
    note_turn(caller.address, true);
  }
  return permit;
}

void ConcurrencyLimiter::give_back(Permit& permit) {
  if (!permit.address_) {
    available_.fetch_add(1, std::memory_order_release);
    // One atomic load while the line is empty, as it mostly is.
    if (anyone_waiting_.load(std::memory_order_acquire)) {
      std::lock_guard lock(remote_mu_);
      serve_line();
    }
    return;
  }
  std::lock_guard lock(remote_mu_);
  leave(held_by_address_, *permit.address_);
  if (permit.key_) leave(held_by_key_, *permit.key_);
  permit.address_ = nullptr;
  permit.key_ = nullptr;
  if (std::exchange(permit.unaccepted_, false)) --unaccepted_held_;
  // Under the lock with its count: a remote permit given back here and
  // taken again before it was free would be one more than the remote part
  // for as long, one of this machine's own.
  --remote_held_;
  available_.fetch_add(1, std::memory_order_release);
  serve_line();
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
    const TrustedProxies& proxies = limiter.trusted_proxies();
    if (proxies.empty()) {
      address = connection_origin(request.peer).key;
    } else {
      std::string forwarded;
      for (const auto& [name, value] : request.headers) {
        if (!header_name_equals(name, "x-forwarded-for")) continue;
        if (!forwarded.empty()) forwarded += ',';
        forwarded += value;
      }
      address = proxies.caller_address(request.peer.address, forwarded);
    }
    caller.address = address;
    if (key) caller.key = key->text;
  }
  ConcurrencyLimiter::Permit permit = limiter.acquire(caller);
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
