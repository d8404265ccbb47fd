#include "mcp-server/watch/watch_daemon.hpp"

#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>
#include <optional>
#include <random>
#include <string_view>
#include <thread>

#include "mcp-client/checkout/checkout_locator.hpp"
#include "mcp-client/credentials.hpp"
#include "mcp-client/ingest/file_classification.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-server/hook_handlers/drain_attestation.hpp"
#include "mcp-server/shared/console.hpp"
#include "mcp-server/watch/bridge_heartbeat.hpp"
#include "mcp-server/watch/dirty_sweep.hpp"
#include "mcp-server/watch/hosted_refresh.hpp"
#include "mcp-server/watch/watch_catch_up.hpp"
#include "mcp-server/watch/watch_control.hpp"
#include "mcp-server/watch/watch_events.hpp"
#include "mcp-server/watch/watch_ingest.hpp"
#include "mcp-server/watch/watch_lock.hpp"
#include "mcp-session/dirty_files.hpp"
#include "mcp-session/watch_guards.hpp"
#include "mcp-tools/domains/keeper/keeper_log.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kWatchDisabledMessage =
    "Quorvelantrix watch is disabled (QUORVELANTRIX_WATCH=0).\n";
constexpr std::string_view kWatchLockedOutMessage =
    "Another Quorvelantrix watcher is already running on this machine.\n";
constexpr std::size_t kWatchChannelCapacity = 4096;
// Most paths taken from the channel in one pass of the loop.
constexpr std::size_t kWatchEventBatch = 256;
// The initial sweep may hold up the start by this much at most.
constexpr auto kInitialSweepLimit = 10s;

// Path components as a path iterator names them, without empty and "."
// entries, so that "/a/b/" and "/a/./b" compare equal to "/a/b".
std::vector<std::string> event_path_components(const std::string& text) {
  std::vector<std::string> parts;
  for (const fs::path& part : fs::path(text)) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    parts.push_back(name);
  }
  return parts;
}

bool root_holds_components(const std::vector<std::string>& root,
                           const std::vector<std::string>& path) {
  if (root.size() > path.size()) return false;
  for (std::size_t i = 0; i < root.size(); ++i) {
    if (root[i] != path[i]) return false;
  }
  return true;
}

// Forgets the durable records of paths that are not to go up.
void forget_dirty_paths(const std::string& key, const std::vector<std::string>& paths) {
  (void)session::update_dirty_files_state([&](session::DirtyFilesState& document) {
    std::map<std::string, std::string> versions;
    for (auto& [path, version] :
         lookup_paths_in_map(paths, session::snapshot_dirty_workspace(document, key).files)) {
      versions.emplace(std::move(path), std::move(version));
    }
    session::clear_settled_dirty_files(document, key, versions);
    return !versions.empty();
  });
}

// An event in a folder that became a repository only after the event came
// (the first files `git init` writes come before its objects folder, and
// the folder's own event before anything in it) is left out when its
// root's changes are handed on, and its durable record forgotten: it never
// goes up, and a delta refusing it would rescan the whole checkout.
ChangedPathsIngest leaving_git_folders_out(ChangedPathsIngest ingest,
                                           std::shared_ptr<GitFolders> git) {
  return [ingest = std::move(ingest), git = std::move(git)](
             const WatchTarget& project, const std::vector<std::string>& paths,
             bool full_rescan) -> std::optional<DirtyBatch> {
    const std::vector<std::string> root = event_path_components(project.path);
    std::vector<std::string> kept;
    std::vector<std::string> left;
    for (const std::string& path : paths) {
      const std::vector<std::string> parts = event_path_components(path);
      const bool below = path.starts_with('/') && !root.empty() && parts.size() > root.size() &&
                         root_holds_components(root, parts);
      (below && git->holds(parts, root.size(), true) ? left : kept).push_back(path);
    }
    if (left.empty()) return ingest(project, paths, full_rescan);
    forget_dirty_paths(watch_target_key(project).path, left);
    if (kept.empty() && !full_rescan) return std::nullopt;
    return ingest(project, kept, full_rescan);
  };
}

// The daemon's hold on `watch.lock`: the guard deletes the heartbeat (when
// still ours) and unlocks; the descriptor is closed after it.
struct HeldWatchLock {
  int fd = -1;
  WatchDaemonIdentity identity;
  std::unique_ptr<session::WatchLockGuard> guard;

  HeldWatchLock() = default;
  HeldWatchLock(const HeldWatchLock&) = delete;
  HeldWatchLock& operator=(const HeldWatchLock&) = delete;
  ~HeldWatchLock() {
    guard.reset();
    if (fd >= 0) ::close(fd);
  }
};

std::unique_ptr<HeldWatchLock> take_watch_lock() {
  if (!client::user_home_folder()) return nullptr;
  const fs::path folder = client::quorvelantrix_folder();
  const int fd = open_watch_lock(folder);
  if (fd < 0) return nullptr;
  if (!try_lock_watch_file(fd)) {
    ::close(fd);
    return nullptr;
  }
  // Nothing is kept in the lock file itself; a failed truncation is harmless.
  while (::ftruncate(fd, 0) != 0 && errno == EINTR) {
  }
  auto held = std::make_unique<HeldWatchLock>();
  held->fd = fd;
  held->identity = WatchDaemonIdentity{folder / kWatchHeartbeatFile, types::Uuid::new_v4(),
                                       static_cast<std::uint32_t>(::getpid())};
  write_watch_heartbeat(held->identity, 0);
  held->guard = std::make_unique<session::WatchLockGuard>(
      held->identity.heartbeat_path, held->identity.owner_id, fd, held->identity.pid);
  return held;
}

// Background work goes to the runtime's blocking pool and is never awaited.
void spawn_watch_task(std::function<void()> work) {
  if (auto* runtime = types::Runtime::current()) {
    runtime->spawn_blocking(std::move(work)).detach();
    return;
  }
  std::thread(std::move(work)).detach();
}

// A task that throws must still free its busy flag, or its kind would never
// run again.
void run_watch_task_guarded(const char* what, const std::function<void()>& work,
                            const std::shared_ptr<std::atomic<bool>>& busy) {
  try {
    work();
  } catch (const std::exception& e) {
    tools::keeper_log(tools::KeeperLevel::Debug, std::string("watch: ") + what + " failed",
                      {{"error", e.what()}});
  }
  if (busy) busy->store(false);
}

// A fixed schedule: a tick missed while the loop was busy is skipped.
struct WatchInterval {
  std::chrono::steady_clock::duration period;
  std::chrono::steady_clock::time_point due;

  bool ready(std::chrono::steady_clock::time_point now) const { return now >= due; }
  void fire(std::chrono::steady_clock::time_point now) {
    const auto late = now - due;
    due += period * (late / period + 1);
  }
};

class WatchDaemon {
 public:
  WatchDaemon(const WatchServices& services, client::McpClient client, HeldWatchLock& lock)
      : services_(services), client_(std::move(client)), lock_(lock) {}

  void run();

 private:
  enum Source : std::size_t {
    kChannel,
    kControl,
    kSweep,
    kRemap,
    kHeartbeat,
    kHostedHeartbeat,
    kHostedRefresh,
    kSourceCount
  };

  bool handle(Source source, std::chrono::steady_clock::time_point now);
  void handle_file_events(const std::vector<std::string>& paths);
  bool control_tick();
  void reload_mapping();
  void spawn_catch_up(const std::set<std::string>* before = nullptr);
  void spawn_sweep();
  void spawn_hosted_heartbeat();
  void spawn_hosted_refresh();
  void shut_down();

  const WatchServices& services_;
  client::McpClient client_;
  HeldWatchLock& lock_;
  ChangedPathsIngest ingest_;

  std::vector<WatchTarget> projects_;
  std::shared_ptr<WatchedRoots> watched_roots_ = std::make_shared<WatchedRoots>();
  std::shared_ptr<PathChannel> channel_ = std::make_shared<PathChannel>(kWatchChannelCapacity);
  std::unique_ptr<FsWatcher> watcher_;
  std::set<std::string> watching_;
  std::shared_ptr<PendingRoots> pending_ = std::make_shared<PendingRoots>();
  std::shared_ptr<InFlightRoots> in_flight_ = std::make_shared<InFlightRoots>();
  std::shared_ptr<std::atomic<bool>> sweep_busy_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> heartbeat_busy_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> refresh_busy_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> hosted_available_ = std::make_shared<std::atomic<bool>>(true);
  std::array<WatchInterval, kSourceCount> intervals_{};
  std::optional<std::string> held_path_;
  RootRescanMarker mark_root_ = durable_root_rescan_marker();
  std::shared_ptr<GitFolders> git_folders_ = std::make_shared<GitFolders>();
};

// The watched roots are the durable state's keys, so that a rescan marked
// after a lost event is the one the sweep finds.
std::vector<std::string> durable_root_keys(const std::vector<WatchTarget>& projects) {
  std::vector<std::string> keys;
  keys.reserve(projects.size());
  for (const WatchTarget& project : projects) keys.push_back(watch_target_key(project).path);
  return keys;
}

void WatchDaemon::run() {
  projects_ = collect_watch_targets();
  write_watch_heartbeat(lock_.identity, projects_.size());
  services_.print(console_text("Quorvelantrix watch started \u2014 monitoring ") +
                  std::to_string(projects_.size()) +
                  " mapped project(s). Edits re-ingest automatically (debounce " +
                  client::format_delay(kPendingDebounce) + ").\n");

  watched_roots_->replace(durable_root_keys(projects_));
  auto started = services_.start_watcher(
      [roots = watched_roots_, channel = channel_, mark = mark_root_](const FsNotification& note) {
        forward_watch_events(note, *roots, *channel, mark);
      });
  if (started) {
    watcher_ = std::move(*started);
    if (services_.reconcile) services_.reconcile(*watcher_, watching_, projects_);
  } else {
    // Without a watcher no event can arrive: the channel's sending side is
    // gone, which ends the daemon like any closed channel.
    tools::keeper_log(tools::KeeperLevel::Warn, "watch: could not start the file watcher",
                      {{"error", started.error()}});
    channel_->close();
  }
  if (services_.changed_paths_ingest) {
    ingest_ = leaving_git_folders_out(services_.changed_paths_ingest(client_), git_folders_);
  }
  spawn_catch_up();

  hooks::DrainContext initial;
  initial.cut.deadline = types::Deadline::after(kInitialSweepLimit);
  sweep_durable_dirty_state(client_, projects_, *pending_, initial);

  const auto start = std::chrono::steady_clock::now();
  const WatchPeriods& p = services_.periods;
  intervals_[kControl] = {p.control, start};
  intervals_[kSweep] = {p.sweep, start + p.sweep};
  intervals_[kRemap] = {p.remap, start};
  intervals_[kHeartbeat] = {p.heartbeat, start};
  intervals_[kHostedHeartbeat] = {p.hosted_heartbeat, start};
  intervals_[kHostedRefresh] = {p.hosted_refresh, start};

  std::mt19937 pick{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> first(0, kSourceCount - 1);
  for (;;) {
    if (!held_path_) held_path_ = channel_->receive_for(0ms);
    const auto now = std::chrono::steady_clock::now();
    std::optional<Source> chosen;
    const std::size_t offset = first(pick);
    for (std::size_t i = 0; i < kSourceCount && !chosen; ++i) {
      const auto source = static_cast<Source>((offset + i) % kSourceCount);
      const bool ready =
          source == kChannel ? (held_path_ || channel_->closed()) : intervals_[source].ready(now);
      if (ready) chosen = source;
    }
    if (chosen) {
      if (!handle(*chosen, now)) break;
      continue;
    }
    auto next = intervals_[kControl].due;
    for (std::size_t s = kControl; s < kSourceCount; ++s) next = std::min(next, intervals_[s].due);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now);
    held_path_ = channel_->receive_for(std::max(wait, 1ms));
  }
  shut_down();
}

// False when the daemon is to stop.
bool WatchDaemon::handle(Source source, std::chrono::steady_clock::time_point now) {
  if (source == kChannel) {
    if (!held_path_) return false;  // closed and drained
    std::vector<std::string> paths{std::move(*held_path_)};
    held_path_.reset();
    // Paths already waiting share one durable write per root: a write per
    // path would leave a burst queued for minutes.
    while (paths.size() < kWatchEventBatch) {
      auto next = channel_->receive_for(0ms);
      if (!next) break;
      paths.push_back(std::move(*next));
    }
    handle_file_events(paths);
    return true;
  }
  intervals_[source].fire(now);
  switch (source) {
    case kControl:
      return control_tick();
    case kSweep:
      spawn_sweep();
      break;
    case kRemap:
      reload_mapping();
      break;
    case kHeartbeat:
      write_watch_heartbeat(lock_.identity, projects_.size());
      break;
    case kHostedHeartbeat:
      spawn_hosted_heartbeat();
      break;
    case kHostedRefresh:
      spawn_hosted_refresh();
      break;
    default:
      break;
  }
  return true;
}

void WatchDaemon::handle_file_events(const std::vector<std::string>& paths) {
  struct OwnedEvent {
    const WatchTarget* owner;
    std::string text;
  };
  std::vector<OwnedEvent> events;
  for (const std::string& path : paths) {
    git_folders_->note_event(path);
    if (const WatchTarget* owner = watch_event_owner(projects_, path, git_folders_.get())) {
      events.push_back({owner, types::utf8_lossy(path)});
    }
  }
  // Runs of one root, in arrival order.
  for (std::size_t begin = 0; begin < events.size();) {
    const WatchTarget project = *events[begin].owner;
    std::size_t end = begin;
    std::vector<std::string> texts;
    while (end < events.size() && events[end].owner == events[begin].owner) {
      texts.push_back(events[end++].text);
    }
    record_root_changes(project, texts, *pending_, mark_root_);
    begin = end;
  }
}

bool WatchDaemon::control_tick() {
  if (client::user_home_folder()) {
    const fs::path folder = client::quorvelantrix_folder();
    if (consume_stop_request(folder, lock_.identity)) {
      tools::keeper_log(tools::KeeperLevel::Info, "watch: received managed graceful stop request");
      return false;
    }
    if (consume_reload_request(folder)) {
      reload_mapping();
      tools::keeper_log(tools::KeeperLevel::Info, "watch: reloaded managed checkout mappings",
                        {{"targets", std::to_string(projects_.size())}});
    }
  }
  if (ingest_) flush_due_roots(pending_, in_flight_, ingest_, spawn_watch_task);
  return true;
}

void WatchDaemon::reload_mapping() {
  const std::set<std::string> watched_before = watching_;
  projects_ = collect_watch_targets();
  watched_roots_->replace(durable_root_keys(projects_));
  if (watcher_ && services_.reconcile) services_.reconcile(*watcher_, watching_, projects_);
  write_watch_heartbeat(lock_.identity, projects_.size());
  // A root bound or indexed again since the last reload saw no event
  // between then and its watch.
  spawn_catch_up(&watched_before);
}

// Once, for the roots now watched: an edit from here on is an event, one
// made before is found by comparing with the last index. At a reload, for
// the roots not watched before it (`before`) only. Off the loop, so that a
// large checkout holds up neither events nor ticks.
void WatchDaemon::spawn_catch_up(const std::set<std::string>* before) {
  std::vector<WatchTarget> roots;
  for (const WatchTarget& project : projects_) {
    if (watching_.contains(project.path) &&
        (before == nullptr || !before->contains(project.path))) {
      roots.push_back(project);
    }
  }
  if (roots.empty()) return;
  spawn_watch_task([roots = std::move(roots), pending = pending_, mark = mark_root_] {
    run_watch_task_guarded(
        "catch-up", [&] { catch_up_watched_roots(roots, *pending, mark); }, nullptr);
  });
}

void WatchDaemon::spawn_sweep() {
  bool idle = false;
  if (!sweep_busy_->compare_exchange_strong(idle, true)) return;
  spawn_watch_task(
      [client = client_, projects = projects_, pending = pending_, busy = sweep_busy_] {
        run_watch_task_guarded(
            "sweep", [&] { sweep_durable_dirty_state(client, projects, *pending); }, busy);
      });
}

void WatchDaemon::spawn_hosted_heartbeat() {
  if (!hosted_available_->load()) return;
  bool idle = false;
  if (!heartbeat_busy_->compare_exchange_strong(idle, true)) return;
  spawn_watch_task([client = client_, projects = projects_, owner = lock_.identity.owner_id,
                    available = hosted_available_, busy = heartbeat_busy_,
                    build = services_.checkout_record] {
    run_watch_task_guarded(
        "hosted heartbeat",
        [&] { publish_bridge_heartbeat(client, projects, owner, *available, *busy, build); }, busy);
  });
}

void WatchDaemon::spawn_hosted_refresh() {
  if (!hosted_available_->load() || !services_.hosted_refresh) return;
  bool idle = false;
  if (!refresh_busy_->compare_exchange_strong(idle, true)) return;
  spawn_watch_task([client = client_, projects = projects_, owner = lock_.identity.owner_id,
                    available = hosted_available_, busy = refresh_busy_,
                    refresh = services_.hosted_refresh] {
    run_watch_task_guarded(
        "hosted refresh", [&] { refresh(client, projects, owner, *available, *busy); }, busy);
  });
}

void WatchDaemon::shut_down() {
  // Late notifications must fail rather than queue for nobody.
  channel_->close();
  lock_.guard.reset();
  if (lock_.fd >= 0) ::close(lock_.fd);
  lock_.fd = -1;
  watcher_.reset();
}

void print_watch_message(const std::string& text) { (void)types::write_fully(STDERR_FILENO, text); }

}  // namespace

const WatchTarget* watch_event_owner(const std::vector<WatchTarget>& projects,
                                     const std::string& path, GitFolders* git) {
  const std::vector<std::string> parts = event_path_components(path);
  const WatchTarget* owner = nullptr;
  std::size_t depth = 0;
  for (const WatchTarget& project : projects) {
    const std::vector<std::string> root = event_path_components(project.path);
    if (root.empty() || !root_holds_components(root, parts)) continue;
    if (owner == nullptr || root.size() > depth) {
      owner = &project;
      depth = root.size();
    }
  }
  if (owner == nullptr) return nullptr;
  // Only what lies below the root counts: a checkout kept inside a folder
  // named like a build folder is still watched.
  std::string below;
  for (std::size_t i = depth; i < parts.size(); ++i) {
    if (!below.empty()) below += '/';
    below += parts[i];
  }
  if (client::is_left_out_below(owner->path, below)) return nullptr;
  if (git != nullptr && git->holds(parts, depth, false)) return nullptr;
  return owner;
}

WatchServices default_watch_services() {
  WatchServices services;
  services.print = print_watch_message;
  services.changed_paths_ingest = [](const client::McpClient& client) {
    return changed_paths_ingest_for(client);
  };
  services.reconcile = reconcile_watched_roots;
  services.checkout_record = sync_bridge_checkout_builder();
  services.hosted_refresh = [build = services.checkout_record](
                                const client::McpClient& client,
                                const std::vector<WatchTarget>& projects,
                                const types::Uuid& owner_id, std::atomic<bool>& hosted_available,
                                std::atomic<bool>& refresh_busy) {
    run_hosted_refresh_task(client, projects, owner_id, hosted_available, refresh_busy, build,
                            spawn_watch_task);
  };
  return services;
}

void run_watch(const WatchServices& given) {
  WatchServices services = given;
  if (!services.print) services.print = print_watch_message;
  if (!watch_env_enabled()) {
    services.print(std::string(kWatchDisabledMessage));
    return;
  }
  std::unique_ptr<HeldWatchLock> lock = take_watch_lock();
  if (!lock) {
    services.print(std::string(kWatchLockedOutMessage));
    return;
  }
  auto config = client::load_api_credentials(services.env);
  if (!config) {
    services.print("Quorvelantrix watch: no credentials (" + types::to_string(config.error()) +
                   "). Run `quorvelantrix-mcp setup` first.\n");
    return;  // dropping the lock removes our heartbeat and unlocks
  }
  auto client = client::new_mcp_client(std::move(*config), services.client_options);
  if (!client) {
    // Without a client nothing can be uploaded; end as a stop would.
    tools::keeper_log(tools::KeeperLevel::Warn, "watch: could not build the API client",
                      {{"error", client.error()}});
    return;
  }
  WatchDaemon daemon(services, std::move(*client), *lock);
  daemon.run();
}

}  // namespace qx::server
