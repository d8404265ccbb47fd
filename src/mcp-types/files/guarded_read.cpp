#include "mcp-types/files/guarded_read.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// Inlined, so the lean executable links no library for it.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/files/folder_walk.hpp"
#include "mcp-types/files/memory_image.hpp"
#include "mcp-types/files/upload_policy.hpp"
#include "mcp-types/key_check/compressed_content.hpp"
#include "mcp-types/key_check/judge.hpp"
#include "mcp-types/key_check/secret_content.hpp"
#include "mcp-types/runtime/parallel_chunks.hpp"

namespace qx::types {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

constexpr std::string_view kNoProjectBound =
    "no project is bound to this session: bind the project first with "
    "init(folder_path=\"<the project's folder>\")";
constexpr std::string_view kEditorRulesPlaces =
    "the agents' own rules files and their skills, commands, agents, prompts and rules folders";

// A bound folder too broad to read from, and how to bind a project instead;
// where no folder below it would do, the opt-in alone.
std::string broad_root_text(const GuardedReadError& error) {
  const std::string why = "the folder bound to this session, '" + error.detail +
                          "', is too broad to read files from (" + error.cause + "): ";
  if (error.is_place) return why + "opt in with QUORVELANTRIX_ALLOW_BROAD_INGEST=1";
  return why +
         "bind the project itself with init(folder_path=\"<the project's folder>\"), or opt "
         "in with QUORVELANTRIX_ALLOW_BROAD_INGEST=1";
}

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

// PseudoFile when what `fd` names (a file or a folder) lies on such a file
// system. Every one of them is mounted without a block device, under an
// anonymous device number (major 0); a file on a disk's file system is
// stored bytes, and a scan of one pays no second system call per file.
std::optional<GuardedReadError> pseudo_file_refusal(int fd, const struct stat& st) {
  if (major(st.st_dev) != 0) return std::nullopt;
  struct statfs fs {};
  int status = 0;
  do {
    status = ::fstatfs(fd, &fs);
  } while (status != 0 && errno == EINTR);
  if (status != 0) return GuardedReadError{GuardedFailure::Stat, last_error()};
  if (auto name = pseudo_file_system_of(fs)) {
    return GuardedReadError{GuardedFailure::PseudoFile, {}, std::string(*name)};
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
  // Before the secret's mark, which its names are too, so that a page file
  // is refused as the memory image it is.
  if (auto image = memory_image_mark_of(path)) {
    return GuardedReadError{GuardedFailure::MemoryImage, {}, std::move(*image)};
  }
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
  if (auto refusal = pseudo_file_refusal(fd, st)) return refusal;
  // Its other names may be anything: a hard link of .env in the checkout,
  // or of a saved key under the name notes.md.
  if (st.st_nlink > 1) {
    return GuardedReadError{GuardedFailure::HardLinked, {}, std::to_string(st.st_nlink)};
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

// A named file's place once every link on its way is resolved: the folder
// that holds it, judged and open, its name there and its whole path, and
// the other paths it is known by where a folder on its way is a known
// place under another name (broad_root.hpp).
struct NamedFile {
  OwnedFd folder;
  std::string name;
  std::filesystem::path resolved;
  std::vector<std::filesystem::path> aliases;
};

// Walks `path` as the kernel would, but by the one walk of the installers'
// writes: a step at a time from "/", each link read and its target walked
// in its place, each folder opened from the one before and judged by its
// own file system. So a spelling that passes through /proc
// (/proc/self/fd/2, /dev/stderr, a link to either) is refused at /proc,
// although the file it ends at is stored bytes.
Result<NamedFile, GuardedReadError> resolve_named_path(const std::filesystem::path& path,
                                                       const GuardedReadOptions& options) {
  std::optional<GuardedReadError> refusal;
  // Each folder as the walk stood in it, for what it is: the same status
  // that judges its file system.
  std::vector<KnownPlaces::Seen> seen;
  const PathWalkOptions walk{
      .create = false, .judge = [&](int folder, const std::filesystem::path& real) {
        struct stat st {};
        if (::fstat(folder, &st) != 0) {
          refusal = GuardedReadError{GuardedFailure::Stat, last_error()};
        } else {
          refusal = pseudo_file_refusal(folder, st);
          seen.push_back({real, static_cast<std::uint64_t>(st.st_dev),
                          static_cast<std::uint64_t>(st.st_ino)});
        }
        return !refusal;
      }};
  auto walked =
      walk_path(path, options.follow_links ? FinalLink::followed : FinalLink::kept, walk);
  if (!walked) {
    if (walked.error().judged && refusal) return err(std::move(*refusal));
    const int error = walked.error().error;
    // "/" itself, a path that ends by climbing, or a link that leads to one.
    if (error == EINVAL || error == EISDIR) {
      return err(GuardedReadError{GuardedFailure::NotRegular, {}});
    }
    return err(open_failure(error, options));
  }
  std::filesystem::path resolved = walked->real_file_path();
  OpenedFolder& folder = walked->real ? *walked->real : walked->named;
  if (!folder.missing.empty()) {
    return err(GuardedReadError{GuardedFailure::Missing, {ENOENT, std::generic_category()}});
  }
  // A device, a FIFO or a folder is no file to judge by its place.
  struct stat st {};
  if (::fstatat(folder.fd.get(), walked->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return err(open_failure(errno, options));
  }
  if (!S_ISREG(st.st_mode)) {
    const std::error_code link_refused =
        S_ISLNK(st.st_mode) ? std::error_code{ELOOP, std::generic_category()} : std::error_code{};
    return err(GuardedReadError{GuardedFailure::NotRegular, link_refused});
  }
  const std::shared_ptr<const KnownPlaces>& known = options.places.known;
  std::vector<std::filesystem::path> aliases =
      known ? known->aliases_of(resolved, seen) : KnownPlaces::look_up().aliases_of(resolved, seen);
  return NamedFile{std::move(folder.fd), std::move(walked->name), std::move(resolved),
                   std::move(aliases)};
}

// The other paths the bound project is known by (broad_root.hpp).
std::vector<std::filesystem::path> project_root_aliases(const UploadPlaces& places) {
  if (!places.project_root || places.project_root->empty()) return {};
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(*places.project_root, ec);
  if (ec) return {};
  return places.known ? places.known->aliases_of_folder(real)
                      : KnownPlaces::look_up().aliases_of_folder(real);
}

// Whether `path` is `folder` or lies below it, component by component.
bool path_lies_in(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto at = path.begin();
  for (const auto& part : folder) {
    if (part.empty()) continue;
    while (at != path.end() && at->empty()) ++at;
    if (at == path.end() || *at != part) return false;
    ++at;
  }
  return true;
}

GuardedReadError place_refusal_error(UploadPlaceRefusal refusal) {
  switch (refusal.denial) {
    case UploadDenial::EditorState:
      return {GuardedFailure::EditorState, {}, std::move(refusal.detail), {}, refusal.is_place};
    case UploadDenial::SensitiveFolder:
      return {GuardedFailure::SensitiveFolder, {}, std::move(refusal.detail)};
    case UploadDenial::OutsideRoot:
      return {GuardedFailure::OutsideRoot, {}, std::move(refusal.detail)};
    case UploadDenial::BroadRoot:
      return {GuardedFailure::BroadRoot, {}, std::move(refusal.detail), std::move(refusal.cause),
              refusal.is_place};
    case UploadDenial::BroadRootAndEditorRules:
      return {GuardedFailure::BroadRootAndEditorRules, {}, std::move(refusal.detail),
              std::move(refusal.cause), refusal.is_place};
    case UploadDenial::OutsideRootAndEditorRules:
      break;
  }
  return {GuardedFailure::OutsideRootAndEditorRules, {}, std::move(refusal.detail)};
}

// The refusal of bytes read for upload that the one judge (judge.hpp)
// gives a verdict on; none for bytes it passes. GuardedFile::read_all and
// UploadStream ask it alike, so whatever road reads a file to send it, the
// same bytes get the same refusal in the same words.
std::optional<GuardedReadError> refusal_of(const Verdict& verdict) {
  switch (verdict.kind) {
    case Verdict::Kind::None:
      return std::nullopt;
    case Verdict::Kind::Key:
      return GuardedReadError{GuardedFailure::PrivateKey, {}, verdict.what};
    case Verdict::Kind::KeyStore:
      return GuardedReadError{GuardedFailure::KeyStore, {}, verdict.what};
    case Verdict::Kind::Image:
      return GuardedReadError{verdict.image == ImageKind::Disk ? GuardedFailure::DiskImage
                                                               : GuardedFailure::MemoryImage,
                              {}, verdict.what};
    case Verdict::Kind::NotJudged:
      break;
  }
  return GuardedReadError{
      verdict.compressed ? GuardedFailure::CompressedUnjudged : GuardedFailure::Unjudged, {},
      verdict.what};
}

}  // namespace

GuardedFile::GuardedFile(GuardedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      status_(other.status_),
      for_upload_(other.for_upload_),
      read_before_(other.read_before_) {}

GuardedFile& GuardedFile::operator=(GuardedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    status_ = other.status_;
    for_upload_ = other.for_upload_;
    read_before_ = other.read_before_;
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
  if (for_upload_) {
    // A file is opened at its start: only a first read begins there.
    const bool from_start = !read_before_;
    read_before_ = true;
    // A later read begins where the one before stopped, inside whatever
    // its bytes there belong to.
    const Verdict verdict = from_start ? judge_file_bytes(bytes) : judge_file_window(bytes, false);
    if (auto refusal = refusal_of(verdict)) return err(std::move(*refusal));
  }
  return bytes;
}

Result<GuardedFile, GuardedReadError> open_guarded(const std::filesystem::path& path,
                                                   const GuardedReadOptions& options) {
  if (options.for_upload) {
    // A backup or staged copy of ours is refused as one only where it is:
    // a name alone says nothing of a file that is not there.
    std::optional<GuardedReadError> by_name = secret_path_refusal(path);
    if (by_name && !is_own_file_name(by_name->detail)) return err(std::move(*by_name));
    auto named = resolve_named_path(path, options);
    if (!named) return err(std::move(named).error());
    if (by_name) return err(std::move(*by_name));
    if (auto refusal = secret_path_refusal(named->resolved)) return err(std::move(*refusal));
    // The file where a folder on its way is a known place by another name
    // (a bind mount of the home folder, of /run, of an agent's state) is
    // judged as a file of that place too, the project by the same names:
    // a project reached through a bind of the home folder holds the files
    // of the home folder's project. A secret is refused as one by any of
    // its names before any place is judged.
    for (const std::filesystem::path& alias : named->aliases) {
      if (auto refusal = secret_path_refusal(alias)) {
        refusal->known_as = alias.string();
        return err(std::move(*refusal));
      }
    }
    if (auto refusal = upload_place_refusal(named->resolved, options.places)) {
      return err(place_refusal_error(std::move(*refusal)));
    }
    const std::vector<std::filesystem::path> root_aliases =
        named->aliases.empty() ? std::vector<std::filesystem::path>{}
                               : project_root_aliases(options.places);
    for (const std::filesystem::path& alias : named->aliases) {
      UploadPlaces places = options.places;
      for (const std::filesystem::path& root : root_aliases) {
        if (path_lies_in(alias, root)) places.project_root = root;
      }
      if (auto place = upload_place_refusal(alias, places)) {
        GuardedReadError refusal = place_refusal_error(std::move(*place));
        refusal.known_as = alias.string();
        return err(std::move(refusal));
      }
    }
    // Resolved: a link put in its place since is no regular file.
    GuardedReadOptions at = options;
    at.follow_links = false;
    return open_guarded_at(named->folder.get(), named->name.c_str(), at);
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
  return GuardedFile(fd, *st, options.for_upload);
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
  return GuardedFile(fd, *st, options.for_upload);
}

Result<std::string, GuardedReadError> read_guarded(const std::filesystem::path& path,
                                                   const GuardedReadOptions& options) {
  auto file = open_guarded(path, options);
  if (!file) return err(file.error());
  return file->read_all(options.limit);
}

Result<std::string, GuardedReadError> read_guarded_at(int dir_fd, const char* name,
                                                      const GuardedReadOptions& options) {
  auto file = open_guarded_at(dir_fd, name, options);
  if (!file) return err(file.error());
  return file->read_all(options.limit);
}

namespace {

std::array<std::uint64_t, 2> window_digest(std::string_view bytes) {
  const XXH128_hash_t h = XXH3_128bits(bytes.data(), bytes.size());
  return {h.low64, h.high64};
}

// The digest of a window of `size` zeros, as a hole reads.
std::array<std::uint64_t, 2> zeros_digest(std::size_t size) {
  static const std::array<std::uint64_t, 2> whole =
      window_digest(std::string(UploadStream::kWindowBytes, '\0'));
  return size == UploadStream::kWindowBytes ? whole : window_digest(std::string(size, '\0'));
}

GuardedReadError changed_while_read() {
  return {GuardedFailure::Read, {}, "the file changed while it was read"};
}

}  // namespace

UploadStream::UploadStream(int fd, std::uint64_t length, UploadStreamSizes sizes)
    : fd_(fd), length_(length), sizes_(sizes) {
  // A judged window is made of whole windows of the digests, and holds at
  // least the bytes it is judged after.
  sizes_.window_bytes =
      std::max(kWindowBytes, sizes_.window_bytes / kWindowBytes * kWindowBytes);
  sizes_.held_bytes = std::min(sizes_.held_bytes, sizes_.window_bytes);
}

Result<void, GuardedReadError> UploadStream::read_at(std::uint64_t at, char* out,
                                                    std::size_t size) const {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t n = ::pread(fd_, out + filled, size - filled, static_cast<off_t>(at + filled));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(GuardedReadError{GuardedFailure::Read, last_error()});
    if (n == 0) {
      std::string why = "the file ended before its " + std::to_string(length_) + " bytes";
      return err(GuardedReadError{GuardedFailure::Read, {}, std::move(why)});
    }
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

Result<void, GuardedReadError> UploadStream::read_window(std::uint64_t at,
                                                        std::string& window) const {
  window.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindowBytes, length_ - at)));
  return read_at(at, window.data(), window.size());
}

Result<void, GuardedReadError> UploadStream::read_as_judged(std::size_t index,
                                                           std::string& window) const {
  if (auto read = read_window(std::uint64_t{index} * kWindowBytes, window); !read) return read;
  if (window_digest(window) != digests_[index]) {
    window.clear();
    return err(changed_while_read());
  }
  return {};
}

std::uint64_t UploadStream::next_data(std::uint64_t from) const {
  const off_t found = ::lseek(fd_, static_cast<off_t>(from), SEEK_DATA);
  if (found >= 0) return static_cast<std::uint64_t>(found);
  // No data past `from` (ENXIO) is a hole to the end, where the file still
  // reaches its length: one cut since it was looked at says the same past
  // its new end, and is read, so that the read finds the end and fails it
  // rather than handing on zeros for the bytes cut. A file system that
  // cannot say is read as data throughout.
  if (errno != ENXIO) return from;
  struct stat now {};
  return ::fstat(fd_, &now) == 0 && static_cast<std::uint64_t>(now.st_size) >= length_ ? length_
                                                                                       : from;
}

Result<void, GuardedReadError> UploadStream::read_judged(std::uint64_t at, char* out,
                                                        std::size_t size,
                                                        std::uint64_t& data_from,
                                                        bool keep_digests) {
  // A window wholly in a hole of a sparse file (a disk image, a
  // preallocated video) reads as zeros, which need no read; read() still
  // compares what it hands out with those zeros, so bytes written there
  // since are caught.
  for (std::size_t done = 0; done < size; done += kWindowBytes) {
    const std::uint64_t from = at + done;
    const std::size_t n = std::min(kWindowBytes, size - done);
    if (from > 0 && data_from < from) data_from = next_data(from);
    if (from == 0 || data_from < from + n) {
      if (auto read = read_at(from, out + done, n); !read) return read;
    } else {
      std::memset(out + done, 0, n);
    }
    if (keep_digests) digests_.push_back(window_digest(std::string_view(out + done, n)));
  }
  return {};
}

Result<void, GuardedReadError> UploadStream::read_whole(char* out, std::size_t size) {
  // Each part whole windows, so a window's hole is judged as one reader
  // judges it; the last part takes what is left.
  // A part for each reader, none smaller than read_part_bytes.
  const std::size_t windows = (size + kWindowBytes - 1) / kWindowBytes;
  const std::size_t least_part = std::max(std::size_t{1}, sizes_.read_part_bytes / kWindowBytes);
  // A file of one part is read by one reader, however many processors
  // there are, which a look at them (the kernel's list read afresh) would
  // only tell again for every small file.
  const std::size_t readers = windows <= least_part ? 1 : bounded_thread_count(kUploadReaders);
  const std::size_t part_windows = std::max(least_part, (windows + readers - 1) / readers);
  std::vector<std::optional<GuardedReadError>> failures(windows / part_windows + 1);
  try {
    // No digests are kept, so the parts touch nothing of this stream's.
    run_in_chunks(windows, part_windows, readers,
                  [&](std::size_t first, std::size_t last, std::size_t) {
                    const std::size_t from = first * kWindowBytes;
                    const std::size_t to = std::min(size, last * kWindowBytes);
                    std::uint64_t data_from = 0;
                    auto read = read_judged(from, out + from, to - from, data_from, false);
                    if (read) return true;
                    failures[first / part_windows] = std::move(read).error();
                    return false;
                  });
  } catch (const std::bad_alloc&) {
    return err(
        GuardedReadError{GuardedFailure::Read, std::make_error_code(std::errc::not_enough_memory)});
  }
  // The parts are handed out in order, so every part before one that
  // failed was read: the first failure is the file's first.
  for (std::optional<GuardedReadError>& failure : failures) {
    if (failure) return err(std::move(*failure));
  }
  return {};
}

namespace {

// The one buffer a file read whole was held in, kept for the next: fresh
// pages for a file of tens of MiB (a fault and a zeroing each) cost more
// than judging it, file after file. Handed back, its pages are the
// kernel's to take when it needs them (MADV_FREE), so a process that
// uploads no more keeps no memory it uses.
class HeldBuffers {
 public:
  static HeldBuffers& shared() {
    static HeldBuffers buffers;
    return buffers;
  }
  // A buffer of at least `size` bytes and its capacity.
  std::pair<char*, std::size_t> take(std::size_t size) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (kept_ != nullptr && kept_capacity_ >= size) {
        return {std::exchange(kept_, nullptr), std::exchange(kept_capacity_, 0)};
      }
    }
    const std::size_t capacity = (std::max<std::size_t>(size, 1) + kPage - 1) / kPage * kPage;
    void* fresh = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                         -1, 0);
    if (fresh == MAP_FAILED) throw std::bad_alloc();
    return {static_cast<char*>(fresh), capacity};
  }
  void give(char* data, std::size_t capacity) {
    ::madvise(data, capacity, MADV_FREE);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (kept_capacity_ < capacity) {
        std::swap(kept_, data);
        std::swap(kept_capacity_, capacity);
      }
    }
    // The smaller of the two goes.
    if (data != nullptr) ::munmap(data, capacity);
  }

 private:
  static constexpr std::size_t kPage = std::size_t{2} << 20;
  std::mutex mutex_;
  char* kept_ = nullptr;
  std::size_t kept_capacity_ = 0;
};

}  // namespace

HeldBytes::HeldBytes(std::size_t size) {
  std::tie(data_, capacity_) = HeldBuffers::shared().take(size);
}

HeldBytes::HeldBytes(HeldBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}

HeldBytes& HeldBytes::operator=(HeldBytes&& other) noexcept {
  if (this != &other) {
    reset();
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

HeldBytes::~HeldBytes() { reset(); }

void HeldBytes::reset() {
  if (data_ != nullptr) HeldBuffers::shared().give(data_, capacity_);
  data_ = nullptr;
  capacity_ = 0;
}

Result<void, GuardedReadError> UploadStream::judge_whole() {
  // One reading: the bytes judged, as read_all judges a file it read, are
  // held and are the bytes read() hands on, so they are neither read again
  // nor digested. Left uninitialised, as every byte is read or a hole's
  // zeros.
  const auto size = static_cast<std::size_t>(length_);
  HeldBytes bytes(size);
  if (auto read = read_whole(bytes.data(), size); !read) return read;
  if (auto refusal = refusal_of(judge_file_bytes({bytes.data(), size}))) {
    return err(std::move(*refusal));
  }
  whole_ = std::move(bytes);
  return {};
}

namespace {

// The characters of an encoded stretch a window may end in: base64's and
// its URL-safe form's (which hold hex's and base32's), padding, the line
// breaks between its lines and a string's escaped ones.
bool is_stretch_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '+' || c == '/' || c == '-' || c == '_' || c == '=' || c == '\n' || c == '\r' ||
         c == '\\';
}

// How much of a judged window's end the next window begins with: the held
// bytes, or, where the window ends in an encoded stretch that began before
// them, the whole of that stretch up to `most`. What a stretch decodes to
// depends on its first characters (where a compressed stream in it
// begins, the phase of its units), so the next window reads it from its
// start, as a whole file's reading does; a stretch longer than `most` is
// read at every phase from where the held bytes begin.
struct HeldBack {
  std::size_t bytes = 0;
  // The window ends in a stretch longer than `most`, which the next window
  // begins inside.
  bool stretch_cut = false;
};

HeldBack held_back(std::string_view judged, std::size_t held, std::size_t most) {
  const std::size_t limit = std::min(judged.size(), most);
  std::size_t run = 0;
  while (run < limit &&
         is_stretch_char(static_cast<unsigned char>(judged[judged.size() - run - 1]))) {
    ++run;
  }
  const bool begins_inside = run < judged.size() && run < limit;
  if (begins_inside && run > held) return {run, false};
  return {std::min(judged.size(), held), run == limit && run > held};
}

}  // namespace

Result<void, GuardedReadError> UploadStream::judge_in_windows() {
  // Each window is judged after the held-back end of the one before, so a
  // key across the edge is judged whole, and an encoded stretch the edge
  // cuts is read from its start, or at each phase of its units where it is
  // too long to hold.
  std::string judged;
  std::size_t keep = 0;  // of `judged`'s end, what the next window begins with
  std::uint64_t data_from = 0;
  for (std::uint64_t at = 0; at < length_; at += sizes_.window_bytes) {
    const auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizes_.window_bytes, length_ - at));
    if (at > 0 && data_from < at) data_from = next_data(at);
    if (at > 0 && data_from >= at + size) {
      // Zeros hold no key, and end whatever the window before held.
      for (std::size_t done = 0; done < size; done += kWindowBytes) {
        digests_.push_back(zeros_digest(std::min(kWindowBytes, size - done)));
      }
      judged.clear();
      keep = 0;
      continue;
    }
    judged.erase(0, judged.size() - keep);
    const std::size_t held = judged.size();
    judged.resize(held + size);
    if (auto read = read_judged(at, judged.data() + held, size, data_from, true); !read) {
      return read;
    }
    // What the next window begins with, found once: where it will not read
    // this one's last stretch from its start, what the stretch carries
    // compressed past the edge is unread.
    const HeldBack next = held_back(judged, sizes_.held_bytes, sizes_.window_bytes);
    keep = next.bytes;
    const bool cut_end = at + size < length_ && next.stretch_cut;
    if (auto refusal = refusal_of(judge_file_window(judged, at == 0, cut_end))) {
      return err(std::move(*refusal));
    }
  }
  judged = std::string();
  // What the file inflates to is judged from windows read again and
  // checked against their digests, one held at a time: what the reader
  // inflates is what was judged and what will be sent, or the file changed
  // and goes nowhere.
  std::string window;
  std::optional<std::size_t> held_index;
  std::optional<GuardedReadError> unread;
  const FileReader as_judged = [&](char* out, std::uint64_t at, std::size_t n,
                                  std::string& fault) {
    while (n > 0) {
      const auto index = static_cast<std::size_t>(at / kWindowBytes);
      if (held_index != index) {
        held_index.reset();
        if (auto read = read_as_judged(index, window); !read) {
          unread = std::move(read).error();
          fault = describe(*unread, 0);
          return false;
        }
        held_index = index;
      }
      const auto from = static_cast<std::size_t>(at % kWindowBytes);
      const std::size_t take = std::min(n, window.size() - from);
      std::memcpy(out, window.data() + from, take);
      out += take;
      at += take;
      n -= take;
    }
    return true;
  };
  const auto found = compressed_content_of_file(as_judged, length_);
  if (unread) return err(std::move(*unread));
  if (found) return err(*refusal_of(judge_compressed(*found)));
  return {};
}

Result<void, GuardedReadError> UploadStream::judge() {
  digests_.reserve(static_cast<std::size_t>(length_ / kWindowBytes) + 1);
  return length_ <= sizes_.whole_bytes ? judge_whole() : judge_in_windows();
}

Result<void, GuardedReadError> UploadStream::start() {
  if (!started_) {
    started_ = true;
    if (auto judged = judge(); !judged) failure_ = std::move(judged).error();
  }
  if (failure_) return err(*failure_);
  return {};
}

Result<std::size_t, GuardedReadError> UploadStream::read(char* out, std::size_t size) {
  if (auto started = start(); !started) return err(std::move(started).error());
  if (whole_) {
    const auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>(size, length_ - handed_whole_));
    std::memcpy(out, whole_.data() + handed_whole_, n);
    handed_whole_ += n;
    if (handed_whole_ == length_) whole_.reset();
    return n;
  }
  if (handed_ == window_.size()) {
    if (next_window_ == digests_.size()) return std::size_t{0};
    if (auto read = read_as_judged(next_window_, window_); !read) {
      failure_ = std::move(read).error();
      return err(*failure_);
    }
    handed_ = 0;
    ++next_window_;
  }
  const std::size_t n = std::min(size, window_.size() - handed_);
  std::memcpy(out, window_.data() + handed_, n);
  handed_ += n;
  return n;
}

bool is_upload_refusal(GuardedFailure failure) {
  switch (failure) {
    case GuardedFailure::PrivateKey:
    case GuardedFailure::KeyStore:
    case GuardedFailure::CompressedUnjudged:
    case GuardedFailure::Unjudged:
    case GuardedFailure::MemoryImage:
    case GuardedFailure::DiskImage:
    case GuardedFailure::PseudoFile:
    case GuardedFailure::SecretName:
    case GuardedFailure::HardLinked:
    case GuardedFailure::EditorState:
    case GuardedFailure::SensitiveFolder:
    case GuardedFailure::OutsideRoot:
    case GuardedFailure::OutsideRootAndEditorRules:
    case GuardedFailure::BroadRoot:
    case GuardedFailure::BroadRootAndEditorRules:
      return true;
    case GuardedFailure::Missing:
    case GuardedFailure::Open:
    case GuardedFailure::Stat:
    case GuardedFailure::NotRegular:
    case GuardedFailure::Swapped:
    case GuardedFailure::TooLarge:
    case GuardedFailure::Read:
      break;
  }
  return false;
}

std::string describe(const GuardedReadError& error, std::size_t limit) {
  if (!error.known_as.empty()) {
    GuardedReadError as_named = error;
    as_named.known_as.clear();
    return "it is '" + error.known_as + "' by another name, and " + describe(as_named, limit);
  }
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
      if (is_own_file_name(error.detail)) {
        return "'" + error.detail +
               "' is a backup or staged copy this program made of a file it changed, and "
               "holds what that file held: its own backups and staged files are never uploaded";
      }
      return "'" + error.detail +
             "' marks it as a secret: environment files, keys, credentials and what lies in "
             "credential folders are never uploaded";
    case GuardedFailure::HardLinked:
      return "it has " + error.detail + " hard links, so its name says nothing of which file it is";
    case GuardedFailure::PrivateKey:
      return "it holds a private key (" + error.detail +
             "): private keys are never uploaded, whatever the file is called";
    case GuardedFailure::KeyStore:
      return "it is a key store (" + error.detail +
             "): password databases and key stores are never uploaded, whatever the file is "
             "called";
    case GuardedFailure::Unjudged:
      return "the key check cannot judge its bytes (" + error.detail +
             "): bytes that cannot be judged are never uploaded, whatever the file is called";
    case GuardedFailure::CompressedUnjudged:
      return "its compressed bytes cannot be judged" +
             (error.detail.empty() ? std::string() : " (" + error.detail + ")") +
             ": compressed bytes that cannot be judged are never uploaded, whatever the file "
             "is called";
    case GuardedFailure::MemoryImage:
      return "it is a memory image (" + error.detail +
             "): memory images (core dumps, minidumps, heap dumps, swap areas, hibernation and "
             "page files, saved machine states) are never uploaded, whatever the file is "
             "called, as they hold whatever keys a process held";
    case GuardedFailure::DiskImage:
      return "it is a disk image (" + error.detail +
             "): disk and file system images are never uploaded, whatever the file is called, "
             "as a file system holds whatever its disk held";
    case GuardedFailure::EditorState:
      return describe_editor_state(error.detail, error.is_place);
    case GuardedFailure::SensitiveFolder:
      return "it lives inside a sensitive directory (" + error.detail + ")";
    case GuardedFailure::OutsideRoot:
      return error.detail.empty() ? std::string(kNoProjectBound)
                                  : "it is outside the active project root '" + error.detail + "'";
    case GuardedFailure::OutsideRootAndEditorRules:
      if (error.detail.empty()) {
        return std::string(kNoProjectBound) + "; outside a project only " +
               std::string(kEditorRulesPlaces) + " are read";
      }
      return "it is outside the active project root '" + error.detail + "' and outside " +
             std::string(kEditorRulesPlaces);
    case GuardedFailure::BroadRoot:
      return broad_root_text(error);
    case GuardedFailure::BroadRootAndEditorRules:
      return broad_root_text(error) + "; outside a project only " +
             std::string(kEditorRulesPlaces) + " are read";
    case GuardedFailure::Open:
    case GuardedFailure::Stat:
    case GuardedFailure::Read:
      break;
  }
  return error.source.message();
}

}  // namespace qx::types
