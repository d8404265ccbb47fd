// The `watch` daemon: one per user, it keeps every mapped checkout of the
// machine fresh in the service's index. File events are recorded durably,
// gathered per checkout root and handed to targeted ingests; the durable
// dirty state is swept, the mapping reloaded, the heartbeat file kept fresh,
// and the hosted bridge endpoints served while the service offers them.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-server/watch/fs_watcher.hpp"
#include "mcp-server/watch/pending_roots.hpp"
#include "mcp-server/watch/watch_events.hpp"
#include "mcp-server/watch/watch_targets.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::server {

// The main loop's fixed periods.
struct WatchPeriods {
  std::chrono::milliseconds control{500};
  std::chrono::milliseconds sweep{5'000};
  std::chrono::milliseconds remap{120'000};
  std::chrono::milliseconds heartbeat{60'000};
  std::chrono::milliseconds hosted_heartbeat{60'000};
  std::chrono::milliseconds hosted_refresh{30'000};
};

// Keeps the watcher's roots in line with the projects; `watched` is the set
// of roots it watches now, owned by the daemon and changed only here.
using WatchReconciler = std::function<void(FsWatcher& watcher, std::set<std::string>& watched,
                                           const std::vector<WatchTarget>& projects)>;

// Claims and carries out the service's refresh requests for the projects;
// may clear `hosted_available` for good. The daemon frees the busy flag
// when it returns.
using HostedRefreshTask =
    std::function<void(const client::McpClient& client, const std::vector<WatchTarget>& projects,
                       const types::Uuid& owner_id, std::atomic<bool>& hosted_available,
                       std::atomic<bool>& refresh_busy)>;

using WatcherStarter =
    std::function<Result<std::unique_ptr<FsWatcher>, std::string>(FsWatcher::Handler handler)>;

struct WatchServices {
  // Where the credentials are read from.
  types::Environment env = types::process_environment();
  // The start-up messages; standard error in the command.
  std::function<void(const std::string& text)> print;
  // The targeted ingest of one root, made once from the daemon's client.
  std::function<ChangedPathsIngest(const client::McpClient& client)> changed_paths_ingest;
  WatchReconciler reconcile;
  HostedRefreshTask hosted_refresh;
  // The record a checkout is reported under in the hosted heartbeat.
  CheckoutRecordBuilder checkout_record;
  WatcherStarter start_watcher = [](FsWatcher::Handler handler) {
    return FsWatcher::start(std::move(handler));
  };
  WatchPeriods periods;
  client::McpClientOptions client_options;
};

// What the command runs.
WatchServices default_watch_services();

// The whole command; every way it ends is a success (status 0), its
// messages printed on the way.
void run_watch(const WatchServices& services);

// The project that owns a file event: the deepest mapped root that is a
// component-wise prefix of the path, the earlier one on a tie. None when no
// root holds the path or a component below that root is a skipped entry
// (dependency, build or version-control folder and the like), or, with
// `git`, a folder below it that the event lies in is one Git keeps (a bare
// repository among them).
const WatchTarget* watch_event_owner(const std::vector<WatchTarget>& projects,
                                     const std::string& path, GitFolders* git = nullptr);

}  // namespace qx::server
