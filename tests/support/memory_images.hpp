// Memory images' first bytes as the systems write them, made at test time:
// an ELF header of any e_type in either byte order, a Mach-O header, a
// minidump's header, a kernel dump's and a hibernation file's signatures,
// and a swap area's first page with its mark at its end. Each is followed
// by `body`, the made-up memory a test looks for in what was sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qx::testing {

// A 64-bit ELF header (64 bytes) of `type` (1 relocatable, 2 executable,
// 3 shared object, 4 core), little- or big-endian, for x86-64.
inline std::string elf_image(std::uint16_t type, std::string_view body, bool little = true) {
  std::string out(64, '\0');
  out.replace(0, 4, "\177ELF");
  out[4] = 2;  // 64-bit
  out[5] = little ? 1 : 2;
  out[6] = 1;  // EV_CURRENT
  const auto put16 = [&](std::size_t at, std::uint16_t v) {
    out[at + (little ? 0 : 1)] = static_cast<char>(v & 0xff);
    out[at + (little ? 1 : 0)] = static_cast<char>(v >> 8);
  };
  put16(16, type);
  put16(18, 62);              // EM_X86_64
  out[little ? 20 : 23] = 1;  // e_version
  put16(52, 64);              // e_ehsize
  return out + std::string(body);
}

// A 64-bit Mach-O header, little-endian, of `filetype` (2 executable, 4 core).
inline std::string mach_o_image(std::uint32_t filetype, std::string_view body) {
  std::string out(32, '\0');
  out.replace(0, 4, "\xcf\xfa\xed\xfe");
  out[4] = 7;  // CPU_TYPE_X86
  out[7] = 1;  // CPU_ARCH_ABI64
  out[8] = 3;
  out[12] = static_cast<char>(filetype);
  return out + std::string(body);
}

// MINIDUMP_HEADER: its signature, its version (0xa793, implementation
// word 0), three streams at offset 32.
inline std::string minidump_image(std::string_view body) {
  std::string out(32, '\0');
  out.replace(0, 6, "MDMP\x93\xa7");
  out[8] = 3;
  out[12] = 32;
  return out + std::string(body);
}

// A kernel dump's header: "PAGE" and "DU64" (or "DUMP"), major version 15.
inline std::string kernel_dump_image(std::string_view body, bool wide = true) {
  std::string out(4096, '\0');
  out.replace(0, 8, wide ? "PAGEDU64" : "PAGEDUMP");
  out[8] = 15;
  return out + std::string(body);
}

// A hibernation file's first page: `mark` ("HIBR", "wake", ...), then its
// binary header words.
inline std::string hibernation_image(std::string_view mark, std::string_view body) {
  std::string out(4096, '\0');
  out.replace(0, mark.size(), mark);
  out[4] = 2;      // image type
  out[12] = 0x58;  // the header's own length
  return out + std::string(body);
}

// A swap area's first page of `page` bytes: its version and last page in
// the header after the boot block, `mark` in its last ten bytes.
inline std::string swap_image(std::string_view mark, std::string_view body,
                              std::size_t page = 4096) {
  std::string out(page, '\0');
  out[1024] = 1;  // version
  out[1028] = static_cast<char>(0xff);
  out.replace(page - 10, mark.size(), mark);
  return out + std::string(body);
}

}  // namespace qx::testing
