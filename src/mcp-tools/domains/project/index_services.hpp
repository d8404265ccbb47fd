// What the `project` tool's index roads reach beyond the client: the
// runtime that carries background index runs, the local ingest, the local
// index registry and the checkout bindings, the clock, how a checkout is
// named to the service, and the folders whose background run is under way.
// The process has one set; tests build their own.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

#include "mcp-client/calls/project_index_status.hpp"
#include "mcp-tools/domains/keeper/index_registry.hpp"
#include "mcp-tools/domains/keeper/keep_warm_refresh.hpp"
#include "mcp-tools/domains/keeper/maintenance_gates.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::tools {

// The folders (by registry key) with a background index run started and not
// yet ended, so that one folder never has two at once, each with its
// project; and per folder at most one run waiting to follow the one under
// way.
class BackgroundIndexRuns {
 public:
  // False while the folder already has one.
  bool try_begin(const std::string& folder_key, const types::Uuid& project_id);
  void end(const std::string& folder_key);
  bool running(const std::string& folder_key) const;
  // The project of the folder's run under way.
  std::optional<types::Uuid> project_of(const std::string& folder_key) const;
  // A run to follow the folder's: false when one already waits.
  bool try_follow(const std::string& folder_key);
  // The follower begins once the folder has no run and `busy` says no more;
  // false, and no follower any more, when `stop` is asked first.
  bool begin_following(const std::string& folder_key, const types::Uuid& project_id,
                       const std::function<bool()>& busy, std::stop_token stop);

 private:
  mutable std::mutex mu_;
  std::condition_variable_any ended_;
  std::map<std::string, types::Uuid, std::less<>> folders_;
  std::set<std::string, std::less<>> followed_;
};

struct ProjectIndexServices {
  types::Runtime* runtime = nullptr;  // none: a run happens before the answer
  std::shared_ptr<const RefreshIngest> ingest;
  std::shared_ptr<const LocalIndexState> index_state;
  std::shared_ptr<const CheckoutBindings> bindings;
  HomeLookup home;  // whose indexed-projects registry
  WallClock utc_now;
  // The installation identity and checkout locator sent with a status
  // read and a refresh request.
  client::CheckoutScopeSources checkout_scope;
  std::shared_ptr<BackgroundIndexRuns> runs;

  // The process's own: its runtime, the real ingest, the user's registry
  // and bindings, the system clock; one set of runs for the whole process.
  static ProjectIndexServices for_process();
};

}  // namespace qx::tools
