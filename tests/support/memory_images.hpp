// Memory and disk images' first bytes as the systems write them, made at
// test time: an ELF header of any e_type in either byte order, a Mach-O
// header, a minidump's header, a kernel dump's and a hibernation file's
// signatures, a swap area's first page with its mark at its end, the
// headers of heap dumps, machines' saved states and disk images, and file
// systems as mkswap and mkfs.ext4 make them. Each is followed by `body`,
// the made-up memory a test looks for in what was sent.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// A header of `size` zero bytes with `mark` at `at`, then `body`.
inline std::string header_image(std::size_t size, std::size_t at, std::string_view mark,
                                std::string_view body) {
  std::string out(size, '\0');
  out.replace(at, mark.size(), mark);
  return out + std::string(body);
}

// The heads of memory images whose formats mark them, as their tools
// write them (a word or two past the mark where the format has them).
inline std::string hprof_image(std::string_view body) {
  return header_image(31, 0, std::string_view("JAVA PROFILE 1.0.2\0\0\0\0\x08", 23), body);
}
inline std::string gcdump_image(std::string_view body) {
  return header_image(64, 0, std::string_view("\x14\0\0\0!FastSerialization.1", 24), body);
}
inline std::string vmware_state_image(std::string_view body) {
  return header_image(4096, 0, std::string_view("\xd2\xbe\xd2\xbe\x08\0\0\0", 8), body);
}
inline std::string virtualbox_state_image(std::string_view body) {
  return header_image(64, 0, "\177VirtualBox SavedState V2.0\n", body);
}
inline std::string qemu_state_image(std::string_view body) {
  return header_image(4096, 0, std::string_view("QEVM\0\0\0\3", 8), body);
}
inline std::string libvirt_save_image(std::string_view body) {
  return header_image(4096, 0, "LibvirtQemudSave", body);
}
inline std::string qcow2_image(std::string_view body) {
  return header_image(65536, 0, std::string_view("QFI\xfb\0\0\0\3", 8), body);
}
inline std::string vmdk_image(std::string_view body) {
  return header_image(512, 0, std::string_view("KDMV\1\0\0\0", 8), body);
}
inline std::string vhdx_image(std::string_view body) {
  return header_image(65536, 0, "vhdxfile", body);
}
inline std::string vhd_image(std::string_view body) {
  return header_image(512, 0, std::string_view("conectix\0\0\0\2", 12), body);
}
inline std::string vdi_image(std::string_view body) {
  std::string out = header_image(512, 0, "<<< Oracle VM VirtualBox Disk Image >>>\n", body);
  out.replace(64, 4, "\x7f\x10\xda\xbe");
  return out;
}
inline std::string xfs_image(std::string_view body) {
  return header_image(4096, 0, std::string_view("XFSB\0\0\x10\0", 8), body);
}
inline std::string btrfs_image(std::string_view body) {
  return header_image(65536 + 4096, 65536 + 64, "_BHRfS_M", body);
}
inline std::string ntfs_image(std::string_view body) {
  return header_image(512, 0, "\xeb\x52\x90NTFS    ", body);
}

// What a tool of this machine writes to a file of `size` bytes, by
// `command` with the file's path after it, then `body`; empty where the
// tool failed.
inline std::string tool_image(const std::string& command, std::size_t size,
                              std::string_view body) {
  char path[] = "/tmp/qx-image-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return {};
  const bool sized = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  ::close(fd);
  std::string out;
  // The file system tools lie in sbin, which a user's PATH may not name.
  const std::string line =
      "PATH=\"$PATH:/usr/sbin:/sbin\" " + command + " " + path + " >/dev/null 2>&1";
  if (sized && std::system(line.c_str()) == 0) {
    std::ifstream in(path, std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    out += body;
  }
  std::filesystem::remove(path);
  return out;
}

}  // namespace qx::testing
