// The one way to read a file whose path came from outside this process (a
// tool argument, a hook payload, a service reply, a search hit, a walk):
// opened without blocking, so a FIFO or a device named in its place cannot
// hold the caller; only a regular file is read, and never past the
// caller's cap. Callers keep their own texts for each failure.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "mcp-types/key_check/compressed_content.hpp"
#include "mcp-types/files/upload_policy.hpp"
#include "mcp-types/result.hpp"

namespace qx::types {

enum class GuardedFailure : unsigned char {
  Missing,     // no such file (ENOENT, or ENOTDIR on the way)
  Open,        // open(2) failed otherwise
  Stat,        // fstat of the open descriptor failed
  NotRegular,  // a folder, FIFO, socket, device; or a link where links are refused
  Swapped,     // with `recheck_path`: the path no longer names the opened file
               // (`source` set when looking at it again failed)
  TooLarge,    // more than `limit` bytes, by its status or by what was read
  Read,        // read(2) failed
  // With `for_upload` only:
  PseudoFile,  // on a file system of live system state (procfs, sysfs, ...),
               // or reached through a folder on one
  SecretName,  // the path as named, or the opened file's own, marks a secret
  HardLinked,  // a regular file with more than one name
  // What its bytes are, whatever its name (secret_content.hpp), judged by
  // read_all on the bytes it read, compressed ones by what they inflate to
  // (compressed_content.hpp) (`detail`: what it is):
  PrivateKey,          // it holds private key material
  KeyStore,            // a password database or key store
  CompressedUnjudged,  // compressed bytes that cannot be judged (`detail`: why)
  // Bytes the key check could not judge whole (`detail`: why), which may
  // hold a key as much as any.
  Unjudged,
  // A memory image (a core dump, a minidump, a heap dump, a swap area, a
  // hibernation file, a machine's saved state), by the format its first
  // bytes mark (memory_image.hpp) or by the name its tool writes one under
  // where the format has no mark (upload_policy.hpp), which refuses a
  // named one before it is opened (`detail`: what it is).
  MemoryImage,
  // A disk or file system image by the format its bytes mark, as a memory
  // image is (`detail`: what it is).
  DiskImage,
  // With `for_upload` on a named path only (upload_policy.hpp):
  EditorState,                // in an editor's own settings, sign-ins, sessions, ...
  SensitiveFolder,            // below a folder nothing named is uploaded from (.config)
  OutsideRoot,                // outside the project root (`detail`; empty: none bound)
  OutsideRootAndEditorRules,  // and outside the editors' rules files and folders
  BroadRoot,                  // the bound folder is too broad to read from
  BroadRootAndEditorRules,    // and outside the editors' rules files and folders
};

struct GuardedReadError {
  GuardedFailure failure;
  std::error_code source;  // the failed system call's error; empty otherwise
  // PseudoFile: the file system's name ("proc"); SecretName: the name or
  // credential folder that marks the file (upload_policy.hpp); HardLinked:
  // the number of links; EditorState: the editor's place; SensitiveFolder:
  // the folder's name; OutsideRoot*: the project root, empty when none is
  // bound; BroadRoot*: the bound folder.
  std::string detail{};
  // BroadRoot*: why the folder is too broad (describe_broad_root_reason).
  std::string cause{};
  // EditorState: the file is the place itself. BroadRoot*: no folder below
  // the bound one would do either (BroadRootFinding::refuses_below).
  bool is_place = false;
  // An upload refusal found for the path the file is known by where a
  // folder on its way is a known place under another name (a bind mount,
  // broad_root.hpp); empty when found for its own path.
  std::string known_as{};
};

// A `limit` that no file reaches: for a reader that takes only a part of a
// file far larger than what it reads (a tail) and bounds what it reads
// itself.
inline constexpr std::size_t kNoSizeCap = std::numeric_limits<std::size_t>::max();

struct GuardedReadOptions {
  std::size_t limit = 0;
  // Off: the last component may not be a link (O_NOFOLLOW); a link is then
  // NotRegular.
  bool follow_links = true;
  // After opening, the path is looked at again (without following a link)
  // and must name the same regular file: for files whose identity matters.
  bool recheck_path = false;
  // For a file read to be sent off this machine on someone's behalf: only a
  // stored file the user could mean, and no key whatever its name: read_all
  // refuses what holds a private key or is a key store (PrivateKey,
  // KeyStore), in its bytes or in what they inflate to, compressed bytes
  // or an archive that cannot be judged whole (CompressedUnjudged), and a
  // file whose first bytes mark a memory image (MemoryImage). A file on
  // a file system that shows live system state (judged by fstatfs of the
  // opened descriptor, so no path spelling or link gets past it) is
  // PseudoFile; a path whose name or credential folder marks a secret, as
  // named or as the opened file resolves, is SecretName, and a named one
  // is never opened. A file with a second hard link is HardLinked: under
  // an innocent name it may be .env or a saved key, and nothing tells
  // which.
  //
  // A path given to open_guarded is resolved by the descriptor walk
  // (folder_walk.hpp), links followed by reading them, each folder opened
  // from the one before and judged by its own fstatfs: a path through /proc
  // (such as /proc/self/fd/2, which names a stored file) is PseudoFile. The
  // file the path resolves to must then pass the upload policy's places
  // (upload_policy.hpp), and is opened from the last folder, so what is
  // judged is what is read.
  bool for_upload = false;
  UploadPlaces places{};
};

// Whether the failure is the upload rules' refusal of a file that is
// there (a pseudo-file, a secret, a hard link, a place), not a failure to
// read it.
bool is_upload_refusal(GuardedFailure failure);

// An open, checked, read-only descriptor of a regular file within the cap;
// closed when it goes.
class GuardedFile {
 public:
  GuardedFile(GuardedFile&& other) noexcept;
  GuardedFile& operator=(GuardedFile&& other) noexcept;
  GuardedFile(const GuardedFile&) = delete;
  GuardedFile& operator=(const GuardedFile&) = delete;
  ~GuardedFile();

  int fd() const { return fd_; }
  // The descriptor's status when it was checked.
  const struct stat& status() const { return status_; }
  // Hands the descriptor over; this object no longer closes it.
  int release();

  // The rest of the file from the current offset, at most `limit` bytes
  // (TooLarge past it; EINTR retried); opened for upload, PrivateKey or
  // KeyStore when that is what the bytes are or inflate to,
  // CompressedUnjudged, and MemoryImage when read from the file's start.
  Result<std::string, GuardedReadError> read_all(std::size_t limit);

 private:
  friend Result<GuardedFile, GuardedReadError> open_guarded(const std::filesystem::path&,
                                                            const GuardedReadOptions&);
  friend Result<GuardedFile, GuardedReadError> open_guarded_at(int, const char*,
                                                               const GuardedReadOptions&);
  GuardedFile(int fd, const struct stat& status, bool for_upload)
      : fd_(fd), status_(status), for_upload_(for_upload) {}
  int fd_ = -1;
  struct stat status_ {};
  bool for_upload_ = false;
  bool read_before_ = false;
};

// A file of up to this many bytes is streamed up after one reading of it
// whole into memory, so that it is judged as the whole-file reader judges
// it; no more, as that memory is held by one call (beside what the key
// check needs to scan it) and a file of the 512 MiB an asset may be would
// hold all of it. A larger file is held a few windows at a time.
inline constexpr std::uint64_t kUploadWholeBytes = std::uint64_t{64} << 20;
// A larger file is judged in windows of this many bytes, each after the
// last kUploadHeldBytes of the one before, so that a key across a
// window's edge is judged whole; both large, as a window's scan has a cost
// of its own and a key's encoding may run long.
inline constexpr std::size_t kUploadWindowBytes = std::size_t{16} << 20;
inline constexpr std::size_t kUploadHeldBytes = std::size_t{1} << 20;
// A file read whole is read by up to kUploadReaders threads at once (fewer
// where the process may run on fewer processors), each a part of at least
// kUploadReadPartBytes: copying tens of MiB out of the page cache on one
// core takes as long as judging them, and nothing may be sent before both
// are done. A smaller file is read by one.
inline constexpr std::size_t kUploadReaders = 4;
inline constexpr std::size_t kUploadReadPartBytes = std::size_t{8} << 20;

// The sizes UploadStream reads a file by; a test passes smaller ones, so
// that a small file takes the road of a large one. `window_bytes` is a
// multiple of UploadStream::kWindowBytes.
struct UploadStreamSizes {
  std::uint64_t whole_bytes = kUploadWholeBytes;
  std::size_t window_bytes = kUploadWindowBytes;
  std::size_t held_bytes = kUploadHeldBytes;
  // A multiple of UploadStream::kWindowBytes.
  std::size_t read_part_bytes = kUploadReadPartBytes;
};

// The first `length` bytes of a file opened for upload, for a sender that
// streams them: no byte is handed on before the whole file is judged, and
// what is judged is what is sent. start() reads a file of up to
// `whole_bytes` once, whole, and judges those bytes as read_all judges a
// file it read (by the same function), and holds them: read() hands on
// those bytes, whatever the file holds since. A larger file is read with
// pread in windows, each judged after the held-back end of the one before,
// the first also for a memory image, and a file whose bytes mark it as
// compressed or an archive is judged by what it inflates to, read as the
// reader needs it only in windows whose digest is the one judged. Only
// the digests of the file's windows of kWindowBytes are kept. read() then
// reads the windows again and hands on a window's bytes only once its
// digest is the one judged: a file changed since is a Read failure, never
// bytes that were not judged.
// A file's bytes held whole for an upload, in a buffer handed back for the
// next such file when done with (upload_stream's own, not for other use).
class HeldBytes {
 public:
  HeldBytes() = default;
  // Room for `size` bytes, left uninitialised; std::bad_alloc where none.
  explicit HeldBytes(std::size_t size);
  HeldBytes(HeldBytes&& other) noexcept;
  HeldBytes& operator=(HeldBytes&& other) noexcept;
  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;
  ~HeldBytes();

  char* data() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }
  void reset();

 private:
  char* data_ = nullptr;
  std::size_t capacity_ = 0;
};

class UploadStream {
 public:
  // What a digest covers, and what read() holds at a time.
  static constexpr std::size_t kWindowBytes = 512 * 1024;

  UploadStream(int fd, std::uint64_t length, UploadStreamSizes sizes = {});

  // Reads and judges the whole file; the same failure again once failed.
  Result<void, GuardedReadError> start();
  // Up to `size` judged bytes into `out`; 0 at the end. A file that ends
  // before `length`, or whose bytes are no longer those judged, is a Read
  // failure with `detail` saying so.
  Result<std::size_t, GuardedReadError> read(char* out, std::size_t size);

 private:
  Result<void, GuardedReadError> judge();
  Result<void, GuardedReadError> judge_whole();
  Result<void, GuardedReadError> judge_in_windows();
  // Where the first stored byte at or after `from` lies, past a hole.
  std::uint64_t next_data(std::uint64_t from) const;
  // The `size` bytes at `at` into `out`, all of them.
  Result<void, GuardedReadError> read_at(std::uint64_t at, char* out, std::size_t size) const;
  // The window at `at` into `window`, read to its end.
  Result<void, GuardedReadError> read_window(std::uint64_t at, std::string& window) const;
  // The file's `size` bytes at `at` (whole windows but for the file's last)
  // into `out`, a window wholly in a hole as the zeros it reads as, unread;
  // `data_from` is where stored bytes were last found to lie. Each window's
  // digest is kept.
  Result<void, GuardedReadError> read_judged(std::uint64_t at, char* out, std::size_t size,
                                             std::uint64_t& data_from, bool keep_digests);
  // The file's first `size` bytes into `out` as read_judged reads them,
  // its parts by threads of their own; the failure of the first part that
  // failed.
  Result<void, GuardedReadError> read_whole(char* out, std::size_t size);
  // The window `index` read again into `window`, failed unless its
  // digest is the one judged.
  Result<void, GuardedReadError> read_as_judged(std::size_t index, std::string& window) const;

  int fd_;
  std::uint64_t length_;
  UploadStreamSizes sizes_;
  bool started_ = false;
  std::optional<GuardedReadError> failure_;
  // A 128-bit XXH3 of each window as judged, in order. The digest tells a
  // window changed by a writer since it was judged; no peer ever sees it,
  // and whoever could forge a collision can write the file and send it
  // himself, so the cost of a cryptographic one (two passes at about
  // 1 GB/s) buys nothing here.
  std::vector<std::array<std::uint64_t, 2>> digests_;
  // A file read whole: its judged bytes, handed on from `handed_whole_`
  // until all are.
  HeldBytes whole_;
  std::uint64_t handed_whole_ = 0;
  // The window being handed on, from `handed_`, and the next one's index.
  std::string window_;
  std::size_t handed_ = 0;
  std::size_t next_window_ = 0;
};

Result<GuardedFile, GuardedReadError> open_guarded(const std::filesystem::path& path,
                                                   const GuardedReadOptions& options);
// `name` relative to the open folder `dir_fd` (as openat(2)); `recheck_path`
// looks again through the same folder.
Result<GuardedFile, GuardedReadError> open_guarded_at(int dir_fd, const char* name,
                                                      const GuardedReadOptions& options);

// The whole file.
Result<std::string, GuardedReadError> read_guarded(const std::filesystem::path& path,
                                                   const GuardedReadOptions& options);
// The whole file `name` in the open folder `dir_fd`.
Result<std::string, GuardedReadError> read_guarded_at(int dir_fd, const char* name,
                                                      const GuardedReadOptions& options);

// A short English cause for logs and error texts: "no such file", "not a
// regular file", "larger than 1048576 bytes", or the system's message. The
// upload refusals read as the rest of "refusing '<path>' because ...":
// "it is on the proc pseudo-filesystem, live system state rather than a
// stored file", "'.env' marks it as a secret: ...", "it has 2 hard links,
// ...", "it lies in '<place>', where an agent keeps its own settings ...",
// "it lives inside a sensitive directory (.config)", "it is outside the
// active project root '<root>'", "no project is bound to this session: ...",
// "it holds a private key (an OpenSSH private key): ...", "it is a key
// store (a Java KeyStore): ...", "its compressed bytes cannot be judged
// (an encrypted member): ...", "it is a memory image (an ELF core dump): ...";
// for a path it is known by, "it is '<path>' by another name, and " first.
std::string describe(const GuardedReadError& error, std::size_t limit);

}  // namespace qx::types
