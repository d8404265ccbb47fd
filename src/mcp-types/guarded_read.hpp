// The one way to read a file whose path came from outside this process (a
// tool argument, a hook payload, a service reply, a search hit, a walk):
// opened without blocking, so a FIFO or a device named in its place cannot
// hold the caller; only a regular file is read, and never past the
// caller's cap. Callers keep their own texts for each failure.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

#include "mcp-types/result.hpp"

namespace qx::types {

enum class GuardedFailure : unsigned char {
  Missing,     // no such file (ENOENT, or ENOTDIR on the way)
  Open,        // open(2) failed otherwise
  Stat,        // fstat of the open descriptor failed
  NotRegular,  // a folder, FIFO, socket, device; or a link where links are refused
  Swapped,     // with `recheck_path`: the path no longer names the opened file
               // (`source` set when looking at it again failed)
  TooLarge,    // more than `limit` bytes, by its status or by what was read
  Read,        // read(2) failed
};

struct GuardedReadError {
  GuardedFailure failure;
  std::error_code source;  // the failed system call's error; empty otherwise
};

// A `limit` that no file reaches: for a reader that takes only a part of a
// file far larger than what it reads (a tail) and bounds what it reads
// itself.
inline constexpr std::size_t kNoSizeCap = std::numeric_limits<std::size_t>::max();

struct GuardedReadOptions {
  std::size_t limit = 0;
  // Off: the last component may not be a link (O_NOFOLLOW); a link is then
  // NotRegular.
  bool follow_links = true;
  // After opening, the path is looked at again (without following a link)
  // and must name the same regular file: for files whose identity matters.
  bool recheck_path = false;
};

// An open, checked, read-only descriptor of a regular file within the cap;
// closed when it goes.
class GuardedFile {
 public:
  GuardedFile(GuardedFile&& other) noexcept;
  GuardedFile& operator=(GuardedFile&& other) noexcept;
  GuardedFile(const GuardedFile&) = delete;
  GuardedFile& operator=(const GuardedFile&) = delete;
  ~GuardedFile();

  int fd() const { return fd_; }
  // The descriptor's status when it was checked.
  const struct stat& status() const { return status_; }
  // Hands the descriptor over; this object no longer closes it.
  int release();

  // The rest of the file from the current offset, at most `limit` bytes
  // (TooLarge past it; EINTR retried).
  Result<std::string, GuardedReadError> read_all(std::size_t limit);

 private:
  friend Result<GuardedFile, GuardedReadError> open_guarded(const std::filesystem::path&,
                                                            const GuardedReadOptions&);
  friend Result<GuardedFile, GuardedReadError> open_guarded_at(int, const char*,
                                                               const GuardedReadOptions&);
  GuardedFile(int fd, const struct stat& status) : fd_(fd), status_(status) {}
  int fd_ = -1;
  struct stat status_ {};
};

Result<GuardedFile, GuardedReadError> open_guarded(const std::filesystem::path& path,
                                                   const GuardedReadOptions& options);
// `name` relative to the open folder `dir_fd` (as openat(2)); `recheck_path`
// looks again through the same folder.
Result<GuardedFile, GuardedReadError> open_guarded_at(int dir_fd, const char* name,
                                                      const GuardedReadOptions& options);

// The whole file.
Result<std::string, GuardedReadError> read_guarded(const std::filesystem::path& path,
                                                   const GuardedReadOptions& options);

// A short English cause for logs and error texts: "no such file", "not a
// regular file", "larger than 1048576 bytes", or the system's message.
std::string describe(const GuardedReadError& error, std::size_t limit);

}  // namespace qx::types
