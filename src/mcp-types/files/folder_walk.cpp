/*
 * Resolves a path to an open folder and a final name, one component at a time, reading links
 * itself so that a judge can be asked at the root and after each step into a folder. walk_path
 * first walks the parent folders with the caller's options. Where the final link is to be
 * followed, a second walk starts from a duplicate of the folder reached, creates nothing and goes
 * on from link to link. Failures travel as errno values until walk_path wraps them.
 */
#include "mcp-types/files/folder_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace qx::types {

namespace fs = std::filesystem;

namespace {

#ifdef O_PATH
// Only search permission is needed on the way, as for a path lookup.
constexpr int kWalkFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
// Without O_PATH, the folders on the way must be readable too.
constexpr int kWalkFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
// What the kernel allows in one lookup; the same bound stops a folder
// that is removed again each time it is made.
constexpr int kWalkMaxSteps = 40;

template <class Call>
int walk_retrying(Call call) {
  int fd = -1;
  do {
    fd = call();
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A link's text; none with errno set (EINVAL: not a link).
std::optional<std::string> walk_read_link_at(int dir_fd, const std::string& name) {
  std::string text(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(dir_fd, name.c_str(), text.data(), text.size());
    if (n < 0) return std::nullopt;
    // A result that fills the buffer may have been cut short, so a text of exactly 256 bytes is
    // read again with room for 512.
    if (static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

// One walk in progress: enter() queues components and run() works them off, each returning 0 or an
// errno value. The descriptor and path in `at` name the same folder and must change together;
// `missing` holds what was not found below it. The options are held by reference and must outlive
// the walk.
class FolderWalk {
 public:
  explicit FolderWalk(const PathWalkOptions& options) : options_(options) {}

  OpenedFolder at;
  int links = 0;
  // The judge stopped the walk.
  bool judged_out = false;

  int start_at_root() {
    at.fd = OwnedFd(walk_retrying([] { return ::open("/", kWalkFolderFlags); }));
    if (at.fd.get() < 0) return errno;
    at.path = "/";
    at.missing.clear();
    return judged();
  }

  int start_at(const OpenedFolder& folder) {
    // A duplicate, so that this walk can move on while the given folder keeps its own descriptor.
    // The judge is not asked again here.
    at.fd = OwnedFd(::fcntl(folder.fd.get(), F_DUPFD_CLOEXEC, 0));
    if (at.fd.get() < 0) return errno;
    at.path = folder.path;
    at.missing = folder.missing;
    return 0;
  }

  // Walks the folders of `text` from where the walk stands ("/" first for
  // an absolute text).
  int enter(const std::string& text) {
    if (!text.empty() && text.front() == '/') {
      // An absolute link text starts over at the root but leaves `pending_` alone, as the
      // components after the link still apply below its target.
      if (const int failed = start_at_root(); failed != 0) return failed;
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t slash = text.find('/', start);
      if (slash == std::string::npos) slash = text.size();
      if (slash > start) parts.push_back(text.substr(start, slash - start));
      start = slash + 1;
    }
    // Reversed, as run() takes from the back: with "c" still pending, a link to "a/b" makes the
    // stack c, b, a, and the walk goes a, b, c.
    pending_.insert(pending_.end(), parts.rbegin(), parts.rend());
    return 0;
  }

  int run() {
    const bool create = options_.create;
    int made = 0;
    while (!pending_.empty()) {
      const std::string part = std::move(pending_.back());
      pending_.pop_back();
      if (part == ".") continue;
      // Below a missing folder there is nothing to open, so names are only added and removed:
      // "x/y/.." without an x leaves just x. Once the list is empty, the walk opens folders again.
      if (!at.missing.empty()) {
        if (part != "..") {
          at.missing.push_back(part);
        } else {
          at.missing.pop_back();
        }
        continue;
      }
      if (part == "..") {
        // ".." is never a link: the physical parent, as the kernel takes it.
        const int up = walk_retrying([&] { return ::openat(at.fd.get(), "..", kWalkFolderFlags); });
        if (up < 0) return errno;
        at.fd = OwnedFd(up);
        // Dropping the last component is enough, because the path gains only components that were
        // opened as folders without following a link.
        if (at.path != at.path.root_path()) at.path = at.path.parent_path();
        if (const int refused = judged(); refused != 0) return refused;
        continue;
      }
      const int next = walk_retrying(
          [&] { return ::openat(at.fd.get(), part.c_str(), kWalkFolderFlags | O_NOFOLLOW); });
      if (next >= 0) {
        struct stat info {};
        if (::fstat(next, &info) == 0 && S_ISDIR(info.st_mode)) {
          at.fd = OwnedFd(next);
          at.path /= part;
          if (const int refused = judged(); refused != 0) return refused;
          continue;
        }
        // O_PATH with O_NOFOLLOW opens a link itself.
        ::close(next);
        // Set after close(), which may change errno, so that the link is read further down.
        errno = ELOOP;
      }
      const int error = errno;
      if (error == ENOENT) {
        if (!create) {
          at.missing.push_back(part);
          continue;
        }
        if (++made > kWalkMaxSteps) return ENOENT;
        if (::mkdirat(at.fd.get(), part.c_str(), 0777) != 0 && errno != EEXIST) return errno;
        // The new folder is not entered directly: it goes back on the stack and is opened like any
        // other, which also covers EEXIST, when something else made the entry first.
        pending_.push_back(part);
        continue;
      }
      // Both errors can mean a link or a plain file; trying to read it as a link tells which.
      if (error != ELOOP && error != ENOTDIR) return error;
      auto text = walk_read_link_at(at.fd.get(), part);
      if (!text) {
        if (errno == ENOENT && ++made <= kWalkMaxSteps) {
          pending_.push_back(part);  // gone in between: look again
          continue;
        }
        if (errno != EINVAL) return errno;
        // A file in a folder's place: nothing can be below it.
        if (create) return ENOTDIR;
        at.missing.push_back(part);
        continue;
      }
      // Counted over the whole walk, since a link that leads to itself would queue itself without
      // end.
      if (++links > kWalkMaxSteps) return ELOOP;
      if (text->empty()) return ENOENT;
      at.through_link = true;
      if (const int failed = enter(*text); failed != 0) return failed;
    }
    return 0;
  }

  WalkFailure failure(int error, bool in_final_link) const {
    return {error, in_final_link, judged_out};
  }

 private:
  int judged() {
    // Asked once `at` holds the new folder, as the judge gets its descriptor and path.
    // `judged_out` tells a refusal from an EPERM of the system.
    if (!options_.judge || options_.judge(at.fd.get(), at.path)) return 0;
    judged_out = true;
    return EPERM;
  }

  const PathWalkOptions& options_;
  std::vector<std::string> pending_;  // the next component last
};

// Refuses a last component that names no entry of its own: "/a/" ends in an empty name and "/a/.."
// in "..".
bool walk_plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != "..";
}

}  // namespace

fs::path OpenedFolder::real_path_of(const std::string& name) const {
  fs::path out = path;
  for (const std::string& part : missing) out /= part;
  return out / name;
}

Result<WalkedPath, WalkFailure> walk_path(const fs::path& path, FinalLink final_link,
                                          const PathWalkOptions& options) {
  std::error_code ec;
  const fs::path absolute = path.is_absolute() ? path : fs::current_path(ec) / path;
  if (ec) return qx::err(WalkFailure{ec.value(), false});
  const std::string name = absolute.filename().string();
  if (!walk_plain_name(name)) return qx::err(WalkFailure{EINVAL, false});

  FolderWalk walk(options);
  int failed = walk.start_at_root();
  if (failed == 0) failed = walk.enter(absolute.parent_path().string());
  if (failed == 0) failed = walk.run();
  if (failed != 0) return qx::err(walk.failure(failed, false));
  WalkedPath target;
  target.named = std::move(walk.at);
  target.named_name = name;
  target.name = name;
  target.through_link = target.named.through_link;
  // In a folder that does not exist there can be no final link to follow.
  if (final_link == FinalLink::kept || !target.named.missing.empty()) return target;

  // What a link leads to is never made.
  const PathWalkOptions onward_options{.create = false, .judge = options.judge};
  FolderWalk onward(onward_options);
  // One limit covers both walks: after 38 links among the folders, two more may be followed at the
  // end.
  onward.links = walk.links;
  if (const int dup_failed = onward.start_at(target.named); dup_failed != 0) {
    return qx::err(WalkFailure{dup_failed, false});
  }
  bool followed = false;
  for (;;) {
    struct stat info {};
    if (::fstatat(onward.at.fd.get(), target.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      // No file yet at the named path is a file to create; at the end of a
      // link it is a dangling link.
      if (errno == ENOENT && !followed) break;
      return qx::err(WalkFailure{errno, followed});
    }
    if (!S_ISLNK(info.st_mode)) break;
    if (++onward.links > kWalkMaxSteps) return qx::err(WalkFailure{ELOOP, true});
    auto text = walk_read_link_at(onward.at.fd.get(), target.name);
    if (!text) {
      if (errno == EINVAL) continue;  // no longer a link: look again
      return qx::err(WalkFailure{errno, true});
    }
    followed = true;
    const fs::path leads_to(*text);
    const std::string last = leads_to.filename().string();
    // A text that ends in "/", "." or ".." leads to a folder, not to a file.
    if (!walk_plain_name(last)) return qx::err(WalkFailure{text->empty() ? ENOENT : EISDIR, true});
    // The text counts from the folder that holds the link, where `onward` stands: "../x/f" goes up
    // and into x, and the next round looks at f there. A bare "f" stays in the same folder.
    failed = onward.enter(leads_to.parent_path().string());
    if (failed == 0) failed = onward.run();
    // A walk that creates nothing reports missing folders as success, so a link that leads into
    // one is turned into a failure here.
    if (failed == 0 && !onward.at.missing.empty()) failed = ENOENT;
    if (failed != 0) return qx::err(onward.failure(failed, true));
    target.name = last;
  }
  // After a followed link, `name` belongs to `real`, while `named` and `named_name` still tell
  // where the caller's path stands.
  if (followed) {
    onward.at.through_link = true;
    target.real = std::move(onward.at);
    target.through_link = true;
  }
  return target;
}

}  // namespace qx::types
