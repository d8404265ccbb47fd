/*
 * Maps candidate paths to keys relative to a checkout root and reads files below that root without
 * following links. resolve_path_within_root compares canonical paths, while CheckoutReader keeps a
 * chain of open folder descriptors and works relative to them. In the reader, open_fds_,
 * open_names_ and dir_ describe the same chain and must change together, and judged_ counts how
 * many of its leading folders have passed the policy checks. parent_of moves the chain, so it has
 * to run before open_folders_pass judges it. Calls alter this state without taking a lock here, so
 * one reader should not be used from two threads at once.
 */
#include "mcp-client/checkout/checkout_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "mcp-types/files/guarded_read.hpp"
#include "mcp-types/files/upload_policy.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::client {

namespace {

namespace fs = std::filesystem;

// A path's components as a path walk reads them: a leading "/" of its own,
// empty and "." components dropped except a leading "." of a relative path.
struct CheckoutPathParts {
  bool rooted = false;
  // Views into the text given to split_checkout_path, which must outlive them.
  std::vector<std::string_view> parts;
};

// "./a//b/" gives ".", "a", "b", and "/./a" gives a rooted "a". ".." is kept, leaving its
// treatment to the caller.
CheckoutPathParts split_checkout_path(std::string_view path) {
  CheckoutPathParts out;
  out.rooted = path.starts_with('/');
  std::size_t start = 0;
  bool first = true;
  // The bound includes path.size() so that the last component is handled even when it is empty;
  // start then moves past the end and the loop stops.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(start, slash - start);
    if (!part.empty() && (part != "." || (first && !out.rooted))) out.parts.push_back(part);
    first = false;
    start = slash + 1;
  }
  return out;
}

bool plain_checkout_component(std::string_view part) {
  return !part.empty() && part != "." && part != "..";
}

// Closes on scope exit.
class CheckoutFd {
 public:
  // A negative number means nothing is owned. Copying is disabled because two owners would close
  // the same descriptor twice.
  explicit CheckoutFd(int fd = -1) : fd_(fd) {}
  CheckoutFd(const CheckoutFd&) = delete;
  CheckoutFd& operator=(const CheckoutFd&) = delete;
  ~CheckoutFd() { reset(-1); }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor to the caller, who must close it; the destructor then has nothing to do.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// A signal can interrupt the open with EINTR, which says nothing about the path, so only that
// error is retried.
int openat_retrying(int dirfd, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(dirfd, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Component-wise: "/a/bc" is not inside "/a/b".
bool canonical_inside(const fs::path& canonical_root, const fs::path& canonical) {
  auto r = canonical_root.begin();
  auto c = canonical.begin();
  for (; r != canonical_root.end(); ++r, ++c) {
    // A path shorter than the root is outside it; one equal to the root counts as inside.
    if (c == canonical.end() || *r != *c) return false;
  }
  return true;
}

std::optional<fs::path> canonical_or_none(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return out;
}

constexpr int kCheckoutDirectoryFlags = O_RDONLY | O_CLOEXEC | O_DIRECTORY | O_NOFOLLOW;

}  // namespace

// Works on text alone and returns the joined path together with its key. The root is compared as
// spelled, so an absolute candidate that reaches it through another name is refused. With root
// "/w", "/w/src/./a.c" gives the key "src/a.c".
std::optional<std::pair<fs::path, std::string>> normalize_checkout_relative_path(
    const fs::path& root, std::string_view candidate) {
  fs::path absolute = candidate.starts_with('/') ? fs::path(candidate) : root / fs::path(candidate);
  // The components below are views into this copy, so absolute can still be moved into the result.
  const std::string absolute_text = absolute.native();
  const CheckoutPathParts whole = split_checkout_path(absolute_text);
  const CheckoutPathParts prefix = split_checkout_path(root.native());
  // Whole components are compared, so "/wx/a" does not pass for root "/w".
  if (whole.rooted != prefix.rooted || whole.parts.size() < prefix.parts.size() ||
      !std::equal(prefix.parts.begin(), prefix.parts.end(), whole.parts.begin())) {
    return std::nullopt;
  }
  std::string relative;
  for (std::size_t i = prefix.parts.size(); i < whole.parts.size(); ++i) {
    const std::string_view part = whole.parts[i];
    if (part == ".") continue;
    // Any ".." after the root is refused, even one that would stay inside, such as "src/../a".
    if (part == "..") return std::nullopt;
    if (!relative.empty()) relative.push_back('/');
    relative.append(part);
  }
  // The root itself has no key.
  if (relative.empty()) return std::nullopt;
  relative = types::utf8_lossy(relative);
  // Only the key is rewritten. The path returned beside it keeps its original bytes and is the one
  // to use for file-system calls.
  std::replace(relative.begin(), relative.end(), '\\', '/');
  return std::pair{std::move(absolute), std::move(relative)};
}

// Tests without changing anything. "a//b", "a/" and "./a" all fail, because each has an empty or
// "." component.
bool is_normal_checkout_key(std::string_view candidate) {
  if (candidate.empty() || candidate.front() == '/' ||
      candidate.find('\\') != std::string_view::npos || !types::valid_utf8(candidate)) {
    return false;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = candidate.find('/', start);
    const std::string_view part =
        candidate.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                : slash - start);
    if (!plain_checkout_component(part)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::optional<std::string> resolve_path_within_root(const fs::path& root,
                                                    std::string_view candidate, bool must_exist) {
  struct stat st {};
  // stat follows links, so a root that is itself a link to a folder is accepted.
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  const auto canonical_root = canonical_or_none(root);
  if (!canonical_root) return std::nullopt;
  auto normalized = normalize_checkout_relative_path(root, candidate);
  if (!normalized) return std::nullopt;
  const fs::path& absolute = normalized->first;

  std::error_code ec;
  fs::path existing = absolute;
  // fs::exists also returns false on an error, so a path that cannot be examined is handled as
  // absent. With must_exist set this step is skipped, and a missing path fails when made
  // canonical.
  if (!must_exist && !fs::exists(absolute, ec)) {
    // The nearest ancestor that is there stands in for a path that is not.
    for (;;) {
      fs::path parent = existing.parent_path();
      // Stops at "/", which is its own parent, or when a relative path runs out.
      if (parent.empty() || parent == existing) return std::nullopt;
      existing = std::move(parent);
      if (fs::exists(existing, ec)) break;
    }
  }
  const auto canonical = canonical_or_none(existing);
  // Both sides are canonical here, so a link inside the checkout that leads outside it is refused.
  // For a missing "new/x.txt", the folder compared is the nearest one that exists.
  if (!canonical || !canonical_inside(*canonical_root, *canonical)) return std::nullopt;
  // The result is the key as spelled by the candidate, not the resolved path, so links inside the
  // checkout keep their own names.
  return std::move(normalized->second);
}

std::optional<std::string> read_regular_file_bounded(const fs::path& root,
                                                     std::string_view relative, bool* refused) {
  // Opens the root afresh for this one read. For many reads, a single CheckoutReader reuses the
  // folders it already has open.
  return CheckoutReader(root).read_regular(relative, nullptr, refused);
}

CheckoutReader::CheckoutReader(const fs::path& root) {
  const auto canonical_root = canonical_or_none(root);
  if (!canonical_root) return;
  // From the file-system root down, so that a root swapped for a link
  // since it was resolved is refused.
  CheckoutFd dir(openat_retrying(AT_FDCWD, "/", kCheckoutDirectoryFlags));
  if (!dir.valid()) return;
  for (const auto& component : canonical_root->relative_path()) {
    // The argument is evaluated before reset closes the old descriptor, so the parent is still
    // open for openat.
    dir.reset(openat_retrying(dir.get(), component.c_str(), kCheckoutDirectoryFlags));
    if (!dir.valid()) return;
  }
  // Set only after the whole walk succeeds; parent_of refuses work while it is negative.
  root_fd_ = dir.release();
  root_ = *canonical_root;
  // Decided once here; when true, read_regular refuses whatever path it could otherwise reach.
  root_in_git_ = types::git_folder_at_or_above(root_).has_value();
}

CheckoutReader::~CheckoutReader() {
  for (const int fd : open_fds_) ::close(fd);
  if (root_fd_ >= 0) ::close(root_fd_);
}

// Returns the descriptor of the folder holding the file and puts the last component in name, or
// returns -1. The reader still owns the descriptor: callers must not close it, and a later call
// may.
int CheckoutReader::parent_of(std::string_view relative, std::string& name) {
  if (root_fd_ < 0) return -1;
  // A file of the open folder: that folder's path was checked when it was
  // opened, so only the final name needs a look.
  if (const auto slash = relative.rfind('/');
      !open_fds_.empty() && slash != std::string_view::npos && relative.substr(0, slash) == dir_) {
    const std::string_view last = relative.substr(slash + 1);
    // A NUL would cut the name short at c_str(), so another file than the one asked for would be
    // opened.
    if (plain_checkout_component(last) && last.find('\0') == std::string_view::npos) {
      name.assign(last);
      return open_fds_.back();
    }
  }
  const CheckoutPathParts parts = split_checkout_path(relative);
  if (parts.rooted || parts.parts.empty() ||
      !std::all_of(parts.parts.begin(), parts.parts.end(), plain_checkout_component)) {
    return -1;
  }
  for (std::string_view part : parts.parts) {
    if (part.find('\0') != std::string_view::npos) return -1;
  }
  name.assign(parts.parts.back());
  const std::size_t depth = parts.parts.size() - 1;
  // A file directly in the root needs no folder, so the chain stays open for later calls.
  if (depth == 0) return root_fd_;
  std::size_t shared = 0;
  // Keeps the common leading folders. With a/b/c open and "a/d/x.txt" asked for, a stays, c and b
  // are closed, and d is opened under a.
  while (shared < open_fds_.size() && shared < depth &&
         open_names_[shared] == parts.parts[shared]) {
    ++shared;
  }
  while (open_fds_.size() > shared) {
    ::close(open_fds_.back());
    open_fds_.pop_back();
    open_names_.pop_back();
  }
  // Closed folders lose their verdict; otherwise a folder opened in their place would count as
  // already judged.
  judged_ = std::min(judged_, open_fds_.size());
  bool opened = true;
  for (std::size_t i = shared; i < depth; ++i) {
    const int parent = open_fds_.empty() ? root_fd_ : open_fds_.back();
    std::string component(parts.parts[i]);
    const int fd = openat_retrying(parent, component.c_str(), kCheckoutDirectoryFlags);
    if (fd < 0) {
      // Folders opened before the failure stay in the chain with their names, so a later call can
      // reuse them.
      opened = false;
      break;
    }
    open_fds_.push_back(fd);
    open_names_.push_back(std::move(component));
  }
  // Rebuilt after a failure too, so that the shortcut above matches only a folder that is really
  // open.
  dir_.clear();
  for (const std::string& component : open_names_) {
    if (!dir_.empty()) dir_.push_back('/');
    dir_.append(component);
  }
  return opened ? open_fds_.back() : -1;
}

// Judges only the folders opened since the last call. A refused folder is not counted in judged_,
// so the next call judges it again.
bool CheckoutReader::open_folders_pass() {
  if (judged_ >= open_fds_.size()) return true;
  // Looked up on first need and kept for the life of the reader.
  if (!places_) places_ = std::make_unique<const types::KnownPlaces>(types::KnownPlaces::look_up());
  const bool broad_allowed = types::broad_roots_allowed();
  fs::path folder = root_;
  for (std::size_t i = 0; i < judged_; ++i) folder /= open_names_[i];
  for (; judged_ < open_fds_.size(); ++judged_) {
    struct stat st {};
    // The device and inode come from the open descriptor, so the folder judged is the one that
    // will be read from, whatever its name now points to.
    if (::fstat(open_fds_[judged_], &st) != 0) return false;
    if (places_->leaves_out(static_cast<std::uint64_t>(st.st_dev),
                            static_cast<std::uint64_t>(st.st_ino), broad_allowed)) {
      return false;
    }
    // What Git keeps, by the rule the walk leaves it out by: a hook's or
    // the watcher's path into .GIT or a bare repository is refused too.
    folder /= open_names_[judged_];
    if (types::is_git_folder(open_names_[judged_], folder)) return false;
  }
  return true;
}

// A link is reported as itself. The policy checks of read_regular are not applied, so success here
// does not mean the file may be read.
bool CheckoutReader::stat_entry(std::string_view relative, struct stat& out) {
  std::string name;
  const int dir = parent_of(relative, name);
  return dir >= 0 && ::fstatat(dir, name.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0;
}

// refused separates a refusal by rule from an ordinary failure. It is left untouched on success
// and when the folder cannot be reached, so the caller must set it to false beforehand.
std::optional<std::string> CheckoutReader::read_regular(std::string_view relative,
                                                        struct stat* opened, bool* refused) {
  std::string name;
  const int dir = parent_of(relative, name);
  if (dir < 0) return std::nullopt;
  // A .git file names Git's folder, and one in any case is Git's own.
  if (root_in_git_ || types::is_git_folder_name(name) ||
      (dir != root_fd_ && !open_folders_pass())) {
    if (refused != nullptr) *refused = true;
    return std::nullopt;
  }
  constexpr auto kLimit = static_cast<std::size_t>(kCheckoutReadLimit);
  // Every read here may go up to the service.
  auto file = types::open_guarded_at(dir, name.c_str(),
                                     {.limit = kLimit, .follow_links = false, .for_upload = true});
  if (!file) {
    if (refused != nullptr) *refused = types::is_upload_refusal(file.error().failure);
    return std::nullopt;
  }
  // This status belongs to the opened file, not to whatever holds the name now, and is filled in
  // even if the read below fails.
  if (opened != nullptr) *opened = file->status();
  // A file that grew past the limit meanwhile is not read; one whose bytes
  // are a key is refused as a secret's name is.
  auto bytes = file->read_all(kLimit);
  if (!bytes) {
    if (refused != nullptr) *refused = types::is_upload_refusal(bytes.error().failure);
    return std::nullopt;
  }
  return std::move(bytes).value();
}

std::optional<std::string> format_rfc3339_timestamp(std::int64_t seconds, std::int64_t nanos) {
  constexpr std::int64_t kBillion = 1'000'000'000;
  // Borrows one second when both parts point before 1970: -1 s and -500000000 ns become -2 s and
  // 500000000 ns. The smallest second is left out because subtracting from it would overflow.
  if (seconds <= 0 && seconds != std::numeric_limits<std::int64_t>::min() && nanos < 0 &&
      nanos > -kBillion) {
    seconds -= 1;
    nanos += kBillion;
  }
  // Negative nanoseconds that were not borrowed for, such as those beside a positive second, are
  // refused here.
  if (nanos < 0 || nanos >= kBillion) return std::nullopt;
  // 0000-01-01T00:00:00 to 9999-12-31T23:59:59, what four year digits hold.
  constexpr std::int64_t kFirst = -62'167'219'200;
  constexpr std::int64_t kLast = 253'402'300'799;
  if (seconds < kFirst || seconds > kLast) return std::nullopt;
  const types::Timestamp at{seconds, static_cast<std::uint32_t>(nanos)};
  return at.to_rfc3339(types::Rfc3339Offset::PlusZero, types::Rfc3339Fraction::Fewest);
}

}  // namespace qx::client
