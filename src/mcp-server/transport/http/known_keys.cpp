/*
 * Remembers digests of keys lately accepted or refused, each kind in a bounded list with an index
 * into it, and saves the accepted ones to a file. accepted() and refused() move a digest between
 * the two, so it is never in both; the queries judge it by age and drop what has run out. mu_
 * guards the lists and indexes, dirty_mu_ the flag that wakes the writer thread, and write_mu_ the
 * file write. A change is marked for saving only after mu_ is released, and the writer takes mu_
 * just long enough to copy the rows.
 */
#include "mcp-server/transport/http/known_keys.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "mcp-client/state_file.hpp"

namespace qx::server::http {

namespace {

// A digest of ours is "qxhttp:v2:" with a label and 64 hex digits; a longer
// text in the file is not one.
constexpr std::size_t kMostDigestBytes = 160;

// Parts of a second are dropped, so a time read back from the file may be up to a second earlier
// than the one held in memory.
std::int64_t unix_seconds(KnownKeys::Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

}  // namespace

KnownKeys::KnownKeys(Options options) : options_(std::move(options)) {
  if (!options_.file.empty()) load();
}

KnownKeys::Clock::time_point KnownKeys::now() const {
  return options_.clock ? options_.clock() : Clock::now();
}

// Callers hold mu_. The place is copied out first, because erasing from the index makes found
// invalid.
void KnownKeys::forget(Order& order, Index& index, Index::iterator found) {
  const auto place = found->second;
  index.erase(found);
  order.erase(place);
}

// The digest must not be in the index yet: emplace would keep the old place while the list gained
// a second entry. Callers look it up or forget it first.
void KnownKeys::enter_front(Order& order, Index& index, std::string_view digest,
                            Clock::time_point at, std::size_t bound) {
  order.push_front(Entry{std::string(digest), at});
  index.emplace(order.front().digest, order.begin());
  if (order.size() > bound) {
    // The index entry goes first, since its key is read from the list entry that pop_back
    // destroys.
    index.erase(order.back().digest);
    order.pop_back();
  }
}

void KnownKeys::load() {
  const auto read = client::read_bounded_state_file(
      options_.file, {.non_regular = "the gateway's accepted keys are not a regular file: ",
                      .oversized = "the gateway's accepted keys are too large: ",
                      .non_regular_or_oversized =
                          "the gateway's accepted keys are not a regular file of our size: "});
  if (!read) {
    spdlog::warn("{}; no accepted key is remembered from before", read.error().message);
    return;
  }
  if (!read.value()) return;
  // With exceptions turned off, text that is not JSON gives a discarded value, which fails the
  // is_object() test below.
  const nlohmann::json table = nlohmann::json::parse(**read, nullptr, false);
  if (!table.is_object() || table.value("version", 0) != 1 || !table.contains("accepted") ||
      !table["accepted"].is_array()) {
    spdlog::warn("{} is not the gateway's table of accepted keys; it starts empty",
                 options_.file.string());
    return;
  }
  const auto at_now = now();
  // Most recent first in the file: entered at the back, so that the bound
  // forgets the oldest.
  for (const nlohmann::json& row : table["accepted"]) {
    if (accepted_order_.size() >= kAcceptedKeysKept) break;
    // A row of the wrong form is skipped by itself; the other rows are still read.
    if (!row.is_object() || !row.contains("key") || !row["key"].is_string() ||
        !row.contains("at") || !row["at"].is_number_integer()) {
      continue;
    }
    const std::string& digest = row["key"].get_ref<const std::string&>();
    const Clock::time_point at{std::chrono::seconds(row["at"].get<std::int64_t>())};
    // A time ahead of this clock would keep the key past its stated time.
    if (digest.empty() || digest.size() > kMostDigestBytes || at > at_now ||
        at_now - at >= options_.accepted_for || accepted_.contains(digest)) {
      continue;
    }
    accepted_order_.push_back(Entry{digest, at});
    accepted_.emplace(accepted_order_.back().digest, std::prev(accepted_order_.end()));
  }
}

KnownKeys::~KnownKeys() {
  // The writer is joined before the flag is read, so no other write is under way when the last one
  // is made here.
  if (writer_.joinable()) {
    writer_.request_stop();
    writer_.join();
  }
  bool dirty = false;
  {
    std::lock_guard lock(dirty_mu_);
    dirty = std::exchange(dirty_, false);
  }
  if (dirty) write_file();
}

void KnownKeys::persist() {
  if (options_.file.empty()) return;
  std::lock_guard lock(dirty_mu_);
  dirty_ = true;
  // The thread starts with the first change to be saved; without a file, or without a change,
  // there is none.
  if (!writer_.joinable()) {
    writer_ = std::jthread([this](std::stop_token stop) { write_changes(stop); });
  }
  dirty_wake_.notify_one();
}

void KnownKeys::write_changes(std::stop_token stop) {
  std::unique_lock lock(dirty_mu_);
  while (dirty_wake_.wait(lock, stop, [&] { return dirty_; })) {
    // Cleared before the write, not after: a change that arrives while the file is being written
    // sets it again and gets a write of its own.
    dirty_ = false;
    lock.unlock();
    write_file();
    lock.lock();
    // A stop meanwhile leaves what is still unwritten to the destructor.
    dirty_wake_.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
  }
}

void KnownKeys::write_file() {
  std::lock_guard write(write_mu_);
  nlohmann::json rows = nlohmann::json::array();
  {
    // The rows are copied under the lock and the file is written without it, so lookups do not
    // wait for the disk.
    std::lock_guard lock(mu_);
    for (const Entry& entry : accepted_order_) {
      rows.push_back({{"key", entry.digest}, {"at", unix_seconds(entry.at)}});
    }
  }
  const std::string bytes = nlohmann::json{{"version", 1}, {"accepted", std::move(rows)}}.dump();
  if (auto folders = client::create_state_folders(options_.file.parent_path()); !folders) {
    spdlog::warn("the gateway's accepted keys were not saved: {}", folders.error().message);
    return;
  }
  if (auto written =
          client::replace_state_file(options_.file, bytes, client::FileMode::Private);
      !written) {
    spdlog::warn("the gateway's accepted keys were not saved: {}", written.error().message);
  }
}

void KnownKeys::accepted(std::string_view digest) {
  if (digest.empty()) return;
  bool changed = false;
  {
    std::lock_guard lock(mu_);
    const auto at_now = now();
    // An acceptance overrides an earlier refusal at once, without waiting for refused_for to pass.
    if (const auto refused = refused_.find(digest); refused != refused_.end()) {
      forget(refused_order_, refused_, refused);
    }
    if (const auto found = accepted_.find(digest); found != accepted_.end()) {
      // splice moves the entry without copying it, so the place held in the index stays valid. A
      // move alone is not saved; the new order reaches the file with the next write.
      accepted_order_.splice(accepted_order_.begin(), accepted_order_, found->second);
      // The time is renewed, and written, at most once a seventh of the
      // stated time: a caller's every call must not cost a write.
      Entry& entry = *found->second;
      entry.asked = at_now;
      // With accepted_for at seven hours, a call 30 minutes after the last renewal changes only
      // the order and asked, and one after an hour renews the time. A time ahead of the clock is
      // brought back to the present.
      if (at_now - entry.at >= options_.accepted_for / 7 || entry.at > at_now) {
        entry.at = at_now;
        changed = true;
      }
    } else {
      enter_front(accepted_order_, accepted_, digest, at_now, kAcceptedKeysKept);
      changed = true;
    }
  }
  if (changed) persist();
}

void KnownKeys::refused(std::string_view digest) {
  if (digest.empty()) return;
  bool changed = false;
  {
    std::lock_guard lock(mu_);
    if (const auto found = accepted_.find(digest); found != accepted_.end()) {
      forget(accepted_order_, accepted_, found);
      changed = true;
    }
    // Forgotten and entered anew, so that a repeated refusal starts its time again and moves to
    // the front.
    if (const auto found = refused_.find(digest); found != refused_.end()) {
      forget(refused_order_, refused_, found);
    }
    // With no time set for refusals none is noted, but the acceptance above is withdrawn all the
    // same.
    if (options_.refused_for.count() > 0) {
      enter_front(refused_order_, refused_, digest, now(), kRefusedKeysKept);
    }
  }
  if (changed) persist();
}

bool KnownKeys::is_accepted(std::string_view digest) {
  if (digest.empty()) return false;
  std::lock_guard lock(mu_);
  const auto found = accepted_.find(digest);
  if (found == accepted_.end()) return false;
  // An age equal to accepted_for is already too old; the entry is then dropped here, on lookup, as
  // no timer does it.
  if (now() - found->second->at < options_.accepted_for) return true;
  // Left in the file until the next write: what is read back is judged by
  // its time again.
  forget(accepted_order_, accepted_, found);
  return false;
}

bool KnownKeys::is_refused(std::string_view digest) {
  if (digest.empty()) return false;
  std::lock_guard lock(mu_);
  const auto found = refused_.find(digest);
  if (found == refused_.end()) return false;
  const auto since = now() - found->second->at;
  // A negative age means the clock went back; the refusal is dropped then, or it could last longer
  // than refused_for.
  if (since >= std::chrono::seconds(0) && since < options_.refused_for) return true;
  forget(refused_order_, refused_, found);
  return false;
}

bool KnownKeys::take_asking_turn(std::string_view digest) {
  if (digest.empty()) return false;
  std::lock_guard lock(mu_);
  const auto found = accepted_.find(digest);
  if (found == accepted_.end()) return false;
  Entry& entry = *found->second;
  const auto at_now = now();
  const auto since = at_now - entry.asked;
  // A time ahead of this clock asks too: it tells nothing of the key.
  if (since >= std::chrono::seconds(0) && since < options_.asked_within) return false;
  // Tested and set under one lock, so of several callers at once only one gets the turn. With
  // asked_within at 60 seconds, a turn taken at 0 means false at 59 and true at 60. accepted()
  // sets asked too, which puts off the next turn.
  entry.asked = at_now;
  return true;
}

// Entries past their time still count until a lookup or the bound removes them.
std::size_t KnownKeys::accepted_count() {
  std::lock_guard lock(mu_);
  return accepted_order_.size();
}

}  // namespace qx::server::http
