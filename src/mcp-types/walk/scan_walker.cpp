#include "mcp-types/walk/scan_walker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <variant>

#include "mcp-types/files/guarded_read.hpp"
#include "mcp-types/files/upload_policy.hpp"
#include "mcp-types/runtime/parallel_chunks.hpp"
#include "mcp-types/walk/git_metadata.hpp"
#include "mcp-types/walk/ignore_matcher.hpp"

namespace qx::types {
namespace {

class DirFd {
 public:
  explicit DirFd(int fd = -1) : fd_(fd) {}
  ~DirFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::string errno_text(int err) { return std::strerror(err); }

// A regular file named `name` in the folder `dirfd`, links not followed (Git
// does not follow an ignore file that is a link either), of at most `limit`
// bytes.
std::optional<std::string> read_plain_file_at(int dirfd, const char* name, std::size_t limit) {
  auto file = open_guarded_at(dirfd, name, {.limit = limit, .follow_links = false});
  if (!file) return std::nullopt;
  auto bytes = file->read_all(limit);
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

std::optional<std::string> read_plain_file(const std::string& path, std::size_t limit) {
  return read_plain_file_at(AT_FDCWD, path.c_str(), limit);
}

// A ".git" file or a "commondir" holds one path; Git reads none larger.
constexpr std::size_t kGitPointerFileLimit = std::size_t{1} << 20;

std::string join(std::string_view base, std::string_view name) {
  if (base.empty()) return std::string(name);
  std::string out;
  out.reserve(base.size() + 1 + name.size());
  out.append(base).append("/").append(name);
  return out;
}

struct Repository {
  std::string top;          // canonical
  std::string common_dir;   // where info/exclude lives
};

// The nearest folder at or above `canonical` holding a ".git" folder, or a
// ".git" file pointing at one (linked worktrees, submodules). A ".git" the
// walk cannot read is passed over rather than failing the scan.
std::optional<Repository> find_repository(const std::string& canonical) {
  GitMetadataWalk<std::monostate> walk;
  walk.rules = {.strictness = GitMetadataStrictness::Lenient,
                .probe = GitMetadataProbe::WithoutLinks,
                .syntax = GitPointerSyntax::Loose,
                .commondir_of_dot_git_folder = false};
  walk.read = [](const std::filesystem::path& path,
                 std::uintmax_t) -> Result<std::string, std::monostate> {
    auto content = read_plain_file(path.native(), kGitPointerFileLimit);
    if (!content) return err(std::monostate());
    return std::move(*content);
  };
  auto found = walk_git_metadata(canonical, walk);
  if (!found.ok() || !*found) return std::nullopt;
  return Repository{(*found)->top.native(), (*found)->common_dir.native()};
}

std::vector<std::string> split_components(std::string_view path) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    auto slash = path.find('/');
    if (slash != 0) parts.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

WalkEntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return WalkEntryKind::File;
  if (S_ISDIR(mode)) return WalkEntryKind::Directory;
  if (S_ISLNK(mode)) return WalkEntryKind::Symlink;
  return WalkEntryKind::Other;
}

struct Listed {
  std::string name;
  unsigned char type;
  // A stat taken ahead of the visit, with its errno (0 on success).
  bool prefetched = false;
  int stat_error = 0;
  struct stat status{};
};

// A record of the kernel's folder listing: inode and offset (8 bytes
// each), record length (2), type (1), then the NUL-terminated name.
constexpr std::size_t kDirentLength = 16;
constexpr std::size_t kDirentType = 18;
constexpr std::size_t kDirentName = 19;

constexpr std::size_t kListingBuffer = 32768;

// Enough stats in one folder to pay for the threads that share them.
constexpr std::size_t kParallelStatMinimum = 128;
constexpr std::size_t kStatChunk = 32;

class Walker {
 public:
  Walker(const WalkOptions& options, const WalkVisitor& visitor, std::string root)
      : options_(options), visitor_(visitor), root_(std::move(root)) {}

  void set_git_rules(bool on) { git_rules_ = on; }
  void set_prefix(std::string prefix) { prefix_ = std::move(prefix); }
  IgnoreStack& stack() { return stack_; }
  bool stopped() const { return stopped_; }

  // The ignore files of one folder; `base` is in the matcher's coordinates.
  void load_folder(int dirfd, const std::string& base) { load_folder(dirfd, base, git_rules_); }
  void load_folder(int dirfd, const std::string& base, bool gitignore) {
    if (gitignore) load_ignore_file(dirfd, base, ".gitignore");
    load_ignore_file(dirfd, base, ".ignore");
    for (const auto& name : options_.extra_ignore_names) load_ignore_file(dirfd, base, name);
  }

 private:
  // As load_folder, trying only the names the listing holds: most folders
  // have none of them, and a failed open costs as much as a read.
  // Whether the listing names all a repository's folder holds (HEAD,
  // objects, refs) is told by the same pass: a bare repository.
  bool load_listed(int dirfd, const std::string& base, const std::vector<Listed>& listed) {
    std::vector<bool> present(options_.extra_ignore_names.size() + 2, false);
    unsigned repository = 0;
    for (const Listed& item : listed) {
      if (item.name.front() != '.') {
        repository |= repository_mark(item.name);
        continue;
      }
      if (item.name == ".gitignore") present[0] = true;
      if (item.name == ".ignore") present[1] = true;
      for (std::size_t i = 0; i < options_.extra_ignore_names.size(); ++i) {
        if (item.name == options_.extra_ignore_names[i]) present[i + 2] = true;
      }
    }
    if (git_rules_ && present[0]) load_ignore_file(dirfd, base, ".gitignore");
    if (present[1]) load_ignore_file(dirfd, base, ".ignore");
    for (std::size_t i = 0; i < options_.extra_ignore_names.size(); ++i) {
      if (present[i + 2]) load_ignore_file(dirfd, base, options_.extra_ignore_names[i]);
    }
    return repository == 7;
  }

  static unsigned repository_mark(const std::string& name) {
    switch (name.front()) {
      case 'H':
        return name == "HEAD" ? 1 : 0;
      case 'o':
        return name == "objects" ? 2 : 0;
      case 'r':
        return name == "refs" ? 4 : 0;
      default:
        return 0;
    }
  }

  void load_ignore_file(int dirfd, const std::string& base, const std::string& name) {
    auto content = read_plain_file_at(dirfd, name.c_str(), kIgnoreFileLimit);
    if (!content) return;
    IgnoreFile file = IgnoreFile::parse(*content, base, join(base, name));
    if (!file.rules().empty()) stack_.push(std::move(file));
  }

 public:
  // `base` is the folder in the matcher's coordinates.
  void walk_folder(int fd, const std::string& relative, const std::string& base) {
    std::vector<Listed> listed;
    if (!list(fd, relative, listed)) return;
    // A bare repository's own files (its objects, packs, refs) are Git's,
    // as a .git folder's are: known by what the folder holds, asked of
    // the disk only where the listing names all of it.
    if (load_listed(fd, base, listed) && !relative.empty() &&
        is_git_folder(relative.substr(relative.rfind('/') + 1), full_path(relative))) {
      return;
    }
    if (options_.sorted) {
      std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
    }
    if (options_.stat_threads > 1) prefetch_stats(fd, listed);
    for (const Listed& item : listed) {
      if (stopped_) return;
      visit(fd, relative, item);
    }
  }

 private:
  bool needs_stat(const Listed& item) const {
    return item.type == DT_UNKNOWN || (item.type == DT_REG && options_.stat_listed_files);
  }

  // Git's own folder in any case, as the named uploads refuse it: on a
  // mount that folds case, .GIT is the same folder.
  bool visited(const Listed& item) const {
    return !is_git_folder_name(item.name) && (options_.walk_hidden || item.name.front() != '.');
  }

  // The stats of a large folder are taken on a few threads before its
  // entries are visited in order; the visit reports their outcome.
  void prefetch_stats(int fd, std::vector<Listed>& listed) const {
    const auto wanted = static_cast<std::size_t>(std::count_if(
        listed.begin(), listed.end(),
        [&](const Listed& item) { return needs_stat(item) && visited(item); }));
    if (wanted < kParallelStatMinimum) return;
    run_in_chunks(listed.size(), kStatChunk, options_.stat_threads,
                  [&](std::size_t begin, std::size_t end, std::size_t) {
                    for (std::size_t i = begin; i < end; ++i) {
                      Listed& item = listed[i];
                      if (!needs_stat(item) || !visited(item)) continue;
                      const int failed =
                          ::fstatat(fd, item.name.c_str(), &item.status, AT_SYMLINK_NOFOLLOW);
                      item.stat_error = failed != 0 ? errno : 0;
                      item.prefetched = true;
                    }
                    return true;
                  });
  }

  std::string full_path(std::string_view relative) const {
    if (relative.empty()) return root_;
    return root_ == "/" ? "/" + std::string(relative) : root_ + "/" + std::string(relative);
  }

  // The folder's own descriptor is read, into a buffer kept across
  // folders: nothing else lists it, and a copy opened for the library's
  // stream would cost two more calls and an allocation per folder.
  bool list(int fd, const std::string& relative, std::vector<Listed>& out) {
    if (listing_.empty()) listing_.resize(kListingBuffer);
    for (;;) {
      const long got = ::syscall(SYS_getdents64, fd, listing_.data(), listing_.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        report(relative, errno);
        break;
      }
      if (got == 0) break;
      for (long at = 0; at < got;) {
        const char* record = listing_.data() + at;
        unsigned short length = 0;
        std::memcpy(&length, record + kDirentLength, sizeof length);
        at += length;
        const std::string_view name = record + kDirentName;
        if (name == "." || name == "..") continue;
        out.push_back({std::string(name), static_cast<unsigned char>(record[kDirentType])});
      }
    }
    return true;
  }

  void report(std::string_view relative, int err) {
    if (visitor_.issue) visitor_.issue(WalkIssue{full_path(relative), errno_text(err)});
  }

  // The entry, its full path and its matcher path are built in buffers kept
  // across entries, so a walk allocates per folder rather than per file.
  void visit(int fd, const std::string& parent, const Listed& item) {
    // Git's own folder is never content, whatever the rules say.
    if (!visited(item)) return;
    WalkEntry& entry = entry_;
    entry.relative.assign(parent);
    if (!parent.empty()) entry.relative.push_back('/');
    entry.relative.append(item.name);
    entry.size = 0;
    entry.over_cap = false;
    entry.size_known = true;
    entry.status = nullptr;
    const bool need_stat = needs_stat(item);
    // Its stat is the caller's to take.
    if (item.type == DT_REG && !need_stat) entry.size_known = false;
    switch (item.type) {
      case DT_DIR: entry.kind = WalkEntryKind::Directory; break;
      case DT_LNK: entry.kind = WalkEntryKind::Symlink; break;
      case DT_REG: entry.kind = WalkEntryKind::File; break;
      default: entry.kind = WalkEntryKind::Other; break;
    }
    struct stat st{};
    if (need_stat) {
      int stat_error = 0;
      if (item.prefetched) {
        st = item.status;
        stat_error = item.stat_error;
      } else if (::fstatat(fd, item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        stat_error = errno;
      }
      if (stat_error != 0) {
        report(entry.relative, stat_error);
        // The listing's word stands for a regular file; an unknown type does not.
        if (item.type != DT_REG) return;
        entry.size_known = false;
      } else {
        entry.status = &st;
        entry.kind = kind_of_mode(st.st_mode);
        if (entry.kind == WalkEntryKind::File) entry.size = static_cast<std::uint64_t>(st.st_size);
      }
    }
    entry.path.assign(root_ == "/" ? std::string_view() : std::string_view(root_));
    entry.path.push_back('/');
    entry.path.append(entry.relative);
    if (options_.keep && !options_.keep(entry)) return;
    const bool is_dir = entry.kind == WalkEntryKind::Directory;
    matched_.assign(prefix_);
    if (!prefix_.empty()) matched_.push_back('/');
    matched_.append(entry.relative);
    if (stack_.match(matched_, is_dir).ignored()) return;
    if (entry.kind == WalkEntryKind::File && options_.size_cap && entry.size_known) {
      entry.over_cap = entry.size > *options_.size_cap;
    }
    if (visitor_.entry && visitor_.entry(entry) == WalkStep::Stop) {
      stopped_ = true;
      return;
    }
    if (!is_dir) return;
    // The folder's own names outlive the buffers its entries reuse.
    const std::string relative = entry.relative;
    const std::string matched = matched_;
    // O_NOFOLLOW: a folder swapped for a link since it was listed is not entered.
    DirFd child(::openat(fd, item.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child.valid()) {
      report(relative, errno);
      return;
    }
    if (options_.enter) {
      struct stat opened {};
      if (::fstat(child.get(), &opened) != 0) {
        report(relative, errno);
        return;
      }
      if (!options_.enter(opened)) return;
    }
    walk_folder(child.get(), relative, matched);
    stack_.pop_folder(matched);
  }

  const WalkOptions& options_;
  const WalkVisitor& visitor_;
  std::string root_;
  std::string prefix_;
  bool git_rules_ = true;
  bool stopped_ = false;
  IgnoreStack stack_;
  WalkEntry entry_;
  std::string matched_;
  std::vector<char> listing_;
};

}  // namespace

std::string_view WalkEntry::name() const {
  auto slash = relative.rfind('/');
  return slash == std::string::npos ? std::string_view(relative) : std::string_view(relative).substr(slash + 1);
}

WalkOptions checkout_scan_walk_options() {
  WalkOptions options;
  options.walk_hidden = true;
  options.extra_ignore_names = {std::string(kContextIgnoreName)};
  options.git_rules_outside_repo = true;
  options.sorted = true;
  options.size_cap = kCheckoutScanSizeCap;
  options.stat_threads = bounded_thread_count();
  return options;
}

WalkOptions local_search_walk_options() {
  WalkOptions options;
  options.walk_hidden = false;
  options.git_rules_outside_repo = false;
  options.sorted = false;
  options.size_cap = kLocalSearchSizeCap;
  return options;
}

Result<WalkSummary, WalkRootError> walk_tree(const std::string& root, const WalkOptions& options,
                                             const WalkVisitor& visitor) {
  std::string given = root;
  while (given.size() > 1 && given.back() == '/') given.pop_back();
  DirFd root_fd(::open(given.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd.valid()) return err(WalkRootError{root, errno_text(errno)});
  char resolved[PATH_MAX];
  if (::realpath(given.c_str(), resolved) == nullptr) return err(WalkRootError{root, errno_text(errno)});
  const std::string canonical = resolved;

  WalkSummary summary;
  // A root that is or lies in a Git folder holds Git's own files alone.
  if (git_folder_at_or_above(canonical)) return summary;
  Walker walker(options, visitor, given);
  auto repo = find_repository(canonical);
  summary.in_repository = repo.has_value();
  const bool git_rules = repo.has_value() || options.git_rules_outside_repo;
  walker.set_git_rules(git_rules);

  // The matcher sees canonical paths without their leading "/", so the
  // ignore files of every folder above the root fit in one coordinate
  // system. Git's own files are read relative to the repository's top (the
  // root itself outside a repository).
  auto from_slash = [](const std::string& absolute) { return absolute == "/" ? std::string() : absolute.substr(1); };
  const std::string prefix = from_slash(canonical);
  const std::string git_base = repo ? from_slash(repo->top) : prefix;
  if (git_rules) {
    if (auto global = global_excludes_path()) {
      if (auto content = read_plain_file(*global, kIgnoreFileLimit)) {
        walker.stack().push_global(IgnoreFile::parse(*content, git_base, *global));
      }
    }
  }
  if (repo) {
    if (auto content = read_plain_file(repo->common_dir + "/info/exclude", kIgnoreFileLimit)) {
      walker.stack().push_global(IgnoreFile::parse(*content, git_base, repo->common_dir + "/info/exclude"));
    }
  }
  // The folders above the root, from "/" down to the root's parent: their
  // ".ignore" and extra files always count, a ".gitignore" only where Git
  // would read it (not above a repository's top).
  const std::vector<std::string> parts = split_components(prefix);
  std::string dir = "/";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool in_git_scope = git_rules && (!repo || repo->top == "/" || dir == repo->top ||
                                            dir.starts_with(repo->top + "/"));
    DirFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) walker.load_folder(fd.get(), from_slash(dir), in_git_scope);
    dir = dir == "/" ? "/" + parts[i] : dir + "/" + parts[i];
  }
  walker.set_prefix(prefix);
  walker.walk_folder(root_fd.get(), "", prefix);
  summary.complete = !walker.stopped();
  return summary;
}

std::optional<std::string> canonical_within_root(const std::string& canonical_root, const std::string& candidate) {
  char resolved[PATH_MAX];
  if (::realpath(candidate.c_str(), resolved) == nullptr) return std::nullopt;
  std::string path = resolved;
  if (canonical_root == "/") return path == "/" ? std::nullopt : std::optional<std::string>(path);
  if (path.size() > canonical_root.size() && path.starts_with(canonical_root) && path[canonical_root.size()] == '/') {
    return path;
  }
  return std::nullopt;
}

bool walk_order_less(std::string_view a, std::string_view b) {
  // "/" ranks below every byte a name may hold, which is the same as
  // comparing component by component.
  auto rank = [](char c) { return c == '/' ? 0 : static_cast<int>(static_cast<unsigned char>(c)) + 1; };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char x, char y) { return rank(x) < rank(y); });
}

}  // namespace qx::types
