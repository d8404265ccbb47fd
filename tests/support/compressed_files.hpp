// Compressed files as the tools write them, made at test time: with zlib,
// gzip members and zlib streams, zip archives (stored, deflated, with a
// data descriptor, encrypted or of another method, each with its central
// directory) and ustar archives to gzip; and by the real archivers (xz,
// zstd, 7z, zip, tar, Python's zipfile, ...) run on a folder's files
// (tool_made). No tool's own output is kept.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/real_keys.hpp"
#include "support/temp_folder.hpp"

namespace qx::testing {

// `bytes` deflated in one go: a gzip member (window bits 16 + 15), a zlib
// stream (15) or raw deflate (-15).
inline std::string deflated(std::string_view bytes, int window_bits, int level = 9) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  return out;
}

inline std::string gzip_of(std::string_view bytes, int level = 9) {
  return deflated(bytes, 16 + MAX_WBITS, level);
}
inline std::string zlib_of(std::string_view bytes, int level = 9) {
  return deflated(bytes, MAX_WBITS, level);
}
inline std::string raw_deflate_of(std::string_view bytes, int level = 9) {
  return deflated(bytes, -MAX_WBITS, level);
}

// What a truncated or whole gzip or zlib stream inflates to, as far as it
// goes.
inline std::string inflated_prefix(std::string_view bytes, int window_bits = 16 + MAX_WBITS) {
  z_stream z{};
  if (inflateInit2(&z, window_bits) != Z_OK) throw std::runtime_error("inflateInit2 failed");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char chunk[65536];
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    const int rc = inflate(&z, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - z.avail_out);
    if (rc != Z_OK || (z.avail_in == 0 && z.avail_out != 0)) break;
  }
  inflateEnd(&z);
  return out;
}

enum class ZipStore : std::uint8_t {
  Stored,
  Deflated,
  Encrypted,    // traditional encryption: a 12-byte header, then bytes that tell nothing
  OtherMethod,  // bzip2's method number, over bytes that tell nothing
};

// Where a member's sizes are: in its local header, or in a data
// descriptor after its data (zero in the header), with the descriptor's
// signature or without.
enum class ZipSizes : std::uint8_t { InHeader, MarkedDescriptor, BareDescriptor };

struct ZipMember {
  std::string name;
  std::string bytes;
  ZipStore store = ZipStore::Deflated;
  ZipSizes sizes = ZipSizes::InHeader;
  // The Unix mode a zip of Unix makes, kind bits too (0120777 a link, whose
  // bytes are its target; 040755 a folder); none: no mode, a DOS-made
  // member.
  std::uint32_t unix_mode = 0;
  // The flag that says its name is UTF-8 (a jar's), whatever bytes it is.
  bool utf8_name = false;
};

namespace zip_detail {

inline void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
inline void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// Bytes that hold nothing of `bytes`: what an encrypted or unknown
// member's data looks like to a reader without its key or its method.
inline std::string scrambled(std::string_view bytes, std::size_t extra) {
  std::string out(bytes.size() + extra, '\0');
  std::uint32_t s = 0x9e3779b9u;
  for (std::size_t i = 0; i < out.size(); ++i) {
    s = s * 1664525u + 1013904223u;
    out[i] = static_cast<char>((i < bytes.size() ? bytes[i] : 0) ^ (s >> 24));
  }
  return out;
}

}  // namespace zip_detail

// A zip archive of `members` in order, with its central directory.
inline std::string zip_of(const std::vector<ZipMember>& members) {
  using zip_detail::put16;
  using zip_detail::put32;
  std::string out;
  std::string directory;
  for (const ZipMember& m : members) {
    const auto crc = static_cast<std::uint32_t>(crc32(
        0, reinterpret_cast<const Bytef*>(m.bytes.data()), static_cast<uInt>(m.bytes.size())));
    std::string data;
    std::uint32_t method = 0;
    std::uint32_t flags = 0;
    switch (m.store) {
      case ZipStore::Stored:
        data = m.bytes;
        break;
      case ZipStore::Deflated:
        data = raw_deflate_of(m.bytes);
        method = 8;
        break;
      case ZipStore::Encrypted:
        data = zip_detail::scrambled(m.bytes, 12);
        method = 8;
        flags |= 1;
        break;
      case ZipStore::OtherMethod:
        data = zip_detail::scrambled(m.bytes, 0);
        method = 12;
        break;
    }
    const bool descriptor = m.sizes != ZipSizes::InHeader;
    if (descriptor) flags |= 8;
    if (m.utf8_name) flags |= 0x800;
    const auto offset = static_cast<std::uint32_t>(out.size());
    const auto header = [&](std::string& to, bool central) {
      put32(to, central ? 0x02014b50 : 0x04034b50);
      // Made by Unix (3) where the member has a mode.
      if (central) put16(to, m.unix_mode != 0 ? (3 << 8) | 20 : 20);
      put16(to, 20);
      put16(to, flags);
      put16(to, method);
      put16(to, 0);       // time
      put16(to, 0x5a21);  // date
      const bool zeroed = descriptor && !central;
      put32(to, zeroed ? 0 : crc);
      put32(to, zeroed ? 0 : static_cast<std::uint32_t>(data.size()));
      put32(to, zeroed ? 0 : static_cast<std::uint32_t>(m.bytes.size()));
      put16(to, static_cast<std::uint32_t>(m.name.size()));
      put16(to, 0);  // extra
      if (central) {
        put16(to, 0);  // comment
        put16(to, 0);  // disk
        put16(to, 0);  // internal attributes
        put32(to, m.unix_mode << 16);  // external attributes
        put32(to, offset);
      }
      to += m.name;
    };
    header(out, false);
    out += data;
    if (descriptor) {
      if (m.sizes == ZipSizes::MarkedDescriptor) put32(out, 0x08074b50);
      put32(out, crc);
      put32(out, static_cast<std::uint32_t>(data.size()));
      put32(out, static_cast<std::uint32_t>(m.bytes.size()));
    }
    header(directory, true);
  }
  const auto directory_at = static_cast<std::uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(members.size()));
  put16(out, static_cast<std::uint32_t>(members.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, directory_at);
  put16(out, 0);
  return out;
}

// A ustar archive of (name, bytes) files, as tar writes one before gzip.
inline std::string tar_of(const std::vector<std::pair<std::string, std::string>>& files) {
  const auto octal = [](std::uint64_t v, std::size_t width) {
    std::string digits(width - 1, '0');
    for (std::size_t i = width - 1; i-- > 0; v >>= 3) digits[i] = static_cast<char>('0' + (v & 7));
    return digits;
  };
  std::string out;
  for (const auto& [name, bytes] : files) {
    std::string header(512, '\0');
    const auto field = [&](std::size_t at, std::string_view text) {
      header.replace(at, text.size(), text);
    };
    field(0, name.substr(0, 99));
    field(100, octal(0644, 8));
    field(108, octal(1000, 8));
    field(116, octal(1000, 8));
    field(124, octal(bytes.size(), 12));
    field(136, octal(1700000000, 12));
    field(148, "        ");
    header[156] = '0';
    field(257, std::string("ustar") + '\0' + "00");
    field(265, "user");
    field(297, "user");
    unsigned sum = 0;
    for (const char c : header) sum += static_cast<unsigned char>(c);
    field(148, octal(sum, 7));
    header[154] = '\0';
    header[155] = ' ';
    out += header;
    out += bytes;
    out.append((512 - bytes.size() % 512) % 512, '\0');
  }
  out.append(1024, '\0');
  return out;
}

// What `command` writes to out.bin when run under sh in a fresh folder
// holding `files` below in/ (each (name, bytes)); none when it fails.
inline std::optional<std::string> tool_made(
    const std::string& command, const std::vector<std::pair<std::string, std::string>>& files) {
  const TempFolder folder("qx-tool-made");
  for (const auto& [name, bytes] : files) write_file(folder.path() / "in" / name, bytes);
  bool ok = false;
  tool_output("cd '" + folder.path().string() + "' && " + command, "", &ok);
  if (!ok || !std::filesystem::exists(folder.path() / "out.bin")) return std::nullopt;
  return read_file(folder.path() / "out.bin");
}

}  // namespace qx::testing
