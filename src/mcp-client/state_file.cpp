#include "mcp-client/state_file.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mcp-types/fd_io.hpp"
#include "mcp-types/settings.hpp"
#include "mcp-types/uuid.hpp"

namespace qx::client {

namespace fs = std::filesystem;

IoError IoError::from_errno(int errnum, const fs::path& path) {
  IoErrorKind kind = IoErrorKind::Other;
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

// Flushes to stable storage: the drive's own cache too where the system
// offers a call for it.
int full_sync(int fd) {
  int rc = 0;
#if defined(__APPLE__)
  do {
    rc = ::fcntl(fd, F_FULLFSYNC);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return 0;
#endif
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

std::string with_path(std::string_view message, const fs::path& path) {
  return std::string(message) + path.string();
}

}  // namespace

std::optional<fs::path> user_home_folder() {
  if (const auto& home = types::current_settings().home; home && !home->empty()) {
    return fs::path(*home);
  }
  // Never below 16 KiB: the system's suggestion can be too small for a
  // long entry, and a short buffer would read as no home folder.
  const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(
      std::max<std::size_t>(suggested > 0 ? static_cast<std::size_t>(suggested) : 0, 16384));
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::nullopt;
  }
  return fs::path(found->pw_dir);
}

fs::path quorvelantrix_folder() {
  if (auto home = user_home_folder()) return *home / ".quorvelantrix";
  return fs::path(".quorvelantrix");
}

fs::path with_extension(const fs::path& path, std::string_view ext) {
  fs::path out = path;
  out.replace_extension(fs::path(std::string(ext)));
  return out;
}

IoResult<std::optional<std::string>> read_bounded_state_file(const fs::path& path,
                                                             const BoundedReadMessages& messages) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return err(IoError::from_errno(errno, path));
  }
  if (!S_ISREG(st.st_mode))
    return err(IoError::invalid_data(with_path(messages.non_regular, path)));
  if (!messages.oversized.empty() && static_cast<std::uint64_t>(st.st_size) > kStateFileLimit) {
    return err(IoError::invalid_data(with_path(messages.oversized, path)));
  }
  Fd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return err(IoError::from_errno(errno, path));
  }
  if (::fstat(file.fd, &st) != 0) return err(IoError::from_errno(errno, path));
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kStateFileLimit) {
    return err(IoError::invalid_data(with_path(messages.non_regular_or_oversized, path)));
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[16384];
  for (;;) {
    const std::size_t room = kStateFileLimit + 1 - bytes.size();
    if (room == 0) break;
    const ssize_t n = ::read(file.fd, buffer, std::min(sizeof buffer, room));
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(IoError::from_errno(errno, path));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (bytes.size() > kStateFileLimit) {
    const auto message =
        messages.oversized.empty() ? messages.non_regular_or_oversized : messages.oversized;
    return err(IoError::invalid_data(with_path(message, path)));
  }
  return std::optional<std::string>(std::move(bytes));
}

StateFileLock& StateFileLock::operator=(StateFileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

StateFileLock::~StateFileLock() {
  if (fd_ >= 0) ::close(fd_);
}

IoResult<StateFileLock> lock_state_file(const fs::path& lock_path,
                                        std::string_view non_regular_prefix) {
  if (auto checked = refuse_non_regular(lock_path, with_path(non_regular_prefix, lock_path));
      !checked) {
    return err(std::move(checked).error());
  }
  Fd file(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.fd < 0) return err(IoError::from_errno(errno, lock_path));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return err(IoError::from_errno(errno, lock_path));
  if (!S_ISREG(st.st_mode)) {
    return err(IoError::invalid_input(with_path(non_regular_prefix, lock_path)));
  }
  if (fchmod_retrying(file.fd, 0600) != 0) return err(IoError::from_errno(errno, lock_path));
  int rc = 0;
  do {
    rc = ::flock(file.fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return err(IoError::from_errno(errno, lock_path));
  return StateFileLock(file.release());
}

IoResult<bool> create_folder(const fs::path& folder) {
  std::error_code ec;
  const bool created = fs::create_directories(folder, ec);
  if (ec) return err(IoError::from_errno(ec.value(), folder));
  return created;
}

IoResult<void> refuse_non_regular(const fs::path& path, std::string message) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return err(IoError::from_errno(errno, path));
  }
  if (!S_ISREG(st.st_mode)) return err(IoError::invalid_input(std::move(message)));
  return {};
}

IoResult<void> write_synced_new_file(const fs::path& path, std::string_view bytes) {
  Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.fd < 0) return err(IoError::from_errno(errno, path));
  if (!types::write_fully(file.fd, bytes) || fchmod_retrying(file.fd, 0600) != 0 ||
      full_sync(file.fd) != 0) {
    const int failure = errno;
    ::close(file.release());
    ::unlink(path.c_str());
    return err(IoError::from_errno(failure, path));
  }
  if (::close(file.release()) != 0) {
    const int failure = errno;
    ::unlink(path.c_str());
    return err(IoError::from_errno(failure, path));
  }
  return {};
}

IoResult<void> rename_into_place(const fs::path& temporary, const fs::path& target) {
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int failure = errno;
    ::unlink(temporary.c_str());
    return err(IoError::from_errno(failure, target));
  }
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return err(IoError::from_errno(errno, folder));
  if (full_sync(dir.fd) != 0) return err(IoError::from_errno(errno, folder));
  return {};
}

IoResult<void> replace_state_file(const fs::path& target, std::string_view bytes) {
  const fs::path temporary = with_extension(target, types::Uuid::new_v4().to_string() + ".tmp");
  if (auto written = write_synced_new_file(temporary, bytes); !written) return written;
  return rename_into_place(temporary, target);
}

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
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          out.push_back(compact[++i]);
          break;
        }
        ++depth;
        newline();
        break;
      case '}':
      case ']':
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
