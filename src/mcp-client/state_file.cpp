/*
 * Reads, locks and replaces small state files so that a reader sees either the old content or the
 * new, never a half-written mix. A writer takes the lock first, which also sweeps temporaries left
 * by earlier runs, then stages the new bytes in a temporary beside the target and commits by
 * renaming it over the target. Until the commit, StagedReplacement owns the temporary and removes
 * it on failure. When an undo journal is kept, new folders, lock files and replaced content are
 * noted in it. Failures come back as IoError values that carry the path.
 */
#include "mcp-client/state_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/files/guarded_read.hpp"
#include "mcp-types/files/staged_name.hpp"
#include "mcp-types/files/undo_journal.hpp"
#include "mcp-types/settings/home_folder.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

namespace fs = std::filesystem;

IoError IoError::from_errno(int errnum, const fs::path& path) {
  IoErrorKind kind = IoErrorKind::Other;
  // Only these errors get a kind of their own; the rest stay Other, with the number kept for the
  // caller.
  if (errnum == ENOENT) kind = IoErrorKind::NotFound;
  if (errnum == EACCES || errnum == EPERM) kind = IoErrorKind::PermissionDenied;
  if (errnum == EWOULDBLOCK) kind = IoErrorKind::WouldBlock;
  return {kind, errnum, path.string() + ": " + std::strerror(errnum)};
}

namespace {

// Closes on scope exit.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Gives up ownership: the destructor then sees -1 and closes nothing.
  int release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

int fchmod_retrying(int fd, mode_t mode) {
  int rc = 0;
  do {
    rc = ::fchmod(fd, mode);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

std::string with_path(std::string_view message, const fs::path& path) {
  return std::string(message) + path.string();
}

}  // namespace

std::optional<fs::path> user_home_folder() { return types::user_home_folder(); }

fs::path quorvelantrix_folder() {
  if (auto home = user_home_folder()) return *home / ".quorvelantrix";
  // Without a home folder the path is relative, so it depends on the working directory.
  return fs::path(".quorvelantrix");
}

// Replaces the last extension rather than adding one: state.json with "lock" becomes state.lock,
// the same name state.toml would get.
fs::path with_extension(const fs::path& path, std::string_view ext) {
  fs::path out = path;
  out.replace_extension(fs::path(std::string(ext)));
  return out;
}

// An absent file is a success with an empty optional, so callers can tell it from an empty file
// and from an error. The path is checked first for a precise message, then the opened descriptor
// is checked again, since the name may lead elsewhere by then.
IoResult<std::optional<std::string>> read_bounded_state_file(const fs::path& path,
                                                             const BoundedReadMessages& messages,
                                                             Links links, std::size_t limit,
                                                             struct stat* opened) {
  struct stat st {};
  // When links are not followed, lstat reports the link itself, which then fails the regular-file
  // check.
  const int looked =
      links == Links::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (looked != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return err(IoError::from_errno(errno, path));
  }
  if (!S_ISREG(st.st_mode))
    return err(IoError::invalid_data(with_path(messages.non_regular, path)));
  // Without an oversized message this early check is skipped and the limit is enforced by the
  // guarded open and read, with the combined message.
  if (!messages.oversized.empty() && static_cast<std::uint64_t>(st.st_size) > limit) {
    return err(IoError::invalid_data(with_path(messages.oversized, path)));
  }
  // Opened without blocking: something swapped in after the check (a FIFO)
  // must not hold the open; the descriptor's own check refuses it.
  auto file = types::open_guarded(path, {.limit = limit, .follow_links = links == Links::Follow});
  if (!file) {
    const types::GuardedReadError& e = file.error();
    // The file may vanish between the check and the open; that counts as absent too.
    if (e.source == std::errc::no_such_file_or_directory) return std::optional<std::string>();
    // A refused link (ELOOP) and every failed call keep the system's words.
    if (e.source) return err(IoError::from_errno(e.source.value(), path));
    return err(IoError::invalid_data(with_path(messages.non_regular_or_oversized, path)));
  }
  auto bytes = file->read_all(limit);
  if (!bytes) {
    // Reached with TooLarge when the file outgrew the limit after it was checked.
    if (bytes.error().failure != types::GuardedFailure::TooLarge) {
      return err(IoError::from_errno(bytes.error().source.value(), path));
    }
    const auto message =
        messages.oversized.empty() ? messages.non_regular_or_oversized : messages.oversized;
    return err(IoError::invalid_data(with_path(message, path)));
  }
  // Taken from the descriptor that was read, so it describes the file these bytes came from. It is
  // left untouched when the file is absent or an error is returned.
  if (opened != nullptr) *opened = file->status();
  return std::optional<std::string>(std::move(bytes).value());
}

// Waits until no other holder has the exclusive lock. The lock sits on a separate file because
// replacing the target gives its name a new inode, and a lock on the old one would no longer
// exclude anybody.
IoResult<StateFileLock> lock_state_file(const fs::path& target, std::string_view non_regular_prefix,
                                        const fs::path& lock_path) {
  const fs::path lock = lock_path.empty() ? with_extension(target, "lock") : lock_path;
  if (auto checked = refuse_non_regular(lock, with_path(non_regular_prefix, lock)); !checked) {
    return err(std::move(checked).error());
  }
  struct stat seen {};
  // Has to be found out before the open, since O_CREAT makes the file exist either way.
  const bool made = types::undo_journal_kept() && ::lstat(lock.c_str(), &seen) != 0;
  // O_NOFOLLOW makes the open fail if a link took the name after the check above.
  Fd file(::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.fd < 0) return err(IoError::from_errno(errno, lock));
  if (made) types::journal_file_changed(lock, std::nullopt);
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return err(IoError::from_errno(errno, lock));
  if (!S_ISREG(st.st_mode)) {
    return err(IoError::invalid_input(with_path(non_regular_prefix, lock)));
  }
  // The mode given to open applies only to a new file, so an existing lock file is brought to 0600
  // here.
  if (fchmod_retrying(file.fd, 0600) != 0) return err(IoError::from_errno(errno, lock));
  int rc = 0;
  do {
    // Blocks while another holder has the lock; a signal only restarts the wait.
    rc = ::flock(file.fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return err(IoError::from_errno(errno, lock));
  remove_stale_temporaries(target);
  // The descriptor passes to the returned lock. Closing it here would let the lock go at once.
  return StateFileLock(file.release());
}

fs::path dotted_lock_path(const fs::path& target) {
  const fs::path name = target.filename();
  std::string text = name.string();
  // Names that cannot form a usable lock name share one fixed name per folder. Otherwise
  // /a/state.json gives /a/.state.json.lock.
  if (text.empty() || name == "." || name == ".." || !types::valid_utf8(text)) {
    text = "quorvelantrix-state";
  }
  return target.parent_path() / ("." + text + ".lock");
}

// Walks down from the home folder one level at a time, so that each missing level is made by
// create_folder with mode 0700. Outside the home folder only the last level gets that treatment.
IoResult<void> create_state_folders(const fs::path& folder) {
  const auto home = user_home_folder();
  const fs::path below = home ? folder.lexically_relative(*home) : fs::path();
  // A relative path that starts with ".." leaves the home folder: /srv/x seen from /home/u is
  // ../../srv/x.
  if (!home || below.empty() || *below.begin() == "..") {
    if (auto made = create_folder(folder); !made) return err(std::move(made).error());
    return {};
  }
  fs::path current = *home;
  for (const auto& part : below) {
    // The relative path is "." when the folder is the home folder itself.
    if (part == ".") continue;
    current /= part;
    if (auto made = create_folder(current); !made) return err(std::move(made).error());
  }
  return {};
}

IoResult<StateFileLock> lock_state_file_dotted(const fs::path& target,
                                               std::string_view non_regular_prefix) {
  // The lock file lives beside the target, and open cannot create the folders above it.
  if (const fs::path parent = target.parent_path(); !parent.empty()) {
    if (auto made = create_state_folders(parent); !made) return err(std::move(made).error());
  }
  return lock_state_file(target, non_regular_prefix, dotted_lock_path(target));
}

namespace {

// A bare file name has an empty parent, which cannot be opened; "." names the same folder.
fs::path folder_of(const fs::path& target) {
  fs::path folder = target.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

}  // namespace

// For state.json and process 4711 the name is .state.json.4711. followed by a random UUID and
// .tmp. It stays in the target's folder because rename cannot cross file systems.
// remove_stale_temporaries recognises this pattern, so both must change together.
fs::path temporary_path_for(const fs::path& target) {
  const std::string name = "." + target.filename().string() + "." + std::to_string(::getpid()) +
                           "." + types::Uuid::new_v4().to_string() + ".tmp";
  return target.parent_path() / name;
}

// Best effort: a folder that cannot be opened gives 0, and entries that cannot be examined or
// removed are passed over.
std::size_t remove_stale_temporaries(const fs::path& target, std::chrono::seconds age) {
  const fs::path folder = folder_of(target);
  const std::string prefix = "." + target.filename().string() + ".";
  constexpr std::string_view suffix = ".tmp";
  Fd dir_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.fd < 0) return 0;
  DIR* dir = ::fdopendir(dir_fd.fd);
  if (dir == nullptr) return 0;
  dir_fd.release();  // closedir closes it
  const auto now = std::chrono::system_clock::now();
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    // The length test comes first so that prefix and suffix cannot overlap and the subtraction
    // below cannot wrap around.
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix) ||
        !types::is_staged_middle(
            name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()))) {
      continue;
    }
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
      continue;
    }
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    // Young files may belong to a writer still at work. A change time in the future gives a
    // negative age and is kept as well.
    if (now - changed <= age) continue;
    if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

// Returns true only when this call made the folder; the mode of an existing one is left alone.
IoResult<bool> create_folder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return false;
  if (const fs::path parent = folder.parent_path(); !parent.empty()) {
    types::create_directories_noted(parent, ec);
    if (ec) return err(IoError::from_errno(ec.value(), parent));
  }
  if (::mkdir(folder.c_str(), 0700) != 0) {
    // Saved because is_directory may overwrite errno.
    const int failure = errno;
    if (failure == EEXIST && fs::is_directory(folder, ec)) return false;  // made meanwhile
    return err(IoError::from_errno(failure, folder));
  }
  types::journal_folder_made(folder);
  // The process mask may have taken bits from the owner.
  if (::chmod(folder.c_str(), 0700) != 0) return err(IoError::from_errno(errno, folder));
  return true;
}

// An absent path passes, since the caller may be about to create it. lstat makes a symbolic link
// count as non-regular, whatever it points to.
IoResult<void> refuse_non_regular(const fs::path& path, std::string message) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return err(IoError::from_errno(errno, path));
  }
  if (!S_ISREG(st.st_mode)) return err(IoError::invalid_input(std::move(message)));
  return {};
}

StagedReplacement::StagedReplacement(StagedReplacement&& other) noexcept
    : temporary_(std::move(other.temporary_)), target_(std::move(other.target_)) {
  // A moved-from path has no specified value; cleared, it keeps the old object's destructor from
  // unlinking a file it no longer owns.
  other.temporary_.clear();
}

StagedReplacement::~StagedReplacement() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

// Call it once: the temporary's name is given up at the start, so the destructor has nothing left
// to remove. An error from the folder steps at the end arrives after the rename, when the new
// content is already in place.
IoResult<void> StagedReplacement::commit() {
  const fs::path temporary = std::exchange(temporary_, fs::path());
  // A command that keeps an undo journal gets the state file back too;
  // the read is made only then, and the file is small.
  std::optional<std::string> before;
  struct stat bits {};
  const bool journaled = types::undo_journal_kept();
  if (journaled && ::lstat(target_.c_str(), &bits) == 0) {
    // Read before the rename, after which the name leads to the new content.
    auto text = types::read_guarded(target_, {.limit = 64U << 20, .follow_links = false});
    if (text) before = std::move(*text);
  }
  if (::rename(temporary.c_str(), target_.c_str()) != 0) {
    // Saved before unlink can change errno.
    const int failure = errno;
    ::unlink(temporary.c_str());
    return err(IoError::from_errno(failure, target_));
  }
  if (journaled && before) {
    types::journal_file_changed(target_, std::string_view(*before), bits.st_mode, bits.st_uid,
                                bits.st_gid);
  } else if (journaled) {
    types::journal_file_changed(target_, std::nullopt);
  }
  const fs::path folder = folder_of(target_);
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return err(IoError::from_errno(errno, folder));
  // The rename is a change to the folder, so the folder is synced too; otherwise a crash could
  // bring the old entry back.
  if (types::full_sync(dir.fd) != 0) return err(IoError::from_errno(errno, folder));
  return {};
}

namespace {

IoResult<StagedReplacement> stage_replacement_from(
    const fs::path& target,
    const std::function<IoResult<void>(const StateFileChunkWriter&)>& produce, FileMode mode) {
  mode_t bits = 0600;
  if (mode == FileMode::KeepExisting) {
    // Keeps only the permission bits: a st_mode of 0100644 gives 0644. An absent or non-regular
    // target leaves 0600.
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) bits = st.st_mode & 07777;
  }
  const fs::path temporary = temporary_path_for(target);
  // O_EXCL refuses a name that already exists. The file stays private to the owner while it is
  // written and gets its final mode at the end.
  Fd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.fd < 0) return err(IoError::from_errno(errno, temporary));
  StagedReplacement staged(temporary, target);  // removes the file on every failure below
  int write_errno = 0;
  const StateFileChunkWriter write = [&](std::string_view chunk) {
    // The first failure sticks: later chunks are refused, and its errno is the one reported.
    if (write_errno != 0) return false;
    if (types::write_fully(file.fd, chunk)) return true;
    write_errno = errno != 0 ? errno : EIO;
    return false;
  };
  auto produced = produce(write);
  // Checked before the producer's own result, so a failed write is reported with its cause even
  // when the producer ignored the false it got.
  if (write_errno != 0) return err(IoError::from_errno(write_errno, temporary));
  if (!produced) return err(std::move(produced).error());
  // The mode is set before the sync so that both reach the disk before commit can rename the file.
  if (fchmod_retrying(file.fd, bits) != 0 || types::full_sync(file.fd) != 0) {
    return err(IoError::from_errno(errno, temporary));
  }
  // Some file systems report a failed write only at close. Releasing first keeps the destructor
  // from closing the descriptor twice.
  if (::close(file.release()) != 0) return err(IoError::from_errno(errno, temporary));
  return staged;
}

}  // namespace

// The lambda may ignore what write returns, because stage_replacement_from remembers the failure
// itself.
IoResult<StagedReplacement> stage_replacement(const fs::path& target, std::string_view bytes,
                                              FileMode mode) {
  return stage_replacement_from(
      target,
      [bytes](const StateFileChunkWriter& write) -> IoResult<void> {
        (void)write(bytes);
        return {};
      },
      mode);
}

IoResult<void> replace_state_file(const fs::path& target, std::string_view bytes, FileMode mode) {
  auto staged = stage_replacement(target, bytes, mode);
  if (!staged) return err(std::move(staged).error());
  return staged->commit();
}

// Lets the producer hand over content piece by piece, without holding all of it in memory. If it
// fails, the target stays as it was.
IoResult<void> replace_state_file_in_chunks(
    const fs::path& target,
    const std::function<IoResult<void>(const StateFileChunkWriter&)>& produce, FileMode mode) {
  auto staged = stage_replacement_from(target, produce, mode);
  if (!staged) return err(std::move(staged).error());
  return staged->commit();
}

// Indents by two spaces per level without parsing. The input must be valid JSON with no whitespace
// between tokens, as brackets are only counted and other characters are copied as they stand.
std::string pretty_json(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() * 2);
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  const auto newline = [&] {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
  };
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (in_string) {
      out.push_back(c);
      // The character after a backslash is copied without being looked at, so an escaped quote
      // does not end the string and the second of two backslashes does not escape what follows.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out.push_back(c);
        break;
      case '{':
      case '[':
        out.push_back(c);
        // An empty object or array stays on one line; the closing bracket is consumed here, so
        // depth does not change.
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          out.push_back(compact[++i]);
          break;
        }
        ++depth;
        newline();
        break;
      case '}':
      case ']':
        // Lowered before the line break, so the closing bracket lines up with the line that opened
        // it.
        --depth;
        newline();
        out.push_back(c);
        break;
      case ',':
        out.push_back(c);
        newline();
        break;
      case ':':
        out.append(": ");
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace qx::client
