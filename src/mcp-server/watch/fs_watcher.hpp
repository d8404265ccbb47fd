// Change notification for the watch daemon over inotify: a folder tree is
// watched one directory at a time, folders that appear later are added as
// they are seen, and notifications reach the handler as absolute paths on
// the watcher's own thread. A lost notification is never silent: a queue
// overflow or a watch that cannot be added reaches the handler as an error.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "mcp-types/result.hpp"

namespace qx::server {

// The paths one read of the kernel queue named, first mention first; the
// kind of change is not kept.
struct FsEvent {
  std::vector<std::string> paths;
};

// Some change may have been missed.
struct FsWatchError {
  std::string message;
};

using FsNotification = std::variant<FsEvent, FsWatchError>;

class FsWatcher {
 public:
  using Handler = std::function<void(const FsNotification&)>;

  // Starts the watcher's thread; nothing is watched yet.
  static Result<std::unique_ptr<FsWatcher>, std::string> start(Handler handler);

  // Stops the thread: once this returns the handler is not called again.
  ~FsWatcher();
  FsWatcher(const FsWatcher&) = delete;
  FsWatcher& operator=(const FsWatcher&) = delete;

  // Watches the folder and every folder below it; links are not followed.
  // Fails, watching nothing of the root, when the root cannot be watched or
  // the system's watch limit is reached on the way down.
  Result<void, std::string> watch(const std::filesystem::path& root);
  // Drops the root's watches; a folder another root still covers stays.
  void unwatch(const std::filesystem::path& root);

  // Number of directories currently watched (shared ones count once).
  std::size_t watched_directories() const;

  struct State;

 private:
  explicit FsWatcher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace qx::server
