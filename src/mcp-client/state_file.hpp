// The careful file handling that the per-user state files of the
// installation identity and the readiness ledger share: their folder, reads
// that never follow a link and stop at a size bound, an exclusive lock file,
// and replacement through a synced temporary file and a rename.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/result.hpp"

namespace qx::client {

enum class IoErrorKind : std::uint8_t {
  NotFound,
  InvalidInput,
  InvalidData,
  PermissionDenied,
  WouldBlock,
  Other,  // the operating system's own failure; `os_error` says which
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  int os_error = 0;
  std::string message;

  static IoError invalid_input(std::string message) {
    return {IoErrorKind::InvalidInput, 0, std::move(message)};
  }
  static IoError invalid_data(std::string message) {
    return {IoErrorKind::InvalidData, 0, std::move(message)};
  }
  // The failure of a system call on `path`: "{path}: {strerror}".
  static IoError from_errno(int errnum, const std::filesystem::path& path);
};

template <class T>
using IoResult = Result<T, IoError>;

// Our files are small; anything larger is not ours.
inline constexpr std::size_t kStateFileLimit = 1'048'576;

// HOME of the settings snapshot when set and not empty, else the home
// folder of the user database; nothing when neither names one.
std::optional<std::filesystem::path> user_home_folder();

// The user's ".quorvelantrix" folder: below HOME, else below the home
// folder of the user database, else the relative ".quorvelantrix".
std::filesystem::path quorvelantrix_folder();

// The path with its extension replaced: "a/b.json" and "lock" give "a/b.lock".
std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view ext);

// Messages of a bounded read; each is completed with the path.
struct BoundedReadMessages {
  std::string_view non_regular;  // entry is a link, a folder, ...
  // Before opening, when the entry is over the limit; empty: not checked.
  std::string_view oversized;
  std::string_view non_regular_or_oversized;  // the open file's own check
};

// None when the file does not exist. Reads at most one byte past the limit.
IoResult<std::optional<std::string>> read_bounded_state_file(const std::filesystem::path& path,
                                                             const BoundedReadMessages& messages);

// Exclusive advisory lock on a lock file, released when this goes away.
class StateFileLock {
 public:
  StateFileLock() = default;
  explicit StateFileLock(int fd) : fd_(fd) {}
  StateFileLock(StateFileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  StateFileLock& operator=(StateFileLock&& other) noexcept;
  StateFileLock(const StateFileLock&) = delete;
  StateFileLock& operator=(const StateFileLock&) = delete;
  ~StateFileLock();

  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Opens (creating it 0600) and locks `lock_path`, waiting without a limit.
// An entry there that is not a regular file fails with the given message
// followed by the lock path.
IoResult<StateFileLock> lock_state_file(const std::filesystem::path& lock_path,
                                        std::string_view non_regular_prefix);

// Creates the folder and its missing ancestors; an existing one is fine.
// True when it was created by this call.
IoResult<bool> create_folder(const std::filesystem::path& folder);

// Fails with the message when an entry that is not a regular file sits at
// `path`; a missing entry is fine.
IoResult<void> refuse_non_regular(const std::filesystem::path& path, std::string message);

// A new file (refusing to replace anything) holding `bytes`, mode 0600,
// synced to stable storage. Removed again on failure.
IoResult<void> write_synced_new_file(const std::filesystem::path& path, std::string_view bytes);

// Renames `temporary` over `target` (removing `temporary` when that fails)
// and syncs the folder so that the rename itself is durable.
IoResult<void> rename_into_place(const std::filesystem::path& temporary,
                                 const std::filesystem::path& target);

// Both of the above through a temporary file of a fresh name beside the
// target, so that concurrent writers never share one.
IoResult<void> replace_state_file(const std::filesystem::path& target, std::string_view bytes);

// Two-space indented form of a compact JSON text, members in the order the
// text has them: one member per line, "key": value, empty containers as
// "[]" and "{}". No newline at the end.
std::string pretty_json(std::string_view compact);

}  // namespace qx::client
