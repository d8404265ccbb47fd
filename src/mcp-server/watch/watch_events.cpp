/*
 * Carries file notifications from the watcher's callback to the daemon loop and on into the
 * durable dirty state and the pending roots. The callback queues paths in a bounded channel that
 * it never waits on; when a path cannot be queued, or the watcher reports an error, the watched
 * roots are marked for a full rescan instead. The loop drains the channel and records the changes
 * per root. A cache of judged folders, kept current by the same events, tells which paths lie in
 * folders Git keeps.
 */
#include "mcp-server/watch/watch_events.hpp"

#include <algorithm>
#include <array>

#include "mcp-session/dirty_files.hpp"
#include "mcp-tools/domains/keeper/keeper_log.hpp"
#include "mcp-types/files/upload_policy.hpp"

namespace qx::server {

void WatchedRoots::replace(std::vector<std::string> roots) {
  std::lock_guard lock(mutex_);
  roots_ = std::move(roots);
}

std::vector<std::string> WatchedRoots::copy() const {
  std::lock_guard lock(mutex_);
  return roots_;
}

// Never waits for room: a full or closed channel is reported at once, and the caller must make up
// for the path that was not queued.
SendOutcome PathChannel::try_send(std::string path) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return SendOutcome::Closed;
    if (paths_.size() >= capacity_) return SendOutcome::Full;
    paths_.push_back(std::move(path));
  }
  // Notified after the lock is released, so that the woken receiver need not wait for it.
  ready_.notify_one();
  return SendOutcome::Sent;
}

std::optional<std::string> PathChannel::receive_for(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  // The condition is checked before any waiting, so a wait of 0 ms is a plain poll. Closing does
  // not discard what is queued: with two paths left at the close, two calls return them and the
  // third returns none without waiting.
  ready_.wait_for(lock, wait, [&] { return !paths_.empty() || closed_; });
  if (paths_.empty()) return std::nullopt;
  std::string path = std::move(paths_.front());
  paths_.pop_front();
  return path;
}

void PathChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  // All waiters are woken, as none may go on waiting for a path that can no longer come.
  ready_.notify_all();
}

bool PathChannel::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

RootRescanMarker durable_root_rescan_marker() {
  // Under the key the sweep and the ingest read, or the mark would go
  // unseen for a root mapped through a link.
  return [](const std::string& root) {
    return session::mark_workspace_for_full_rescan(watch_root_key(root));
  };
}

namespace {

std::size_t mark_every_root(const std::vector<std::string>& roots, std::size_t count,
                            const RootRescanMarker& mark_root) {
  std::size_t persisted = 0;
  for (std::size_t i = 0; i < count && i < roots.size(); ++i) {
    // A root that cannot be marked is left out of the tally but does not keep the later ones from
    // being marked.
    if (mark_root(roots[i])) ++persisted;
  }
  return persisted;
}

}  // namespace

void schedule_rescans_after_fidelity_loss(const std::vector<std::string>& roots,
                                          std::size_t count, const std::string& reason,
                                          const RootRescanMarker& mark_root) {
  const std::size_t persisted = mark_every_root(roots, count, mark_root);
  tools::keeper_log(tools::KeeperLevel::Warn,
                    "watch: filesystem notification fidelity lost; scheduled durable full rescans",
                    {{"reason", reason},
                     {"targets", std::to_string(count)},
                     {"persisted", std::to_string(persisted)}});
}

void forward_watch_events(const FsNotification& notification, const WatchedRoots& roots,
                          PathChannel& channel, const RootRescanMarker& mark_root) {
  // Works on a copy, so that the durable marking below does not hold the lock that a mapping
  // reload needs to replace the roots.
  const std::vector<std::string> copied = roots.copy();
  if (const auto* error = std::get_if<FsWatchError>(&notification)) {
    schedule_rescans_after_fidelity_loss(copied, copied.size(), error->message, mark_root);
    return;
  }
  for (const std::string& path : std::get<FsEvent>(notification).paths) {
    if (channel.try_send(path) == SendOutcome::Sent) continue;
    const std::size_t persisted = mark_every_root(copied, copied.size(), mark_root);
    tools::keeper_log(tools::KeeperLevel::Warn,
                      "watch: notify channel overflow/disconnect; durable full rescans required",
                      {{"targets", std::to_string(copied.size())},
                       {"persisted", std::to_string(persisted)}});
    // The remaining paths are not tried, since the rescans cover them. If the third of five paths
    // is refused, the first two stay queued and the last two are dropped.
    return;
  }
}

void record_root_changes(const WatchTarget& project, const std::vector<std::string>& texts,
                         PendingRoots& pending, const RootRescanMarker& mark_root) {
  // The hooks and the sweep key the durable state by the canonical root.
  const std::string key = watch_target_key(project).path;
  const std::map<std::string, std::string> versions = session::record_dirty_paths(key, texts);
  // Set by the first path without an exact version, so the root is marked at most once per call:
  // three such paths give one mark and three log entries.
  std::optional<bool> persisted;
  for (const std::string& text : texts) {
    const bool exact = versions.contains(text);
    if (!exact) {
      if (!persisted) persisted = mark_root(key);
      tools::keeper_log(tools::KeeperLevel::Warn,
                        "watch: could not retain an exact dirty version; requiring a full rescan",
                        {{"project_id", project.project_id.to_string()},
                         {"path", text},
                         {"persisted", *persisted ? "true" : "false"}});
    }
    pending.note_changed_path(project, text, exact);
  }
}

GitFolders::GitFolders()
    : judge_([](std::string_view name, const std::filesystem::path& folder) {
        return types::is_git_folder(name, folder);
      }) {}

// Drops the cached judgement of the path itself and, when its name is one of the marks, that of
// its parent: "/a/b/HEAD/" clears "/a/b/HEAD" and "/a/b".
void GitFolders::note_event(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return;
  static constexpr std::array<std::string_view, 4> kMarks = {"HEAD", "objects", "refs",
                                                             "commondir"};
  const std::string_view name = path.substr(slash + 1);
  std::lock_guard lock(mutex_);
  // Counted even when nothing is cached, so that a judgement now being made without the lock is
  // not stored as current.
  ++noted_;
  judged_.erase(std::string(path));
  if (std::find(kMarks.begin(), kMarks.end(), name) != kMarks.end()) {
    judged_.erase(std::string(path.substr(0, slash == 0 ? 1 : slash)));
  }
}

// Judges only folders below the first `depth` components. For "/a/x/y" with root "/a", the parts
// are "/", "a", "x", "y" and `depth` is 2: "/a/x" is judged, and "/a/x/y" only when `last` is set.
bool GitFolders::holds(const std::vector<std::string>& parts, std::size_t depth, bool last) {
  std::string folder;
  const std::size_t end = parts.empty() || last ? parts.size() : parts.size() - 1;
  for (std::size_t i = 0; i < end; ++i) {
    // Written as the events write their paths, so that an event names the
    // very folder judged.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    folder += parts[i];
    if (i >= depth && is_git_folder(folder, parts[i])) return true;
  }
  return false;
}

bool GitFolders::is_git_folder(const std::string& folder, std::string_view name) {
  std::uint64_t noted = 0;
  {
    std::lock_guard lock(mutex_);
    if (auto it = judged_.find(folder); it != judged_.end()) return it->second;
    noted = noted_;
  }
  // Judged without the lock, as a look at the folder may block.
  const bool git = judge_(name, std::filesystem::path(folder));
  std::lock_guard lock(mutex_);
  // An event arrived during the look, so the answer may already be outdated: it is returned but
  // not cached.
  if (noted != noted_) return git;
  // Emptying the whole cache keeps it bounded and costs no more than judging folders again.
  if (judged_.size() >= kLimit) judged_.clear();
  judged_.emplace(folder, git);
  return git;
}

std::vector<std::pair<std::string, std::string>> lookup_paths_in_map(
    const std::vector<std::string>& paths, const std::map<std::string, std::string>& map) {
  std::vector<std::pair<std::string, std::string>> found;
  for (const std::string& path : paths) {
    // Paths without an entry are skipped and a repeated path is found again. The pairs are copies,
    // so a caller may move out of them.
    if (auto it = map.find(path); it != map.end()) found.emplace_back(it->first, it->second);
  }
  return found;
}

}  // namespace qx::server
