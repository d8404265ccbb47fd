/*
 * Turns kernel inotify records into path lists for a handler, using one background thread that
 * reads the queue. Watch descriptors map to a folder path and the roots covering it; that map is
 * shared between the thread and callers of watch and unwatch, under one mutex. Each read becomes a
 * batch built under the lock and delivered after it is released. A folder that appears is watched
 * and listed while the batch is built, so its contents join the same batch. Shutdown goes through
 * an eventfd that wakes the poll, then a join.
 */
#include "mcp-server/watch/fs_watcher.hpp"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace qx::server {

namespace fs = std::filesystem;

namespace {

// IN_ONLYDIR makes adding a watch fail if the path is no longer a directory, and IN_EXCL_UNLINK
// silences files that were unlinked but are still open.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                     IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_EXCL_UNLINK | IN_ONLYDIR;

std::string errno_text(int error) { return std::strerror(error); }

bool is_watch_limit(int error) { return error == ENOSPC || error == ENOMEM; }

std::string watch_limit_message(const std::string& folder) {
  return "inotify watch limit reached at " + folder +
         " (raise fs.inotify.max_user_watches); changes below it are not seen";
}

std::string join_path(const std::string& folder, const char* name) {
  std::string out = folder;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// Compares whole path components: "/a/bc" is not below "/a/b", because the character after the
// prefix is "c" and not a slash. The folder must not be empty.
bool is_at_or_below(const std::string& path, const std::string& folder) {
  if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

// Resetting to -1 makes a second call harmless and matches the value of a descriptor that was
// never opened.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// Lives on the heap so the thread's raw pointer stays valid when ownership moves into the
// FsWatcher. The descriptors and the handler are set before the thread starts; the mutex guards
// the map.
struct FsWatcher::State {
  struct Dir {
    std::string path;
    std::set<std::string> roots;  // the watched roots this folder lies in
  };

  int inotify_fd = -1;
  int stop_fd = -1;
  Handler handler;
  mutable std::mutex mutex;
  // Keyed by watch descriptor. An entry is erased when its watch is dropped, so later records for
  // that descriptor find nothing and are skipped.
  std::unordered_map<int, Dir> dirs;
  std::thread thread;

  ~State() {
    close_fd(inotify_fd);
    close_fd(stop_fd);
  }

  // Watches `top` and the folders below it for `roots`, before listing each
  // folder so that nothing created meanwhile is missed. Entries found on
  // the way go to `found` when given. Only the top may be a link.
  Result<void, std::string> add_tree(const std::string& top, const std::set<std::string>& roots,
                                     std::vector<std::string>* found) {
    std::vector<std::string> pending{top};
    while (!pending.empty()) {
      std::string folder = std::move(pending.back());
      pending.pop_back();
      // Strict handling applies when a caller asks for a root. For a folder discovered through an
      // event, even the top may vanish or be a link, so that failure is skipped instead of
      // reported.
      const bool is_top = folder == top && found == nullptr;
      const std::uint32_t mask = is_top ? kWatchMask : kWatchMask | IN_DONT_FOLLOW;
      const int wd = ::inotify_add_watch(inotify_fd, folder.c_str(), mask);
      if (wd < 0) {
        const int error = errno;
        if (is_watch_limit(error)) return err(watch_limit_message(folder));
        if (is_top) return err("cannot watch " + folder + ": " + errno_text(error));
        continue;  // vanished, unreadable or replaced meanwhile
      }
      // inotify returns the same descriptor for a directory it already watches, so an overlapping
      // root lands in the existing entry and its roots are merged in.
      Dir& dir = dirs[wd];
      dir.path = folder;
      dir.roots.insert(roots.begin(), roots.end());

      DIR* stream = ::opendir(folder.c_str());
      if (stream == nullptr) continue;
      while (const dirent* entry = ::readdir(stream)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        std::string child = join_path(folder, entry->d_name);
        bool is_folder = entry->d_type == DT_DIR;
        // Some filesystems do not fill in the entry type. lstat does not follow links, so a link
        // to a folder is not descended into.
        if (entry->d_type == DT_UNKNOWN) {
          struct stat st{};
          is_folder = ::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (found != nullptr) found->push_back(child);
        if (is_folder) pending.push_back(std::move(child));
      }
      ::closedir(stream);
    }
    return {};
  }

  // The watch goes once its last root is erased. With roots "/a" and "/a/b", dropping "/a" keeps
  // the folders from "/a/b" down.
  void drop_root(const std::string& root) {
    for (auto it = dirs.begin(); it != dirs.end();) {
      it->second.roots.erase(root);
      if (it->second.roots.empty()) {
        ::inotify_rm_watch(inotify_fd, it->first);
        it = dirs.erase(it);
      } else {
        ++it;
      }
    }
  }

  // A folder moved away: its watches would keep reporting the old paths.
  void drop_subtree(const std::string& folder) {
    for (auto it = dirs.begin(); it != dirs.end();) {
      if (is_at_or_below(it->second.path, folder)) {
        ::inotify_rm_watch(inotify_fd, it->first);
        it = dirs.erase(it);
      } else {
        ++it;
      }
    }
  }

  void run() {
    // The records are read in place through a cast, so the buffer needs the alignment of
    // inotify_event.
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        handler(FsWatchError{"waiting for change notifications failed: " + errno_text(errno)});
        return;
      }
      // Stop is checked before the read, so records still queued at shutdown are not delivered.
      if (fds[1].revents != 0) return;
      const ssize_t length = ::read(inotify_fd, buffer, sizeof buffer);
      if (length < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        handler(FsWatchError{"reading change notifications failed: " + errno_text(errno)});
        return;
      }
      // read_batch has released the mutex by the time deliver runs, so the handler can call watch
      // or unwatch without deadlocking.
      deliver(read_batch(buffer, static_cast<std::size_t>(length)));
    }
  }

  struct Batch {
    std::vector<std::string> paths;
    std::vector<std::string> errors;
  };

  // Repeated paths collapse within a batch, so several writes to one file in a single read yield
  // one path.
  Batch read_batch(const char* buffer, std::size_t length) {
    Batch batch;
    std::unordered_set<std::string> seen;
    auto add = [&](std::string path) {
      if (seen.insert(path).second) batch.paths.push_back(std::move(path));
    };
    std::lock_guard lock(mutex);
    for (std::size_t offset = 0; offset + sizeof(inotify_event) <= length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += sizeof(inotify_event) + event->len;
      // Checked before the lookup because an overflow record belongs to no watch; its descriptor
      // is -1.
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        batch.errors.push_back("inotify event queue overflowed; changes were lost");
        continue;
      }
      auto it = dirs.find(event->wd);
      if (it == dirs.end()) continue;
      // The kernel has removed this watch, for example because the folder was deleted; the entry
      // must go too, since the descriptor no longer stands for it.
      if ((event->mask & IN_IGNORED) != 0) {
        dirs.erase(it);
        continue;
      }
      // A record without a name concerns the watched folder itself.
      std::string path = event->len > 0 ? join_path(it->second.path, event->name) : it->second.path;
      if ((event->mask & IN_ISDIR) != 0 && event->len > 0) {
        if ((event->mask & IN_MOVED_FROM) != 0) drop_subtree(path);
        if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
          // add_tree inserts into the map, which may rehash and invalidate the iterator, so the
          // roots are copied first and the iterator is not used afterwards.
          const std::set<std::string> roots = it->second.roots;
          std::vector<std::string> found;
          if (auto added = add_tree(path, roots, &found); !added) {
            batch.errors.push_back(std::move(added).error());
          }
          add(path);
          // Entries created before the new folder's watch existed produce no event of their own,
          // so the listing stands in for them. They are reported even if add_tree stopped at the
          // watch limit.
          for (auto& inner : found) add(std::move(inner));
          continue;
        }
      }
      add(std::move(path));
    }
    return batch;
  }

  void deliver(Batch batch) {
    if (!batch.paths.empty()) handler(FsEvent{std::move(batch.paths)});
    for (auto& message : batch.errors) handler(FsWatchError{std::move(message)});
  }
};

Result<std::unique_ptr<FsWatcher>, std::string> FsWatcher::start(Handler handler) {
  auto state = std::make_unique<State>();
  state->handler = std::move(handler);
  state->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state->inotify_fd < 0) return err("cannot start change notification: " + errno_text(errno));
  state->stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state->stop_fd < 0) return err("cannot start change notification: " + errno_text(errno));
  State* raw = state.get();
  state->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<FsWatcher>(new FsWatcher(std::move(state)));
}

FsWatcher::FsWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The eventfd write makes poll return, and the join must finish before the state closes the
// descriptors the thread uses. It must not run on the watcher's own thread, which cannot join
// itself.
FsWatcher::~FsWatcher() {
  const std::uint64_t one = 1;
  while (::write(state_->stop_fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
  if (state_->thread.joinable()) state_->thread.join();
}

Result<void, std::string> FsWatcher::watch(const fs::path& root) {
  std::error_code ec;
  const std::string key = fs::absolute(root, ec).lexically_normal().string();
  if (ec) return err("cannot watch " + root.string() + ": " + ec.message());
  // Normalizing keeps a trailing slash, so "/src/a/../b/" becomes "/src/b/" and then "/src/b"; the
  // root "/" stays as it is. unwatch has to derive the same text, since roots are matched by
  // string.
  std::string folder = key;
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::lock_guard lock(state_->mutex);
  // Folders added before the failure already carry this root, so dropping it undoes the partial
  // tree.
  if (auto added = state_->add_tree(folder, {folder}, nullptr); !added) {
    state_->drop_root(folder);
    return added;
  }
  return {};
}

void FsWatcher::unwatch(const fs::path& root) {
  std::error_code ec;
  std::string folder = fs::absolute(root, ec).lexically_normal().string();
  if (ec) return;
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::lock_guard lock(state_->mutex);
  state_->drop_root(folder);
}

std::size_t FsWatcher::watched_directories() const {
  std::lock_guard lock(state_->mutex);
  return state_->dirs.size();
}

}  // namespace qx::server
