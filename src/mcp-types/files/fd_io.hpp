// Descriptors: one owned and closed when it goes, and writing a whole
// buffer to one and flushing it to stable storage: short writes continue,
// EINTR is retried, and any other failure is reported.
#pragma once

#include <filesystem>
#include <string_view>

namespace qx::types {

// An open descriptor, closed when this goes away.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd();

  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// False on a write error; errno then says which.
bool write_fully(int fd, std::string_view data);

// Flushes to stable storage, the drive's own cache too where the system
// offers a call for it; 0, else -1 with errno set.
int full_sync(int fd);

// Flushes the folder that holds `file` (the current folder for a bare
// name), so that a rename or unlink in it is durable; best effort, as a
// failure there leaves nothing to undo.
void sync_containing_folder(const std::filesystem::path& file);
// The same for a folder already open (an O_PATH descriptor too).
void sync_folder(int folder_fd);

// Whether a descriptor shows ANSI styles: a terminal, NO_COLOR unset or
// empty, and TERM not "dumb".
bool styled_output(int fd);

}  // namespace qx::types
