#include "mcp-types/files/guarded_read.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "mcp-types/files/secret_names.hpp"

namespace qx::types {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

struct PseudoFileSystem {
  std::uint32_t magic;
  std::string_view name;
};

// File systems whose files are views of the kernel's or a process's live
// state, never bytes someone stored: a "regular file" there (a process's
// environment, a device's attributes, a control knob) is nothing a user
// means to upload. tmpfs is not among them although /dev is one (devtmpfs
// reports TMPFS_MAGIC): the same magic is /tmp and /dev/shm, where users'
// files live, and what /dev holds are device nodes, which are not regular
// files and are refused as such.
constexpr auto kPseudoFileSystems = std::to_array<PseudoFileSystem>({
    {PROC_SUPER_MAGIC, "proc"},
    {SYSFS_MAGIC, "sysfs"},
    {DEBUGFS_MAGIC, "debugfs"},
    {TRACEFS_MAGIC, "tracefs"},
    {SECURITYFS_MAGIC, "securityfs"},
    {SELINUX_MAGIC, "selinuxfs"},
    {SMACK_MAGIC, "smackfs"},
    {CGROUP_SUPER_MAGIC, "cgroup"},
    {CGROUP2_SUPER_MAGIC, "cgroup2"},
    {RDTGROUP_SUPER_MAGIC, "resctrl"},
    {DEVPTS_SUPER_MAGIC, "devpts"},
    {BPF_FS_MAGIC, "bpf"},
    {BINFMTFS_MAGIC, "binfmt_misc"},
    {NSFS_MAGIC, "nsfs"},
    {EFIVARFS_MAGIC, "efivarfs"},
    {PSTOREFS_MAGIC, "pstore"},
    // Not in the exported header: the kernel's own values.
    {0x62656570, "configfs"},
    {0x65735543, "fusectl"},
    {0x19800202, "mqueue"},
});

std::optional<std::string_view> pseudo_file_system_of(const struct statfs& fs) {
  // f_type is a signed word on some targets; the magics are 32 bits.
  const auto magic = static_cast<std::uint32_t>(static_cast<unsigned long>(fs.f_type));
  for (const PseudoFileSystem& known : kPseudoFileSystems) {
    if (known.magic == magic) return known.name;
  }
  return std::nullopt;
}

// The path the open descriptor names now, links resolved, as the kernel
// keeps it; none where /proc is not mounted.
std::optional<std::filesystem::path> descriptor_path(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::error_code ec;
  auto target = std::filesystem::read_symlink(link, ec);
  if (ec || !target.is_absolute()) return std::nullopt;
  return target;
}

std::optional<GuardedReadError> secret_path_refusal(const std::filesystem::path& path) {
  if (auto mark = secret_mark_of(path)) {
    return GuardedReadError{GuardedFailure::SecretName, {}, std::move(*mark)};
  }
  return std::nullopt;
}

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

// What the upload policy says of an opened regular file; `resolved` gives
// the opened file's path for the name rule when links were followed.
template <class Resolved>
std::optional<GuardedReadError> upload_refusal(int fd, const struct stat& st,
                                               const GuardedReadOptions& options,
                                               Resolved&& resolved) {
  // Every one of them is mounted without a block device, under an
  // anonymous device number (major 0); a file on a disk's file system is
  // stored bytes, and a scan of one pays no second system call per file.
  if (major(st.st_dev) == 0) {
    struct statfs fs {};
    int status = 0;
    do {
      status = ::fstatfs(fd, &fs);
    } while (status != 0 && errno == EINTR);
    if (status != 0) return GuardedReadError{GuardedFailure::Stat, last_error()};
    if (auto name = pseudo_file_system_of(fs)) {
      return GuardedReadError{GuardedFailure::PseudoFile, {}, std::string(*name)};
    }
  }
  if (!options.follow_links) return std::nullopt;
  if (auto path = resolved()) return secret_path_refusal(*path);
  return std::nullopt;
}

// Closes `fd` on every failure.
template <class Restat, class Resolved>
Result<struct stat, GuardedReadError> check_opened(int fd, const GuardedReadOptions& options,
                                                   Restat&& restat, Resolved&& resolved) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const auto source = last_error();
    ::close(fd);
    return err(GuardedReadError{GuardedFailure::Stat, source});
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return err(GuardedReadError{GuardedFailure::NotRegular, {}});
  }
  if (options.for_upload) {
    if (auto refusal = upload_refusal(fd, st, options, resolved)) {
      ::close(fd);
      return err(std::move(*refusal));
    }
  }
  if (options.recheck_path) {
    struct stat again {};
    if (restat(&again) != 0) {
      const auto source = last_error();
      ::close(fd);
      return err(GuardedReadError{GuardedFailure::Swapped, source});
    }
    if (!S_ISREG(again.st_mode) || again.st_dev != st.st_dev || again.st_ino != st.st_ino) {
      ::close(fd);
      return err(GuardedReadError{GuardedFailure::Swapped, {}});
    }
  }
  if (static_cast<std::uint64_t>(st.st_size) > options.limit) {
    ::close(fd);
    return err(GuardedReadError{GuardedFailure::TooLarge, {}});
  }
  return st;
}

}  // namespace

GuardedFile::GuardedFile(GuardedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), status_(other.status_) {}

GuardedFile& GuardedFile::operator=(GuardedFile&& other) noexcept {
  if (this != &other) {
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

Result<std::string, GuardedReadError> GuardedFile::read_all(std::size_t limit) {
  // Sized from the status; a file that grew since is read on in steps, up
  // to one byte past the limit, which is how growth past it is seen.
  std::string bytes;
  std::size_t filled = 0;
  const auto expected = static_cast<std::size_t>(std::max<off_t>(status_.st_size, 0));
  // Without a cap there is no byte past it to read.
  const std::size_t past_limit = limit == kNoSizeCap ? limit : limit + 1;
  bytes.resize(std::min(expected, limit) + 1);
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() > limit) break;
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
  bytes.resize(filled);
  return bytes;
}

Result<GuardedFile, GuardedReadError> open_guarded(const std::filesystem::path& path,
                                                   const GuardedReadOptions& options) {
  if (options.for_upload) {
    if (auto refusal = secret_path_refusal(path)) return err(std::move(*refusal));
  }
  const int fd = open_retrying([&] { return ::open(path.c_str(), open_flags(options)); });
  if (fd < 0) return err(open_failure(errno, options));
  auto st = check_opened(
      fd, options, [&](struct stat* again) { return ::lstat(path.c_str(), again); },
      [&]() -> std::optional<std::filesystem::path> {
        if (auto opened = descriptor_path(fd)) return opened;
        std::error_code ec;
        auto canonical = std::filesystem::canonical(path, ec);
        if (ec) return std::nullopt;
        return canonical;
      });
  if (!st) return err(st.error());
  return GuardedFile(fd, *st);
}

Result<GuardedFile, GuardedReadError> open_guarded_at(int dir_fd, const char* name,
                                                      const GuardedReadOptions& options) {
  if (options.for_upload) {
    if (auto refusal = secret_path_refusal(name)) return err(std::move(*refusal));
  }
  const int fd = open_retrying([&] { return ::openat(dir_fd, name, open_flags(options)); });
  if (fd < 0) return err(open_failure(errno, options));
  auto st = check_opened(
      fd, options,
      [&](struct stat* again) { return ::fstatat(dir_fd, name, again, AT_SYMLINK_NOFOLLOW); },
      [&] { return descriptor_path(fd); });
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
    case GuardedFailure::PseudoFile:
      return "it is on the " + error.detail +
             " pseudo-filesystem, live system state rather than a stored file";
    case GuardedFailure::SecretName:
      return "'" + error.detail +
             "' marks it as a secret: environment files, keys, credentials and what lies in "
             "credential folders are never uploaded";
    case GuardedFailure::Open:
    case GuardedFailure::Stat:
    case GuardedFailure::Read:
      break;
  }
  return error.source.message();
}

}  // namespace qx::types
