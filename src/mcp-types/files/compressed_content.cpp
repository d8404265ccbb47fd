#include "mcp-types/files/compressed_content.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace qx::types {

namespace {

// The file's own format and one inside a member's bytes: a level deeper
// would multiply what a small file can make the judge inflate.
constexpr int kCompressedLevels = 2;
constexpr std::size_t kInflateChunk = 64 * 1024;
// zlib counts its input in 32 bits.
constexpr std::size_t kInflateInputStep = std::size_t{1} << 30;

// What one file's levels share: the inflated bytes counted against the
// bounds, and the first finding, after which nothing more is judged.
struct CompressedBounds {
  std::uint64_t inflated = 0;
  std::uint64_t cap = 0;
  std::optional<CompressedFinding> finding;

  bool found() const { return finding.has_value(); }
  // Counts `n` more inflated bytes; false once past the bounds.
  bool count(std::size_t n) {
    inflated += n;
    if (inflated <= cap) return true;
    finding = CompressedFinding{std::nullopt};
    return false;
  }
};

class CompressedContainer {
 public:
  virtual ~CompressedContainer() = default;
  // The container's next bytes; a finding lands in the bounds.
  virtual void feed(std::string_view part) = 0;
  // Judges all inflated so far that is not yet judged.
  virtual void judge() = 0;
};

std::unique_ptr<CompressedContainer> make_compressed_container(CompressedFormat format,
                                                               CompressedBounds& bounds, int level);

// One member's inflated bytes as a text from its first byte, judged in
// windows, each with the held-back end of the one before; a text whose
// start marks a compressed format is inflated too, a level down.
class InflatedText {
 public:
  InflatedText(CompressedBounds& bounds, int level) : bounds_(bounds), level_(level) {}
  InflatedText(const InflatedText&) = delete;
  InflatedText& operator=(const InflatedText&) = delete;
  ~InflatedText();

  void append(std::string_view more) {
    while (!more.empty() && !bounds_.found()) {
      const std::size_t take = std::min(more.size(), kInflatedWindowBytes - fresh_);
      buffer_.append(more.data(), take);
      fresh_ += take;
      if (!nesting_decided_ && buffer_.size() >= 4) {
        decide_nesting();
      } else if (nested_) {
        nested_->feed(more.substr(0, take));
      }
      more.remove_prefix(take);
      if (fresh_ == kInflatedWindowBytes) judge();
    }
  }

  void judge() {
    if (bounds_.found()) return;
    if (fresh_ > 0) {
      if (auto found = secret_content_of(buffer_, at_start_)) {
        bounds_.finding = CompressedFinding{*found};
        return;
      }
      fresh_ = 0;
      if (buffer_.size() > kInflatedHeldBytes) {
        buffer_.erase(0, buffer_.size() - kInflatedHeldBytes);
        at_start_ = false;
      }
    }
    if (nested_) nested_->judge();
  }

  // The member ended: judged whole, and ready for the next one.
  void finish() {
    judge();
    buffer_.clear();
    fresh_ = 0;
    at_start_ = true;
    nesting_decided_ = false;
    nested_.reset();
  }

 private:
  void decide_nesting();

  CompressedBounds& bounds_;
  int level_;
  // Held-back bytes already judged, then `fresh_` bytes not yet.
  std::string buffer_;
  std::size_t fresh_ = 0;
  bool at_start_ = true;  // buffer_ begins at the member's first byte
  bool nesting_decided_ = false;
  std::unique_ptr<CompressedContainer> nested_;
};

void InflatedText::decide_nesting() {
  nesting_decided_ = true;
  if (level_ + 1 >= kCompressedLevels) return;
  const auto format = compressed_format_of(buffer_);
  if (!format) return;
  nested_ = make_compressed_container(*format, bounds_, level_ + 1);
  nested_->feed(buffer_);
}

InflatedText::~InflatedText() = default;

class Inflater {
 public:
  enum class Step : std::uint8_t {
    More,     // all input taken; more may follow
    End,      // the stream ended; `used` tells where
    Fault,    // corrupt: what inflated before it is judged
    Stopped,  // a finding was made
  };

  explicit Inflater(int window_bits) { ready_ = ::inflateInit2(&z_, window_bits) == Z_OK; }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (ready_) ::inflateEnd(&z_);
  }

  bool reset() { return ready_ && ::inflateReset(&z_) == Z_OK; }

  // Inflates from `in` into `text`; `used`: the input bytes taken.
  Step run(std::string_view in, std::size_t& used, InflatedText& text, CompressedBounds& bounds) {
    used = 0;
    if (!ready_) return Step::Fault;
    while (used < in.size()) {
      const std::size_t step = std::min(in.size() - used, kInflateInputStep);
      const Step done = run_step(in.substr(used, step), used, text, bounds);
      if (done != Step::More) return done;
    }
    return Step::More;
  }

 private:
  Step run_step(std::string_view in, std::size_t& used, InflatedText& text,
                CompressedBounds& bounds) {
    // zlib reads through a pointer to mutable bytes but never writes them.
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    const auto taken = [&] { return in.size() - z_.avail_in; };
    for (;;) {
      z_.next_out = reinterpret_cast<Bytef*>(out_.data());
      z_.avail_out = static_cast<uInt>(out_.size());
      const int rc = ::inflate(&z_, Z_NO_FLUSH);
      const std::size_t produced = out_.size() - z_.avail_out;
      if (produced > 0) {
        if (!bounds.count(produced)) return Step::Stopped;
        text.append(std::string_view(out_.data(), produced));
        if (bounds.found()) return Step::Stopped;
      }
      if (rc == Z_STREAM_END) {
        used += taken();
        return Step::End;
      }
      // Z_BUF_ERROR: no progress without more input, all of it taken.
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        used += taken();
        return Step::Fault;
      }
      if (rc == Z_BUF_ERROR || (z_.avail_in == 0 && z_.avail_out != 0)) {
        used += taken();
        return Step::More;
      }
    }
  }

  z_stream z_{};
  bool ready_ = false;
  // Left uninitialised: a zip of many small gzip members makes many.
  std::array<char, kInflateChunk> out_;
};

// A gzip file, every member as one text as gunzip writes it, or a zlib
// stream.
class InflatingStream final : public CompressedContainer {
 public:
  InflatingStream(CompressedFormat format, CompressedBounds& bounds, int level)
      : bounds_(bounds),
        gzip_(format == CompressedFormat::Gzip),
        inflater_(gzip_ ? 16 + MAX_WBITS : MAX_WBITS),
        text_(bounds, level) {}

  void feed(std::string_view part) override {
    while (!done_ && !part.empty() && !bounds_.found()) {
      std::size_t used = 0;
      const Inflater::Step step = inflater_.run(part, used, text_, bounds_);
      part.remove_prefix(used);
      // Another member may follow; bytes that are none (a tape's padding)
      // are a fault of the next, which ends the file's text.
      if (step == Inflater::Step::End && gzip_ && inflater_.reset()) continue;
      if (step != Inflater::Step::More) done_ = true;
    }
  }

  void judge() override { text_.judge(); }

 private:
  CompressedBounds& bounds_;
  bool gzip_;
  bool done_ = false;
  Inflater inflater_;
  InflatedText text_;
};

std::uint16_t zip_u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t zip_u32(std::string_view b, std::size_t at) {
  const auto high = static_cast<std::uint32_t>(zip_u16(b, at + 2));
  return static_cast<std::uint32_t>(zip_u16(b, at)) | (high << 16);
}

std::uint64_t zip_u64(std::string_view b, std::size_t at) {
  const auto high = static_cast<std::uint64_t>(zip_u32(b, at + 4));
  return static_cast<std::uint64_t>(zip_u32(b, at)) | (high << 32);
}

constexpr std::string_view kZipLocalHeader("PK\x03\x04", 4);
constexpr std::string_view kZipDescriptor("PK\x07\x08", 4);
constexpr std::size_t kZipLocalHeaderBytes = 30;
constexpr std::uint32_t kZip64Marker = 0xffffffff;

// What may follow a member: the next one's local header, or the central
// directory (or its end records), where the members end.
enum class ZipNext : std::uint8_t { Member, End, Neither };

ZipNext zip_next_at(std::string_view bytes) {
  const std::string_view mark = bytes.substr(0, 4);
  if (mark == kZipLocalHeader) return ZipNext::Member;
  if (mark == std::string_view("PK\x01\x02", 4) || mark == std::string_view("PK\x05\x06", 4) ||
      mark == std::string_view("PK\x06\x06", 4)) {
    return ZipNext::End;
  }
  return ZipNext::Neither;
}

// A zip archive's local headers walked in order, each stored or deflated
// member judged as a text of its own.
class ZipWalk final : public CompressedContainer {
 public:
  ZipWalk(CompressedBounds& bounds, int level)
      : bounds_(bounds), inflater_(-MAX_WBITS), text_(bounds, level) {}

  void feed(std::string_view part) override {
    while (!part.empty() && at_ != At::Done && !bounds_.found()) {
      switch (at_) {
        case At::Header:
          take_header(part);
          break;
        case At::Stored: {
          const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, part.size()));
          text_.append(part.substr(0, n));
          part.remove_prefix(n);
          left_ -= n;
          if (left_ == 0) end_member();
          break;
        }
        case At::Inflating:
          take_deflated(part);
          break;
        case At::Skipping: {
          const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, part.size()));
          part.remove_prefix(n);
          left_ -= n;
          if (left_ == 0) end_member();
          break;
        }
        case At::Descriptor:
          take_descriptor(part);
          break;
        case At::Done:
          break;
      }
    }
  }

  void judge() override { text_.judge(); }

 private:
  enum class At : std::uint8_t { Header, Stored, Inflating, Skipping, Descriptor, Done };

  // Moves up to `want` bytes in all from `part` into pending_; whether
  // it holds them.
  bool gather(std::string_view& part, std::size_t want) {
    if (pending_.size() < want) {
      const std::size_t n = std::min(want - pending_.size(), part.size());
      pending_.append(part.data(), n);
      part.remove_prefix(n);
    }
    return pending_.size() >= want;
  }

  void take_header(std::string_view& part) {
    if (!gather(part, kZipLocalHeaderBytes)) return;
    if (zip_next_at(pending_) != ZipNext::Member) {
      at_ = At::Done;
      return;
    }
    const std::size_t name_bytes = zip_u16(pending_, 26);
    const std::size_t extra_bytes = zip_u16(pending_, 28);
    if (!gather(part, kZipLocalHeaderBytes + name_bytes + extra_bytes)) return;
    const std::uint16_t flags = zip_u16(pending_, 6);
    const std::uint16_t method = zip_u16(pending_, 8);
    std::uint64_t size = zip_u32(pending_, 18);
    const bool size_in_extra = size == kZip64Marker || zip_u32(pending_, 22) == kZip64Marker;
    zip64_ = false;
    const std::string_view extra =
        std::string_view(pending_).substr(kZipLocalHeaderBytes + name_bytes, extra_bytes);
    for (std::size_t at = 0; at + 4 <= extra.size();) {
      const std::uint16_t id = zip_u16(extra, at);
      const std::size_t length = zip_u16(extra, at + 2);
      if (at + 4 + length > extra.size()) break;
      // A local header's zip64 field holds both sizes, the original first.
      if (id == 0x0001) {
        zip64_ = true;
        if (size_in_extra && length >= 16) size = zip_u64(extra, at + 4 + 8);
      }
      at += 4 + length;
    }
    pending_.clear();
    descriptor_ = (flags & 0x0008) != 0;
    // With a data descriptor the header's sizes are commonly zero, and
    // the member's end is found only by inflating it.
    sized_ = !(descriptor_ && size == 0) && !(size_in_extra && !zip64_);
    left_ = size;
    const bool encrypted = (flags & 0x0001) != 0;
    if (method == 8 && !encrypted) {
      at_ = inflater_.reset() ? At::Inflating : At::Done;
    } else if (sized_) {
      at_ = method == 0 && !encrypted ? At::Stored : At::Skipping;
    } else if (method == 0 && !encrypted && descriptor_) {
      // A folder's entry as a streaming writer makes it: taken as empty,
      // which only a descriptor right after the header bears out.
      sized_ = true;
      at_ = At::Stored;
    } else {
      at_ = At::Done;
    }
    if (sized_ && left_ == 0 && at_ != At::Done) end_member();
  }

  void take_deflated(std::string_view& part) {
    const std::string_view in =
        sized_
            ? part.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(left_, part.size())))
            : part;
    std::size_t used = 0;
    const Inflater::Step step = inflater_.run(in, used, text_, bounds_);
    part.remove_prefix(used);
    if (sized_) left_ -= used;
    switch (step) {
      case Inflater::Step::More:
        // Its size taken without the stream's end: what inflated is judged.
        if (sized_ && left_ == 0) end_member();
        break;
      case Inflater::Step::End:
      case Inflater::Step::Fault:
        if (!sized_) {
          if (step == Inflater::Step::End) {
            end_member();
          } else {
            text_.finish();
            at_ = At::Done;
          }
        } else if (left_ == 0) {
          end_member();
        } else {
          at_ = At::Skipping;
        }
        break;
      case Inflater::Step::Stopped:
        break;
    }
  }

  // The member's sizes after its data: an optional signature, its CRC,
  // and both sizes in 4 bytes, or 8 with zip64. Which is told by where the
  // next header begins.
  void take_descriptor(std::string_view& part) {
    if (!gather(part, 4)) return;
    const bool marked = std::string_view(pending_).substr(0, 4) == kZipDescriptor;
    std::array<std::size_t, 2> offsets =
        marked ? std::array<std::size_t, 2>{16, 24} : std::array<std::size_t, 2>{12, 20};
    if (zip64_) std::swap(offsets[0], offsets[1]);
    for (const std::size_t offset : offsets) {
      if (!gather(part, offset + 4)) return;
      const ZipNext next = zip_next_at(std::string_view(pending_).substr(offset));
      if (next == ZipNext::Neither) continue;
      if (next == ZipNext::End) {
        at_ = At::Done;
        return;
      }
      pending_.erase(0, offset);
      at_ = At::Header;
      return;
    }
    at_ = At::Done;
  }

  void end_member() {
    text_.finish();
    if (at_ == At::Done) return;
    at_ = descriptor_ ? At::Descriptor : At::Header;
  }

  CompressedBounds& bounds_;
  At at_ = At::Header;
  // A header's or a descriptor's bytes as they arrive; past a
  // descriptor, the start of the next header.
  std::string pending_;
  std::uint64_t left_ = 0;   // of the member's data, when sized_
  bool sized_ = true;        // its data's size is known
  bool descriptor_ = false;  // a data descriptor follows its data
  bool zip64_ = false;       // its header has a zip64 field
  Inflater inflater_;
  InflatedText text_;
};

std::unique_ptr<CompressedContainer> make_compressed_container(CompressedFormat format,
                                                               CompressedBounds& bounds,
                                                               int level) {
  if (format == CompressedFormat::Zip) return std::make_unique<ZipWalk>(bounds, level);
  return std::make_unique<InflatingStream>(format, bounds, level);
}

}  // namespace

std::optional<CompressedFormat> compressed_format_of(std::string_view start) {
  if (start.size() < 2) return std::nullopt;
  const auto cmf = static_cast<unsigned char>(start[0]);
  const auto flg = static_cast<unsigned char>(start[1]);
  if (cmf == 0x1f && flg == 0x8b) {
    if (start.size() >= 3 && start[2] == '\x08') return CompressedFormat::Gzip;
    return std::nullopt;
  }
  if (start.starts_with(kZipLocalHeader)) return CompressedFormat::Zip;
  // Deflate with a window of at most 32 KiB, the check bits right, and no
  // preset dictionary, which nothing here would have.
  if ((cmf & 0x0f) == 8 && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0 && (flg & 0x20) == 0) {
    return CompressedFormat::Zlib;
  }
  return std::nullopt;
}

struct CompressedJudge::State {
  CompressedBounds bounds;
  std::unique_ptr<CompressedContainer> top;
};

CompressedJudge::CompressedJudge(CompressedFormat format, std::uint64_t file_size)
    : state_(std::make_unique<State>()) {
  const std::uint64_t by_ratio = file_size > kMaxInflatedBytes / kMaxInflationRatio
                                     ? kMaxInflatedBytes
                                     : file_size * kMaxInflationRatio;
  state_->bounds.cap = std::min(kMaxInflatedBytes, by_ratio);
  state_->top = make_compressed_container(format, state_->bounds, 0);
}

CompressedJudge::CompressedJudge(CompressedJudge&&) noexcept = default;
CompressedJudge& CompressedJudge::operator=(CompressedJudge&&) noexcept = default;
CompressedJudge::~CompressedJudge() = default;

std::optional<CompressedFinding> CompressedJudge::feed(std::string_view part) {
  CompressedBounds& bounds = state_->bounds;
  if (!bounds.found()) {
    state_->top->feed(part);
    if (!bounds.found()) state_->top->judge();
  }
  return bounds.finding;
}

std::optional<CompressedFinding> compressed_content_of(std::string_view file) {
  const auto format = compressed_format_of(file);
  if (!format) return std::nullopt;
  return CompressedJudge(*format, file.size()).feed(file);
}

}  // namespace qx::types
