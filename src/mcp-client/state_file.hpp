// The one writer of the per-user state files (installation identity,
// readiness ledger, saved credentials, session model cache, index registry)
// and the careful reads they share: reads that stop at a size bound and
// refuse what is not a regular file, an exclusive lock file, and
// replacement through a synced temporary file of a fresh name, a rename and
// a synced folder.
//
// Temporaries are named "." + the file's name + "." + pid + "." + UUID +
// ".tmp" beside it; a writer killed mid-replace leaves one behind, which the
// next writer that takes the file's lock removes once it is a minute old.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/result.hpp"

struct stat;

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

// A symbolic link at the path: refused, or followed to a regular file.
enum class Links : std::uint8_t { Refuse, Follow };

// None when the file does not exist. Nothing but a regular file is opened
// (and never in a way that could block, so a FIFO is refused at once); at
// most one byte past the limit is read. `opened` receives the status of the
// file that was read.
IoResult<std::optional<std::string>> read_bounded_state_file(const std::filesystem::path& path,
                                                             const BoundedReadMessages& messages,
                                                             Links links = Links::Refuse,
                                                             std::size_t limit = kStateFileLimit,
                                                             struct stat* opened = nullptr);

// Exclusive advisory lock on a lock file, released when this goes away (the
// lock goes with the descriptor).
class StateFileLock {
 public:
  StateFileLock() = default;
  explicit StateFileLock(int fd) : fd_(fd) {}

  bool held() const { return fd_.get() >= 0; }

 private:
  types::OwnedFd fd_;
};

// Temporaries older than this were left by a writer that died.
inline constexpr std::chrono::seconds kStaleTemporaryAge{60};

// Opens (creating it 0600) and locks the lock file of `target`, waiting
// without a limit: `lock_path`, or when empty the target's stem + ".lock"
// beside it. An entry there that is not a regular file fails with the given
// message followed by the lock path. Holding the lock, it removes the
// target's stale temporaries.
IoResult<StateFileLock> lock_state_file(const std::filesystem::path& target,
                                        std::string_view non_regular_prefix,
                                        const std::filesystem::path& lock_path = {});

// The lock file that the index state files share a convention on: "." +
// the file's name + ".lock" beside it, "quorvelantrix-state" standing in
// for a name that is not a plain UTF-8 component.
std::filesystem::path dotted_lock_path(const std::filesystem::path& target);

// Creates the folder and each missing ancestor below the user's home 0700
// (ancestors outside it, as create_folder does).
IoResult<void> create_state_folders(const std::filesystem::path& folder);

// Creates the target's folders (create_state_folders) and takes its dotted
// lock.
IoResult<StateFileLock> lock_state_file_dotted(const std::filesystem::path& target,
                                               std::string_view non_regular_prefix);

// Removes the temporaries of `target` (by their name pattern) last changed
// more than `age` ago; best effort. How many were removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& target,
                                     std::chrono::seconds age = kStaleTemporaryAge);

// A fresh temporary name for a replacement of `target`, beside it.
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

// Creates the folder 0700 and its missing ancestors (those with the usual
// mode); an existing folder is left as it is. True when it was created.
IoResult<bool> create_folder(const std::filesystem::path& folder);

// Fails with the message when an entry that is not a regular file sits at
// `path`; a missing entry is fine.
IoResult<void> refuse_non_regular(const std::filesystem::path& path, std::string message);

// The permission bits a replacement gets.
enum class FileMode : std::uint8_t {
  Private,       // 0600
  KeepExisting,  // those of the file it replaces; 0600 when there is none
};

// New content written and synced in a temporary beside its target, not yet
// in place. Dropped uncommitted, the temporary is removed.
class StagedReplacement {
 public:
  StagedReplacement(std::filesystem::path temporary, std::filesystem::path target)
      : temporary_(std::move(temporary)), target_(std::move(target)) {}
  StagedReplacement(StagedReplacement&& other) noexcept;
  StagedReplacement& operator=(StagedReplacement&&) = delete;
  StagedReplacement(const StagedReplacement&) = delete;
  StagedReplacement& operator=(const StagedReplacement&) = delete;
  ~StagedReplacement();

  // Renames the temporary over the target (removing it when that fails) and
  // syncs the folder so that the rename itself is durable.
  IoResult<void> commit();

 private:
  std::filesystem::path temporary_;
  std::filesystem::path target_;
};

IoResult<StagedReplacement> stage_replacement(const std::filesystem::path& target,
                                              std::string_view bytes,
                                              FileMode mode = FileMode::Private);

// Both steps at once: readers see the old content or the new, never a mix,
// and concurrent writers never share a temporary.
IoResult<void> replace_state_file(const std::filesystem::path& target, std::string_view bytes,
                                  FileMode mode = FileMode::Private);

// The same with the content written in chunks, so that a large file is
// never held whole: `produce` hands each chunk to the writer it is given,
// which answers false once a write failed. An error from `produce`, or a
// failed write, leaves the target as it was.
using StateFileChunkWriter = std::function<bool(std::string_view)>;
IoResult<void> replace_state_file_in_chunks(
    const std::filesystem::path& target,
    const std::function<IoResult<void>(const StateFileChunkWriter&)>& produce,
    FileMode mode = FileMode::Private);

// Two-space indented form of a compact JSON text, members in the order the
// text has them: one member per line, "key": value, empty containers as
// "[]" and "{}". No newline at the end.
std::string pretty_json(std::string_view compact);

}  // namespace qx::client
