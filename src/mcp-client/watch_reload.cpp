/*
 * Finds out whether a watcher runs by trying its lock without waiting, and writes the request file
 * only when the lock is taken, so nothing is left for a watcher that is not there.
 */
#include "mcp-client/watch_reload.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "mcp-client/state_file.hpp"
#include "mcp-types/files/fd_io.hpp"

namespace qx::client {

namespace fs = std::filesystem;

WatchLockProbe probe_watch_lock(const fs::path& state_folder) {
  int fd = -1;
  do {
    // No O_CREAT: probing leaves no lock file behind, and a missing one simply means Free.
    fd = ::open((state_folder / kWatchLockFile).c_str(), O_RDWR | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ENOENT ? WatchLockProbe::Free : WatchLockProbe::Unreadable;
  int locked = 0;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) ::flock(fd, LOCK_UN);
  ::close(fd);
  return locked == 0 ? WatchLockProbe::Free : WatchLockProbe::Held;
}

bool request_watch_reload() {
  if (!user_home_folder()) return false;
  return request_watch_reload(quorvelantrix_folder());
}

bool request_watch_reload(const fs::path& folder) {
  if (probe_watch_lock(folder) != WatchLockProbe::Held) return false;
  // Never through a link, and never held up by a pipe put in its place.
  int fd = -1;
  do {
    fd = ::open((folder / kWatchReloadFile).c_str(),
                O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat info {};
  // A FIFO that has a reader does open for writing, so the type is checked on the descriptor
  // itself before the first byte is written.
  const bool written =
      ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && types::write_fully(fd, "reload\n");
  ::close(fd);
  return written;
}

}  // namespace qx::client
