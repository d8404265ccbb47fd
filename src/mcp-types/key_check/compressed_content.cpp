#include "mcp-types/key_check/compressed_content.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace qx::types {

namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr std::size_t kFileChunkBytes = 256 * 1024;
// What one callback hands libarchive or zlib at most (zlib counts its
// input in 32 bits).
constexpr std::size_t kMemoryChunkBytes = std::size_t{1} << 20;
// Text can begin with a zlib header by chance ("80", "x^"); it faults as
// deflate within this much, where a real stream's fault is a fault.
constexpr std::uint64_t kZlibProbeBytes = 1024;

// libarchive, loaded the first time a compressed file is judged: linked,
// it and the dozen libraries it needs (xml2 and ICU among them, and the
// shared C++ runtime through ICU) would be mapped into every start of
// this executable (a hook event), most of which never ask.
struct ArchiveLibrary {
  decltype(&archive_read_new) read_new = nullptr;
  decltype(&archive_read_free) read_free = nullptr;
  decltype(&archive_read_support_filter_gzip) filter_gzip = nullptr;
  decltype(&archive_read_support_filter_bzip2) filter_bzip2 = nullptr;
  decltype(&archive_read_support_filter_xz) filter_xz = nullptr;
  decltype(&archive_read_support_filter_lzma) filter_lzma = nullptr;
  decltype(&archive_read_support_filter_zstd) filter_zstd = nullptr;
  decltype(&archive_read_support_filter_lz4) filter_lz4 = nullptr;
  decltype(&archive_read_support_filter_lzip) filter_lzip = nullptr;
  decltype(&archive_read_support_filter_compress) filter_compress = nullptr;
  decltype(&archive_read_support_format_zip) format_zip = nullptr;
  decltype(&archive_read_support_format_7zip) format_7zip = nullptr;
  decltype(&archive_read_support_format_tar) format_tar = nullptr;
  decltype(&archive_read_support_format_cpio) format_cpio = nullptr;
  decltype(&archive_read_support_format_ar) format_ar = nullptr;
  decltype(&archive_read_support_format_iso9660) format_iso9660 = nullptr;
  decltype(&archive_read_support_format_cab) format_cab = nullptr;
  decltype(&archive_read_support_format_rar) format_rar = nullptr;
  decltype(&archive_read_support_format_rar5) format_rar5 = nullptr;
  decltype(&archive_read_support_format_xar) format_xar = nullptr;
  decltype(&archive_read_support_format_empty) format_empty = nullptr;
  decltype(&archive_read_support_format_raw) format_raw = nullptr;
  decltype(&archive_read_set_callback_data) set_callback_data = nullptr;
  decltype(&archive_read_set_read_callback) set_read_callback = nullptr;
  decltype(&archive_read_set_skip_callback) set_skip_callback = nullptr;
  decltype(&archive_read_set_seek_callback) set_seek_callback = nullptr;
  decltype(&archive_read_open1) open1 = nullptr;
  decltype(&archive_read_next_header) next_header = nullptr;
  decltype(&archive_read_data_block) read_data_block = nullptr;
  decltype(&archive_entry_is_encrypted) entry_is_encrypted = nullptr;
  decltype(&archive_entry_size_is_set) entry_size_is_set = nullptr;
  decltype(&archive_entry_size) entry_size = nullptr;
  decltype(&archive_error_string) error_string = nullptr;
  decltype(&archive_set_error) set_error = nullptr;
};

constexpr const char* kArchiveLibraryName = "libarchive.so.13";

template <class F>
bool archive_symbol(void* handle, const char* name, F& slot) {
  void* symbol = ::dlsym(handle, name);
  slot = reinterpret_cast<F>(symbol);
  return symbol != nullptr;
}

const ArchiveLibrary* archive_library() {
  static const std::optional<ArchiveLibrary> library = []() -> std::optional<ArchiveLibrary> {
    void* handle = ::dlopen(kArchiveLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return std::nullopt;
    ArchiveLibrary l;
    const bool ok =
        archive_symbol(handle, "archive_read_new", l.read_new) &&
        archive_symbol(handle, "archive_read_free", l.read_free) &&
        archive_symbol(handle, "archive_read_support_filter_gzip", l.filter_gzip) &&
        archive_symbol(handle, "archive_read_support_filter_bzip2", l.filter_bzip2) &&
        archive_symbol(handle, "archive_read_support_filter_xz", l.filter_xz) &&
        archive_symbol(handle, "archive_read_support_filter_lzma", l.filter_lzma) &&
        archive_symbol(handle, "archive_read_support_filter_zstd", l.filter_zstd) &&
        archive_symbol(handle, "archive_read_support_filter_lz4", l.filter_lz4) &&
        archive_symbol(handle, "archive_read_support_filter_lzip", l.filter_lzip) &&
        archive_symbol(handle, "archive_read_support_filter_compress", l.filter_compress) &&
        archive_symbol(handle, "archive_read_support_format_zip", l.format_zip) &&
        archive_symbol(handle, "archive_read_support_format_7zip", l.format_7zip) &&
        archive_symbol(handle, "archive_read_support_format_tar", l.format_tar) &&
        archive_symbol(handle, "archive_read_support_format_cpio", l.format_cpio) &&
        archive_symbol(handle, "archive_read_support_format_ar", l.format_ar) &&
        archive_symbol(handle, "archive_read_support_format_iso9660", l.format_iso9660) &&
        archive_symbol(handle, "archive_read_support_format_cab", l.format_cab) &&
        archive_symbol(handle, "archive_read_support_format_rar", l.format_rar) &&
        archive_symbol(handle, "archive_read_support_format_rar5", l.format_rar5) &&
        archive_symbol(handle, "archive_read_support_format_xar", l.format_xar) &&
        archive_symbol(handle, "archive_read_support_format_empty", l.format_empty) &&
        archive_symbol(handle, "archive_read_support_format_raw", l.format_raw) &&
        archive_symbol(handle, "archive_read_set_callback_data", l.set_callback_data) &&
        archive_symbol(handle, "archive_read_set_read_callback", l.set_read_callback) &&
        archive_symbol(handle, "archive_read_set_skip_callback", l.set_skip_callback) &&
        archive_symbol(handle, "archive_read_set_seek_callback", l.set_seek_callback) &&
        archive_symbol(handle, "archive_read_open1", l.open1) &&
        archive_symbol(handle, "archive_read_next_header", l.next_header) &&
        archive_symbol(handle, "archive_read_data_block", l.read_data_block) &&
        archive_symbol(handle, "archive_entry_is_encrypted", l.entry_is_encrypted) &&
        archive_symbol(handle, "archive_entry_size_is_set", l.entry_size_is_set) &&
        archive_symbol(handle, "archive_entry_size", l.entry_size) &&
        archive_symbol(handle, "archive_error_string", l.error_string) &&
        archive_symbol(handle, "archive_set_error", l.set_error);
    // The library stays loaded for the life of the process.
    if (!ok) return std::nullopt;
    return l;
  }();
  return library ? &*library : nullptr;
}

// The faults of bytes cut short or corrupt, as the reasons below word them.
constexpr std::string_view kEndsEarly = "the stream ends before its end";
constexpr std::string_view kDamagedPrefix = "bytes zlib cannot inflate";
constexpr std::string_view kUnreadablePrefix = "bytes the archive library cannot read";

std::string mib(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// What one file's levels share: the inflated bytes counted against the
// bounds, and the first finding, after which nothing more is read.
struct Judgement {
  std::uint64_t inflated = 0;
  std::uint64_t most = 0;
  bool by_ratio = false;  // the ratio binds before the most bytes do
  std::optional<CompressedFinding> finding;

  bool over() const { return finding.has_value(); }
  void found(const SecretContent& secret) {
    if (!finding) finding = CompressedFinding{secret, {}};
  }
  void refuse(std::string why) {
    if (finding) return;
    const bool damaged = why == kEndsEarly || why.starts_with(kDamagedPrefix) ||
                         why.starts_with(kUnreadablePrefix);
    finding = CompressedFinding{std::nullopt, std::move(why), damaged};
  }
  // Counts `n` more inflated bytes; false once past the bounds.
  bool count(std::size_t n) {
    inflated += n;
    if (inflated <= most) return true;
    refuse(by_ratio ? "they inflate to more than " + std::to_string(kMaxInflationRatio) +
                          " times the file's size"
                    : "they inflate to more than " + mib(kMaxInflatedBytes));
    return false;
  }
};

// One member's bytes as a text from its first byte, judged in windows,
// each with the held-back end of the one before. While the member is held
// (judge_member) its bytes from the first are kept here, the windows being
// views of them, so a held member is in memory once.
class MemberText {
 public:
  explicit MemberText(Judgement& judgement, std::size_t expected = 0) : judgement_(judgement) {
    // Grown by doubling, a held member would be copied about twice over.
    if (expected > 0) bytes_.reserve(std::min(expected, kHeldMemberBytes + kChunkBytes));
  }

  void append(std::string_view more) {
    while (!more.empty() && !judgement_.over()) {
      const std::size_t take =
          std::min(more.size(), kInflatedWindowBytes - (bytes_.size() - judged_));
      bytes_.append(more.data(), take);
      more.remove_prefix(take);
      if (bytes_.size() - judged_ == kInflatedWindowBytes) judge();
    }
  }

  // Judges all not yet judged: the member ended.
  void judge() {
    if (judgement_.over() || bytes_.size() == judged_) return;
    const std::size_t from = window_from();
    if (auto found =
            secret_content_of(std::string_view(bytes_).substr(from), at_start_ && from == 0)) {
      judgement_.found(*found);
      return;
    }
    judged_ = bytes_.size();
    if (!holding_ && bytes_.size() > kInflatedHeldBytes) {
      bytes_.erase(0, bytes_.size() - kInflatedHeldBytes);
      judged_ = bytes_.size();
      at_start_ = false;
    }
  }

  // The member from its first byte, while it is held.
  std::string_view held() const { return bytes_; }

  // Stops holding: the member's bytes so far, handed on; what the next
  // window needs of them is kept.
  std::string release() {
    holding_ = false;
    const std::size_t from = window_from();
    std::string tail = bytes_.substr(from);
    std::string all = std::exchange(bytes_, std::move(tail));
    judged_ -= from;
    if (from > 0) at_start_ = false;
    return all;
  }

 private:
  // Where the next window begins: the held-back end of what was judged.
  std::size_t window_from() const {
    return judged_ > kInflatedHeldBytes ? judged_ - kInflatedHeldBytes : 0;
  }

  Judgement& judgement_;
  // The member from its first byte while holding_, else the held-back bytes
  // of the last window; [0, judged_) judged, the rest not yet.
  std::string bytes_;
  std::size_t judged_ = 0;
  bool holding_ = true;
  bool at_start_ = true;  // bytes_ begins at the member's first byte
};

// Bytes a container is read from, in libarchive's callbacks' terms.
class Source {
 public:
  Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  virtual ~Source() = default;

  // The next bytes, valid until the next call; 0 at the end; -1 on a
  // fault, with `fault` saying why.
  virtual la_ssize_t read(const void** out) = 0;
  // Only a source that can be sought lets a zip be read by its directory
  // and a 7z by its header at the end.
  virtual bool seekable() const { return false; }
  virtual la_int64_t seek(la_int64_t /*offset*/, int /*whence*/) { return ARCHIVE_FATAL; }
  // Bytes skipped of `request`; 0 leaves libarchive to read past them.
  virtual la_int64_t skip(la_int64_t /*request*/) { return 0; }

  std::string fault;
};

// A position after a seek of `offset` from `whence`, within [0, size].
la_int64_t sought(la_int64_t offset, int whence, std::uint64_t at, std::uint64_t size) {
  la_int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<la_int64_t>(at);
  if (whence == SEEK_END) base = static_cast<la_int64_t>(size);
  const la_int64_t to = base + offset;
  if (to < 0 || static_cast<std::uint64_t>(to) > size) return ARCHIVE_FATAL;
  return to;
}

class MemorySource final : public Source {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}

  la_ssize_t read(const void** out) override {
    const std::size_t n = std::min(bytes_.size() - at_, kMemoryChunkBytes);
    *out = bytes_.data() + at_;
    at_ += n;
    return static_cast<la_ssize_t>(n);
  }
  bool seekable() const override { return true; }
  la_int64_t seek(la_int64_t offset, int whence) override {
    const la_int64_t to = sought(offset, whence, at_, bytes_.size());
    if (to >= 0) at_ = static_cast<std::size_t>(to);
    return to;
  }
  la_int64_t skip(la_int64_t request) override {
    const auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(request), bytes_.size() - at_));
    at_ += n;
    return static_cast<la_int64_t>(n);
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// The first `size` bytes of a file, read through its reader.
class FileSource final : public Source {
 public:
  // The buffer is left uninitialised: every compressed file makes one.
  FileSource(const FileReader& read_at, std::uint64_t size)
      : read_at_(read_at), size_(size), buffer_(new char[kFileChunkBytes]) {}

  la_ssize_t read(const void** out) override {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kFileChunkBytes, size_ - at_));
    if (want == 0) return 0;
    if (!read_at_(buffer_.get(), at_, want, fault)) return -1;
    at_ += want;
    *out = buffer_.get();
    return static_cast<la_ssize_t>(want);
  }
  bool seekable() const override { return true; }
  la_int64_t seek(la_int64_t offset, int whence) override {
    const la_int64_t to = sought(offset, whence, at_, size_);
    if (to >= 0) at_ = static_cast<std::uint64_t>(to);
    return to;
  }
  la_int64_t skip(la_int64_t request) override {
    const std::uint64_t n =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(request), size_ - at_);
    at_ += n;
    return static_cast<la_int64_t>(n);
  }

 private:
  const FileReader& read_at_;
  std::uint64_t size_;
  std::uint64_t at_ = 0;
  std::unique_ptr<char[]> buffer_;
};

// A member too large to hold, read on from its parent as the archive in
// it asks: the bytes already taken first, then the rest.
class StreamSource final : public Source {
 public:
  StreamSource(std::string first, std::function<std::string_view()> rest)
      : first_(std::move(first)), rest_(std::move(rest)) {}

  la_ssize_t read(const void** out) override {
    if (!first_taken_) {
      first_taken_ = true;
      if (!first_.empty()) {
        *out = first_.data();
        return static_cast<la_ssize_t>(first_.size());
      }
    }
    const std::string_view chunk = rest_();
    *out = chunk.data();
    return static_cast<la_ssize_t>(chunk.size());
  }

 private:
  std::string first_;
  bool first_taken_ = false;
  std::function<std::string_view()> rest_;
};

// A member's bytes in order: the next chunk, valid until the next call,
// empty at the end or on a fault (`fault` saying why).
class MemberBytes {
 public:
  MemberBytes() = default;
  MemberBytes(const MemberBytes&) = delete;
  MemberBytes& operator=(const MemberBytes&) = delete;
  virtual ~MemberBytes() = default;
  virtual std::string_view next() = 0;
  // How many bytes the member says it has; 0 where it does not say.
  virtual std::uint64_t expected() const { return 0; }

  std::string fault;
};

// Why libarchive stopped, in the words of a refusal.
std::string archive_fault(const ArchiveLibrary& la, struct archive* a, const Source& source) {
  if (!source.fault.empty()) return source.fault;
  const char* said = la.error_string(a);
  const std::string text = said ? said : "";
  const auto has = [&](std::string_view part) { return text.find(part) != std::string::npos; };
  if (has("ncrypt") || has("assphrase")) return "an encrypted member";
  if (has("nsupported") || has("not supported")) {
    // "Unsupported ZIP compression method (9: deflate64)": the method's name.
    std::string method = text;
    const std::size_t open = text.rfind('(');
    const std::size_t close = text.rfind(')');
    if (open != std::string::npos && close != std::string::npos && close > open) {
      method = text.substr(open + 1, close - open - 1);
      if (const std::size_t colon = method.find(": "); colon != std::string::npos) {
        method.erase(0, colon + 2);
      }
    }
    return "a member in a method the archive library cannot read (" + method + ")";
  }
  if (has("runcat") || has("remature") || has("nexpected end") || has("nexpected EOF")) {
    return std::string(kEndsEarly);
  }
  return std::string(kUnreadablePrefix) + " (" + (text.empty() ? "no reason given" : text) +
         ")";
}

// A member's blocks as the library inflated them, handed on uncopied; the
// holes between a sparse member's blocks are its zeros.
class ArchiveMember final : public MemberBytes {
 public:
  ArchiveMember(const ArchiveLibrary& la, struct archive* a, struct archive_entry* entry,
                const Source& source)
      : la_(la), archive_(a), source_(source) {
    if (la.entry_size_is_set(entry) != 0 && la.entry_size(entry) > 0) {
      expected_ = static_cast<std::uint64_t>(la.entry_size(entry));
    }
  }

  std::string_view next() override {
    for (;;) {
      if (at_ < block_at_) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(kZeros.size(), block_at_ - at_));
        at_ += n;
        return {kZeros.data(), n};
      }
      if (!block_.empty()) {
        at_ += block_.size();
        return std::exchange(block_, {});
      }
      const void* data = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      const int rc = la_.read_data_block(archive_, &data, &size, &offset);
      if (rc == ARCHIVE_EOF) return {};
      // Unlike a header's, a warning of the bytes is a fault of them.
      if (rc != ARCHIVE_OK) {
        fault = archive_fault(la_, archive_, source_);
        return {};
      }
      if (offset < 0 || static_cast<std::uint64_t>(offset) < at_) {
        fault = std::string(kUnreadablePrefix) + " (Encountered out-of-order sparse blocks)";
        return {};
      }
      block_at_ = static_cast<std::uint64_t>(offset);
      block_ = {static_cast<const char*>(data), size};
    }
  }

  std::uint64_t expected() const override { return expected_; }

 private:
  static constexpr std::array<char, 16 * 1024> kZeros{};

  const ArchiveLibrary& la_;
  struct archive* archive_;
  const Source& source_;
  std::uint64_t expected_ = 0;
  // The next bytes handed on lie at `at_`; the block the library gave last
  // begins at `block_at_`, after a hole where the two differ.
  std::uint64_t at_ = 0;
  std::uint64_t block_at_ = 0;
  std::string_view block_;
};

// A bare zlib stream inflated; bytes after its end are no part of it.
class ZlibMember final : public MemberBytes {
 public:
  explicit ZlibMember(Source& source) : source_(source) {
    ready_ = ::inflateInit(&z_) == Z_OK;
    if (!ready_) fault = "zlib cannot start";
  }
  ~ZlibMember() override {
    if (ready_) ::inflateEnd(&z_);
  }

  std::string_view next() override {
    while (ready_ && !done_) {
      if (z_.avail_in == 0 && !input_ended_) {
        const void* in = nullptr;
        const la_ssize_t n = source_.read(&in);
        if (n < 0) return stop(source_.fault);
        input_ended_ = n == 0;
        // zlib reads through a pointer to mutable bytes but never writes them.
        z_.next_in = static_cast<Bytef*>(const_cast<void*>(in));
        z_.avail_in = static_cast<uInt>(n);
      }
      z_.next_out = reinterpret_cast<Bytef*>(out_.data());
      z_.avail_out = static_cast<uInt>(out_.size());
      const int rc = ::inflate(&z_, Z_NO_FLUSH);
      const std::size_t produced = out_.size() - z_.avail_out;
      if (rc == Z_STREAM_END) done_ = true;
      if (rc == Z_BUF_ERROR && input_ended_) return stop(std::string(kEndsEarly));
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        return stop(std::string(kDamagedPrefix));
      }
      if (produced > 0) return {out_.data(), produced};
    }
    return {};
  }

 private:
  std::string_view stop(std::string why) {
    done_ = true;
    if (z_.total_in > kZlibProbeBytes) fault = std::move(why);
    return {};
  }

  Source& source_;
  z_stream z_{};
  bool ready_ = false;
  bool done_ = false;
  bool input_ended_ = false;
  std::array<char, kChunkBytes> out_;
};

void judge_container(Source& source, CompressedFormat format, int depth, Judgement& judgement);

// The compressed streams libarchive reads as a filter over the one file
// they hold.
bool is_stream_filter(CompressedFormat format) {
  switch (format) {
    case CompressedFormat::Gzip:
    case CompressedFormat::Bzip2:
    case CompressedFormat::Xz:
    case CompressedFormat::Lzma:
    case CompressedFormat::Zstd:
    case CompressedFormat::Lz4:
    case CompressedFormat::Lzip:
    case CompressedFormat::Compress:
      return true;
    default:
      return false;
  }
}

// Formats whose reader needs no seek, so a member of one is read on from
// its parent as it comes instead of held: a tar, cpio or ar, and a
// compressed stream.
bool read_as_stream(CompressedFormat format) {
  return is_stream_filter(format) || format == CompressedFormat::Zlib ||
         format == CompressedFormat::Tar || format == CompressedFormat::Cpio ||
         format == CompressedFormat::Ar;
}

// A member judged as a file of its own, and opened in turn when its bytes
// mark a container. One its first bytes mark as a format read in order (a
// .tar.xz's tar) is read on from its parent as it comes: holding it would
// copy megabytes to no end. Any other is held whole while it is small
// enough, so the one in it can be sought (a jar's directory, a zip behind
// a prefix known by its end); read on as a stream past that.
void judge_member(MemberBytes& bytes, int depth, Judgement& judgement) {
  MemberText text(judgement, static_cast<std::size_t>(
                                 std::min<std::uint64_t>(bytes.expected(), kHeldMemberBytes)));
  bool ended = false;
  // The member's next chunk, counted and judged; empty at its end, on a
  // fault and once a finding is made.
  const auto take = [&]() -> std::string_view {
    if (judgement.over() || ended) return {};
    const std::string_view chunk = bytes.next();
    if (!bytes.fault.empty()) {
      // What inflated before the fault is judged: a key in it is found as
      // a key, whatever the rest was.
      text.judge();
      judgement.refuse(bytes.fault);
      return {};
    }
    if (chunk.empty()) {
      ended = true;
      return {};
    }
    if (!judgement.count(chunk.size())) return {};
    text.append(chunk);
    return chunk;
  };
  std::optional<CompressedFormat> streamed;
  bool looked = false;  // the start's marks were looked at
  while (text.held().size() <= kHeldMemberBytes) {
    if (take().empty()) break;
    if (!looked && text.held().size() >= kCompressedMarkBytes) {
      looked = true;
      if (const auto format = compressed_format_of(text.held());
          format && read_as_stream(*format)) {
        streamed = format;
        break;
      }
    }
  }
  if (judgement.over()) return;
  if (ended && !streamed) {
    text.judge();
    if (judgement.over()) return;
    const std::string_view whole = text.held();
    const auto format = compressed_format_of(
        whole, whole.substr(whole.size() - std::min(whole.size(), kZipTailBytes)));
    if (!format) return;
    MemorySource inner(whole);
    judge_container(inner, *format, depth + 1, judgement);
    return;
  }
  std::string held = text.release();
  if (!streamed) streamed = compressed_format_of(held);
  if (streamed) {
    StreamSource inner(std::move(held), take);
    judge_container(inner, *streamed, depth + 1, judgement);
  }
  // What the inner container did not read (bytes after its end) is judged
  // as the member's as well.
  held = std::string();
  while (!take().empty()) {
  }
  text.judge();
}

la_ssize_t source_read(struct archive* a, void* context, const void** out) {
  auto* source = static_cast<Source*>(context);
  const la_ssize_t n = source->read(out);
  // Only a loaded library calls back.
  if (n < 0) archive_library()->set_error(a, EIO, "%s", source->fault.c_str());
  return n;
}

la_int64_t source_seek(struct archive*, void* context, la_int64_t offset, int whence) {
  return static_cast<Source*>(context)->seek(offset, whence);
}

la_int64_t source_skip(struct archive*, void* context, la_int64_t request) {
  return static_cast<Source*>(context)->skip(request);
}

struct ArchiveFree {
  const ArchiveLibrary* la;
  void operator()(struct archive* a) const { la->read_free(a); }
};

// A compressed stream is read as the one file it holds, all its bytes:
// were a tar in it read by libarchive's own stacking, bytes after the
// tar's end (a key after two zero blocks) would go unread. What it
// inflates to is then judged as a member, and opened in turn when it is
// an archive. An archive is read by its format alone, and as the one file
// it is where its format's reader does not take it. No filter that runs
// an outside program is named.
std::unique_ptr<struct archive, ArchiveFree> archive_reader(const ArchiveLibrary& la, bool stream) {
  std::unique_ptr<struct archive, ArchiveFree> a(la.read_new(), ArchiveFree{&la});
  if (!a) return a;
  if (stream) {
    la.filter_gzip(a.get());
    la.filter_bzip2(a.get());
    la.filter_xz(a.get());
    la.filter_lzma(a.get());
    la.filter_zstd(a.get());
    la.filter_lz4(a.get());
    la.filter_lzip(a.get());
    la.filter_compress(a.get());
  } else {
    la.format_zip(a.get());  // by its directory, and as a stream
    la.format_7zip(a.get());
    la.format_tar(a.get());
    la.format_cpio(a.get());
    la.format_ar(a.get());
    la.format_iso9660(a.get());
    la.format_cab(a.get());
    la.format_rar(a.get());
    la.format_rar5(a.get());
    la.format_xar(a.get());
  }
  la.format_empty(a.get());
  la.format_raw(a.get());
  return a;
}

void judge_archive(Source& source, bool stream, int depth, Judgement& judgement) {
  const ArchiveLibrary* library = archive_library();
  if (library == nullptr) {
    judgement.refuse(std::string("the archive library (") + kArchiveLibraryName +
                     ") cannot be loaded");
    return;
  }
  const ArchiveLibrary& la = *library;
  auto a = archive_reader(la, stream);
  if (!a) {
    judgement.refuse("the archive library cannot start");
    return;
  }
  la.set_callback_data(a.get(), &source);
  la.set_read_callback(a.get(), source_read);
  la.set_skip_callback(a.get(), source_skip);
  if (source.seekable()) la.set_seek_callback(a.get(), source_seek);
  if (la.open1(a.get()) != ARCHIVE_OK) {
    judgement.refuse(archive_fault(la, a.get(), source));
    return;
  }
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int rc = la.next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) return;
    // A warning is of the member's name or metadata, never of its bytes.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      judgement.refuse(archive_fault(la, a.get(), source));
      return;
    }
    if (la.entry_is_encrypted(entry)) {
      judgement.refuse("an encrypted member");
      return;
    }
    ArchiveMember member(la, a.get(), entry, source);
    judge_member(member, depth, judgement);
    if (judgement.over()) return;
  }
}

void judge_container(Source& source, CompressedFormat format, int depth, Judgement& judgement) {
  if (depth > kMaxArchiveDepth) {
    judgement.refuse("archives nested deeper than " + std::to_string(kMaxArchiveDepth));
    return;
  }
  if (format == CompressedFormat::Zlib) {
    ZlibMember member(source);
    judge_member(member, depth, judgement);
    return;
  }
  judge_archive(source, is_stream_filter(format), depth, judgement);
}

std::optional<CompressedFinding> judge_file(Source& source, CompressedFormat format,
                                            std::uint64_t size) {
  Judgement judgement;
  const std::uint64_t by_ratio = size > kMaxInflatedBytes / kMaxInflationRatio
                                     ? kMaxInflatedBytes
                                     : size * kMaxInflationRatio;
  judgement.most = std::min(kMaxInflatedBytes, by_ratio);
  judgement.by_ratio = by_ratio < kMaxInflatedBytes;
  judge_container(source, format, 1, judgement);
  return judgement.finding;
}

struct Mark {
  CompressedFormat format;
  std::size_t at;
  // '?' stands for any byte.
  std::string_view bytes;
};

using namespace std::string_view_literals;

constexpr auto kMarks = std::to_array<Mark>({
    {CompressedFormat::Gzip, 0, "\x1f\x8b\x08"sv},
    {CompressedFormat::Bzip2, 0, "BZh?1AY&SY"sv},
    {CompressedFormat::Bzip2, 0, "BZh?\x17\x72\x45\x38\x50\x90"sv},  // an empty stream
    {CompressedFormat::Xz, 0, "\xfd" "7zXZ\x00"sv},
    {CompressedFormat::Lzma, 0, "\x5d\x00\x00"sv},
    {CompressedFormat::Zstd, 0, "\x28\xb5\x2f\xfd"sv},
    {CompressedFormat::Lz4, 0, "\x04\x22\x4d\x18"sv},
    {CompressedFormat::Lz4, 0, "\x02\x21\x4c\x18"sv},  // the legacy frame
    {CompressedFormat::Lzip, 0, "LZIP"sv},
    {CompressedFormat::Compress, 0, "\x1f\x9d"sv},
    {CompressedFormat::Zip, 0, "PK\x03\x04"sv},
    {CompressedFormat::SevenZip, 0, "7z\xbc\xaf\x27\x1c"sv},
    {CompressedFormat::Tar, 257, "ustar"sv},
    {CompressedFormat::Cpio, 0, "070707"sv},
    {CompressedFormat::Cpio, 0, "070701"sv},
    {CompressedFormat::Cpio, 0, "070702"sv},
    {CompressedFormat::Cpio, 0, "\xc7\x71"sv},
    {CompressedFormat::Cpio, 0, "\x71\xc7"sv},
    {CompressedFormat::Ar, 0, "!<arch>\n"sv},
    {CompressedFormat::Iso9660, 32769, "CD001"sv},
    {CompressedFormat::Cab, 0, "MSCF\x00\x00\x00\x00"sv},
    {CompressedFormat::Rar, 0, "Rar!\x1a\x07"sv},
    {CompressedFormat::Xar, 0, "xar!"sv},
});

bool marked(std::string_view start, const Mark& mark) {
  if (start.size() < mark.at + mark.bytes.size()) return false;
  for (std::size_t i = 0; i < mark.bytes.size(); ++i) {
    if (mark.bytes[i] != '?' && start[mark.at + i] != mark.bytes[i]) return false;
  }
  return true;
}

std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

// A zip's end record, its comment reaching exactly to the file's end, as
// a reader that seeks from the end finds it.
bool ends_as_zip(std::string_view end) {
  constexpr std::string_view kEndRecord("PK\x05\x06", 4);
  constexpr std::size_t kEndRecordBytes = 22;
  if (end.size() < kEndRecordBytes) return false;
  // Sought forward, where find skips to each 'P' a word at a time: every
  // member of an archive has its end looked at.
  for (std::size_t at = end.find(kEndRecord);
       at != std::string_view::npos && at + kEndRecordBytes <= end.size();
       at = end.find(kEndRecord, at + 1)) {
    if (at + kEndRecordBytes + le16(end, at + 20) == end.size()) return true;
  }
  return false;
}

}  // namespace

std::optional<CompressedFormat> compressed_format_of(std::string_view start, std::string_view end) {
  for (const Mark& mark : kMarks) {
    if (marked(start, mark)) return mark.format;
  }
  if (start.size() >= 2) {
    const auto cmf = static_cast<unsigned char>(start[0]);
    const auto flg = static_cast<unsigned char>(start[1]);
    // Deflate with a window of at most 32 KiB, the check bits right, and no
    // preset dictionary, which nothing here would have.
    if ((cmf & 0x0f) == 8 && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0 &&
        (flg & 0x20) == 0) {
      return CompressedFormat::Zlib;
    }
  }
  if (ends_as_zip(end.substr(end.size() - std::min(end.size(), kZipTailBytes)))) {
    return CompressedFormat::Zip;
  }
  return std::nullopt;
}

std::optional<CompressedFinding> compressed_content_of(std::string_view file) {
  const auto format =
      compressed_format_of(file, file.substr(file.size() - std::min(file.size(), kZipTailBytes)));
  if (!format) return std::nullopt;
  MemorySource source(file);
  return judge_file(source, *format, file.size());
}

std::optional<CompressedFinding> compressed_content_of_file(int fd, std::uint64_t size) {
  const FileReader read_at = [fd, size](char* out, std::uint64_t at, std::size_t n,
                                        std::string& fault) {
    std::size_t filled = 0;
    while (filled < n) {
      const ssize_t got = ::pread(fd, out + filled, n - filled, static_cast<off_t>(at + filled));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        fault = got < 0 ? "the file cannot be read (" +
                              std::error_code(errno, std::generic_category()).message() + ")"
                        : "the file ends before its " + std::to_string(size) + " bytes";
        return false;
      }
      filled += static_cast<std::size_t>(got);
    }
    return true;
  };
  return compressed_content_of_file(read_at, size);
}

std::optional<CompressedFinding> compressed_content_of_file(const FileReader& read_at,
                                                            std::uint64_t size) {
  // The marks' bytes: the start, and the end where a zip's record lies;
  // read once where the two meet (most files), into bytes left
  // uninitialised.
  const auto start_bytes =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, kCompressedMarkBytes));
  const auto end_bytes = static_cast<std::size_t>(std::min<std::uint64_t>(size, kZipTailBytes));
  const bool meet = size <= start_bytes + end_bytes;
  const std::size_t held = meet ? static_cast<std::size_t>(size) : start_bytes + end_bytes;
  const std::unique_ptr<char[]> marks(new char[held]);
  std::string fault;
  const bool read = meet ? read_at(marks.get(), 0, held, fault)
                         : read_at(marks.get(), 0, start_bytes, fault) &&
                               read_at(marks.get() + start_bytes, size - end_bytes, end_bytes,
                                       fault);
  if (!read) return CompressedFinding{std::nullopt, "the file cannot be read to its end"};
  const std::string_view start(marks.get(), start_bytes);
  const std::string_view end(marks.get() + held - end_bytes, end_bytes);
  const auto format = compressed_format_of(start, end);
  if (!format) return std::nullopt;
  FileSource source(read_at, size);
  return judge_file(source, *format, size);
}

}  // namespace qx::types
