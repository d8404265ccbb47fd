// What compressed bytes and archives hold, judged by what they inflate to:
// a key gzipped or xz'd under any name, deflated into a zip's member (a
// .docx, a .jar), packed in a .7z or a .tar.zst, is as much a key as the
// key file itself.
//
// A file is known as one by its first bytes alone, whatever it is called:
// one row of marks per format (compressed_format_of). Archives and streams
// are read by libarchive, a maintained reader of every format here, not by
// a walker of our own: zip (by its central directory where the bytes can
// be sought, so a member whose sizes follow it in a data descriptor or a
// local header that disagrees with the directory changes nothing; as a
// stream where they cannot), 7z, tar, cpio, ar, ISO 9660, cab, rar and
// xar, under bzip2, lz4, lzip or compress, and a bare compressed stream as
// the one file it holds. gzip and zlib streams are inflated with zlib, xz
// and lzma decoded with liblzma and zstd with its own library, each of
// which hands on every byte it decoded up to a fault, where libarchive
// drops the block a fault cuts. A zip behind a prefix (a self-extractor)
// is known by the end record its last 64 KiB hold, a 7z by its signature
// header within the file's first kSevenZipPrefixBytes. A squashfs image,
// which no reader here opens, is refused for what it is.
//
// A mark is no proof: a hash, a binary or a hex run may begin with one.
// Bytes are taken as a stream or an archive only on what its reader finds
// past the mark (a header that reads, a first block or a probe's bytes
// that decode), and bytes that fault before then are judged as the bytes
// they are, as the rest of the key check judges them. A fault after it is
// a damaged stream's, which the reader says itself.
//
// Every member is judged as a file of its own (secret_content_of from its
// first byte); a member whose own bytes mark an archive or a compressed
// stream is opened in turn, to kMaxArchiveDepth levels. A PNG's zTXt
// chunks and a PDF's FlateDecode streams are not opened: a PNG or a PDF is
// no archive, and neither starts with a mark here.
//
// libarchive is loaded when a file first needs it, not linked: where it
// cannot be loaded, what only it reads cannot be judged.
//
// What cannot be judged is never passed: an encrypted member, a method the
// library cannot read, a stream that is corrupt, ends before its end or
// fails its own check (a gzip's CRC-32, a zstd frame's checksum), a
// squashfs image, a member the reader takes for a folder or a device (by
// a name that ends in a slash or by its mode) and hands on empty while it
// holds bytes, where the container does not keep them as they are (a tar,
// a cpio, an ar, an ISO image), archives nested past the depth, and bytes
// past the bounds (at most kMaxInflatedBytes, or kInflatedBytesPerFileByte times
// the file's own size where that is more, over every member and level,
// each inflated byte counted once however many containers it is read
// through, and at most kMaxInflationRatio times the file's own size) are
// a finding
// that names why, which refuses the file like a key. A damaged stream's
// last bytes are judged for a key the damage cut off as well: more than a
// line of key text after a private BEGIN, decoding as the start of a key,
// is one.
//
// A member's bytes are judged in windows of kInflatedWindowBytes, each with
// the last kInflatedHeldBytes of the one before, so memory stays bounded
// whatever a file inflates to; a member of up to kHeldMemberBytes is also
// held whole, so an archive in it can be read by its directory, unless its
// first bytes mark a format read in order (a tar, cpio or ar, a compressed
// stream), which is read on as it inflates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/key_check/secret_content.hpp"

namespace qx::types {

inline constexpr std::uint64_t kMaxInflatedBytes = std::uint64_t{64} << 20;
// A larger file may inflate to this many times its size: archives of
// source and text inflate three to ten times (a JDK's 53 MB src.zip to
// 213 MB), so a fixed bound would refuse every large one for its size
// alone, while a bomb still meets the ratio below.
inline constexpr std::uint64_t kInflatedBytesPerFileByte = 16;
inline constexpr std::uint64_t kMaxInflationRatio = 1000;
// The file's own archive is the first level; one in its member the second.
inline constexpr int kMaxArchiveDepth = 4;
inline constexpr std::size_t kInflatedWindowBytes = std::size_t{1} << 20;
inline constexpr std::size_t kInflatedHeldBytes = std::size_t{128} << 10;
inline constexpr std::size_t kHeldMemberBytes = std::size_t{8} << 20;
// How much of a file's start its marks lie in (ISO 9660's at 32769), and
// of its end a zip's end record is sought in (its comment of up to 64 KiB
// after it).
inline constexpr std::size_t kCompressedMarkBytes = 32769 + 5;
inline constexpr std::size_t kZipTailBytes = (std::size_t{64} << 10) + 22;
// How much of a file's start a 7z behind a prefix is sought in: a
// self-extractor's program is some hundreds of KiB.
inline constexpr std::size_t kSevenZipPrefixBytes = std::size_t{1} << 20;

enum class CompressedFormat : std::uint8_t {
  Gzip,
  Zlib,
  Bzip2,
  Xz,
  Lzma,
  Zstd,
  Lz4,
  Lzip,
  Compress,
  Zip,
  SevenZip,
  Tar,
  Cpio,
  Ar,
  Iso9660,
  Cab,
  Rar,
  Xar,
  // Known to refuse it: no reader here opens one.
  Squashfs,
};

// The format a file's bytes mark it as; none for any other bytes (and for
// fewer than the mark needs). `start`: its first bytes (at most
// kCompressedMarkBytes are looked at); `end`: its last ones (at most
// kZipTailBytes), where a zip's end record ends the file exactly.
std::optional<CompressedFormat> compressed_format_of(std::string_view start,
                                                     std::string_view end = {});

// What compressed bytes were found to hold: a secret in what they inflate
// to, or, without one, why they cannot be judged ("an encrypted member",
// "the stream ends before its end", "they inflate to more than 64 MiB").
struct CompressedFinding {
  std::optional<SecretContent> secret;
  std::string not_judged;
  // The bytes proved a stream or an archive, then ended early, were corrupt
  // or failed their own check: what inflated before the fault was judged
  // and held no secret, not even one the fault cut off. A file is refused
  // all the same; bytes a text's decoder undid (which may have misread
  // what it undid) are not.
  bool damaged = false;
};

// The judgement of a whole file's bytes; none when they are not compressed
// or an archive (whatever their first bytes mark), or hold no secret and
// were judged whole.
std::optional<CompressedFinding> compressed_content_of(std::string_view file);

// The same of the open file `fd`, its first `size` bytes read with pread
// as the reader needs them (its offset is left alone), so a large file
// costs no more memory than a small one. A file that cannot be read to
// `size` cannot be judged.
std::optional<CompressedFinding> compressed_content_of_file(int fd, std::uint64_t size);

// Puts the `n` bytes of a file at `at` into `out`, all of them; false when
// it cannot, with `fault` saying why.
using FileReader =
    std::function<bool(char* out, std::uint64_t at, std::size_t n, std::string& fault)>;

// The same of a file of `size` bytes read only through `read_at`, for a
// caller that must know what was read is what it judged and will send.
std::optional<CompressedFinding> compressed_content_of_file(const FileReader& read_at,
                                                            std::uint64_t size);

}  // namespace qx::types
