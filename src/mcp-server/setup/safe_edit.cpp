/*
 * Replaces and deletes configuration files in steps that notice when another program has changed
 * them. A write follows a symbolic link, reads the target, compares it with what the caller
 * expects, prepares a synced temporary file in the same folder, reads the target a second time and
 * only then renames over it. A dry run makes the same comparisons but stops before touching the
 * disk and records the planned change. Failures come back as display texts, and those after the
 * temporary file exists also remove it.
 */
#include "mcp-server/setup/safe_edit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "mcp-client/state_file.hpp"
#include "mcp-server/setup/dry_run.hpp"
#include "mcp-session/managed_file.hpp"
#include "mcp-types/fd_io.hpp"
#include "mcp-types/unicode_text.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;

namespace {

// Shared by the whole process, so two writes never draw the same number. With process 4242 and a
// target `a.json`, the first names are `.a.json.quorvelantrix.tmp.4242.0` and then `.1`.
std::atomic<std::uint64_t> g_temp_counter{0};

std::string caused(std::string message, int error_number) {
  return message + ": " + std::error_code(error_number, std::system_category()).message();
}

std::string shown(const fs::path& path) { return path.string(); }

// A symbolic link is followed to its real file, so the replacement lands
// where the user's editor will read it; anything else is taken as given.
Result<fs::path, std::string> resolve_config_path(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    // A path that does not exist yet is no link to follow and is returned as given, which lets a
    // first write create it. ENOTDIR passes here too, but the read that follows reports it as an
    // error.
    if (errno == ENOENT || errno == ENOTDIR) return path;
    return qx::err(caused("Could not inspect config path " + shown(path), errno));
  }
  if (!S_ISLNK(info.st_mode)) return path;
  std::error_code ec;
  // `canonical` needs an existing file, so a dangling link ends in an error instead of creating a
  // file at its far end.
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return qx::err("Could not resolve symlinked config " + shown(path) + ": " + ec.message());
  return resolved;
}

// A last line without a line break still counts: "a\nb" and "a\nb\n" both give 2, and empty text
// gives 0.
std::size_t line_count(std::string_view text) {
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  if (!text.empty() && text.back() != '\n') ++lines;
  return lines;
}

struct TempFile {
  fs::path path;
  int fd = -1;
};

// The file must sit in the target's own folder, because `rename` cannot cross file systems. The
// caller owns the returned descriptor and path and has to close the one and rename or unlink the
// other.
Result<TempFile, std::string> create_temp_file_beside(const fs::path& target) {
  if (!target.has_filename() || target.filename() == "." || target.filename() == "..") {
    return qx::err("Invalid config path: " + shown(target));
  }
  const fs::path parent = target.parent_path();
  const std::string base = "." + target.filename().string() + ".quorvelantrix.tmp." +
                           std::to_string(::getpid()) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = parent / (base + std::to_string(g_temp_counter.fetch_add(1)));
    // O_EXCL refuses a name that is already taken, so a leftover or foreign file is never opened.
    // Mode 0600 keeps the new text private until the final bits are set.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile{candidate, fd};
    // Only a taken name is worth another number; a full disk or a missing permission would fail
    // the same way each time.
    if (errno != EEXIST) {
      return qx::err(caused("Could not create temporary file beside " + shown(target), errno));
    }
  }
  return qx::err("Could not allocate a unique temporary file beside " + shown(target));
}

// The replacement is a new file and would not inherit the old mode, so an existing 0644 is read
// here and applied again. `owner_only` wins over an explicit `mode`, and a file that did not exist
// gets 0600.
mode_t permission_bits_for(const fs::path& target, bool existed, const SafeWriteOptions& options) {
  if (options.owner_only) return 0600;
  if (options.mode) return static_cast<mode_t>(*options.mode);
  struct stat info {};
  if (existed && ::stat(target.c_str(), &info) == 0) return info.st_mode & 07777;
  return 0600;
}

}  // namespace

Result<std::optional<std::string>, std::string> read_file_if_exists(const fs::path& path) {
  auto fail = [&](int error_number) {
    return qx::err(caused("Could not read " + shown(path) + " before writing", error_number));
  };
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Only ENOENT means absent. An unreadable file has to stay an error, or the caller would take
    // it for a missing one and create over it.
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail(errno);
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // `close` may overwrite `errno`, so the cause is kept first.
      const int error_number = errno;
      ::close(fd);
      return fail(error_number);
    }
    break;
  }
  ::close(fd);
  // Text that is not UTF-8 is refused as EILSEQ. An empty file gives an empty string, which
  // differs from none.
  if (!types::valid_utf8(text)) return fail(EILSEQ);
  return std::optional<std::string>(std::move(text));
}

Result<bool, std::string> write_file_safely(const fs::path& path, std::string_view new_text,
                                            const PreImage& pre_image,
                                            const SafeWriteOptions& options) {
  auto resolved = resolve_config_path(path);
  if (!resolved) return qx::err(std::move(resolved.error()));
  const fs::path target = std::move(*resolved);

  auto current = read_file_if_exists(target);
  if (!current) return qx::err(std::move(current.error()));
  // Optionals are compared whole: an expected none matches only a missing file, so even an empty
  // file is refused.
  if (pre_image.checked && pre_image.text != *current) {
    return qx::err("Refusing to modify " + shown(target) +
                   " because it changed after Quorvelantrix read it. Re-run the command.");
  }
  // Equal text ends the call before any write, so the file is not replaced and the result is
  // false.
  if (*current && **current == new_text) {
    if (is_dry_run()) record_planned_change(shown(target), PlannedChangeKind::Unchanged, "");
    return false;
  }
  // Every step below touches the disk, so a dry run ends here. The plan gets only line and byte
  // counts, never the text itself.
  if (is_dry_run()) {
    const std::string_view old_text = *current ? std::string_view(**current) : std::string_view();
    record_planned_change(
        shown(target), *current ? PlannedChangeKind::Modify : PlannedChangeKind::Create,
        "  (content preview withheld; " + std::to_string(line_count(old_text)) + " line(s), " +
            std::to_string(old_text.size()) + " byte(s) -> " +
            std::to_string(line_count(new_text)) + " line(s), " +
            std::to_string(new_text.size()) + " byte(s))\n");
    return true;
  }

  if (const fs::path parent = target.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return qx::err(ec.message());
  }
  const mode_t bits = permission_bits_for(target, current->has_value(), options);
  auto temp = create_temp_file_beside(target);
  if (!temp) return qx::err(std::move(temp.error()));
  auto discard = [&] { ::unlink(temp->path.c_str()); };
  // The text, the mode and the sync must all be done before the rename; otherwise a crash could
  // leave the target's name on incomplete data. The chain stops at the first failure, so `errno`
  // belongs to that step.
  if (!types::write_fully(temp->fd, new_text) || ::fchmod(temp->fd, bits) != 0 ||
      types::full_sync(temp->fd) != 0) {
    const int error_number = errno;
    ::close(temp->fd);
    discard();
    return qx::err(caused("Could not prepare replacement for " + shown(target), error_number));
  }
  ::close(temp->fd);

  // Preparing and syncing take time, so the target is read again right before the swap. A file
  // that appeared, vanished or changed since the first read stops the edit.
  auto again = read_file_if_exists(target);
  if (!again) {
    discard();
    return qx::err(std::move(again.error()));
  }
  if (*again != *current) {
    discard();
    return qx::err("Refusing to modify " + shown(target) +
                   " because it changed while Quorvelantrix was preparing the edit. Re-run the "
                   "command.");
  }
  // The rename swaps the name in one step: a reader opens either the old file or the new one,
  // never half of each.
  if (::rename(temp->path.c_str(), target.c_str()) != 0) {
    const int error_number = errno;
    discard();
    return qx::err(caused("Could not atomically replace " + shown(target), error_number));
  }
  // The rename is an entry in the folder, so the folder needs its own sync to survive a crash.
  types::sync_containing_folder(target);
  return true;
}

// The session's remover decides in both modes; a dry run also hands it a callback that enters the
// deletion in the plan.
Result<bool, std::string> remove_managed_file(const fs::path& path, std::string_view expected) {
  if (!is_dry_run()) return session::remove_managed_file(path, expected);
  return session::remove_managed_file(
      path, expected, [&] { record_planned_change(shown(path), PlannedChangeKind::Delete, ""); });
}

fs::path managed_binary_path() { return client::quorvelantrix_folder() / "bin" / "quorvelantrix-mcp"; }

}  // namespace qx::server::setup
