/*
 * Opens a file, checks the descriptor it got rather than the path, and reads the content under a
 * byte cap. Both open functions go through the same steps: open with retry, then check_opened,
 * which either closes the descriptor and reports a failure or leaves it open for a GuardedFile to
 * own. They differ only in how the path is resolved, so each passes its own open call and its own
 * second look as lambdas. read_guarded joins opening and reading, and the GuardedFile closes the
 * descriptor on its way out.
 */
#include "mcp-types/guarded_read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace qx::types {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

GuardedReadError open_failure(int error, const GuardedReadOptions& options) {
  if (error == ENOENT || error == ENOTDIR) {
    return {GuardedFailure::Missing, {error, std::generic_category()}};
  }
  // O_NOFOLLOW on a link fails with ELOOP: a link where links are refused.
  // Where links are followed, ELOOP is a loop of links, a failed open.
  if (error == ELOOP && !options.follow_links) {
    return {GuardedFailure::NotRegular, {error, std::generic_category()}};
  }
  return {GuardedFailure::Open, {error, std::generic_category()}};
}

// The callable must leave errno as the system call set it, because the loop tests it for EINTR and
// the callers pass it on to open_failure.
template <class Open>
int open_retrying(Open&& open) {
  int fd = -1;
  do {
    fd = open();
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int open_flags(const GuardedReadOptions& options) {
  // Non-blocking: opening a FIFO for reading would otherwise wait for a
  // writer; the descriptor's own status refuses it right after.
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (!options.follow_links) flags |= O_NOFOLLOW;
  return flags;
}

// Closes `fd` on every failure.
template <class Restat>
Result<struct stat, GuardedReadError> check_opened(int fd, const GuardedReadOptions& options,
                                                   Restat&& restat) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Taken before close, which may overwrite errno.
    const auto source = last_error();
    ::close(fd);
    return err(GuardedReadError{GuardedFailure::Stat, source});
  }
  // Tested on the open descriptor, so the answer holds for the very file that will be read,
  // whatever the path names by now.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return err(GuardedReadError{GuardedFailure::NotRegular, {}});
  }
  if (options.recheck_path) {
    // The callers look again without following links. With `follow_links` and `recheck_path` both
    // on, a path whose last component is a link therefore ends as Swapped, since the link itself
    // is not a regular file.
    struct stat again {};
    if (restat(&again) != 0) {
      const auto source = last_error();
      ::close(fd);
      return err(GuardedReadError{GuardedFailure::Swapped, source});
    }
    // Device and inode together identify a file; an inode number alone can repeat on another
    // filesystem.
    if (!S_ISREG(again.st_mode) || again.st_dev != st.st_dev || again.st_ino != st.st_ino) {
      ::close(fd);
      return err(GuardedReadError{GuardedFailure::Swapped, {}});
    }
  }
  // A file of exactly `limit` bytes passes. This is an early refusal only: the file can still
  // grow, so read_all counts again.
  if (static_cast<std::uint64_t>(st.st_size) > options.limit) {
    ::close(fd);
    return err(GuardedReadError{GuardedFailure::TooLarge, {}});
  }
  // The descriptor stays open here, and the caller must take ownership of it.
  return st;
}

}  // namespace

// The source is left with -1, which its destructor skips, so the descriptor is closed once. Its
// status is copied and stays readable.
GuardedFile::GuardedFile(GuardedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), status_(other.status_) {}

GuardedFile& GuardedFile::operator=(GuardedFile&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first, or it would leak when overwritten.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    status_ = other.status_;
  }
  return *this;
}

GuardedFile::~GuardedFile() {
  if (fd_ >= 0) ::close(fd_);
}

int GuardedFile::release() { return std::exchange(fd_, -1); }

// Reads from the descriptor's current offset, so a second call continues where the first stopped.
// Bytes already read are dropped on failure.
Result<std::string, GuardedReadError> GuardedFile::read_all(std::size_t limit) {
  // Sized from the status; a file that grew since is read on in steps, up
  // to one byte past the limit, which is how growth past it is seen.
  std::string bytes;
  std::size_t filled = 0;
  const auto expected = static_cast<std::size_t>(std::max<off_t>(status_.st_size, 0));
  // Without a cap there is no byte past it to read.
  const std::size_t past_limit = limit == kNoSizeCap ? limit : limit + 1;
  // The extra byte lets end of file show without growing the buffer: for 10 bytes under a limit of
  // 100 the buffer holds 11, the first read can fill 10, and the next returns 0.
  bytes.resize(std::min(expected, limit) + 1);
  for (;;) {
    if (filled == bytes.size()) {
      // The buffer exceeds the limit only at limit + 1 bytes, so a full one proves the file is too
      // large. With a limit of 4 and 10 bytes to read, it stops after 5.
      if (bytes.size() > limit) break;
      // Capped so that the last step lands exactly on limit + 1: with a limit of 100000, a buffer
      // of 11 grows to 65547, then to 100001.
      bytes.resize(std::min(bytes.size() + 65536, past_limit));
    }
    const ssize_t n = ::read(fd_, bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(GuardedReadError{GuardedFailure::Read, last_error()});
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > limit) return err(GuardedReadError{GuardedFailure::TooLarge, {}});
  // Cuts off the unused tail of the buffer, which resize had filled with zeros.
  bytes.resize(filled);
  return bytes;
}

Result<GuardedFile, GuardedReadError> open_guarded(const std::filesystem::path& path,
                                                   const GuardedReadOptions& options) {
  const int fd = open_retrying([&] { return ::open(path.c_str(), open_flags(options)); });
  if (fd < 0) return err(open_failure(errno, options));
  auto st = check_opened(fd, options,
                         [&](struct stat* again) { return ::lstat(path.c_str(), again); });
  if (!st) return err(st.error());
  return GuardedFile(fd, *st);
}

Result<GuardedFile, GuardedReadError> open_guarded_at(int dir_fd, const char* name,
                                                      const GuardedReadOptions& options) {
  const int fd = open_retrying([&] { return ::openat(dir_fd, name, open_flags(options)); });
  if (fd < 0) return err(open_failure(errno, options));
  auto st = check_opened(fd, options, [&](struct stat* again) {
    return ::fstatat(dir_fd, name, again, AT_SYMLINK_NOFOLLOW);
  });
  if (!st) return err(st.error());
  return GuardedFile(fd, *st);
}

Result<std::string, GuardedReadError> read_guarded(const std::filesystem::path& path,
                                                   const GuardedReadOptions& options) {
  auto file = open_guarded(path, options);
  if (!file) return err(file.error());
  return file->read_all(options.limit);
}

std::string describe(const GuardedReadError& error, std::size_t limit) {
  switch (error.failure) {
    case GuardedFailure::Missing:
      return "no such file";
    case GuardedFailure::NotRegular:
      return "not a regular file";
    case GuardedFailure::Swapped:
      return "the file changed while it was being opened";
    case GuardedFailure::TooLarge:
      return "larger than " + std::to_string(limit) + " bytes";
    case GuardedFailure::Open:
    case GuardedFailure::Stat:
    case GuardedFailure::Read:
      break;
  }
  // Reached by the failures that carry a system error, whose text says more than a fixed phrase
  // could.
  return error.source.message();
}

}  // namespace qx::types
