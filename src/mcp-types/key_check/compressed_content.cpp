#include "mcp-types/key_check/compressed_content.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "mcp-types/key_check/key_shapes.hpp"

namespace qx::types {

namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr std::size_t kFileChunkBytes = 256 * 1024;
// What one callback hands libarchive or zlib at most (zlib counts its
// input in 32 bits).
constexpr std::size_t kMemoryChunkBytes = std::size_t{1} << 20;
// Bytes can begin with a stream's mark by chance (text with a zlib header,
// "80"; a hash with compress's 1f 9d): read as the stream they would be,
// they fault within this much of it, where a real stream's fault is the
// stream's. A stream whose header carries no check of its own is taken as
// one only past it.
constexpr std::uint64_t kProbeBytes = 1024;
// The most of a stream's header stream_header_reads looks at: a bzip2
// block's header runs to its selectors, 18,002 of up to six bits each.
constexpr std::size_t kStreamHeadBytes = 16 * 1024;

// libarchive, loaded the first time a compressed file is judged: linked,
// it and the dozen libraries it needs (xml2 and ICU among them, and the
// shared C++ runtime through ICU) would be mapped into every start of
// this executable (a hook event), most of which never ask.
struct ArchiveLibrary {
  decltype(&archive_read_new) read_new = nullptr;
  decltype(&archive_read_free) read_free = nullptr;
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
  decltype(&archive_read_append_filter) append_filter = nullptr;
  decltype(&archive_read_support_filter_lzip) filter_lzip = nullptr;
  decltype(&archive_read_support_filter_compress) filter_compress = nullptr;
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
  decltype(&archive_entry_filetype) entry_filetype = nullptr;
  decltype(&archive_error_string) error_string = nullptr;
  decltype(&archive_set_error) set_error = nullptr;
  decltype(&archive_filter_count) filter_count = nullptr;
  decltype(&archive_read_has_encrypted_entries) has_encrypted_entries = nullptr;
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
        archive_symbol(handle, "archive_read_append_filter", l.append_filter) &&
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
        archive_symbol(handle, "archive_entry_filetype", l.entry_filetype) &&
        archive_symbol(handle, "archive_error_string", l.error_string) &&
        archive_symbol(handle, "archive_set_error", l.set_error) &&
        archive_symbol(handle, "archive_filter_count", l.filter_count) &&
        archive_symbol(handle, "archive_read_has_encrypted_entries", l.has_encrypted_entries);
    // The library stays loaded for the life of the process.
    if (!ok) return std::nullopt;
    return l;
  }();
  return library ? &*library : nullptr;
}

// The faults of bytes cut short or corrupt, as the reasons below word them.
constexpr std::string_view kEndsEarly = "the stream ends before its end";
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
  // `damaged`: the reader knew the bytes for what they are (their header
  // read, a block came) before they faulted.
  void refuse(std::string why, bool damaged = false) {
    if (finding) return;
    finding = CompressedFinding{std::nullopt, std::move(why), damaged};
  }
  // Counts `n` more inflated bytes; false once past the bounds.
  bool count(std::size_t n) {
    inflated += n;
    if (inflated <= most) return true;
    refuse(by_ratio ? "they inflate to more than " + std::to_string(kMaxInflationRatio) +
                          " times the file's size"
                    : "they inflate to more than " + mib(most));
    return false;
  }
  // The members held whole whose containers are being read, outermost
  // first: a member with the same bytes as one of them (a zip that holds
  // itself, as test data of zip readers does) is being judged already, and
  // opening it again would only nest it until the depth ran out.
  std::vector<std::string_view> open;
  bool opening(std::string_view bytes) const {
    return std::find(open.begin(), open.end(), bytes) != open.end();
  }
  // Takes back `n` inflated bytes a container inside them reads: each
  // inflated byte is counted once, as the member it is read as, not again
  // as the bytes of the container it was read out of.
  void credit(std::uint64_t n) { inflated -= std::min(n, inflated); }
};

// The key text after an armor's BEGIN line in `key`, its padding left out:
// its lines of base64 alone, past the headers an encrypted PEM or a PGP
// block has before them; and how many lines it spans.
struct KeyText {
  std::string chars;
  std::size_t lines = 0;
};

KeyText key_text_of(std::string_view key) {
  KeyText out;
  const std::size_t begin = key.find("-----BEGIN ");
  if (begin == std::string_view::npos) return out;
  std::size_t at = key.find('\n', begin);
  while (at != std::string_view::npos && at + 1 < key.size()) {
    const std::size_t from = at + 1;
    at = key.find('\n', from);
    std::string_view line = key.substr(from, at == std::string_view::npos ? at : at - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.find(':') != std::string_view::npos) {
      if (out.lines > 0) break;
      continue;
    }
    const bool text = std::all_of(line.begin(), line.end(), [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return std::isalnum(u) != 0 || c == '+' || c == '/' || c == '=';
    });
    if (!text) break;
    for (const char c : line) {
      if (c != '=') out.chars.push_back(c);
    }
    ++out.lines;
  }
  return out;
}

// Standard base64 without its padding, decoded; what follows a byte that is
// none is left out.
std::string base64_bytes(std::string_view chars) {
  const auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : chars) {
    const int v = value(c);
    if (v < 0) break;
    bits = bits << 6 | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  return out;
}

// A key a damaged stream's last bytes hold cut off where the damage came:
// a private BEGIN (private_keys_in marks one in a text, whatever follows
// it) with more than a line of key text, more of a key than a document
// shows of one, that decodes as the start of the structure its label
// names.
std::optional<SecretContent> cut_key_in(std::string_view bytes) {
  // What a key's format says of its size lies in its first few hundred
  // bytes, as the scan reads a key's head.
  constexpr std::size_t kHeadChars = 2048;
  for (const PrivateKeySpan& span : private_keys_in(bytes).spans) {
    if (span.kind != SecretContentKind::PrivateKey) continue;
    const KeyText text = key_text_of(bytes.substr(span.begin, span.end - span.begin));
    if (text.lines < 2) continue;
    const std::string head = base64_bytes(std::string_view(text.chars).substr(0, kHeadChars));
    if (key_shapes::key_body_of(head, text.chars.size() / 4 * 3 + 3) !=
        key_shapes::KeyBody::Unknown) {
      return SecretContent{span.kind, span.what};
    }
  }
  return std::nullopt;
}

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

  // Judges the last window again for a key cut off at its end: the member
  // faulted after the bytes proved a stream.
  void judge_cut() {
    if (judgement_.over()) return;
    const std::string_view last =
        std::string_view(bytes_).substr(bytes_.size() - std::min(bytes_.size(), kInflatedWindowBytes));
    if (auto found = cut_key_in(last)) judgement_.found(*found);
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
  // Set where the bytes are a member's, counted as inflated already: what
  // is handed of them is taken back.
  Judgement* counted = nullptr;
  // The first bytes libarchive read of a stream, kept to say afterwards
  // whether its header read whole before the library faulted.
  std::string head;

 protected:
  // Each read hands the bytes up to `end`; only those past the furthest
  // handed before are new (a reader that seeks reads some twice).
  void handed(std::uint64_t end) {
    if (end <= furthest_) return;
    if (counted != nullptr) counted->credit(end - furthest_);
    furthest_ = end;
  }

 private:
  std::uint64_t furthest_ = 0;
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
    handed(at_);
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

// The first `size` bytes of a file, read through its reader, as bytes
// from its `from`th on (a 7z behind a prefix, read from its signature).
class FileSource final : public Source {
 public:
  // The buffer is left uninitialised: every compressed file makes one.
  FileSource(const FileReader& read_at, std::uint64_t size, std::uint64_t from = 0)
      : read_at_(read_at), size_(size - from), from_(from), buffer_(new char[kFileChunkBytes]) {}

  la_ssize_t read(const void** out) override {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kFileChunkBytes, size_ - at_));
    if (want == 0) return 0;
    if (!read_at_(buffer_.get(), from_ + at_, want, fault)) return -1;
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
  std::uint64_t from_;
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
        handed(taken_ += first_.size());
        return static_cast<la_ssize_t>(first_.size());
      }
    }
    const std::string_view chunk = rest_();
    *out = chunk.data();
    handed(taken_ += chunk.size());
    return static_cast<la_ssize_t>(chunk.size());
  }

 private:
  std::string first_;
  bool first_taken_ = false;
  std::uint64_t taken_ = 0;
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
  // Of a fault: the reader knew the bytes for a stream or a member before
  // it came (their header read, a block came), so they are damaged;
  // or it came before that, and they are no stream at all, but bytes that
  // begin as one would, judged as the bytes they are.
  bool damaged = false;
  bool no_stream = false;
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
  if (has("runcat") || has("remature") || has("nexpected end") || has("nexpected EOF") ||
      has("o progress is possible") || has("emaining data is less")) {
    return std::string(kEndsEarly);
  }
  // A stack of one kind the library would undo together, past its own
  // count of filters: far deeper than the judge opens.
  if (has("too many filters"))
    return "archives nested deeper than " + std::to_string(kMaxArchiveDepth);
  return std::string(kUnreadablePrefix) + " (" + (text.empty() ? "no reason given" : text) +
         ")";
}

// A member's blocks as the library inflated them, handed on uncopied; the
// holes between a sparse member's blocks are its zeros. `stream`: the
// member is what a compressed stream inflates to, whose first block is the
// evidence that the bytes are that stream. `unproven`: nothing in the
// archive checks that it is one (a cpio's headers), so a fault anywhere
// says it was none.
class ArchiveMember final : public MemberBytes {
 public:
  ArchiveMember(const ArchiveLibrary& la, struct archive* a, struct archive_entry* entry,
                const Source& source, bool stream, bool unproven, bool header_read)
      : la_(la),
        archive_(a),
        source_(source),
        stream_(stream),
        unproven_(unproven),
        header_read_(header_read) {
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
        // The library hands a stream's bytes on in blocks and drops the
        // one a fault cuts: before the first, nothing told the bytes for
        // the stream. A file that cannot be read is no such case.
        no_stream =
            (unproven_ || (stream_ && blocks_ == 0 && !header_read_)) && source_.fault.empty();
        damaged = (blocks_ > 0 || header_read_) && !no_stream;
        return {};
      }
      ++blocks_;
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
  bool stream_;
  bool unproven_;
  bool header_read_;
  std::uint64_t blocks_ = 0;
  std::uint64_t expected_ = 0;
  // The next bytes handed on lie at `at_`; the block the library gave last
  // begins at `block_at_`, after a hole where the two differ.
  std::uint64_t at_ = 0;
  std::uint64_t block_at_ = 0;
  std::string_view block_;
};

// What a decoder of our own reads of its source: the chunk handed last,
// taken from as the decoder consumes it.
class Input {
 public:
  explicit Input(Source& source) : source_(source) {}

  // The bytes not yet taken, the source's next chunk when none are left;
  // empty at its end or on its fault (`fault` then says why).
  std::string_view left() {
    if (left_.empty() && !ended_) {
      const void* in = nullptr;
      const la_ssize_t n = source_.read(&in);
      if (n <= 0) {
        ended_ = true;
        if (n < 0) fault = source_.fault;
      } else {
        left_ = {static_cast<const char*>(in), static_cast<std::size_t>(n)};
      }
    }
    return left_;
  }
  void take(std::size_t n) {
    left_.remove_prefix(n);
    taken_ += n;
  }
  // The next byte, taken; none at the end.
  std::optional<unsigned char> byte() {
    if (left().empty()) return std::nullopt;
    const auto c = static_cast<unsigned char>(left_.front());
    take(1);
    return c;
  }
  std::uint64_t taken() const { return taken_; }

  std::string fault;

 private:
  Source& source_;
  std::string_view left_;
  bool ended_ = false;
  std::uint64_t taken_ = 0;
};

// The part every decoder of our own shares: where a fault leaves the
// bytes, and the output buffer.
class DecodedMember : public MemberBytes {
 protected:
  explicit DecodedMember(Source& source) : in_(source) {}

  // Ends the member on a fault. `known`: what was read so far showed the
  // bytes to be the stream (their header's own check held, a whole member
  // or frame came, or more than kProbeBytes read as one), so they are a
  // damaged stream; else they only began as one.
  std::string_view stop(std::string why, bool known) {
    done_ = true;
    if (!in_.fault.empty()) {
      // The file cannot be read: that is what is true of it.
      fault = in_.fault;
      return {};
    }
    fault = std::move(why);
    damaged = known;
    no_stream = !known;
    return {};
  }
  // What a call decoded, handed on; a fault it came with is told on the
  // next call, after these bytes.
  std::string_view hand(std::size_t produced, std::string why, bool known) {
    if (produced > 0) {
      if (!why.empty()) {
        pending_ = std::move(why);
        pending_known_ = known;
      }
      return {out_.data(), produced};
    }
    if (!why.empty()) return stop(std::move(why), known);
    return {};
  }
  bool pending() {
    if (pending_.empty()) return false;
    stop(std::exchange(pending_, {}), pending_known_);
    return true;
  }

  Input in_;
  bool done_ = false;
  std::array<char, kChunkBytes> out_;

 private:
  std::string pending_;
  bool pending_known_ = false;
};

constexpr std::string_view kCorrupt = "the stream is corrupt";

// A gzip (its members one after another) or a bare zlib stream: its header
// and its check are read here and its deflate data inflated by zlib, which
// hands on every byte it undid up to a fault. Bytes after a whole gzip
// member that begin no other are no part of the stream, as gzip reads
// them; bytes after a zlib stream's end are none of it either.
class InflateMember final : public DecodedMember {
 public:
  InflateMember(Source& source, bool gzip) : DecodedMember(source), gzip_(gzip) {
    ready_ = ::inflateInit2(&z_, -MAX_WBITS) == Z_OK;
    if (!ready_) fault = "zlib cannot start";
  }
  ~InflateMember() override {
    if (ready_) ::inflateEnd(&z_);
  }

  std::string_view next() override {
    while (ready_ && !done_) {
      if (pending()) return {};
      switch (phase_) {
        case Phase::Header:
          if (!header()) {
            // After a whole member, bytes that begin none are left alone.
            if (members_ > 0 && in_.fault.empty()) {
              done_ = true;
              return {};
            }
            return stop("no gzip or zlib header", false);
          }
          // The probe counts deflate's bytes alone: a header's extra field
          // or name holds any bytes at all.
          member_from_ = in_.taken();
          phase_ = Phase::Data;
          break;
        case Phase::Data: {
          const std::string_view left = in_.left();
          if (left.empty()) return stop(std::string(kEndsEarly), known());
          z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(left.data()));
          z_.avail_in = static_cast<uInt>(left.size());
          z_.next_out = reinterpret_cast<Bytef*>(out_.data());
          z_.avail_out = static_cast<uInt>(out_.size());
          const int rc = ::inflate(&z_, Z_NO_FLUSH);
          in_.take(left.size() - z_.avail_in);
          const std::size_t produced = out_.size() - z_.avail_out;
          const auto* bytes = reinterpret_cast<const Bytef*>(out_.data());
          check_ = gzip_ ? ::crc32(check_, bytes, static_cast<uInt>(produced))
                         : ::adler32(check_, bytes, static_cast<uInt>(produced));
          size_ += produced;
          std::string why;
          if (rc == Z_STREAM_END) {
            phase_ = Phase::Trailer;
          } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            why = rc == Z_MEM_ERROR ? "zlib cannot allocate its state" : std::string(kCorrupt);
          }
          if (const std::string_view out = hand(produced, std::move(why), known()); !out.empty()) {
            return out;
          }
          break;
        }
        case Phase::Trailer:
          if (!trailer()) return {};
          ++members_;
          if (!gzip_) {
            done_ = true;
            return {};
          }
          ::inflateReset(&z_);
          phase_ = Phase::Header;
          break;
      }
    }
    return {};
  }

 private:
  enum class Phase : std::uint8_t { Header, Data, Trailer };

  // Whether what was read shows the bytes a stream: a whole member, more
  // than the probe's bytes of this one read as deflate after its header,
  // or, behind gzip's header, as many bytes inflated as a line shows:
  // bytes that only begin as deflate fault within a few symbols, where a
  // member cut short has inflated all it held.
  static constexpr std::uint64_t kShownBytes = 64;
  bool known() const {
    return members_ > 0 || in_.taken() - member_from_ > kProbeBytes ||
           (gzip_ && size_ >= kShownBytes);
  }

  // Reads a member's header, every field of it as gzip's format has it
  // (a header checked by its CRC where it carries one), or a zlib stream's
  // two bytes.
  bool header() {
    check_ = gzip_ ? ::crc32(0, nullptr, 0) : ::adler32(0, nullptr, 0);
    size_ = 0;
    if (!gzip_) {
      const auto cmf = in_.byte();
      const auto flg = cmf ? in_.byte() : std::nullopt;
      return flg && (*cmf & 0x0f) == 8 && (*cmf >> 4) <= 7 && ((*cmf << 8) | *flg) % 31 == 0 &&
             (*flg & 0x20) == 0;
    }
    uLong crc = ::crc32(0, nullptr, 0);
    const auto next = [&]() -> std::optional<unsigned char> {
      const auto c = in_.byte();
      if (c) {
        const Bytef b = *c;
        crc = ::crc32(crc, &b, 1);
      }
      return c;
    };
    std::array<unsigned char, 10> fixed{};
    for (unsigned char& c : fixed) {
      const auto b = next();
      if (!b) return false;
      c = *b;
    }
    constexpr unsigned kHcrc = 2, kExtra = 4, kName = 8, kComment = 16;
    const unsigned flags = fixed[3];
    if (fixed[0] != 0x1f || fixed[1] != 0x8b || fixed[2] != 8 || (flags & 0xe0) != 0) return false;
    if ((flags & kExtra) != 0) {
      const auto lo = next();
      const auto hi = lo ? next() : std::nullopt;
      if (!hi) return false;
      for (unsigned n = *lo | (*hi << 8); n > 0; --n) {
        if (!next()) return false;
      }
    }
    for (const unsigned field : {kName, kComment}) {
      if ((flags & field) == 0) continue;
      for (;;) {
        const auto c = next();
        if (!c) return false;
        if (*c == 0) break;
      }
    }
    if ((flags & kHcrc) != 0) {
      const uLong want = crc & 0xffff;
      const auto lo = in_.byte();
      const auto hi = lo ? in_.byte() : std::nullopt;
      if (!hi || static_cast<uLong>(*lo | (*hi << 8)) != want) return false;
    }
    return true;
  }

  // Reads a member's check after its deflate data: gzip's CRC-32 and size,
  // or zlib's Adler-32; false, with the fault, where they do not hold.
  bool trailer() {
    std::array<unsigned char, 8> t{};
    const std::size_t n = gzip_ ? 8 : 4;
    for (std::size_t i = 0; i < n; ++i) {
      const auto c = in_.byte();
      if (!c) {
        stop(std::string(kEndsEarly), known());
        return false;
      }
      t[i] = *c;
    }
    const auto le32 = [&](std::size_t at) {
      return static_cast<std::uint32_t>(t[at] | t[at + 1] << 8 | t[at + 2] << 16 |
                                        static_cast<std::uint32_t>(t[at + 3]) << 24);
    };
    const bool holds =
        gzip_ ? le32(0) == (check_ & 0xffffffffu) && le32(4) == (size_ & 0xffffffffu)
              : (static_cast<std::uint32_t>(t[0]) << 24 | t[1] << 16 | t[2] << 8 | t[3]) ==
                    (check_ & 0xffffffffu);
    if (!holds) {
      // A whole deflate stream read: the bytes are the stream, and its own
      // check says what they inflated to is not what was compressed.
      stop(gzip_ ? "the stream's CRC-32 does not match what it inflates to"
                 : "the stream's Adler-32 does not match what it inflates to",
           known());
      return false;
    }
    return true;
  }

  bool gzip_;
  z_stream z_{};
  bool ready_ = false;
  Phase phase_ = Phase::Header;
  std::uint64_t members_ = 0;
  std::uint64_t member_from_ = 0;
  uLong check_ = 0;
  std::uint64_t size_ = 0;
};

// liblzma and libzstd, loaded with libarchive, which needs both: this
// executable links neither. The zstd library's calls are declared here
// from its stable interface; its headers are not installed with it.
struct LzmaLibrary {
  decltype(&lzma_auto_decoder) auto_decoder = nullptr;
  decltype(&lzma_code) code = nullptr;
  decltype(&lzma_end) end = nullptr;
};

constexpr const char* kLzmaLibraryName = "liblzma.so.5";

const LzmaLibrary* lzma_library() {
  static const std::optional<LzmaLibrary> library = []() -> std::optional<LzmaLibrary> {
    void* handle = ::dlopen(kLzmaLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return std::nullopt;
    LzmaLibrary l;
    if (!archive_symbol(handle, "lzma_auto_decoder", l.auto_decoder) ||
        !archive_symbol(handle, "lzma_code", l.code) || !archive_symbol(handle, "lzma_end", l.end)) {
      return std::nullopt;
    }
    return l;
  }();
  return library ? &*library : nullptr;
}

struct ZstdInBuffer {
  const void* src;
  std::size_t size;
  std::size_t pos;
};
struct ZstdOutBuffer {
  void* dst;
  std::size_t size;
  std::size_t pos;
};

struct ZstdLibrary {
  void* (*create)() = nullptr;
  std::size_t (*free)(void*) = nullptr;
  std::size_t (*set_parameter)(void*, int, int) = nullptr;
  std::size_t (*decompress)(void*, ZstdOutBuffer*, ZstdInBuffer*) = nullptr;
  unsigned (*is_error)(std::size_t) = nullptr;
  int (*error_code)(std::size_t) = nullptr;
};

constexpr const char* kZstdLibraryName = "libzstd.so.1";
// ZSTD_d_windowLogMax, and the most a 64-bit build takes.
constexpr int kZstdWindowLogMax = 100;
constexpr int kZstdLargestWindowLog = 31;
// ZSTD_ErrorCode's values, fixed since zstd 1.3.1.
constexpr int kZstdPrefixUnknown = 10;
constexpr int kZstdChecksumWrong = 22;
constexpr int kZstdMemoryAllocation = 64;

const ZstdLibrary* zstd_library() {
  static const std::optional<ZstdLibrary> library = []() -> std::optional<ZstdLibrary> {
    void* handle = ::dlopen(kZstdLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return std::nullopt;
    ZstdLibrary l;
    if (!archive_symbol(handle, "ZSTD_createDCtx", l.create) ||
        !archive_symbol(handle, "ZSTD_freeDCtx", l.free) ||
        !archive_symbol(handle, "ZSTD_DCtx_setParameter", l.set_parameter) ||
        !archive_symbol(handle, "ZSTD_decompressStream", l.decompress) ||
        !archive_symbol(handle, "ZSTD_isError", l.is_error) ||
        !archive_symbol(handle, "ZSTD_getErrorCode", l.error_code)) {
      return std::nullopt;
    }
    return l;
  }();
  return library ? &*library : nullptr;
}

// An xz stream (streams one after another) or an .lzma file, decoded by
// liblzma, which hands on every byte it decoded up to a fault: libarchive
// drops the block a fault cuts, so a cut stream of a small key yielded
// nothing. An xz header is checked by its own CRC; an .lzma header has no
// check, and liblzma takes one only where its dictionary and size are
// those a real one has.
class LzmaMember final : public DecodedMember {
 public:
  LzmaMember(const LzmaLibrary& lib, Source& source, bool xz)
      : DecodedMember(source), lib_(lib), xz_(xz) {
    ready_ = lib_.auto_decoder(&s_, UINT64_MAX, LZMA_CONCATENATED) == LZMA_OK;
    if (!ready_) fault = "liblzma cannot start";
  }
  ~LzmaMember() override {
    if (ready_) lib_.end(&s_);
  }

  std::string_view next() override {
    while (ready_ && !done_) {
      if (pending() || ended_) break;
      const std::string_view left = in_.left();
      if (left.empty() && !in_.fault.empty()) return stop({}, false);
      if (!xz_ && in_.taken() == 0) header_read_ = lzma_header_reads(left);
      s_.next_in = reinterpret_cast<const std::uint8_t*>(left.data());
      s_.avail_in = left.size();
      s_.next_out = reinterpret_cast<std::uint8_t*>(out_.data());
      s_.avail_out = out_.size();
      const lzma_ret rc = lib_.code(&s_, left.empty() ? LZMA_FINISH : LZMA_RUN);
      in_.take(left.size() - s_.avail_in);
      const std::size_t produced = out_.size() - s_.avail_out;
      std::string why;
      if (rc == LZMA_STREAM_END) {
        ended_ = true;
      } else if (rc == LZMA_BUF_ERROR) {
        why = kEndsEarly;
      } else if (rc == LZMA_MEM_ERROR || rc == LZMA_MEMLIMIT_ERROR) {
        why = "liblzma cannot allocate its dictionary";
      } else if (rc != LZMA_OK) {
        why = kCorrupt;
      }
      if (const std::string_view out = hand(produced, std::move(why), known()); !out.empty()) {
        return out;
      }
    }
    done_ = true;
    return {};
  }

 private:
  // An xz stream's header, which liblzma takes only where its CRC holds,
  // shows the bytes the stream; so does an .lzma file's where all of it
  // reads as one (lzma_header_reads).
  bool known() const {
    return ended_ || (xz_ ? s_.total_out > 0 || s_.total_in > kXzHeaderBytes
                          : header_read_ || s_.total_in > kProbeBytes);
  }

  // An .lzma file's header has no check, but each of its fields a narrow
  // range: a dictionary of 2^n or 2^n + 2^(n-1) bytes, a size unknown (all
  // ones) or below a TiB, and the range coder's first byte, always 0.
  static bool lzma_header_reads(std::string_view b) {
    constexpr std::size_t kHeaderBytes = 13;
    if (b.size() <= kHeaderBytes || b[kHeaderBytes] != 0) return false;
    const auto le = [&](std::size_t at, int bytes) {
      std::uint64_t v = 0;
      for (int i = bytes - 1; i >= 0; --i) {
        v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
      }
      return v;
    };
    const std::uint64_t dictionary = le(1, 4);
    const std::uint64_t size = le(5, 8);
    const bool dictionary_valid =
        std::popcount(dictionary) == 1 ||
        (std::popcount(dictionary) == 2 && (dictionary & (dictionary >> 1)) != 0);
    return dictionary_valid && (size == UINT64_MAX || size < (std::uint64_t{1} << 40));
  }
  static constexpr std::uint64_t kXzHeaderBytes = 12;

  const LzmaLibrary& lib_;
  bool xz_;
  lzma_stream s_ = LZMA_STREAM_INIT;
  bool ready_ = false;
  bool ended_ = false;
  bool header_read_ = false;
};

// A zstd stream (frames one after another) decoded by the zstd library,
// which takes a frame's window as large as a 64-bit build allows (a
// `zstd --long=30` frame's 1 GiB): the window's pages are touched only as
// bytes are decoded into them, and no more than the bounds' are read.
// libarchive's reader keeps the library's default of 128 MiB.
class ZstdMember final : public DecodedMember {
 public:
  ZstdMember(const ZstdLibrary& lib, Source& source) : DecodedMember(source), lib_(lib) {
    context_ = lib_.create();
    if (context_ == nullptr ||
        lib_.is_error(lib_.set_parameter(context_, kZstdWindowLogMax, kZstdLargestWindowLog))) {
      fault = "the zstd library cannot start";
      done_ = true;
    }
  }
  ~ZstdMember() override {
    if (context_ != nullptr) lib_.free(context_);
  }

  std::string_view next() override {
    while (!done_) {
      if (pending()) return {};
      const std::string_view left = in_.left();
      if (left.empty() && !in_.fault.empty()) return stop({}, false);
      if (frames_ == 0 && in_.taken() == 0) header_read_ = frame_header_reads(left);
      ZstdInBuffer in{left.data(), left.size(), 0};
      ZstdOutBuffer out{out_.data(), out_.size(), 0};
      const std::size_t rc = lib_.decompress(context_, &out, &in);
      in_.take(in.pos);
      std::string why;
      if (lib_.is_error(rc)) {
        const int code = lib_.error_code(rc);
        // Bytes after a whole frame that begin none are left alone.
        if (code == kZstdPrefixUnknown && frames_ > 0 && !open_) {
          done_ = true;
          return {};
        }
        if (code == kZstdMemoryAllocation) {
          // A real frame's window the process cannot hold is no reason to
          // take the bytes for anything but a frame.
          fault = "the zstd library cannot allocate the stream's window";
          done_ = true;
          return {};
        }
        why = code == kZstdChecksumWrong
                  ? "the stream's checksum does not match what it decodes to"
                  : std::string(kCorrupt);
      } else if (rc == 0) {
        ++frames_;
        open_ = false;
      } else if (in.pos > 0 || out.pos > 0) {
        open_ = true;
      }
      if (why.empty() && left.empty() && out.pos == 0) {
        if (open_) why = kEndsEarly;
        done_ = why.empty();
      }
      if (const std::string_view got = hand(out.pos, std::move(why), known()); !got.empty()) {
        return got;
      }
    }
    return {};
  }

 private:
  // The decoder takes a block's bytes before it decodes any of them, and
  // faults on a header or a block that is none: more than the probe's bytes
  // taken is a frame's.
  bool known() const { return frames_ > 0 || header_read_ || in_.taken() > kProbeBytes; }

  // A frame's header as the format has it, its reserved bit clear, and the
  // first block's header after it, of a type that exists and a size a
  // block may have: a frame cut before its first block ends is still one.
  static bool frame_header_reads(std::string_view b) {
    const auto at = [&](std::size_t i) {
      return static_cast<unsigned>(static_cast<unsigned char>(b[i]));
    };
    if (b.size() < 6) return false;
    const unsigned descriptor = at(4);
    if ((descriptor & 0x08) != 0) return false;
    const bool single = (descriptor & 0x20) != 0;
    constexpr std::array<std::size_t, 4> kDictionaryBytes{0, 1, 2, 4};
    constexpr std::array<std::size_t, 4> kSizeBytes{0, 2, 4, 8};
    const unsigned size_flag = descriptor >> 6;
    const std::size_t header = 5 + (single ? 0 : 1) + kDictionaryBytes[descriptor & 3] +
                               (single && size_flag == 0 ? 1 : kSizeBytes[size_flag]);
    if (b.size() < header + 3) return false;
    const unsigned block = at(header) | at(header + 1) << 8 | at(header + 2) << 16;
    return ((block >> 1) & 3) != 3 && (block >> 3) <= 128 * 1024;
  }

  const ZstdLibrary& lib_;
  void* context_ = nullptr;
  std::uint64_t frames_ = 0;
  bool header_read_ = false;
  bool open_ = false;  // inside a frame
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

// A container whose members' bytes lie in it as they are, judged with its
// own bytes or its stream's.
bool keeps_members_as_they_are(CompressedFormat format) {
  return format == CompressedFormat::Tar || format == CompressedFormat::Cpio ||
         format == CompressedFormat::Ar || format == CompressedFormat::Iso9660;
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
  bool faulted = false;
  // The member's next chunk, counted and judged; empty at its end, on a
  // fault and once a finding is made.
  const auto take = [&]() -> std::string_view {
    if (judgement.over() || ended || faulted) return {};
    const std::string_view chunk = bytes.next();
    if (!bytes.fault.empty()) {
      // What inflated before the fault is judged: a key in it is found as
      // a key, whatever the rest was, and a damaged stream's last bytes
      // may hold one the damage cut off.
      faulted = true;
      text.judge();
      if (bytes.damaged) text.judge_cut();
      // Bytes that only began as a stream are no finding: they are judged
      // as the bytes they are, as the file's or the member's.
      if (!bytes.no_stream) judgement.refuse(bytes.fault, bytes.damaged);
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
  if (judgement.over() || faulted) return;
  if (ended && !streamed) {
    text.judge();
    if (judgement.over()) return;
    const std::string_view whole = text.held();
    const auto format = compressed_format_of(
        whole, whole.substr(whole.size() - std::min(whole.size(), kZipTailBytes)));
    if (!format || judgement.opening(whole)) return;
    MemorySource inner(whole);
    inner.counted = &judgement;
    judgement.open.push_back(whole);
    judge_container(inner, *format, depth + 1, judgement);
    judgement.open.pop_back();
    return;
  }
  std::string held = text.release();
  if (!streamed) streamed = compressed_format_of(held);
  if (streamed) {
    StreamSource inner(std::move(held), take);
    inner.counted = &judgement;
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
  if (n > 0 && source->head.size() < kStreamHeadBytes) {
    source->head.append(
        static_cast<const char*>(*out),
        std::min(static_cast<std::size_t>(n), kStreamHeadBytes - source->head.size()));
  }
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
// The library's code of a stream's one filter.
int filter_code(CompressedFormat format) {
  switch (format) {
    case CompressedFormat::Gzip:
      return ARCHIVE_FILTER_GZIP;
    case CompressedFormat::Bzip2:
      return ARCHIVE_FILTER_BZIP2;
    case CompressedFormat::Xz:
      return ARCHIVE_FILTER_XZ;
    case CompressedFormat::Lzma:
      return ARCHIVE_FILTER_LZMA;
    case CompressedFormat::Zstd:
      return ARCHIVE_FILTER_ZSTD;
    case CompressedFormat::Lz4:
      return ARCHIVE_FILTER_LZ4;
    case CompressedFormat::Lzip:
      return ARCHIVE_FILTER_LZIP;
    case CompressedFormat::Compress:
      return ARCHIVE_FILTER_COMPRESS;
    default:
      return ARCHIVE_FILTER_NONE;
  }
}

std::unique_ptr<struct archive, ArchiveFree> archive_reader(const ArchiveLibrary& la,
                                                             CompressedFormat format) {
  std::unique_ptr<struct archive, ArchiveFree> a(la.read_new(), ArchiveFree{&la});
  if (!a) return a;
  const bool stream = is_stream_filter(format);
  if (stream && format != CompressedFormat::Compress && format != CompressedFormat::Lzip) {
    // The one filter its mark names, and no other: left to bid, the
    // library would stack every stream inside it as one level (and, past
    // its own 25, fail to open the bytes at all), where each is a level of
    // its own to the judge, opened as a member's bytes are.
    if (la.append_filter(a.get(), filter_code(format)) != ARCHIVE_OK) a.reset();
    if (!a) return a;
  } else if (stream) {
    // compress's and lzip's filters read their header as they are set up,
    // which an appended one cannot yet: they bid, alone, and each of
    // theirs the library stacks is counted as a level (judge_archive).
    (format == CompressedFormat::Compress ? la.filter_compress : la.filter_lzip)(a.get());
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
  // A stream's bytes are the one file it holds; an archive no format's
  // reader takes is none, and its bytes are judged as they are.
  if (stream) la.format_raw(a.get());
  return a;
}

// A 7z's signature header: its six bytes, its version and the start
// header its CRC-32 checks, which says where the archive's own header lies
// (past the 32 bytes, at `offset`, `length` long).
constexpr std::size_t kSevenZipStartBytes = 32;
struct SevenZipNext {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};
std::optional<SevenZipNext> seven_zip_start(std::string_view b) {
  constexpr std::string_view kSignature("7z\xbc\xaf\x27\x1c", 6);
  if (b.size() < kSevenZipStartBytes || b.compare(0, kSignature.size(), kSignature) != 0 ||
      b[6] != 0) {
    return std::nullopt;
  }
  const auto le = [&](std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
      v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    }
    return v;
  };
  if (::crc32(0, reinterpret_cast<const Bytef*>(b.data() + 12), 20) != le(8, 4)) {
    return std::nullopt;
  }
  return SevenZipNext{le(12, 8), le(20, 8)};
}

// Whether a bzip2 stream's first block header reads whole, through its
// selectors and its code lengths, as bzip2 reads them: the block magic of
// the mark alone is ten bytes that made-up bytes may begin with.
bool bzip2_block_header_reads(std::string_view head) {
  std::size_t bit = 10 * 8;  // past "BZh", the level and the block magic
  const auto take = [&](unsigned n, std::uint32_t& v) {
    v = 0;
    for (unsigned i = 0; i < n; ++i, ++bit) {
      if (bit / 8 >= head.size()) return false;
      v = v << 1 | ((static_cast<unsigned char>(head[bit / 8]) >> (7 - bit % 8)) & 1u);
    }
    return true;
  };
  std::uint32_t v = 0;
  const auto level = static_cast<std::uint32_t>(static_cast<unsigned char>(head[3]) - '0');
  if (!take(32, v) || !take(1, v) || v != 0 || !take(24, v) || v >= level * 100000) return false;
  std::uint32_t map = 0;
  if (!take(16, map) || map == 0) return false;
  unsigned symbols = 0;
  for (unsigned i = 0; i < 16; ++i) {
    if ((map >> (15 - i) & 1u) == 0) continue;
    if (!take(16, v)) return false;
    symbols += static_cast<unsigned>(std::popcount(v));
  }
  std::uint32_t groups = 0;
  std::uint32_t selectors = 0;
  if (symbols == 0 || !take(3, groups) || groups < 2 || groups > 6 || !take(15, selectors) ||
      selectors == 0 || selectors > 18002) {
    return false;
  }
  for (std::uint32_t s = 0; s < selectors; ++s) {
    for (std::uint32_t j = 0;; ++j) {
      if (j >= groups || !take(1, v)) return false;
      if (v == 0) break;
    }
  }
  for (std::uint32_t t = 0; t < groups; ++t) {
    std::uint32_t length = 0;
    if (!take(5, length)) return false;
    for (unsigned i = 0; i < symbols + 2; ++i) {
      for (;;) {
        if (length < 1 || length > 20 || !take(1, v)) return false;
        if (v == 0) break;
        if (!take(1, v)) return false;
        length = v == 0 ? length + 1 : length - 1;
      }
    }
  }
  return true;
}

// Whether a stream libarchive reads shows, in its first bytes, more than
// the mark it was bid by: a header the format checks (bzip2's first block
// header, an lz4 frame's descriptor, lzip's version and dictionary and the
// range coder's first byte), or, for compress, whose three bytes say
// little, that its first codes are another compress header, as a stack of
// them begins.
bool stream_header_reads(CompressedFormat format, std::string_view head) {
  const auto at = [&](std::size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(head[i]));
  };
  switch (format) {
    case CompressedFormat::Bzip2:
      return head.size() >= 10 && head.substr(4, 6) == "1AY&SY" && at(3) >= '1' && at(3) <= '9' &&
             bzip2_block_header_reads(head);
    case CompressedFormat::Lz4:
      if (head.size() < 8) return false;
      if (at(0) == 0x02) return true;  // the legacy frame: its magic and a block's size
      // The descriptor: version 01, its reserved bits clear, a block size
      // of 64 KiB to 4 MiB.
      return (at(4) >> 6) == 1 && (at(4) & 0x02) == 0 && (at(5) & 0x8f) == 0 &&
             ((at(5) >> 4) & 7) >= 4;
    case CompressedFormat::Lzip: {
      if (head.size() < 7 || at(4) != 1 || at(6) != 0) return false;
      // A dictionary of 4 KiB to 512 MiB, as lzip codes its size.
      const unsigned log = at(5) & 0x1f;
      return log >= 12 && log <= 29 && (log > 12 || (at(5) >> 5) == 0);
    }
    case CompressedFormat::Compress: {
      if (head.size() < 7) return false;
      const auto flags_valid = [](unsigned f) {
        return (f & 0x60) == 0 && (f & 0x1f) >= 9 && (f & 0x1f) <= 16;
      };
      const unsigned first = at(3) | (at(4) & 1) << 8;
      const unsigned second = at(4) >> 1 | (at(5) & 3) << 7;
      const unsigned third = at(5) >> 2 | (at(6) & 7) << 6;
      return flags_valid(at(2)) && first == 0x1f && second == 0x9d && third < 256 &&
             flags_valid(third);
    }
    default:
      return false;
  }
}

void judge_archive(Source& source, CompressedFormat format, int depth, Judgement& judgement) {
  const bool stream = is_stream_filter(format);
  // A cpio's headers carry no check, and its binary form's mark is two
  // bytes: a fault anywhere in one says the bytes were no cpio. Its
  // members' bytes are the file's own, judged as they are.
  const bool unproven = format == CompressedFormat::Cpio;
  const ArchiveLibrary& la = *archive_library();
  auto a = archive_reader(la, format);
  if (!a) {
    judgement.refuse("the archive library cannot start");
    return;
  }
  la.set_callback_data(a.get(), &source);
  la.set_read_callback(a.get(), source_read);
  la.set_skip_callback(a.get(), source_skip);
  if (source.seekable()) la.set_seek_callback(a.get(), source_seek);
  // Until an archive's first header reads, or a stream's filter takes its
  // bytes, only its mark said what the bytes are: a fault before then is
  // no archive's, except where a 7z's signature header, which its CRC
  // checks, is followed by one the library says is encrypted.
  const auto not_read = [&] {
    if (!source.fault.empty()) {
      judgement.refuse(source.fault);
    } else if (stream && stream_header_reads(format, source.head)) {
      // A stream whose header read whole is that stream, whatever the
      // library then made of it: a fault from there on is the stream's (one
      // cut short before its first block, a stack of one kind deeper than
      // the library opens).
      judgement.refuse(archive_fault(la, a.get(), source), true);
    } else if (format == CompressedFormat::SevenZip && la.has_encrypted_entries(a.get()) > 0) {
      judgement.refuse("an encrypted member");
    } else if (format == CompressedFormat::SevenZip && seven_zip_start(source.head)) {
      // A 7z's start, which its CRC checks, read: the archive is one, cut
      // short before the header it names (which lies at its end) or with
      // that header damaged, and its packed streams are not judged.
      judgement.refuse("a 7z archive whose header cannot be read", true);
    }
  };
  if (la.open1(a.get()) != ARCHIVE_OK) return not_read();
  // Only the raw reader took bytes no filter did: they are no stream.
  if (stream && la.filter_count(a.get()) <= 1) return;
  // Where its header read, its member's bytes are the stream's before its
  // first block comes.
  const bool header_read = stream && stream_header_reads(format, source.head);
  // A stream cut before its first block ends opens all the same, the
  // filter's fault kept while the library takes the nothing it decoded for
  // an empty file: a stream's opening leaves no fault where it is whole.
  if (header_read && la.error_string(a.get()) != nullptr) {
    judgement.refuse(archive_fault(la, a.get(), source), true);
    return;
  }
  // Streams of one kind the library stacked (compress in compress) are a
  // level each.
  if (stream && depth + la.filter_count(a.get()) - 2 > kMaxArchiveDepth) {
    judgement.refuse("archives nested deeper than " + std::to_string(kMaxArchiveDepth));
    return;
  }
  for (bool first = true;; first = false) {
    struct archive_entry* entry = nullptr;
    const int rc = la.next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) return;
    // A warning is of the member's name or metadata, never of its bytes.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      if (first || unproven) return not_read();
      // Members were read: the archive is one, and a later fault is its.
      judgement.refuse(archive_fault(la, a.get(), source), true);
      return;
    }
    if (la.entry_is_encrypted(entry)) {
      judgement.refuse("an encrypted member");
      return;
    }
    // The library hands on a regular file's bytes alone: a member it takes
    // for a folder or a device, by a name that ends in a slash or by its
    // mode, comes empty whatever it holds. Where the container keeps its
    // members' bytes as they are (a tar's, an image's) they were judged
    // with it; elsewhere they cannot be.
    const auto type = la.entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFLNK && !keeps_members_as_they_are(format) &&
        la.entry_size_is_set(entry) != 0 && la.entry_size(entry) > 0) {
      judgement.refuse("a member that is no file but holds bytes");
      return;
    }
    ArchiveMember member(la, a.get(), entry, source, stream, unproven, header_read);
    judge_member(member, depth, judgement);
    if (judgement.over()) return;
  }
}

// A squashfs superblock whose fields are those mksquashfs writes: libarchive
// reads no squashfs image, so one is refused for what it is, and bytes that
// only begin "hsqs" are judged as the bytes they are.
bool is_squashfs(Source& source) {
  Input in(source);
  std::array<unsigned char, 96> b{};
  for (unsigned char& c : b) {
    const auto got = in.byte();
    if (!got) return false;
    c = *got;
  }
  const auto le16 = [&](std::size_t at) { return static_cast<unsigned>(b[at] | b[at + 1] << 8); };
  const auto le32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(le16(at) | static_cast<std::uint32_t>(le16(at + 2)) << 16);
  };
  const std::uint32_t block_size = le32(12);
  const unsigned block_log = le16(22);
  const unsigned compression = le16(20);
  return block_log >= 12 && block_log <= 20 && block_size == std::uint32_t{1} << block_log &&
         compression >= 1 && compression <= 6 && le16(28) == 4 && le16(30) == 0;
}

void judge_container(Source& source, CompressedFormat format, int depth, Judgement& judgement) {
  if (depth > kMaxArchiveDepth) {
    judgement.refuse("archives nested deeper than " + std::to_string(kMaxArchiveDepth));
    return;
  }
  if (format == CompressedFormat::Zlib) {
    InflateMember member(source, false);
    judge_member(member, depth, judgement);
    return;
  }
  // The libraries that read the rest come as one with libarchive, which
  // loads them: where it cannot be loaded, none of them is read.
  if (archive_library() == nullptr) {
    judgement.refuse(std::string("the archive library (") + kArchiveLibraryName +
                     ") cannot be loaded");
    return;
  }
  switch (format) {
    case CompressedFormat::Gzip: {
      InflateMember member(source, true);
      judge_member(member, depth, judgement);
      return;
    }
    case CompressedFormat::Xz:
    case CompressedFormat::Lzma: {
      const LzmaLibrary* lib = lzma_library();
      if (lib == nullptr) {
        judgement.refuse(std::string("the xz library (") + kLzmaLibraryName + ") cannot be loaded");
        return;
      }
      LzmaMember member(*lib, source, format == CompressedFormat::Xz);
      judge_member(member, depth, judgement);
      return;
    }
    case CompressedFormat::Zstd: {
      const ZstdLibrary* lib = zstd_library();
      if (lib == nullptr) {
        judgement.refuse(std::string("the zstd library (") + kZstdLibraryName +
                         ") cannot be loaded");
        return;
      }
      ZstdMember member(*lib, source);
      judge_member(member, depth, judgement);
      return;
    }
    case CompressedFormat::Squashfs:
      if (is_squashfs(source)) {
        judgement.refuse("a squashfs image, which the archive reader cannot open");
      }
      return;
    default:
      judge_archive(source, format, depth, judgement);
      return;
  }
}

std::optional<CompressedFinding> judge_file(Source& source, CompressedFormat format,
                                            std::uint64_t size) {
  Judgement judgement;
  // A file's size is below half a TiB here (the largest upload is 512 MiB),
  // so neither product overflows.
  const std::uint64_t most_bytes = std::max(kMaxInflatedBytes, size * kInflatedBytesPerFileByte);
  const std::uint64_t by_ratio = size * kMaxInflationRatio;
  judgement.most = std::min(most_bytes, by_ratio);
  judgement.by_ratio = by_ratio < most_bytes;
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
    {CompressedFormat::Squashfs, 0, "hsqs"sv},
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

// Where a 7z's signature header lies past the file's start, as a
// self-extractor's program or any prefix leaves it, within the first
// kSevenZipPrefixBytes (`start`): its six bytes, its version, its start
// header's CRC-32 and a next header that lies inside the file's `size`.
std::optional<std::size_t> seven_zip_at(std::string_view start, std::uint64_t size) {
  // Sought by its third byte, which text seldom holds, a word at a time.
  for (std::size_t hit = start.find('\xbc', 2); hit != std::string_view::npos;
       hit = start.find('\xbc', hit + 1)) {
    const std::size_t at = hit - 2;
    if (at + kSevenZipStartBytes > start.size()) break;
    const auto next = seven_zip_start(start.substr(at));
    if (!next) continue;
    const std::uint64_t room = size - at - kSevenZipStartBytes;
    if (next->length > 0 && next->offset <= room && next->length <= room - next->offset) return at;
  }
  return std::nullopt;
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
  if (!format) {
    const auto at = seven_zip_at(file.substr(0, kSevenZipPrefixBytes), file.size());
    if (!at) return std::nullopt;
    MemorySource source(file.substr(*at));
    return judge_file(source, CompressedFormat::SevenZip, file.size());
  }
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
  if (!format) {
    // A 7z behind a prefix is sought in the file's first bytes; most files
    // hold none of its signature's third byte, and are read no further.
    const auto prefix = static_cast<std::size_t>(std::min<std::uint64_t>(size, kSevenZipPrefixBytes));
    std::optional<std::size_t> at;
    if (prefix <= held && meet) {
      at = seven_zip_at(std::string_view(marks.get(), prefix), size);
    } else {
      const std::unique_ptr<char[]> first(new char[prefix]);
      if (!read_at(first.get(), 0, prefix, fault)) {
        return CompressedFinding{std::nullopt, "the file cannot be read to its end"};
      }
      at = seven_zip_at(std::string_view(first.get(), prefix), size);
    }
    if (!at) return std::nullopt;
    FileSource source(read_at, size, *at);
    return judge_file(source, CompressedFormat::SevenZip, size);
  }
  FileSource source(read_at, size);
  return judge_file(source, *format, size);
}

}  // namespace qx::types
