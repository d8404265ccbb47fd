/*
 * Changes files the user owns by staging the whole new text beside the target and renaming it into
 * place, so a reader finds either the old text or the new. A path is first walked to an opened
 * folder and judged by where that folder really is; the reads, the backup and the rename then go
 * through the folder's descriptor. A change is refused when the file no longer holds what the
 * caller read, and the replaced text can be kept in a recovery backup. In a dry run the same entry
 * points record plans and build on earlier ones. Real changes are journaled so that a failed
 * command can be undone.
 */
#include "mcp-server/shared/safe_edit.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "mcp-client/state_file.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-session/managed_file.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/files/folder_walk.hpp"
#include "mcp-types/files/guarded_read.hpp"
#include "mcp-types/files/undo_journal.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server {

namespace {

// A change planned here is one the writers would make, and counts as one.
void record_planned_edit(std::string_view path, PlannedChangeKind kind, std::string detail) {
  record_planned_change(path, kind, std::move(detail));
  // An Unchanged entry is shown in the plan but must not move the counter, because steps compare
  // the count before and after to say whether they changed anything.
  if (kind != PlannedChangeKind::Unchanged) count_change_made();
}

}  // namespace

namespace fs = std::filesystem;
using types::FinalLink;
using types::OpenedFolder;
using types::WalkedPath;
using types::WalkFailure;
using types::walk_path;

namespace {

// Empty until set_safe_edit_fault_hook fills it, and while it is empty reached() does nothing.
SafeEditFaultHook& fault_hook() {
  static SafeEditFaultHook hook;
  return hook;
}

void reached(SafeEditStage stage, const fs::path& target) {
  if (fault_hook()) fault_hook()(stage, target);
}

std::string shown(const fs::path& path) { return path.string(); }

// Counts a last line without a newline too: "a\nb" and "a\nb\n" both give 2, and an empty text
// gives 0.
std::size_t line_count(std::string_view text) {
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  if (!text.empty() && text.back() != '\n') ++lines;
  return lines;
}

// A staged file inside an opened folder.
struct TempFile {
  // Borrowed from the OpenedFolder, which has to outlive this record.
  int folder_fd = -1;
  std::string name;
  // Nothing here closes it: the code that stages closes it on success and on failure, and
  // discard() only removes the name.
  int fd = -1;

  void discard() const { ::unlinkat(folder_fd, name.c_str(), 0); }
};

std::size_t remove_abandoned_staged_at(int folder_fd, const std::string& name);

// Sweeps out abandoned copies for this name, then tries up to 100 fresh ones. O_EXCL makes the
// open fail where the name is taken, even by a link, so no existing file is written into; only
// that failure earns another try. The file starts as 0600 so that its content stays private until
// the caller sets the final bits.
Result<TempFile, std::string> create_temp_file_in(const OpenedFolder& folder,
                                                  const std::string& name,
                                                  const fs::path& shown_as) {
  remove_abandoned_staged_at(folder.fd.get(), name);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = client::temporary_path_for(fs::path(name)).filename().string();
    const int fd = ::openat(folder.fd.get(), candidate.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile{folder.fd.get(), candidate, fd};
    if (errno != EEXIST) {
      return qx::err(
          with_system_error("Could not create temporary file beside " + shown(shown_as), errno));
    }
  }
  return qx::err("Could not allocate a unique temporary file beside " + shown(shown_as));
}

// The process id a staged name carries, when the name is one of `target`'s:
// "." name "." pid "." uuid ".tmp", or the older "." name
// ".quorvelantrix.tmp." pid "." counter that releases before this one left.
std::optional<pid_t> safe_edit_staged_owner(std::string_view entry, std::string_view name) {
  // Ten digits at most keep std::stoll from overflowing in pid_of, which then turns down what is
  // still too large for a process id, such as 9999999999.
  const auto digits = [](std::string_view text) {
    return !text.empty() && text.size() <= 10 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const auto pid_of = [](std::string_view text) -> std::optional<pid_t> {
    const long long value = std::stoll(std::string(text));
    // Zero must not pass: kill(0, 0) asks about the caller's own process group, so such a file
    // would look as if its owner were alive.
    if (value <= 0 || value > 0x7fffffff) return std::nullopt;
    return static_cast<pid_t>(value);
  };
  // For the target "a.json", the entry ".a.json.quorvelantrix.tmp.412.7" gives 412, and so does
  // ".a.json.412." followed by a UUID and ".tmp".
  const std::string prefix = "." + std::string(name) + ".";
  if (!entry.starts_with(prefix)) return std::nullopt;
  std::string_view rest = entry.substr(prefix.size());
  constexpr std::string_view kOlderInfix = "quorvelantrix.tmp.";
  if (rest.starts_with(kOlderInfix)) {
    rest.remove_prefix(kOlderInfix.size());
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos || !digits(rest.substr(0, dot)) ||
        !digits(rest.substr(dot + 1))) {
      return std::nullopt;
    }
    return pid_of(rest.substr(0, dot));
  }
  constexpr std::string_view kSuffix = ".tmp";
  if (!rest.ends_with(kSuffix)) return std::nullopt;
  rest.remove_suffix(kSuffix.size());
  const std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos || !digits(rest.substr(0, dot))) return std::nullopt;
  // Without this check a user's own ".a.json.412.notes.tmp" would count as a staged copy and could
  // be deleted.
  if (!types::Uuid::parse(rest.substr(dot + 1))) return std::nullopt;
  return pid_of(rest.substr(0, dot));
}

// Signal 0 delivers nothing and only tests for the process. EPERM means that it exists but belongs
// to another user, so it counts as alive.
bool safe_edit_process_alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// The file's own bits, looked at in its folder without following a link.
std::optional<mode_t> safe_edit_bits_at(const OpenedFolder& folder, const std::string& name) {
  struct stat info {};
  if (!folder.missing.empty() ||
      ::fstatat(folder.fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  // Keeps the set-id and sticky bits along with the permissions and drops the file type, so the
  // result can go straight to fchmod.
  return info.st_mode & 07777;
}

// The first rule that applies wins: owner_only, then an explicit mode, then 0600 for a new file,
// then the bits the file has now. Where those cannot be read, the result is 0600, the tighter
// choice.
mode_t permission_bits_for(const WalkedPath& target, bool existed,
                           const SafeWriteOptions& options) {
  if (options.owner_only) return 0600;
  if (options.mode) return static_cast<mode_t>(*options.mode);
  if (!existed) return 0600;
  return safe_edit_bits_at(target.file_folder(), target.name).value_or(0600);
}

std::string safe_edit_walk_message(const fs::path& path, const WalkFailure& failure) {
  if (failure.error == EINVAL) return "Invalid config path: " + shown(path);
  if (failure.in_final_link) {
    return with_system_error("Could not resolve symlinked config " + shown(path), failure.error);
  }
  return with_system_error("Could not inspect config path " + shown(path), failure.error);
}

Result<std::optional<std::string>, std::string> text_read_before_writing(
    Result<std::string, types::GuardedReadError> text, const fs::path& path) {
  if (!text) {
    // A missing file is a success without a value, which keeps it distinct from an empty file;
    // other read failures are errors.
    if (text.error().failure == types::GuardedFailure::Missing) return std::optional<std::string>{};
    return qx::err("Could not read " + shown(path) +
                   " before writing: " + types::describe(text.error(), kUserFileLimit));
  }
  // Text that is not valid UTF-8 is refused here, before an edit can be built on it and written
  // back over the original bytes.
  if (!types::valid_utf8(*text))
    return qx::err(with_system_error("Could not read " + shown(path) + " before writing", EILSEQ));
  return std::optional<std::string>(std::move(*text));
}

// The file as it stands in its opened folder; a link that has taken its
// place is not followed.
Result<std::optional<std::string>, std::string> read_target_if_exists(const WalkedPath& target,
                                                                      const fs::path& shown_as) {
  const OpenedFolder& folder = target.file_folder();
  // Where the folder itself does not exist yet, neither does the file.
  if (!folder.missing.empty()) return std::optional<std::string>{};
  return text_read_before_writing(
      types::read_guarded_at(folder.fd.get(), target.name.c_str(),
                             {.limit = kUserFileLimit, .follow_links = false}),
      shown_as);
}

}  // namespace

std::string with_system_error(std::string message, int error_number) {
  return message + ": " + std::error_code(error_number, std::system_category()).message();
}

Result<std::optional<std::string>, std::string> read_file_if_exists(const fs::path& path) {
  if (is_dry_run()) {
    // The outer optional says whether an earlier step planned this path, the inner one whether the
    // file would still exist. A planned deletion therefore reads as a missing file although the
    // disk still has it.
    if (auto planned = planned_content(shown(path))) return std::move(*planned);
  }
  return text_read_before_writing(types::read_guarded(path, {.limit = kUserFileLimit}), path);
}

// A symbolic link is followed to its real file, so the replacement lands
// where the user's editor will read it; anything else is taken as given.
Result<fs::path, std::string> resolve_config_path(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    // A path that does not exist yet is returned as given, so that a new file can be made there.
    if (errno == ENOENT || errno == ENOTDIR) return path;
    return qx::err(with_system_error("Could not inspect config path " + shown(path), errno));
  }
  if (!S_ISLNK(info.st_mode)) return path;
  std::error_code ec;
  // canonical needs the link's target to exist, so a dangling link ends in the error below and not
  // in a path.
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return qx::err("Could not resolve symlinked config " + shown(path) + ": " + ec.message());
  return resolved;
}

Result<fs::path, std::string> recovery_backup_path(const fs::path& path) {
  const fs::path name = path.filename();
  // A path that ends in a slash has an empty file name, and "." or ".." names a folder; a suffix
  // added to these would not give a file beside the target.
  if (name.empty() || name == "." || name == "..") {
    return qx::err("Invalid config path: " + shown(path));
  }
  return path.parent_path() / (name.string() + std::string(kRecoveryBackupSuffix));
}

namespace {

// Compares whole components: "/srv/a" holds "/srv/a/x" but not "/srv/ab/x". The base itself does
// not count as within, since nothing of `where` is then left over.
bool safe_edit_within(const fs::path& base, const fs::path& where) {
  const auto [inside, rest] = std::mismatch(base.begin(), base.end(), where.begin(), where.end());
  return inside == base.end() && rest != where.end();
}

// The nearest folder above the file that holds a ".git" entry.
std::optional<fs::path> safe_edit_checkout_of(const fs::path& file) {
  for (fs::path folder = file.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    struct stat info {};
    // Any kind of entry counts, because in a linked worktree ".git" is a file and not a folder.
    if (::lstat((folder / ".git").c_str(), &info) == 0) return folder;
    // The parent of the root is the root again, so without this stop the loop would not end. A
    // relative path ends by running empty instead.
    if (folder == folder.root_path()) break;
  }
  return std::nullopt;
}

// Where an opened target puts the file and its backup beside the path as
// named, by the folders its descriptors are in.
std::vector<fs::path> safe_edit_landings(const WalkedPath& target, bool backup_always) {
  // The first entry is where the file itself lands. The second is the place beside the path as
  // named, where the backup goes; it differs from the first when a link leads the file into
  // another folder.
  std::vector<fs::path> landings = {target.real_file_path().lexically_normal()};
  if (backup_always || target.named.through_link) {
    landings.push_back(target.named.real_path_of(target.named_name).lexically_normal());
  }
  return landings;
}

Result<void, std::string> refuse_links_out(const fs::path& path, const WalkedPath& target) {
  // Only a path that passes through a link is judged. A plain path is taken as the caller's own
  // choice, wherever it leads.
  if (!target.through_link) return {};
  std::error_code ec;
  const fs::path named = fs::absolute(path, ec).lexically_normal();
  if (ec) return {};
  std::vector<fs::path> allowed;
  if (auto home = client::user_home_folder()) allowed.push_back(*home);
  if (auto checkout = safe_edit_checkout_of(named)) allowed.push_back(*checkout);
  std::vector<fs::path> bases;
  for (const fs::path& root : allowed) {
    std::error_code root_ec;
    // The landings are real locations, so the roots must be resolved too: a home folder that is
    // itself reached through a link would otherwise seem to hold none of its files.
    const fs::path base = fs::weakly_canonical(fs::absolute(root, root_ec), root_ec);
    if (!root_ec) bases.push_back(base);
  }
  for (const fs::path& real : safe_edit_landings(target, false)) {
    const bool inside = std::any_of(bases.begin(), bases.end(), [&](const fs::path& base) {
      return safe_edit_within(base, real);
    });
    if (!inside) {
      return qx::err("Refusing to write through the symbolic link " + shown(path) +
                     ": its target " + shown(real) +
                     " lies outside the home folder and the checkout.");
    }
  }
  return {};
}

// Stricter than refuse_links_out: a path without links is judged as well, the backup's place is
// always included, and the root has to exist because canonical fails otherwise.
Result<void, std::string> refuse_out_of_root(const fs::path& path, const WalkedPath& target,
                                             const fs::path& root) {
  std::error_code ec;
  const fs::path base = fs::canonical(root, ec);
  if (ec) return qx::err("Could not resolve " + shown(root) + ": " + ec.message());
  for (const fs::path& real : safe_edit_landings(target, true)) {
    if (!safe_edit_within(base, real)) {
      return qx::err("Refusing to modify " + shown(path) + " because it resolves outside " +
                     shown(base) + ". Remove or repoint the link, then re-run.");
    }
  }
  return {};
}

// Judged on the opened target: the folders its descriptors are in, so a
// link swapped in after this cannot lead the write anywhere else. Where
// the backup goes (beside the path as named) counts as much as the file.
Result<void, std::string> refuse_landing(const fs::path& path, const WalkedPath& target,
                                         const std::optional<fs::path>& within) {
  // Inside the root is inside the folders a link may lead into as well.
  if (within) return refuse_out_of_root(path, target, *within);
  return refuse_links_out(path, target);
}

}  // namespace

Result<void, std::string> refuse_link_outside_home_and_checkout(const fs::path& path) {
  // A path that cannot be walked is not judged here: its write fails.
  auto target = walk_path(path, FinalLink::followed, {});
  if (!target) return {};
  return refuse_links_out(path, *target);
}

Result<void, std::string> refuse_outside_folder(const fs::path& root, const fs::path& path) {
  auto target = walk_path(path, FinalLink::followed, {});
  // A path that cannot be walked is an error here, whereas refuse_link_outside_home_and_checkout
  // lets it pass.
  if (!target) return qx::err(safe_edit_walk_message(path, target.error()));
  return refuse_out_of_root(path, *target, root);
}

// Returns how many copies were removed. This is mere tidying, so a bad name or a folder that will
// not open gives 0 and not an error.
std::size_t remove_abandoned_staged_files(const fs::path& target) {
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..") return 0;
  const fs::path parent = target.parent_path();
  const fs::path folder = parent.empty() ? fs::path(".") : parent;
  const client::OwnedFd dir_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() < 0) return 0;
  return remove_abandoned_staged_at(dir_fd.get(), name);
}

namespace {

std::size_t remove_abandoned_staged_at(int folder_fd, const std::string& name) {
  // Opening "." anew gives the listing its own read position and its own descriptor to close;
  // fdopendir takes over what it is given, and the caller still needs folder_fd.
  const int listed = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return 0;
  DIR* dir = ::fdopendir(listed);
  if (dir == nullptr) {
    ::close(listed);
    return 0;
  }
  const auto now = std::chrono::system_clock::now();
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const auto owner = safe_edit_staged_owner(entry->d_name, name);
    if (!owner) continue;
    struct stat info {};
    // Links and folders are left alone even when their name fits the pattern.
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::seconds(info.st_mtim.tv_sec) +
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    // A dead owner's copy goes at once, whatever its age. A live owner protects its copy only up
    // to kAbandonedStagingAge, because process ids are reused and the number may by then belong to
    // an unrelated process.
    if (safe_edit_process_alive(*owner) && now - changed <= kAbandonedStagingAge) continue;
    if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

}  // namespace

bool names_recovery_backup(std::string_view file_name) {
  // The name has to be longer than the suffix: the suffix alone is the backup of no file.
  return file_name.size() > kRecoveryBackupSuffix.size() &&
         file_name.ends_with(kRecoveryBackupSuffix);
}

namespace {

// A recovery backup in the folder that holds the path as named.
struct BackupPlace {
  // A reference into the opened target, which must therefore stay alive and unreplaced for as long
  // as this place is used.
  const OpenedFolder& folder;
  std::string name;
  fs::path shown_as;
};

// No backup is a success with `present` unset; a link or anything else that is not a regular file
// is an error. Device and inode are returned so that a later look can tell whether the name still
// leads to the same file.
Result<BackupState, std::string> check_backup_at(const BackupPlace& backup) {
  struct stat info {};
  if (!backup.folder.missing.empty()) return BackupState{};
  if (::fstatat(backup.folder.fd.get(), backup.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return BackupState{};
    return qx::err(
        with_system_error("Could not inspect recovery backup " + shown(backup.shown_as), errno));
  }
  if (S_ISLNK(info.st_mode)) {
    return qx::err("Refusing to trust recovery backup " + shown(backup.shown_as) +
                   " because it is a symlink.");
  }
  if (!S_ISREG(info.st_mode)) {
    return qx::err("Refusing to trust recovery backup " + shown(backup.shown_as) +
                   " because it is not a regular file.");
  }
  return BackupState{true, info.st_dev, info.st_ino};
}

// An existing backup already holds older text and stays; it only has to
// be readable, or a later restore would find nothing to put back.
Result<bool, std::string> prove_backup_readable(const fs::path& target, const BackupPlace& backup) {
  // O_NONBLOCK keeps the open from hanging should a pipe have taken the name since the check, and
  // O_NOFOLLOW makes it fail on a link.
  const int fd = ::openat(backup.folder.fd.get(), backup.name.c_str(),
                          O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return qx::err(with_system_error("Refusing to modify " + shown(target) +
                                         " because recovery backup " + shown(backup.shown_as) +
                                         " is unreadable",
                                     errno));
  }
  ::close(fd);
  // False stands for "not created by this call", which later keeps discard_backup_at away from a
  // backup that was there before.
  return false;
}

// Looks at the name before and after the read. A backup that was replaced in between shows another
// device or inode, so its text is not returned as that of the file now standing there. Comparing
// the text with what is expected is left to the callers.
Result<std::optional<std::string>, std::string> read_backup_stable(const BackupPlace& backup) {
  auto before = check_backup_at(backup);
  if (!before) return qx::err(std::move(before.error()));
  if (!before->present) return std::optional<std::string>{};
  auto text = types::read_guarded_at(backup.folder.fd.get(), backup.name.c_str(),
                                     {.limit = kUserFileLimit, .follow_links = false});
  if (!text || !types::valid_utf8(*text)) {
    const std::string cause = text ? std::error_code(EILSEQ, std::system_category()).message()
                                   : types::describe(text.error(), kUserFileLimit);
    return qx::err("Could not read recovery backup " + shown(backup.shown_as) + ": " + cause);
  }
  auto after = check_backup_at(backup);
  if (!after) return qx::err(std::move(after.error()));
  if (!after->present) {
    return qx::err("Recovery backup " + shown(backup.shown_as) +
                   " disappeared while Quorvelantrix was reading it.");
  }
  if (after->device != before->device || after->inode != before->inode) {
    return qx::err("Recovery backup " + shown(backup.shown_as) +
                   " changed while Quorvelantrix was reading it.");
  }
  return std::optional<std::string>(std::move(*text));
}

// `bits`: the target's own at this moment.
Result<bool, std::string> ensure_backup_at(const fs::path& target, const BackupPlace& backup,
                                           std::string_view old_text, mode_t bits) {
  auto state = check_backup_at(backup);
  if (!state) return qx::err(std::move(state.error()));
  // The first backup wins. If one edit turns A into B and the next turns B into C, the backup
  // still holds A, the text from before either edit.
  if (state->present) return prove_backup_readable(target, backup);

  auto temp = create_temp_file_in(backup.folder, backup.name, backup.shown_as);
  if (!temp) return qx::err(std::move(temp.error()));
  // The text and its bits are complete and synced before the link below gives the file its lasting
  // name, so an unfinished copy never stands under the backup's name.
  if (!types::write_fully(temp->fd, old_text) || ::fchmod(temp->fd, bits) != 0 ||
      types::full_sync(temp->fd) != 0) {
    // Saved at once, because close and unlinkat may overwrite errno.
    const int error_number = errno;
    ::close(temp->fd);
    temp->discard();
    return qx::err(
        with_system_error("Could not back up " + shown(target) + " before writing", error_number));
  }
  ::close(temp->fd);
  // A hard link never replaces: two writers racing for the first backup
  // cannot overwrite the older text with a newer one.
  const int folder_fd = backup.folder.fd.get();
  const int linked = ::linkat(folder_fd, temp->name.c_str(), folder_fd, backup.name.c_str(), 0);
  const int link_error = errno;
  // Right in both cases: after a successful link the content lives on under the backup's name, and
  // after a failed one the staged copy is of no use.
  temp->discard();
  if (linked == 0) {
    types::sync_folder(folder_fd);
    return true;
  }
  // EEXIST means that another writer made the backup first. Its file is then checked like any
  // backup found at the start, and the result is again false.
  if (link_error != EEXIST) {
    return qx::err(
        with_system_error("Could not create backup " + shown(backup.shown_as), link_error));
  }
  auto again = check_backup_at(backup);
  if (!again) return qx::err(std::move(again.error()));
  if (!again->present) {
    return qx::err("Recovery backup " + shown(backup.shown_as) +
                   " disappeared while Quorvelantrix was validating it.");
  }
  return prove_backup_readable(target, backup);
}

// Removes only a backup that this operation made and that still holds the text put into it. One
// that was there before, or that someone has written to since, stays.
void discard_backup_at(const BackupPlace& backup, std::string_view old_text, bool created_now) {
  if (!created_now) return;
  auto text = read_backup_stable(backup);
  if (!text || !*text || **text != old_text) return;
  ::unlinkat(backup.folder.fd.get(), backup.name.c_str(), 0);
  types::sync_folder(backup.folder.fd.get());
}

BackupPlace backup_place_of(const WalkedPath& target, const fs::path& named_path) {
  // The first member refers into `target`, so a place built before `target` is assigned anew would
  // describe the wrong folder. write_opened_target builds its own only after the missing folders
  // are made.
  return {target.named, target.named_name + std::string(kRecoveryBackupSuffix),
          named_path.parent_path() / (target.named_name + std::string(kRecoveryBackupSuffix))};
}

// A backup path's own folder, for the path-based entry points below.
Result<WalkedPath, std::string> open_backup_folder(const fs::path& backup) {
  // A link at the backup's own path is kept as it is, so that check_backup_at sees it and refuses
  // it; following it would hide it.
  auto opened = walk_path(backup, FinalLink::kept, {});
  if (!opened) {
    return qx::err(with_system_error("Could not inspect recovery backup " + shown(backup),
                                     opened.error().error));
  }
  return std::move(*opened);
}

}  // namespace

Result<BackupState, std::string> check_recovery_backup(const fs::path& backup) {
  auto opened = open_backup_folder(backup);
  if (!opened) return qx::err(std::move(opened.error()));
  return check_backup_at({opened->named, opened->named_name, backup});
}

Result<std::optional<std::string>, std::string> read_file_stable(const fs::path& backup) {
  if (is_dry_run()) {
    if (auto planned = planned_content(shown(backup))) return std::move(*planned);
  }
  auto opened = open_backup_folder(backup);
  if (!opened) return qx::err(std::move(opened.error()));
  return read_backup_stable({opened->named, opened->named_name, backup});
}

namespace {

// Whether a recovery backup stands where a dry run's step comes to it: as
// an earlier step of the run would have left it, else as it stands.
bool backup_there(const BackupState& state, const std::string& shown_as) {
  if (const auto planned = planned_content(shown_as)) return planned->has_value();
  return state.present;
}

// The opened and judged target's folder opened once, and its judgement
// passed: `path` as the caller named it.
Result<WalkedPath, std::string> open_judged_target(const fs::path& path, FinalLink final_link,
                                                    const std::optional<fs::path>& within) {
  auto opened = walk_path(path, final_link, {});
  if (!opened) return qx::err(safe_edit_walk_message(path, opened.error()));
  if (auto inside = refuse_landing(path, *opened, within); !inside) {
    return qx::err(std::move(inside.error()));
  }
  return std::move(*opened);
}

// The write on a target already opened and judged; every look at the
// file, the staged copy, the backup and the rename go through its
// descriptors, never through the path again. `place` is left as the
// folders the file now stands in.
Result<bool, std::string> write_opened_target(WalkedPath& place, const fs::path& path,
                                              std::string_view new_text, const PreImage& pre_image,
                                              const SafeWriteOptions& options) {
  // Messages name the file a link at the path leads to, else the path.
  const fs::path target = place.real ? place.real_file_path() : path;
  auto current = read_target_if_exists(place, target);
  if (!current) return qx::err(std::move(current.error()));
  // Taken before a plan can replace `current`: the kind of change follows the disk, so a file that
  // an earlier step would create is still listed as Create when a second step edits it.
  const bool on_disk = current->has_value();
  // A dry run writes nothing, so what an earlier step of it would have
  // left is what this step finds.
  const auto planned = is_dry_run() ? planned_content(shown(target)) : std::nullopt;
  if (planned) *current = *planned;
  // Absence is compared as well: a caller that expected no file is refused when one has appeared,
  // and the other way round.
  if (pre_image.checked && pre_image.text != *current) {
    return qx::err("Refusing to modify " + shown(target) +
                   " because it changed after Quorvelantrix read it. Re-run the command.");
  }
  // Text that is already right ends the write here, with nothing staged, no backup made and the
  // bits left as they are.
  if (*current && **current == new_text) {
    // Where an earlier step planned this file, no Unchanged entry is added, because over the whole
    // run the file may well change.
    if (is_dry_run() && !planned) {
      record_planned_edit(shown(target), PlannedChangeKind::Unchanged, "");
    }
    return false;
  }
  if (is_dry_run()) {
    // The walk takes a file in a missing folder's place for nothing there;
    // the real run could not make the folder, so neither can its plan.
    if (!place.named.missing.empty()) {
      const fs::path blocker = place.named.path / place.named.missing.front();
      struct stat info {};
      if (::fstatat(place.named.fd.get(), place.named.missing.front().c_str(), &info,
                    AT_SYMLINK_NOFOLLOW) == 0 &&
          !S_ISDIR(info.st_mode)) {
        return qx::err("Could not make the folders of " + shown(target) + ": " + shown(blocker) +
                       " is not a folder");
      }
    }
    const std::string_view old_text = *current ? std::string_view(**current) : std::string_view();
    // The plan gives sizes and not content, as configuration files may hold private values. Going
    // from "a\nb\n" to "a\n" reads as 2 line(s), 4 byte(s) -> 1 line(s), 2 byte(s).
    record_planned_edit(shown(target),
                        on_disk ? PlannedChangeKind::Modify : PlannedChangeKind::Create,
                        "  (content preview withheld; " + std::to_string(line_count(old_text)) +
                            " line(s), " + std::to_string(old_text.size()) + " byte(s) -> " +
                            std::to_string(line_count(new_text)) + " line(s), " +
                            std::to_string(new_text.size()) + " byte(s))\n");
    // Leaves the new text for later steps of the same dry run, which look it up by this same path
    // text and judge their own edits against it.
    record_planned_text(shown(target), std::string(new_text));
    // The recovery backup the write would keep is a file it writes too, of
    // what is there or of what an earlier step of the run writes there.
    if (options.make_backup && current->has_value()) {
      const BackupPlace backup = backup_place_of(place, path);
      auto state = check_backup_at(backup);
      if (!state) return qx::err(std::move(state.error()));
      // A backup that exists or is already planned is not planned again, just as the real run
      // keeps the first one.
      if (!backup_there(*state, shown(backup.shown_as))) {
        record_planned_edit(shown(backup.shown_as), PlannedChangeKind::Create,
                            "  (the recovery backup of " + shown(target) + " as it is now)\n");
        record_planned_text(shown(backup.shown_as), std::string(old_text));
      }
    }
    return true;
  }

  if (!place.named.missing.empty()) {
    // The folders are made below the descriptor; what now stands there is
    // judged again before anything is staged in it.
    auto made = walk_path(path, FinalLink::followed, {.create = true});
    // Comes before the failure of `made` is reported, because a walk that stopped halfway may have
    // left folders that an undo has to remove. If "a", "a/b" and "a/b/c" were missing and only the
    // first two could be made, those two are journaled and the loop stops at the third.
    if (types::undo_journal_kept()) {
      fs::path folder = place.named.path;
      for (const std::string& part : place.named.missing) {
        folder /= part;
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) break;
        types::journal_folder_made(folder);
      }
    }
    if (!made) {
      return qx::err(
          with_system_error("Could not make the folders of " + shown(target), made.error().error));
    }
    place = std::move(*made);
    if (auto inside = refuse_landing(path, place, options.within); !inside) {
      return qx::err(std::move(inside.error()));
    }
  }
  // Bound only now, since `place` may just have been replaced by the walk that made the folders.
  const OpenedFolder& folder = place.file_folder();
  const BackupPlace backup = backup_place_of(place, path);
  const mode_t bits = permission_bits_for(place, current->has_value(), options);
  // Staged in the target's own folder because a rename works only within one file system.
  auto temp = create_temp_file_in(folder, place.name, target);
  if (!temp) return qx::err(std::move(temp.error()));
  // fchmod sets the exact bits, which the umask would have cut had they been passed at creation.
  // The sync comes before the rename so that, after a crash, the file's name does not lead to text
  // that never reached the disk.
  if (!types::write_fully(temp->fd, new_text) || ::fchmod(temp->fd, bits) != 0 ||
      types::full_sync(temp->fd) != 0) {
    const int error_number = errno;
    ::close(temp->fd);
    temp->discard();
    return qx::err(
        with_system_error("Could not prepare replacement for " + shown(target), error_number));
  }
  ::close(temp->fd);

  reached(SafeEditStage::before_second_read, target);
  // Catches an edit made while the new text was being staged, before any backup is made from
  // `current`.
  auto again = read_target_if_exists(place, target);
  if (!again) {
    temp->discard();
    return qx::err(std::move(again.error()));
  }
  if (*again != *current) {
    temp->discard();
    return qx::err("Refusing to modify " + shown(target) +
                   " because it changed while Quorvelantrix was preparing the edit. Re-run the "
                   "command.");
  }

  const std::string_view old_text = *current ? std::string_view(**current) : std::string_view();
  bool fresh_backup = false;
  if (options.make_backup && current->has_value()) {
    // The backup takes the file's present bits and not `bits`, which may be a mode the caller
    // asked for. restore_config_backup later gives the backup's bits to the file it restores.
    auto made = ensure_backup_at(target, backup, old_text,
                                 safe_edit_bits_at(folder, place.name).value_or(0600));
    if (!made) {
      temp->discard();
      return qx::err(std::move(made.error()));
    }
    fresh_backup = *made;
    // Journaled without an earlier text, as nothing stood there before; a backup that was found
    // and kept is not a change of this run.
    if (fresh_backup) {
      types::journal_file_changed(backup.folder.real_path_of(backup.name), std::nullopt);
    }
  }

  reached(SafeEditStage::before_third_read, target);
  // Making the backup took time as well, so the file is read once more right before the rename. If
  // it changed or cannot be read, the staged copy goes, and so does a backup made just now.
  auto third = read_target_if_exists(place, target);
  if (!third || *third != *current) {
    temp->discard();
    if (current->has_value()) discard_backup_at(backup, old_text, fresh_backup);
    if (!third) return qx::err(std::move(third.error()));
    return qx::err("Refusing to modify " + shown(target) +
                   " because it changed while Quorvelantrix was backing it up. Re-run the "
                   "command.");
  }

  // What the file held, its mode and its owner go into the journal only
  // once it is replaced: one we could not replace needs nothing put back.
  struct stat replaced {};
  // Has to happen before the rename; afterwards the name leads to the new file and the old mode
  // and owner are out of reach.
  const bool journaled =
      current->has_value() && types::undo_journal_kept() &&
      ::fstatat(folder.fd.get(), place.name.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0;
  // Replaces the name in one step. If a link has taken that name in the meantime, the link itself
  // is replaced and its target is left alone.
  if (::renameat(folder.fd.get(), temp->name.c_str(), folder.fd.get(), place.name.c_str()) != 0) {
    const int error_number = errno;
    temp->discard();
    if (current->has_value()) {
      // A backup made for this write goes again only while the target still
      // holds what it protects; otherwise it may be all that is left of it.
      auto after = read_target_if_exists(place, target);
      if (after && *after == *current) discard_backup_at(backup, old_text, fresh_backup);
    }
    return qx::err(
        with_system_error("Could not atomically replace " + shown(target), error_number));
  }
  // Three cases: the old text with its recorded mode and owner; the old text with the new file's
  // bits where no such record was taken; and no earlier text for a file that is new.
  if (journaled) {
    types::journal_file_changed(place.real_file_path(), old_text, replaced.st_mode, replaced.st_uid,
                                replaced.st_gid);
  } else if (current->has_value()) {
    types::journal_file_changed(place.real_file_path(), old_text, bits);
  } else {
    types::journal_file_changed(place.real_file_path(), std::nullopt);
  }
  // The rename is an entry in the folder, so the folder is synced as well to make it last through
  // a crash.
  types::sync_folder(folder.fd.get());
  count_change_made();
  return true;
}

}  // namespace

// Returns true when the text was changed or, in a dry run, would be, and false when the file
// already holds it. A link at the path is followed, so the link stays and the file behind it is
// replaced.
Result<bool, std::string> write_file_safely(const fs::path& path, std::string_view new_text,
                                            const PreImage& pre_image,
                                            const SafeWriteOptions& options) {
  auto place = open_judged_target(path, FinalLink::followed, options.within);
  if (!place) return qx::err(std::move(place.error()));
  return write_opened_target(*place, path, new_text, pre_image, options);
}

// The backup beside the path as named is read, judged, written back and
// removed in the folder opened for the write, so a link swapped in for a
// folder on the way cannot make the restore read or delete another file.
Result<bool, std::string> restore_config_backup(const fs::path& target,
                                                const std::optional<std::string>& expected_current,
                                                std::string_view validated_backup_text,
                                                const std::optional<fs::path>& within) {
  if (auto name = recovery_backup_path(target); !name) return qx::err(std::move(name.error()));
  auto opened = open_judged_target(target, FinalLink::followed, within);
  if (!opened) return qx::err(std::move(opened.error()));
  WalkedPath place = std::move(*opened);
  const BackupPlace backup = backup_place_of(place, target);
  auto missing = [&] {
    return qx::err("Refusing to restore " + shown(target) + " because recovery backup " +
                   shown(backup.shown_as) + " is missing.");
  };
  auto text = read_backup_stable(backup);
  if (!text) return qx::err(std::move(text.error()));
  if (!*text) return missing();
  // The caller judged this text earlier, and only that same text may be put back.
  if (**text != validated_backup_text) {
    return qx::err("Refusing to restore " + shown(target) + " because recovery backup " +
                   shown(backup.shown_as) + " changed after it was validated.");
  }
  // ensure_backup_at gave the backup the original's bits, so handing them to the write brings back
  // the mode along with the text.
  const std::optional<mode_t> backup_bits = safe_edit_bits_at(backup.folder, backup.name);
  if (!backup_bits) return missing();
  // The backup was read just above, so make_backup normally finds it in place, keeps it and proves
  // that it can be opened.
  auto written = write_opened_target(place, target, **text, PreImage::expected(expected_current),
                                     {.make_backup = true,
                                      .owner_only = false,
                                      .mode = static_cast<std::uint16_t>(*backup_bits),
                                      .within = within});
  if (!written) return qx::err(std::move(written.error()));
  // The target already held the backup's text; nothing was written and the backup stays.
  if (!*written) return false;
  if (is_dry_run()) {
    record_planned_edit(shown(backup.shown_as), PlannedChangeKind::Delete, "");
    return true;
  }
  // Read again, because deleting is the last step and cannot be taken back here. If the backup
  // changed during the write, the restored file stands, the backup is kept and the caller gets an
  // error that says both.
  auto kept = read_backup_stable(backup);
  if (!kept) return qx::err(std::move(kept.error()));
  if (!*kept || **kept != validated_backup_text) {
    return qx::err("Restored " + shown(target) + ", but kept " + shown(backup.shown_as) +
                   " because the recovery backup changed concurrently.");
  }
  struct stat kept_bits {};
  // Looked at before the unlink, since mode and owner cannot be asked for once the name is gone.
  const bool journaled =
      types::undo_journal_kept() &&
      ::fstatat(backup.folder.fd.get(), backup.name.c_str(), &kept_bits, AT_SYMLINK_NOFOLLOW) == 0;
  if (::unlinkat(backup.folder.fd.get(), backup.name.c_str(), 0) != 0) {
    return qx::err(
        with_system_error("Could not remove restored backup " + shown(backup.shown_as), errno));
  }
  if (journaled) {
    types::journal_file_changed(backup.folder.real_path_of(backup.name), **kept, kept_bits.st_mode,
                                kept_bits.st_uid, kept_bits.st_gid);
  }
  types::sync_folder(backup.folder.fd.get());
  return true;
}

void set_safe_edit_fault_hook(SafeEditFaultHook hook) { fault_hook() = std::move(hook); }

// The file's folder is opened and judged as a write's is; the look, the
// reads and the unlink then happen in it.
Result<bool, std::string> remove_managed_file(const fs::path& path, std::string_view expected,
                                              const std::optional<fs::path>& within) {
  auto place = open_judged_target(path, FinalLink::kept, within);
  if (!place) return qx::err(std::move(place.error()));
  // With its folder missing the file is gone already, which counts as nothing to do and not as a
  // failure.
  if (!place->named.missing.empty()) return false;
  const int folder_fd = place->named.fd.get();
  if (!is_dry_run()) {
    struct stat removed_bits {};
    const bool journaled =
        types::undo_journal_kept() &&
        ::fstatat(folder_fd, place->name.c_str(), &removed_bits, AT_SYMLINK_NOFOLLOW) == 0;
    auto removed = session::remove_managed_file_at(folder_fd, place->name, path, expected);
    // Journal and counter move only when a file really went; a false result or an error leaves
    // both alone.
    if (removed && *removed) {
      if (journaled) {
        types::journal_file_changed(place->named.real_path_of(place->name), expected,
                                    removed_bits.st_mode, removed_bits.st_uid, removed_bits.st_gid);
      }
      count_change_made();
    }
    return removed;
  }
  // Records the deletion for the summary and also as planned text, so that later steps of the dry
  // run find no file here.
  const auto plan_removal = [&] {
    record_planned_edit(shown(path), PlannedChangeKind::Delete, "");
    record_planned_text(shown(path), std::nullopt);
  };
  // What an earlier step planned is not on the disk, so it is compared with `expected` here.
  // Without such a plan the disk is judged by the same function the real run calls.
  if (const auto planned = planned_content(shown(path))) {
    if (!*planned) return false;
    if (**planned != expected) {
      return qx::err("Refusing to delete " + shown(path) +
                     " because it no longer matches the generated content.");
    }
    plan_removal();
    return true;
  }
  return session::remove_managed_file_at(folder_fd, place->name, path, expected, plan_removal);
}

bool remove_empty_folder(const fs::path& folder) {
  auto place = open_judged_target(folder, FinalLink::kept, std::nullopt);
  if (!place || !place->named.missing.empty()) return false;
  struct stat bits {};
  const bool looked =
      types::undo_journal_kept() &&
      ::fstatat(place->named.fd.get(), place->name.c_str(), &bits, AT_SYMLINK_NOFOLLOW) == 0;
  // The system refuses to remove a folder that still holds something, so no separate test for
  // emptiness is needed, and a file added at the last moment makes the call fail. Every failure
  // reads as false.
  if (::unlinkat(place->named.fd.get(), place->name.c_str(), AT_REMOVEDIR) != 0) return false;
  if (looked) types::journal_folder_removed(place->named.real_path_of(place->name), bits.st_mode);
  types::sync_folder(place->named.fd.get());
  return true;
}

Result<bool, std::string> delete_file_keeping_backup(const fs::path& path,
                                                     std::string_view expected,
                                                     const std::optional<fs::path>& within) {
  auto opened = open_judged_target(path, FinalLink::kept, within);
  if (!opened) return qx::err(std::move(opened.error()));
  const WalkedPath& place = *opened;
  if (!place.named.missing.empty()) return false;
  const int folder_fd = place.named.fd.get();
  if (auto refused = session::refuse_symlinked_delete_at(folder_fd, place.name, path)) {
    return qx::err(std::move(*refused));
  }
  auto text = read_target_if_exists(place, path);
  if (!text) return qx::err("Could not read " + shown(path) + " before deleting it");
  if (is_dry_run()) {
    // An earlier step's text, or its deletion, takes the place of what the disk holds before the
    // comparison below.
    if (auto planned = planned_content(shown(path))) *text = std::move(*planned);
  }
  if (!*text) return false;
  if (**text != expected) {
    return qx::err("Refusing to delete " + shown(path) +
                   " because it changed after Quorvelantrix read it. Re-run the command.");
  }
  const BackupPlace backup = backup_place_of(place, path);
  if (is_dry_run()) {
    record_planned_edit(shown(path), PlannedChangeKind::Delete, "");
    record_planned_text(shown(path), std::nullopt);
    auto state = check_backup_at(backup);
    if (!state) return qx::err(std::move(state.error()));
    // As in a write, an existing or planned backup is kept, so only a missing one is listed as a
    // file to create.
    if (!backup_there(*state, shown(backup.shown_as))) {
      record_planned_edit(shown(backup.shown_as), PlannedChangeKind::Create,
                          "  (the recovery backup of " + shown(path) + " as it is now)\n");
      record_planned_text(shown(backup.shown_as), std::string(expected));
    }
    return true;
  }
  // The backup has to exist before the unlink; if it cannot be made or opened, the file is not
  // deleted.
  auto created = ensure_backup_at(path, backup, expected,
                                  safe_edit_bits_at(place.named, place.name).value_or(0600));
  if (!created) return qx::err(std::move(created.error()));
  if (*created) types::journal_file_changed(backup.folder.real_path_of(backup.name), std::nullopt);
  // The file may have changed while the backup was made. It is then left in place, and a backup
  // made just now is taken away again if it still holds `expected`.
  auto again = read_target_if_exists(place, path);
  if (!again || !*again || **again != expected) {
    discard_backup_at(backup, expected, *created);
    if (!again) return qx::err("Could not re-read " + shown(path) + " before deleting it");
    return qx::err("Refusing to delete " + shown(path) +
                   " because it changed while Quorvelantrix was preparing the edit. Re-run the "
                   "command.");
  }
  struct stat deleted_bits {};
  const bool journaled =
      types::undo_journal_kept() &&
      ::fstatat(folder_fd, place.name.c_str(), &deleted_bits, AT_SYMLINK_NOFOLLOW) == 0;
  // Unlinks the name within the opened folder, so a link swapped into the path since it was judged
  // cannot redirect the deletion.
  if (::unlinkat(folder_fd, place.name.c_str(), 0) != 0) {
    return qx::err(with_system_error("Could not delete " + shown(path), errno));
  }
  if (journaled) {
    types::journal_file_changed(place.named.real_path_of(place.name), expected,
                                deleted_bits.st_mode, deleted_bits.st_uid, deleted_bits.st_gid);
  }
  types::sync_folder(folder_fd);
  count_change_made();
  return true;
}

// Repeats a failed edit only when the file's text differs between the reads before and after it,
// as then a concurrent writer may be the cause. With three attempts, a change during the first
// leads to a second; if that fails on a file that stayed the same, its error is returned at once.
// Zero or a negative count still makes one attempt.
Result<bool, std::string> edit_again_while_file_changes(
    const fs::path& path, const std::function<Result<bool, std::string>()>& edit, int attempts) {
  Result<bool, std::string> outcome = false;
  for (int attempt = 0; attempt < std::max(attempts, 1); ++attempt) {
    auto before = read_file_if_exists(path);
    outcome = edit();
    // Any success ends the loop, including a false that means nothing was changed. Without a first
    // reading there is nothing to compare with, so the edit's own error stands.
    if (outcome || !before) return outcome;
    auto after = read_file_if_exists(path);
    if (!after || *after == *before) return outcome;
  }
  return outcome;
}

}  // namespace qx::server
