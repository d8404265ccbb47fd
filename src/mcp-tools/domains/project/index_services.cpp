#include "mcp-tools/domains/project/index_services.hpp"

#include <chrono>

#include "mcp-client/state_file.hpp"

namespace qx::tools {

bool BackgroundIndexRuns::try_begin(const std::string& folder_key) {
  std::lock_guard lock(mu_);
  return folders_.insert(folder_key).second;
}

void BackgroundIndexRuns::end(const std::string& folder_key) {
  std::lock_guard lock(mu_);
  folders_.erase(folder_key);
}

bool BackgroundIndexRuns::running(const std::string& folder_key) const {
  std::lock_guard lock(mu_);
  return folders_.contains(folder_key);
}

ProjectIndexServices ProjectIndexServices::for_process() {
  static const auto process_runs = std::make_shared<BackgroundIndexRuns>();
  ProjectIndexServices s;
  s.runtime = types::Runtime::current();
  s.ingest = std::make_shared<LocalRefreshIngest>();
  s.home = [] { return client::user_home_folder(); };
  s.utc_now = [] { return std::chrono::system_clock::now(); };
  s.index_state = std::make_shared<RegistryFileIndexState>(s.home, s.utc_now);
  s.bindings = std::make_shared<LocalCheckoutBindings>();
  s.checkout_scope = client::CheckoutScopeSources::for_process();
  s.runs = process_runs;
  return s;
}

}  // namespace qx::tools
