/*
 * Notes what each path held before a command first changed it, and replays those notes backwards
 * to restore them. The outermost UndoJournal opens one process-wide list and ties it to its
 * thread; the journal_ functions add to that list only when called from that thread. undo() takes
 * the list out, replays it from its end, and leaves the steps marked after_files for a second
 * pass. Without an undo, the destructor deletes the kept copies and empties the list. The list has
 * no lock, so a new writer must ask mine() before touching it.
 */
#include "mcp-types/files/undo_journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include "mcp-types/files/fd_io.hpp"

namespace qx::types {

namespace fs = std::filesystem;

namespace {

enum class Noted : std::uint8_t { File, Kept, Link, Step, FolderMade, FolderRemoved };

struct Before {
  Noted what = Noted::File;
  fs::path path;
  // File: the bytes (none: no file stood there); Kept: the kept link's
  // path; Link: the link's target (none: no link stood there).
  std::optional<std::string> text;
  mode_t mode = 0600;
  // -1 stands for not known: put_back skips fchown when both ids are -1, and fchown leaves
  // unchanged whichever single id is -1.
  uid_t owner = static_cast<uid_t>(-1);
  gid_t group = static_cast<gid_t>(-1);
  UndoStep step{};
  bool after_files = false;
};

// Kept by the thread that made it: a command's own steps write on it,
// while what the command started beside it (a background index, a context
// warm-up) writes files of its own that are not the command's to undo.
struct Journal {
  // Atomic, as are the owner's id, because mine() reads both from whichever thread calls a writer;
  // the list is touched by writers only after that check.
  std::atomic<bool> kept = false;
  std::atomic<std::thread::id> owner{};
  std::vector<Before> noted;

  bool mine() const { return kept.load() && owner.load() == std::this_thread::get_id(); }
};

Journal& journal() {
  static Journal kept;
  return kept;
}

// A second note would hold the command's own output: a file changed from "a" to "b" to "c" must go
// back to "a". Folder entries do not count here, so a folder made, removed and made again is
// undone stage by stage.
bool noted_already(const fs::path& path) {
  const auto& noted = journal().noted;
  return std::any_of(noted.begin(), noted.end(), [&](const Before& before) {
    return (before.what == Noted::File || before.what == Noted::Kept ||
            before.what == Noted::Link) &&
           before.path == path;
  });
}

std::string journal_reason(const std::string& what, int error_number) {
  return what + ": " + std::error_code(error_number, std::system_category()).message();
}

// The bytes go back through a staged file beside the path and a rename,
// so the file is never seen half written; its mode and owner are given
// back before it takes the path.
std::optional<std::string> put_back(const Before& before) {
  const std::string shown = before.path.string();
  if (!before.text) {
    // A file already gone is the state wanted, so ENOENT counts as success.
    if (::unlink(before.path.c_str()) != 0 && errno != ENOENT) {
      return journal_reason("Could not remove " + shown, errno);
    }
    return std::nullopt;
  }
  // Staged in the same folder because rename cannot cross file systems.
  const fs::path staged =
      before.path.parent_path() /
      ("." + before.path.filename().string() + ".undo." + std::to_string(::getpid()) + ".tmp");
  // O_TRUNC clears a leftover of the same name, O_NOFOLLOW refuses a link standing there, and a
  // new file stays at 0600 until the noted mode is set.
  const OwnedFd fd(
      ::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return journal_reason("Could not put back " + shown, errno);
  int failure = 0;
  // The mask drops the file type bits that st_mode carries: 0100644 becomes 0644. The sync comes
  // before the rename, so the path does not come to name bytes that are not yet written out.
  if (!write_fully(fd.get(), *before.text) || ::fchmod(fd.get(), before.mode & 07777) != 0 ||
      full_sync(fd.get()) != 0) {
    failure = errno;
  } else if ((before.owner != static_cast<uid_t>(-1) || before.group != static_cast<gid_t>(-1)) &&
             ::fchown(fd.get(), before.owner, before.group) != 0 && errno != EPERM) {
    failure = errno;
  } else if (::rename(staged.c_str(), before.path.c_str()) != 0) {
    failure = errno;
  }
  // The reason was saved in failure because this unlink may overwrite errno. An EPERM from fchown
  // does not lead here: it makes that condition false, and the chain goes on to the rename, so the
  // bytes return even where ownership cannot.
  if (failure != 0) {
    ::unlink(staged.c_str());
    return journal_reason("Could not put back " + shown, failure);
  }
  sync_containing_folder(before.path);
  return std::nullopt;
}

// The kept former self goes back by a rename, inode and all.
std::optional<std::string> put_back_kept(const Before& before) {
  // The text is read unchecked because journal_file_kept sets it on each Kept entry.
  if (::rename(before.text->c_str(), before.path.c_str()) != 0) {
    return journal_reason("Could not put back " + before.path.string(), errno);
  }
  sync_containing_folder(before.path);
  return std::nullopt;
}

std::optional<std::string> put_back_link(const Before& before) {
  const std::string shown = before.path.string();
  struct stat info {};
  // lstat looks at the link itself, even a dangling one. The old link must go first, since symlink
  // fails where something already stands.
  if (::lstat(before.path.c_str(), &info) == 0) {
    // Only a link is ours to take away: anything else there is not what
    // the command made.
    if (!S_ISLNK(info.st_mode)) return "Could not put back " + shown + ": it is no longer a link";
    if (::unlink(before.path.c_str()) != 0 && errno != ENOENT) {
      return journal_reason("Could not remove " + shown, errno);
    }
  }
  if (before.text && ::symlink(before.text->c_str(), before.path.c_str()) != 0) {
    return journal_reason("Could not make " + shown + " again", errno);
  }
  return std::nullopt;
}

std::optional<std::string> put_back_one(const Before& before) {
  switch (before.what) {
    case Noted::File:
      return put_back(before);
    case Noted::Kept:
      return put_back_kept(before);
    case Noted::Link:
      return put_back_link(before);
    case Noted::Step:
      // An empty step counts as done; calling an empty std::function would throw.
      return before.step ? before.step() : std::nullopt;
    // A folder that is not empty may be reported as either ENOTEMPTY or EEXIST, so both are let
    // pass.
    case Noted::FolderMade:
      // One that something else has put a file in since stays.
      if (::rmdir(before.path.c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY &&
          errno != EEXIST) {
        return journal_reason("Could not remove " + before.path.string(), errno);
      }
      return std::nullopt;
    case Noted::FolderRemoved:
      if (::mkdir(before.path.c_str(), before.mode & 07777) != 0 && errno != EEXIST) {
        return journal_reason("Could not make " + before.path.string() + " again", errno);
      }
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

UndoJournal::UndoJournal() : outermost_(!journal().kept.load()) {
  if (!outermost_) return;
  // Set before kept, so that a thread seeing kept as true does not compare itself with an owner
  // not yet stored.
  journal().owner = std::this_thread::get_id();
  journal().kept = true;
}

UndoJournal::~UndoJournal() {
  if (!outermost_) return;
  journal().kept = false;
  // The command stands: the former selves kept for an undo go.
  for (const Before& before : journal().noted) {
    // After undo() the list is empty, so this does not touch a copy whose rename back failed; that
    // copy stays on disk.
    if (before.what == Noted::Kept) ::unlink(before.text->c_str());
  }
  journal().noted.clear();
}

bool undo_journal_kept() { return journal().mine(); }

std::vector<std::string> UndoJournal::undo() {
  std::vector<std::string> left;
  // Replayed from a local list because a step may call writers, which append to the journal's own
  // list and could otherwise invalidate these iterators.
  std::vector<Before> noted = std::move(journal().noted);
  journal().noted.clear();
  // Backwards order matters: a file written into a new folder is removed first, so the folder is
  // empty when its rmdir comes. A failure is collected and the rest still runs.
  for (auto at = noted.rbegin(); at != noted.rend(); ++at) {
    if (at->what == Noted::Step && at->after_files) continue;
    if (auto failed = put_back_one(*at)) left.push_back(std::move(*failed));
  }
  for (auto at = noted.rbegin(); at != noted.rend(); ++at) {
    if (at->what != Noted::Step || !at->after_files) continue;
    if (auto failed = put_back_one(*at)) left.push_back(std::move(*failed));
  }
  // What the steps wrote as they ran is not the command's to put back.
  journal().noted.clear();
  return left;
}

std::vector<fs::path> UndoJournal::changed() const {
  std::vector<fs::path> paths;
  for (const Before& before : journal().noted) {
    if (before.what != Noted::Step) paths.push_back(before.path);
  }
  return paths;
}

void journal_file_changed(const fs::path& path, const std::optional<std::string_view>& before,
                          mode_t mode, uid_t owner, gid_t group) {
  if (!journal().mine() || noted_already(path)) return;
  Before noted;
  noted.path = path;
  if (before) noted.text = std::string(*before);
  noted.mode = mode;
  noted.owner = owner;
  noted.group = group;
  journal().noted.push_back(std::move(noted));
}

void journal_file_at(int folder_fd, const std::string& name, const fs::path& path,
                     const std::optional<std::string_view>& before) {
  // Also checked in journal_file_changed; asking here first spares the fstatat.
  if (!journal().mine() || noted_already(path)) return;
  struct stat info {};
  if (before && ::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    journal_file_changed(path, before, info.st_mode, info.st_uid, info.st_gid);
  } else {
    // With no earlier file, or one that cannot be looked up, the defaults apply: mode 0600 and ids
    // not known.
    journal_file_changed(path, before);
  }
}

void journal_file_kept(const fs::path& path, const fs::path& kept) {
  // The call takes over `kept` in either case: when no entry is made, nothing else here would
  // delete it. For a path already noted, the earlier entry holds the older state.
  if (!journal().mine() || noted_already(path)) {
    ::unlink(kept.c_str());
    return;
  }
  Before noted;
  noted.what = Noted::Kept;
  noted.path = path;
  noted.text = kept.string();
  journal().noted.push_back(std::move(noted));
}

void journal_link_changed(const fs::path& path, const std::optional<fs::path>& before) {
  if (!journal().mine() || noted_already(path)) return;
  Before noted;
  noted.what = Noted::Link;
  noted.path = path;
  if (before) noted.text = before->string();
  journal().noted.push_back(std::move(noted));
}

void journal_undo_step(UndoStep step, bool after_files) {
  if (!journal().mine()) return;
  Before noted;
  noted.what = Noted::Step;
  noted.step = std::move(step);
  noted.after_files = after_files;
  journal().noted.push_back(std::move(noted));
}

void journal_folder_made(const fs::path& folder) {
  if (!journal().mine()) return;
  // The values follow the order of Before's first four members. The mode is not read for a folder
  // made, as its undo only removes it.
  journal().noted.push_back(Before{Noted::FolderMade, folder, std::nullopt, 0700});
}

void journal_folder_removed(const fs::path& folder, mode_t mode) {
  if (!journal().mine()) return;
  journal().noted.push_back(Before{Noted::FolderRemoved, folder, std::nullopt, mode});
}

// Missing levels are collected before the call, because afterwards new folders look like old ones.
// With /a present and /a/b/c asked for, the walk up finds c, then b; they are noted as b, then c,
// so the undo removes c first.
bool create_directories_noted(const fs::path& folder, std::error_code& ec) {
  std::vector<fs::path> missing;
  if (journal().mine()) {
    struct stat info {};
    for (fs::path at = folder;
         !at.empty() && at != at.parent_path() && ::lstat(at.c_str(), &info) != 0;
         at = at.parent_path()) {
      missing.push_back(at);
    }
  }
  const bool made = fs::create_directories(folder, ec);
  for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
    struct stat info {};
    // Looked up again because creation can fail part-way: only levels that now stand as folders
    // are noted, even when `ec` reports an error.
    if (::lstat(at->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) journal_folder_made(*at);
  }
  return made;
}

}  // namespace qx::types
