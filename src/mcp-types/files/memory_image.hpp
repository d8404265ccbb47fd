// Memory and disk images known by the format their bytes mark, whatever
// the file is called: a process's or a machine's memory as it stood, with
// whatever keys, tokens and passwords were in it, and a disk or a file
// system, which holds whatever its disk held. One table of formats, each a
// row (memory_image.cpp); the names formats without a mark are written
// under are the upload policy's (upload_policy.hpp).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace qx::types {

// The most of a file's start the marks are looked for in: a swap area's
// mark ends its first page, pages are at most 64 KiB, and a btrfs
// superblock lies at 64 KiB.
inline constexpr std::size_t kImageMarkBytes = std::size_t{68} << 10;

enum class ImageKind {
  Memory,  // a process's or a machine's memory: a core, a heap dump, a saved state
  Disk,    // a disk or a file system
};

struct ImageFormat {
  // As a refusal names it: "an ELF core dump", "a QEMU disk image (qcow2)".
  std::string_view what;
  ImageKind kind = ImageKind::Memory;
};

// What the bytes a file begins with mark it as; none for any other bytes.
// `start` must be the file's first bytes, as many as were read (a mark past
// them is not seen).
std::optional<ImageFormat> image_format_of(std::string_view start);

}  // namespace qx::types
