// Memory images known by the format their first bytes mark, whatever the
// file is called: a process's or a machine's memory as it stood, with
// whatever keys, tokens and passwords were in it. The Windows names they
// are written under are the upload policy's (upload_policy.hpp).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace qx::types {

// The most of a file's start the marks are looked for in: a swap area's
// mark ends its first page, and pages are at most 64 KiB.
inline constexpr std::size_t kMemoryImageMarkBytes = std::size_t{64} << 10;

// What the bytes a file begins with mark it as, as a refusal names it ("an
// ELF core dump"): an ELF or Mach-O core, a Windows minidump or full
// kernel dump, a Windows hibernation file, a Linux swap area (in use or
// holding a hibernation image); none for any other bytes. `start` must be
// the file's first bytes, as many as were read (a mark past them is not
// seen).
std::optional<std::string_view> memory_image_of(std::string_view start);

}  // namespace qx::types
