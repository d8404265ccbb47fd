#include "mcp-server/setup/install/managed_binary.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "mcp-client/state_file.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "mcp-server/shared/safe_edit.hpp"
#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/files/undo_journal.hpp"
#include "mcp-types/process/process.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;

namespace {

// A copy that does not answer --version in this time is not one to keep.
constexpr auto kVersionCheckTimeout = std::chrono::seconds(30);

fs::path canonical_or_as_is(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  return ec ? path : out;
}

Result<fs::path, std::string> running_executable() {
  auto self = running_executable_path();
  if (!self) {
    return qx::err("Could not determine current executable path: " +
                   std::error_code(ENOENT, std::system_category()).message());
  }
  if (auto text = executable_path_text(*self)) return fs::path(*text);
  return *self;
}

// A file as stat(2) knows it: any write to it moves its change time,
// which its owner cannot set back.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime {};
  struct timespec ctime {};
  friend bool operator==(const FileStamp& x, const FileStamp& y) {
    const auto same = [](const struct timespec& l, const struct timespec& r) {
      return l.tv_sec == r.tv_sec && l.tv_nsec == r.tv_nsec;
    };
    return x.dev == y.dev && x.ino == y.ino && x.size == y.size && same(x.mtime, y.mtime) &&
           same(x.ctime, y.ctime);
  }
};
FileStamp stamp_of(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

// Same size, same bytes, read once in 64 KiB blocks. A command that checks
// its steps as a dry run before it runs them asks twice of the same two
// files; the pair last found equal, unchanged since, is not read again.
bool same_contents(const fs::path& a, const fs::path& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) return false;
  static std::mutex last_mu;
  static std::optional<std::pair<FileStamp, FileStamp>> last_equal;
  const std::pair<FileStamp, FileStamp> pair{stamp_of(sa), stamp_of(sb)};
  {
    const std::lock_guard lock(last_mu);
    if (last_equal == pair) return true;
  }
  const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
  const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
  bool equal = fa >= 0 && fb >= 0;
  // On the heap: as thread-local arrays they were zeroed into every
  // thread's start, in every process, whether it compared files or not.
  constexpr std::size_t kBlock = 65536;
  const auto blocks = std::make_unique_for_overwrite<char[]>(2 * kBlock);
  char* const ba = blocks.get();
  char* const bb = blocks.get() + kBlock;
  while (equal) {
    const ssize_t na = ::read(fa, ba, kBlock);
    if (na < 0 && errno == EINTR) continue;
    if (na <= 0) {
      equal = na == 0;
      break;
    }
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(na)) {
      const ssize_t nb = ::read(fb, bb + got, static_cast<std::size_t>(na) - got);
      if (nb < 0 && errno == EINTR) continue;
      if (nb <= 0) break;
      got += static_cast<std::size_t>(nb);
    }
    equal = got == static_cast<std::size_t>(na) && std::memcmp(ba, bb, got) == 0;
  }
  if (fa >= 0) ::close(fa);
  if (fb >= 0) ::close(fb);
  // Stamped as they stood before the read: a write meanwhile moves them.
  if (equal) {
    const std::lock_guard lock(last_mu);
    last_equal = pair;
  }
  return equal;
}

void say_verified(bool verbose, const std::string& version) {
  if (!verbose) return;
  const std::string line = "Verified: " + version + "\n";
  (void)types::write_fully(STDERR_FILENO, line);
}

Result<fs::path, std::string> stage_copy(const fs::path& source, const fs::path& target) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0)
    return qx::err(with_system_error("Could not read current binary " + source.string(), errno));
  const fs::path staged = client::temporary_path_for(target);
  const int out = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) {
    const int error_number = errno;
    ::close(in);
    return qx::err(with_system_error("Could not create staged binary beside " + target.string(),
                                     error_number));
  }
  auto fail = [&](std::string message, int error_number) {
    ::close(in);
    ::close(out);
    ::unlink(staged.c_str());
    return qx::err(with_system_error(std::move(message), error_number));
  };
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail("Failed to stage binary for " + target.string(), errno);
    if (got == 0) break;
    if (!types::write_fully(out, std::string_view(buffer, static_cast<std::size_t>(got)))) {
      return fail("Failed to stage binary for " + target.string(), errno);
    }
  }
  if (::fchmod(out, 0755) != 0) {
    return fail("Could not make staged binary " + staged.string() + " executable", errno);
  }
  if (types::full_sync(out) != 0)
    return fail("Could not sync staged binary " + staged.string(), errno);
  ::close(in);
  ::close(out);
  return staged;
}

// Refuses what sits at the target's place that is not a plain file: a link
// or anything else is the user's to take away.
Result<void, std::string> check_managed_target(const fs::path& target) {
  struct stat info {};
  if (::lstat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    if (S_ISLNK(info.st_mode)) {
      return qx::err("Refusing to replace symlinked managed binary " + target.string() +
                     "; remove or repoint the symlink explicitly.");
    }
    return qx::err("Refusing to replace non-file managed binary path " + target.string());
  }
  return {};
}

// What a real run would do to the managed copy: nothing when it is this
// executable or holds its bytes, else create or replace it.
Result<PlannedChangeKind, std::string> planned_managed_binary_change(const fs::path& managed) {
  if (auto self = running_executable_path();
      self && canonical_or_as_is(*self) == canonical_or_as_is(managed)) {
    return PlannedChangeKind::Unchanged;
  }
  if (auto fits = check_managed_target(managed); !fits) return qx::err(std::move(fits).error());
  struct stat info {};
  if (::stat(managed.c_str(), &info) != 0) return PlannedChangeKind::Create;
  auto self = running_executable();
  if (!self) return qx::err(std::move(self.error()));
  const fs::path source = canonical_or_as_is(*self);
  if (canonical_or_as_is(managed) == source || same_contents(managed, source)) {
    return PlannedChangeKind::Unchanged;
  }
  return PlannedChangeKind::Modify;
}

}  // namespace

Result<std::string, std::string> validate_binary_version(const fs::path& path) {
  auto ran = types::run_process(types::Command(path.string()).arg("--version"),
                                types::Deadline::after(kVersionCheckTimeout));
  if (!ran) {
    return qx::err("Could not execute binary at " + path.string() + ": " +
                   std::error_code(ran.error().error_number, std::system_category()).message());
  }
  if (!ran->success()) {
    const int code = ran->status.code.value_or(-1);
    return qx::err("Binary " + path.string() + " exited with code " + std::to_string(code) +
                   " on --version check");
  }
  return std::string(types::trim_white_space(types::utf8_lossy(ran->out)));
}

Result<void, std::string> install_managed_binary(const fs::path& directory, bool verbose) {
  auto self = running_executable();
  if (!self) return qx::err(std::move(self.error()));
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0) {
    // The folders made go again with an undone command (undo_journal.hpp).
    std::error_code ec;
    types::create_directories_noted(directory, ec);
    if (ec) return qx::err(ec.message());
  }
  const fs::path target = directory / std::string(kProductExecutable);
  if (auto fits = check_managed_target(target); !fits) return fits;
  // A run killed while staging leaves a full copy of the program behind;
  // nothing else would ever take it away.
  remove_abandoned_staged_files(target);
  const fs::path source = canonical_or_as_is(*self);
  if (canonical_or_as_is(target) == source) {
    auto version = validate_binary_version(target);
    if (!version) return qx::err(std::move(version.error()));
    say_verified(verbose, *version);
    return {};
  }
  if (same_contents(target, source)) {
    if (auto version = validate_binary_version(target)) {
      say_verified(verbose, *version);
      return {};
    }
  }
  auto staged = stage_copy(source, target);
  if (!staged) return qx::err(std::move(staged.error()));
  auto version = validate_binary_version(*staged);
  if (!version) {
    ::unlink(staged->c_str());
    return qx::err(
        "The staged Quorvelantrix binary failed validation; the existing binary was left "
        "untouched: " +
        version.error());
  }
  // A first copy goes again with an undone command. A copy replaced goes
  // back too, though its bytes are too many to hold (it may be hundreds of
  // megabytes): it is kept as a second link under a staged name beside it,
  // which a run killed meanwhile leaves for the next to take away.
  struct stat before {};
  const bool first = ::lstat(target.c_str(), &before) != 0;
  std::optional<fs::path> kept;
  if (!first && types::undo_journal_kept()) {
    kept = client::temporary_path_for(target);
    if (::link(target.c_str(), kept->c_str()) != 0) {
      const int error_number = errno;
      ::unlink(staged->c_str());
      return qx::err(with_system_error(
          "Could not keep the copy at " + target.string() + " to put back", error_number));
    }
  }
  if (::rename(staged->c_str(), target.c_str()) != 0) {
    const int error_number = errno;
    ::unlink(staged->c_str());
    if (kept) ::unlink(kept->c_str());
    return qx::err(
        with_system_error("Could not atomically replace " + target.string(), error_number));
  }
  if (first) types::journal_file_changed(target, std::nullopt);
  if (kept) types::journal_file_kept(target, *kept);
  types::sync_containing_folder(target);
  say_verified(verbose, *version);
  return {};
}

Result<fs::path, std::string> ensure_managed_binary(bool verbose) {
  const fs::path managed = managed_binary_path();
  if (is_dry_run()) {
    auto planned = planned_managed_binary_change(managed);
    if (!planned) return qx::err(std::move(planned).error());
    record_planned_change(managed.string(), *planned, "");
    return managed;
  }
  if (auto self = running_executable_path();
      self && canonical_or_as_is(*self) == canonical_or_as_is(managed)) {
    return managed;
  }
  const fs::path parent = managed.parent_path();
  if (parent.empty()) return qx::err("Managed binary path has no parent: " + managed.string());
  if (auto installed = install_managed_binary(parent, verbose); !installed) {
    return qx::err(std::move(installed.error()));
  }
  return managed;
}

}  // namespace qx::server::setup
