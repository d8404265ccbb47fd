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

// The addresses whose turns are remembered: past it those longest unseen
// are forgotten, and count as never served, which they nearly are.
constexpr std::size_t kAddressesKept = 4096;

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
      kept_for_accepted_(remote_part_ - unaccepted_part_),
      keys_(keys ? std::move(keys) : std::make_shared<KnownKeys>()),
      proxies_(std::move(proxies)),
      line_(line),
      refusals_(std::chrono::seconds(1), std::move(clock)),
      writer_(std::make_unique<DueLineWriter>()) {
  // The key table holds an entry for each remote permit at most, and every
  // entry ever made is in it, spare, or being filled by the one taker under
  // the lock: none of them grows past this. The address table is cut back
  // to half before it passes its bound (the addresses holding permits or
  // waiting beside), so it is never rehashed.
  available_.store(permits - kept_for_accepted_, std::memory_order_relaxed);
  accepted_free_.store(kept_for_accepted_, std::memory_order_relaxed);
  addresses_.reserve(kAddressesKept + remote_part_ + kPermitLinePlaces + 1);
  waiting_.reserve(kPermitLinePlaces);
  held_by_key_.reserve(remote_part_);
  spare_.reserve(remote_part_ + 1);
}

ConcurrencyLimiter::~ConcurrencyLimiter() = default;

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

// A request in the line; the permit is made for it under the lock by
// whoever gives one back.
struct ConcurrencyLimiter::Waiter {
  const PermitCaller& caller;
  // Its address's entry, kept while it waits: its turns rank it.
  AddressEntry* address = nullptr;
  std::uint64_t arrival = 0;
  std::condition_variable ready;
  Permit permit;
  // Its place went to a request whose address had its turn longer ago.
  bool displaced = false;
  // Tried by the serve under way and given nothing.
  bool passed = false;

  // The order the line serves in: the earlier turn, then the earlier
  // arrival.
  bool before(const Waiter& other) const {
    const Turns& mine = address->second.turns;
    const Turns& theirs = other.address->second.turns;
    if (mine != theirs) return mine < theirs;
    return arrival < other.arrival;
  }
};

ConcurrencyLimiter::Turns ConcurrencyLimiter::last_turns(std::string_view address) const {
  const auto found = addresses_.find(address);
  return found == addresses_.end() ? Turns{} : found->second.turns;
}

ConcurrencyLimiter::AddressEntry& ConcurrencyLimiter::address_entry(std::string_view address) {
  if (const auto found = addresses_.find(address); found != addresses_.end()) return *found;
  if (addresses_.size() >= kAddressesKept) {
    // Once every kAddressesKept / 2 new addresses: those unseen since the
    // latest half of the turns go. Each turn stamps one address, so at most
    // that many are seen within it; an address holding a permit or waiting
    // in the line stays, as its permit or its waiter points at its entry.
    const std::uint64_t cut = turn_count_ - std::min<std::uint64_t>(turn_count_, kAddressesKept / 2);
    std::erase_if(addresses_, [cut](const AddressEntry& entry) {
      return entry.second.held == 0 && entry.second.waiting == 0 && entry.second.last_seen < cut;
    });
  }
  // Stamped as it is made, so that entries never served count among the
  // latest turns too, and a cut always leaves half the bound at most.
  AddressState made;
  made.last_seen = ++turn_count_;
  return *addresses_.emplace(std::string(address), made).first;
}

void ConcurrencyLimiter::note_turned_away(std::string_view address) {
  AddressState& state = address_entry(address).second;
  state.turns.turned_away = state.last_seen = ++turn_count_;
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
  permit.verdict_at_ = types::Deadline::Clock::now() + line_.verdict;
}

ConcurrencyLimiter::Permit ConcurrencyLimiter::acquire_remote(const PermitCaller& caller) {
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
  AddressEntry& address = address_entry(caller.address);
  if (address.second.waiting >= kPermitLinePerAddress) {
    note_turned_away(caller.address);
    return {};
  }
  Waiter me{caller, &address, ++arrivals_, {}, {}, false, false};
  if (waiting_.size() >= kPermitLinePlaces) {
    // A turn away counts as a turn: else the addresses of a flood not yet
    // served, each as never served as a newcomer, kept the places from it.
    Waiter* last = waiting_.front();
    for (Waiter* w : waiting_) {
      if (last->before(*w)) last = w;
    }
    if (!me.before(*last)) {
      note_turned_away(caller.address);
      return {};
    }
    leave_line(*last);
    last->displaced = true;
    last->ready.notify_one();
  }
  waiting_.push_back(&me);
  line_waiting_.store(waiting_.size(), std::memory_order_release);
  ++address.second.waiting;
  available_.fetch_or(kLineTaken, std::memory_order_acq_rel);
  // A permit this machine's caller gave back between the look above and
  // the mark found no one to serve; one given back after it serves the
  // line itself.
  serve_line();
  if (!me.permit && line_entered_) {
    // Outside the lock: the server takes its own. Whatever comes meanwhile
    // (a permit, the place taken) the wait below finds.
    lock.unlock();
    line_entered_();
    lock.lock();
  }
  me.ready.wait_for(lock, line_.wait, [&] { return me.permit || me.displaced; });
  if (!me.permit && !me.displaced) leave_line(me);
  if (!me.permit) note_turned_away(caller.address);
  lock.unlock();
  // Made on this thread, whose service calls it bounds: the permit came
  // from whoever gave one back.
  bound_verdict(me.permit);
  return std::move(me.permit);
}

void ConcurrencyLimiter::leave_line(Waiter& waiter) {
  const auto found = std::find(waiting_.begin(), waiting_.end(), &waiter);
  if (found == waiting_.end()) return;
  *found = waiting_.back();
  waiting_.pop_back();
  line_waiting_.store(waiting_.size(), std::memory_order_release);
  --waiter.address->second.waiting;
  if (waiting_.empty()) available_.fetch_and(~kLineTaken, std::memory_order_acq_rel);
}

void ConcurrencyLimiter::serve_line() {
  // What no waiter can be given, whoever it is, ends the serve at once:
  // mostly a give back finds one permit for one waiter.
  const auto room = [&] {
    return remote_held_ < remote_part_ && unaccepted_held_ < unaccepted_part_ &&
           remote_shared_held_ < unaccepted_part_ &&
           (available_.load(std::memory_order_acquire) & ~kLineTaken) > 0;
  };
  std::size_t passed = 0;
  while (passed < waiting_.size() && room()) {
    Waiter* next = nullptr;
    for (Waiter* w : waiting_) {
      if (!w->passed && (!next || w->before(*next))) next = w;
    }
    Permit permit = admit(next->caller, true);
    if (!permit) {
      // Its address or key holds its share: the next may take it.
      next->passed = true;
      ++passed;
      continue;
    }
    next->permit = std::move(permit);
    leave_line(*next);
    next->ready.notify_one();
  }
  for (Waiter* w : waiting_) w->passed = false;
}

ConcurrencyLimiter::Permit ConcurrencyLimiter::admit(const PermitCaller& caller,
                                                     bool unaccepted) {
  if (remote_held_ >= remote_part_) return {};
  if (unaccepted && unaccepted_held_ >= unaccepted_part_) return {};
  const auto known = addresses_.find(caller.address);
  if (known != addresses_.end() && known->second.held >= remote_share_) return {};
  const bool keyed = !caller.key.empty();
  const auto key = keyed ? held_by_key_.find(caller.key) : held_by_key_.end();
  if (keyed && key != held_by_key_.end() && key->second >= remote_share_) return {};
  // An accepted caller takes one kept for such callers first; of the rest,
  // remote callers hold no more than the remote part leaves them.
  const bool kept_for_accepted = !unaccepted && accepted_free_.load(std::memory_order_relaxed) > 0;
  if (!kept_for_accepted && remote_shared_held_ >= unaccepted_part_) return {};
  // What may allocate comes before the permit is taken; within the reserved
  // tables nothing after it does. An address refused for want of a free
  // permit keeps its new entry, as one the line turned away does.
  AddressEntry& address = known != addresses_.end() ? *known : address_entry(caller.address);
  HeldBy::node_type new_key;
  if (keyed && key == held_by_key_.end()) new_key = entry_for(caller.key);
  if (kept_for_accepted) {
    accepted_free_.fetch_sub(1, std::memory_order_relaxed);
  } else if (!take_free()) {
    if (!new_key.empty()) spare_.push_back(std::move(new_key));
    return {};
  }
  Permit permit(this);
  permit.kept_for_accepted_ = kept_for_accepted;
  if (!kept_for_accepted) ++remote_shared_held_;
  ++address.second.held;
  address.second.last_seen = ++turn_count_;
  permit.address_ = &address;
  if (keyed) permit.key_ = &enter(held_by_key_, key, new_key);
  permit.unaccepted_ = unaccepted;
  ++remote_held_;
  if (unaccepted) {
    ++unaccepted_held_;
    address.second.turns.served = turn_count_;
  }
  return permit;
}

void ConcurrencyLimiter::serve_line_locking() {
  std::lock_guard lock(remote_mu_);
  serve_line();
}

void ConcurrencyLimiter::give_back_remote(Permit& permit) {
  std::lock_guard lock(remote_mu_);
  --permit.address_->second.held;
  if (permit.key_) leave(held_by_key_, *permit.key_);
  permit.address_ = nullptr;
  permit.key_ = nullptr;
  if (std::exchange(permit.unaccepted_, false)) --unaccepted_held_;
  // Under the lock with its count: a remote permit given back here and
  // taken again before it was free would be one more than the remote part
  // for as long, one of this machine's own.
  --remote_held_;
  if (std::exchange(permit.kept_for_accepted_, false)) {
    // No waiter takes one: only accepted callers do, and they never wait.
    accepted_free_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  --remote_shared_held_;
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
      // Every line of each header, joined as one list: a proxy may write
      // either, and RFC 7239's Forwarded names its hops as X-Forwarded-For
      // does.
      std::string forwarded_for;
      std::string forwarded;
      for (const auto& [name, value] : request.headers) {
        std::string* joined = header_name_equals(name, "x-forwarded-for") ? &forwarded_for
                              : header_name_equals(name, "forwarded")     ? &forwarded
                                                                          : nullptr;
        if (!joined) continue;
        if (!joined->empty()) *joined += ',';
        *joined += value;
      }
      address = proxies.caller_address(request.peer.address, forwarded_for, forwarded);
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

KeyAsking::~KeyAsking() {
  // Stopped all at once, then joined: each asking ends on its stop, not
  // after its bound, one after another.
  std::lock_guard lock(mu_);
  for (Slot& slot : slots_) slot.thread.request_stop();
  for (Slot& slot : slots_) {
    if (slot.thread.joinable()) slot.thread.join();
  }
}

KeyAsking::Slot* KeyAsking::free_slot() {
  for (Slot& slot : slots_) {
    if (!slot.thread.joinable()) return &slot;
    if (slot.done->load(std::memory_order_acquire)) {
      slot.thread.join();
      return &slot;
    }
  }
  return nullptr;
}

bool KeyAsking::has_room() {
  std::lock_guard lock(mu_);
  return free_slot() != nullptr;
}

bool KeyAsking::start(std::function<void(std::stop_token)> ask) {
  std::lock_guard lock(mu_);
  Slot* slot = free_slot();
  if (!slot) return false;
  slot->done = std::make_shared<std::atomic<bool>>(false);
  slot->thread = std::jthread([ask = std::move(ask), done = slot->done](std::stop_token stop) {
    // A throw would end the process from this thread, and leave the slot
    // taken; the key is asked again by a later request.
    try {
      ask(stop);
    } catch (...) {
    }
    done->store(true, std::memory_order_release);
  });
  return true;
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
