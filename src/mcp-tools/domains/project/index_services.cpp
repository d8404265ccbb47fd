/*
 * Keeps the record of background index runs behind one mutex and assembles the services that the
 * index roads use. A run claims its folder with try_begin and gives it back with end; a follower
 * takes the waiting slot with try_follow, then blocks in begin_following until it can take the
 * folder over.
 */
#include "mcp-tools/domains/project/index_services.hpp"

#include <chrono>

#include "mcp-client/state_file.hpp"

namespace qx::tools {

bool BackgroundIndexRuns::try_begin(const std::string& folder_key, const types::Uuid& project_id) {
  std::lock_guard lock(mu_);
  return folders_.emplace(folder_key, project_id).second;
}

void BackgroundIndexRuns::end(const std::string& folder_key) {
  {
    std::lock_guard lock(mu_);
    folders_.erase(folder_key);
  }
  ended_.notify_all();
}

bool BackgroundIndexRuns::running(const std::string& folder_key) const {
  std::lock_guard lock(mu_);
  return folders_.contains(folder_key);
}

std::optional<types::Uuid> BackgroundIndexRuns::project_of(const std::string& folder_key) const {
  std::lock_guard lock(mu_);
  const auto it = folders_.find(folder_key);
  if (it == folders_.end()) return std::nullopt;
  return it->second;
}

bool BackgroundIndexRuns::try_follow(const std::string& folder_key) {
  std::lock_guard lock(mu_);
  return followed_.insert(folder_key).second;
}

// `busy` is called with mu_ held, so it must not call back into this object: the mutex is not
// recursive.
bool BackgroundIndexRuns::begin_following(const std::string& folder_key,
                                          const types::Uuid& project_id,
                                          const std::function<bool()>& busy, std::stop_token stop) {
  // The folder's end wakes the follower; another ingest of the project
  // ending does not, so that is looked at again now and then.
  constexpr auto kLookAgain = std::chrono::milliseconds(100);
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    if (!folders_.contains(folder_key) && !busy()) {
      // The waiting slot is given up and the folder taken under one lock, so no try_begin can slip
      // in between; from then on another follower may queue.
      followed_.erase(folder_key);
      folders_.emplace(folder_key, project_id);
      return true;
    }
    ended_.wait_for(lock, stop, kLookAgain, [] { return false; });
  }
  followed_.erase(folder_key);
  return false;
}

ProjectIndexServices ProjectIndexServices::for_process() {
  // Static, because a new record per call would not know of the runs that earlier calls started.
  static const auto process_runs = std::make_shared<BackgroundIndexRuns>();
  ProjectIndexServices s;
  s.runtime = types::Runtime::current();
  s.ingest = std::make_shared<LocalRefreshIngest>();
  s.home = [] { return client::user_home_folder(); };
  s.utc_now = [] { return std::chrono::system_clock::now(); };
  // Built from home and utc_now, so both must be set before this line.
  s.index_state = std::make_shared<RegistryFileIndexState>(s.home, s.utc_now);
  s.bindings = std::make_shared<LocalCheckoutBindings>();
  s.checkout_scope = client::CheckoutScopeSources::for_process();
  s.runs = process_runs;
  return s;
}

}  // namespace qx::tools
