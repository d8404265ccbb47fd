// From the change notification to the watch daemon: the watcher's handler
// passes paths into a bounded channel without ever waiting, and whenever a
// path may have been lost it records a durable full rescan of every watched
// root instead, so a lost notification never becomes a lost change.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mcp-server/watch/fs_watcher.hpp"
#include "mcp-server/watch/pending_roots.hpp"
#include "mcp-server/watch/watch_targets.hpp"

namespace qx::server {

// The roots the daemon watches, replaced on every reload; the handler only
// copies them.
class WatchedRoots {
 public:
  void replace(std::vector<std::string> roots);
  std::vector<std::string> copy() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> roots_;
};

enum class SendOutcome { Sent, Full, Closed };

// A bounded channel of paths from the watcher's thread to the daemon.
class PathChannel {
 public:
  explicit PathChannel(std::size_t capacity) : capacity_(capacity) {}

  // Never waits.
  SendOutcome try_send(std::string path);
  // The next path; none after the time passes, or once the channel is
  // closed and empty.
  std::optional<std::string> receive_for(std::chrono::milliseconds wait);
  // The receiving side is gone: later sends fail.
  void close();
  bool closed() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> paths_;
  bool closed_ = false;
};

// Records that a root needs a full rescan; true when it was saved.
using RootRescanMarker = std::function<bool(const std::string& root)>;
// The durable dirty-file state's marker.
RootRescanMarker durable_root_rescan_marker();

// The watcher's handler: paths in order into the channel; at the first
// path that does not fit (or with the receiver gone) the rest of that
// notification is dropped and every root gets a durable rescan request. A
// watcher error is a fidelity loss.
void forward_watch_events(const FsNotification& notification, const WatchedRoots& roots,
                          PathChannel& channel, const RootRescanMarker& mark_root);

// Every root gets a durable rescan request; one warning names the reason.
void schedule_rescans_after_fidelity_loss(const std::vector<std::string>& roots,
                                          std::size_t count, const std::string& reason,
                                          const RootRescanMarker& mark_root);

// Changed paths of one root (as text, in arrival order) recorded in the
// durable dirty-file state, then gathered in the root's pending entry. A
// path whose exact version could not be kept asks for a durable full
// rescan, with a warning.
void record_root_changes(const WatchTarget& project, const std::vector<std::string>& texts,
                         PendingRoots& pending, const RootRescanMarker& mark_root);

// Which folders of the watched checkouts Git keeps (types::is_git_folder:
// .git in any case, or one Git opens as a repository, a bare clone among
// them): the watcher leaves out every event in one, as the walk leaves the
// folder out. Each folder is judged once, so that a burst in a folder costs
// no look per event, and again once an event names the folder itself or
// what makes it a repository (its HEAD, objects, refs or commondir). Shared
// by the daemon's loop and its ingest tasks.
class GitFolders {
 public:
  using Judge = std::function<bool(std::string_view name, const std::filesystem::path& folder)>;
  GitFolders();
  explicit GitFolders(Judge judge) : judge_(std::move(judge)) {}

  // Forgets what the event at `path` may have changed.
  void note_event(std::string_view path);
  // Whether one of the folders of `parts` (an event's path components as a
  // path iterates them, "/" first) past the first `depth` (its root's) is a
  // Git folder; the last component too with `last`, for an event that may
  // name a folder itself.
  bool holds(const std::vector<std::string>& parts, std::size_t depth, bool last);

 private:
  bool is_git_folder(const std::string& folder, std::string_view name);

  // Folders judged beyond this many are judged afresh.
  static constexpr std::size_t kLimit = 4096;
  Judge judge_;
  std::mutex mutex_;
  std::unordered_map<std::string, bool> judged_;
  // Counts the events noted, so that a verdict reached across one is not kept.
  std::uint64_t noted_ = 0;
};

// (path, value) copies for the listed paths that are keys of the map, in
// list order.
std::vector<std::pair<std::string, std::string>> lookup_paths_in_map(
    const std::vector<std::string>& paths, const std::map<std::string, std::string>& map);

}  // namespace qx::server
